#!/usr/bin/env python3
# Makes the certificates of the encryption tests with python3-cryptography, an implementation
# independent of the client's: a CA, two members, certificates that fail each check, and a
# forger's certificate that copies a member's issuer and serial number. Run it in this folder.
import datetime

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

def key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)

def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

def write_key(path, k, traditional=False):
    fmt = serialization.PrivateFormat.TraditionalOpenSSL if traditional else serialization.PrivateFormat.PKCS8
    open(path, "wb").write(k.private_bytes(serialization.Encoding.PEM, fmt, serialization.NoEncryption()))

def write_cert(path, c):
    open(path, "wb").write(c.public_bytes(serialization.Encoding.PEM))

def cert(subject, subject_key, issuer, issuer_key, start, end, eku=(ExtendedKeyUsageOID.EMAIL_PROTECTION,),
         serial=None, ca=False):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(subject_key.public_key())
         .serial_number(serial if serial is not None else x509.random_serial_number())
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if eku:
        b = b.add_extension(x509.ExtendedKeyUsage(list(eku)), critical=False)
    return b.sign(issuer_key, hashes.SHA256())

now_start = datetime.datetime(2020, 1, 1)
far_end = datetime.datetime(2090, 1, 1)

ca_key = key()
ca = cert(name("Encryption Test CA"), ca_key, name("Encryption Test CA"), ca_key, now_start, far_end,
          eku=None, ca=True)
write_cert("ca.pem", ca)

alice_key = key()
alice = cert(name("alice"), alice_key, ca.subject, ca_key, now_start, far_end)
write_key("alice-key.pem", alice_key)
write_key("alice-key-pkcs1.pem", alice_key, traditional=True)
write_cert("alice.pem", alice)

bob_key = key()
write_key("bob-key.pem", bob_key)
write_cert("bob.pem", cert(name("bob"), bob_key, ca.subject, ca_key, now_start, far_end))

other_key = key()
write_key("other-key.pem", other_key)
write_cert("expired.pem", cert(name("expired"), other_key, ca.subject, ca_key,
                               datetime.datetime(1999, 1, 1), datetime.datetime(2000, 1, 1)))
write_cert("notyetvalid.pem", cert(name("not yet valid"), other_key, ca.subject, ca_key,
                                   datetime.datetime(2080, 1, 1), far_end))
write_cert("noeku.pem", cert(name("no extended key usage"), other_key, ca.subject, ca_key, now_start, far_end,
                             eku=None))
write_cert("serverauth.pem", cert(name("server authentication"), other_key, ca.subject, ca_key, now_start,
                                  far_end, eku=(ExtendedKeyUsageOID.SERVER_AUTH,)))
write_cert("untrusted.pem", cert(name("untrusted"), other_key, name("untrusted"), other_key, now_start, far_end))

# The forger signs with a key of its own but names alice's issuer and serial number.
forger_key = key()
write_key("forger-key.pem", forger_key)
write_cert("forger.pem", cert(name("alice"), forger_key, ca.subject, forger_key, now_start, far_end,
                              serial=alice.serial_number))
