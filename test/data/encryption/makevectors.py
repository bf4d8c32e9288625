#!/usr/bin/env python3
# Known-answer vectors of the encryption tests, made with hashlib and python3-cryptography
# (independent of the client). Fixed inputs, fixed IVs: the output is the same on every run.
import base64
import hashlib
import json

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

def b64(data):
    return base64.b64encode(data).decode()

def pbkdf2(name, passphrase, salt, rounds):
    return hashlib.pbkdf2_hmac(name, passphrase.encode("utf-8"), salt, rounds, 32).hex()

mnemonic = "abandon ability able about above absent absorb abstract absurd abuse access accident"
passphrase = mnemonic.replace(" ", "").lower()
salt = bytes(range(40))
derivations = []
for label, phrase, s in [("mnemonic", passphrase, salt), ("empty salt", passphrase, b""),
                          ("non-ascii", "grüße€水", salt)]:
    derivations.append({
        "name": label, "passphrase": phrase, "salt": s.hex(),
        "sha256": pbkdf2("sha256", phrase, s, 600000),
        "sha1": pbkdf2("sha1", phrase, s, 600000),
        "sha1Legacy": pbkdf2("sha1", phrase, s, 1024),
    })

pem = open("alice-key.pem", "rb").read()
key = bytes.fromhex(derivations[0]["sha256"])
iv12 = bytes(range(100, 112))
sealed = AESGCM(key).encrypt(iv12, base64.b64encode(pem), None)
wrapped = {
    "key": key.hex(), "pem": pem.decode(), "salt": salt.hex(),
    "threeParts": b64(sealed) + "|" + b64(iv12) + "|" + b64(salt),
    "legacy": b64(sealed) + "fA==" + b64(iv12) + "fA==" + b64(salt),
}
# Two parts: the key came from the mnemonic over an empty salt.
empty_salt_key = bytes.fromhex(derivations[1]["sha256"])
wrapped["twoPartsKey"] = empty_salt_key.hex()
wrapped["twoParts"] = b64(AESGCM(empty_salt_key).encrypt(iv12, base64.b64encode(pem), None)) + "|" + b64(iv12)

string_key = bytes(range(16))
iv16 = bytes(range(200, 216))
data = "{\"metadataKey\":\"secret\"}".encode()
symmetric = {
    "key": string_key.hex(), "data": data.decode(),
    "envelope": b64(AESGCM(string_key).encrypt(iv16, base64.b64encode(data), None)) + "|" + b64(iv16),
}

files = []
for n in [0, 1, 15, 16, 17, 1023, 1024, 1025, 5000]:
    plain = bytes((i * 7 + 3) % 256 for i in range(n))
    files.append({"size": n, "key": string_key.hex(), "iv": iv16.hex(), "plain": plain.hex(),
                  "encrypted": AESGCM(string_key).encrypt(iv16, plain, None).hex()})

json.dump({"derivations": derivations, "wrappedKey": wrapped, "symmetricString": symmetric, "files": files},
          open("vectors.json", "w"), indent=1, ensure_ascii=False)
