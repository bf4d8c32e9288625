// Owners of the OpenSSL and libp11 handles of the encryption code: each holds one handle, may be
// empty after a failed creation, and releases what it holds when it goes out of scope.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <openssl/types.h>

#include <memory>

struct PKCS11_ctx_st;
struct PKCS11_slot_st;
struct PKCS11_key_st;

namespace HVC {

// The encryption code's logging categories, info and above by default.
TOLVARYSYNC_EXPORT const QLoggingCategory &lcCse();
TOLVARYSYNC_EXPORT const QLoggingCategory &lcCseDecryption();
TOLVARYSYNC_EXPORT const QLoggingCategory &lcCseEncryption();
TOLVARYSYNC_EXPORT const QLoggingCategory &lcCseUtility();

// A memory BIO, used in place. Never copied or moved.
class TOLVARYSYNC_EXPORT Bio
{
public:
    Bio();
    ~Bio();
    Bio(const Bio &) = delete;
    Bio &operator=(const Bio &) = delete;

    operator BIO *() { return _bio; }
    operator const BIO *() const { return _bio; }

private:
    BIO *_bio;
};

// The calling thread's OpenSSL error queue as text, emptying it; empty when there was none.
TOLVARYSYNC_EXPORT QByteArray handleErrors();
// Every byte pending in the BIO.
TOLVARYSYNC_EXPORT QByteArray BIO2ByteArray(Bio &bio);

// An EVP_PKEY_CTX; empty when OpenSSL could not make one. Move-only.
class TOLVARYSYNC_EXPORT PKeyCtx
{
public:
    PKeyCtx(int keyTypeId, ENGINE *engine = nullptr);
    ~PKeyCtx();
    PKeyCtx(const PKeyCtx &) = delete;
    PKeyCtx &operator=(const PKeyCtx &) = delete;
    PKeyCtx(PKeyCtx &&other) noexcept;
    PKeyCtx &operator=(PKeyCtx &&) = delete;

    static PKeyCtx forKey(EVP_PKEY *pkey, ENGINE *engine = nullptr);

    operator EVP_PKEY_CTX *() { return _ctx; }

private:
    PKeyCtx() = default;
    EVP_PKEY_CTX *_ctx = nullptr;
};

// An EVP_PKEY read from PEM, from a token key, or generated; empty on failure. Move-only.
class TOLVARYSYNC_EXPORT PKey
{
public:
    ~PKey();
    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;
    PKey(PKey &&other) noexcept;
    PKey &operator=(PKey &&) = delete;

    // Unencrypted PEM only: no passphrase callback is given.
    static PKey readPublicKey(Bio &bio);
    static PKey readPrivateKey(Bio &bio);
    static PKey readHardwarePublicKey(PKCS11_key_st *key);
    static PKey readHardwarePrivateKey(PKCS11_key_st *key);
    // Another owner of a key some other PKey holds (OpenSSL counts the references).
    static PKey share(EVP_PKEY *pkey);
    // The context must be prepared for key generation (initialised, key size set).
    static PKey generate(PKeyCtx &ctx);

    operator EVP_PKEY *() { return _pkey; }
    operator EVP_PKEY *() const { return _pkey; }

private:
    PKey() = default;
    EVP_PKEY *_pkey = nullptr;
};

// The libp11 context of a token module. Move-only; freeing it frees what libp11 loaded.
class TOLVARYSYNC_EXPORT Pkcs11Context
{
public:
    enum State { CreateContext = 0, EmptyContext = 1 };

    explicit Pkcs11Context(State state);
    ~Pkcs11Context();
    Pkcs11Context(const Pkcs11Context &) = delete;
    Pkcs11Context &operator=(const Pkcs11Context &) = delete;
    Pkcs11Context(Pkcs11Context &&other) noexcept;
    Pkcs11Context &operator=(Pkcs11Context &&other) noexcept;

    // Loads the module file into the context: 0 on success, as PKCS11_CTX_load answers. A
    // loaded module is finalised and unloaded with the context, so the next context starts it
    // afresh (a module left initialised keeps its old configuration and sessions).
    int load(const QByteArray &modulePath);
    void clear();
    [[nodiscard]] PKCS11_ctx_st *get() const { return _pkcs11Context; }
    operator PKCS11_ctx_st *() const { return _pkcs11Context; }

private:
    PKCS11_ctx_st *_pkcs11Context = nullptr;
    bool _loaded = false;
};

// Releases the slots of one enumeration through the context that made them. The context must
// outlive the list: declare a slot list after its Pkcs11Context.
struct TOLVARYSYNC_EXPORT Pkcs11SlotsDeleter
{
    PKCS11_ctx_st *context = nullptr;
    unsigned int slotCount = 0;
    void operator()(PKCS11_slot_st *slotArray) const noexcept;
};

using Pkcs11SlotList = std::unique_ptr<PKCS11_slot_st[], Pkcs11SlotsDeleter>;

} // namespace HVC
