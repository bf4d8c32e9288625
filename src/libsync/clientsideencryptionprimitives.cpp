// Owners of the OpenSSL and libp11 handles of the encryption code.
#include "clientsideencryptionprimitives.h"

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <utility>

namespace HVC {

namespace {
    Q_LOGGING_CATEGORY(lcCseCategory, "brevora.sync.clientsideencryption", QtInfoMsg)
    Q_LOGGING_CATEGORY(lcCseDecryptionCategory, "brevora.sync.clientsideencryption.decryption", QtInfoMsg)
    Q_LOGGING_CATEGORY(lcCseEncryptionCategory, "brevora.sync.clientsideencryption.encryption", QtInfoMsg)
    Q_LOGGING_CATEGORY(lcCseUtilityCategory, "brevora.sync.clientsideencryption.utility", QtInfoMsg)
}

const QLoggingCategory &lcCse()
{
    return lcCseCategory();
}

const QLoggingCategory &lcCseDecryption()
{
    return lcCseDecryptionCategory();
}

const QLoggingCategory &lcCseEncryption()
{
    return lcCseEncryptionCategory();
}

const QLoggingCategory &lcCseUtility()
{
    return lcCseUtilityCategory();
}

Bio::Bio()
    : _bio(BIO_new(BIO_s_mem()))
{
}

Bio::~Bio()
{
    BIO_free_all(_bio);
}

// Printing takes the entries off the queue, so a second call in a row gives an empty text. The
// text is copied out before errorBio is freed at return.
QByteArray handleErrors()
{
    Bio errorBio;
    ERR_print_errors(errorBio);
    return BIO2ByteArray(errorBio);
}

QByteArray BIO2ByteArray(Bio &bio)
{
    // Reading drains a memory BIO: the content can be fetched once, and a further call returns an
    // empty array.
    const auto pending = static_cast<int>(BIO_ctrl_pending(bio));
    QByteArray result(pending, '\0');
    if (pending > 0)
        BIO_read(bio, result.data(), pending);
    return result;
}

PKeyCtx::PKeyCtx(int keyTypeId, ENGINE *engine)
    : _ctx(EVP_PKEY_CTX_new_id(keyTypeId, engine))
{
}

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

// The source is left null, so its destructor frees nothing and the context is freed once.
PKeyCtx::PKeyCtx(PKeyCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyCtx PKeyCtx::forKey(EVP_PKEY *pkey, ENGINE *engine)
{
    PKeyCtx ctx;
    ctx._ctx = EVP_PKEY_CTX_new(pkey, engine);
    return ctx;
}

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

PKey::PKey(PKey &&other) noexcept
    : _pkey(std::exchange(other._pkey, nullptr))
{
}

PKey PKey::readPublicKey(Bio &bio)
{
    PKey result;
    result._pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    return result;
}

PKey PKey::readPrivateKey(Bio &bio)
{
    PKey result;
    result._pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    return result;
}

// The count is raised before the pointer is kept, since ~PKey lowers it again: with one owner it
// goes from 1 to 2, and back to 1 when either goes away. A null key or a failed count gives an
// empty PKey.
PKey PKey::share(EVP_PKEY *pkey)
{
    PKey result;
    if (pkey && EVP_PKEY_up_ref(pkey) == 1)
        result._pkey = pkey;
    return result;
}

PKey PKey::readHardwarePublicKey(PKCS11_key_st *key)
{
    PKey result;
    if (key)
        result._pkey = PKCS11_get_public_key(key);
    return result;
}

PKey PKey::readHardwarePrivateKey(PKCS11_key_st *key)
{
    PKey result;
    if (key)
        result._pkey = PKCS11_get_private_key(key);
    return result;
}

PKey PKey::generate(PKeyCtx &ctx)
{
    PKey result;
    // Starts null so that OpenSSL allocates the key itself; the free on failure does nothing when
    // it is still null.
    EVP_PKEY *pkey = nullptr;
    if (EVP_PKEY_keygen(ctx, &pkey) <= 0) {
        EVP_PKEY_free(pkey);
        return result;
    }
    result._pkey = pkey;
    return result;
}

Pkcs11Context::Pkcs11Context(State state)
    : _pkcs11Context(state == CreateContext ? PKCS11_CTX_new() : nullptr)
{
}

Pkcs11Context::~Pkcs11Context()
{
    clear();
}

Pkcs11Context::Pkcs11Context(Pkcs11Context &&other) noexcept
    : _pkcs11Context(std::exchange(other._pkcs11Context, nullptr))
    , _loaded(std::exchange(other._loaded, false))
{
}

// The old context is unloaded and freed before the new one is taken over. Without the self check,
// clear() would destroy the very context being moved.
Pkcs11Context &Pkcs11Context::operator=(Pkcs11Context &&other) noexcept
{
    if (this != &other) {
        clear();
        _pkcs11Context = std::exchange(other._pkcs11Context, nullptr);
        _loaded = std::exchange(other._loaded, false);
    }
    return *this;
}

// -1 is also the answer when there is no context to load into or a module is already loaded.
// _loaded is set only on a result of 0, because clear() may unload only what was really loaded.
int Pkcs11Context::load(const QByteArray &modulePath)
{
    if (!_pkcs11Context || _loaded)
        return -1;
    const int result = PKCS11_CTX_load(_pkcs11Context, modulePath.constData());
    _loaded = result == 0;
    return result;
}

void Pkcs11Context::clear()
{
    if (_pkcs11Context) {
        // Unload has to come before free, which ends the context it works on. Resetting both
        // fields makes a second clear() do nothing.
        if (std::exchange(_loaded, false))
            PKCS11_CTX_unload(_pkcs11Context);
        PKCS11_CTX_free(_pkcs11Context);
        _pkcs11Context = nullptr;
    }
}

void Pkcs11SlotsDeleter::operator()(PKCS11_slot_st *slotArray) const noexcept
{
    qCWarning(lcCse) << "destructor" << static_cast<const void *>(slotArray)
                     << static_cast<const void *>(context);
    if (!slotArray)
        return;
    PKCS11_release_all_slots(context, slotArray, slotCount);
}

} // namespace HVC
