// The hardware-token identity: the token module, its slots, the PIN, the certificates and their
// keys on the token, the choice of one, its self-check and its publication.
#include "clientsideencryption.h"

#include "account.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopedValueRollback>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace HVC {

namespace {

    // Opens the identity that lives on a hardware token and keeps the session for later use. An
    // opening loads the driver, walks the token slots, logs in to each initialised token and
    // gathers the certificates that have a key there; only then does it choose one, test it and
    // move the slots and context into the object. Until that last step the slot list belongs to
    // the running call, so failures go through endTokenOpening, which drops whatever points into
    // it. First openings and re-openings share this path and differ in how they report the
    // outcome. The PIN prompt and the refusal notice are process-wide and replaceable, with
    // built-in dialogs as the fallback.
    struct TokenPrompts
    {
        ClientSideEncryption::TokenPinPrompt prompt;
        ClientSideEncryption::TokenPinRefusedNotice refusedNotice;
    };

    TokenPrompts &tokenPrompts()
    {
        // Built on first use and shared by all identities in the process, so replacing the prompts
        // affects each of them.
        static TokenPrompts prompts;
        return prompts;
    }

    QString tr(const char *text, const char *disambiguation = nullptr)
    {
        // The context is spelled out because this is a free function: lookups must use the class's
        // name to find its translations. Without a translation the source text comes back.
        return QCoreApplication::translate("HVC::ClientSideEncryption", text, disambiguation);
    }

    // Stays on top only: a window that bypasses the window manager gets no keyboard focus on X11.
    std::optional<QString> askPinInDialog(QWidget *parent)
    {
        bool accepted = false;
        const QString pin = QInputDialog::getText(parent,
            tr("Input PIN code",
                "Please keep it short and shorter than \"Enter Certificate USB Token PIN:\""),
            tr("Enter Certificate USB Token PIN:"), QLineEdit::Password, QString(), &accepted,
            Qt::WindowStaysOnTopHint, Qt::ImhNone);
        // Cancelling gives no value, while confirming an empty field gives an empty string; the
        // login loop treats both as giving up.
        if (!accepted)
            return std::nullopt;
        return pin;
    }

    void showPinRefused(QWidget *parent)
    {
        QMessageBox::warning(parent, tr("Invalid PIN. Login failed"),
            tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please "
               "try again!"),
            QMessageBox::Ok, QMessageBox::NoButton);
    }

    std::optional<QString> askForPin(QWidget *parent)
    {
        // Held by reference, so the callback runs in place; an empty one selects the built-in
        // dialog.
        const auto &prompt = tokenPrompts().prompt;
        return prompt ? prompt(parent) : askPinInDialog(parent);
    }

    void tellPinRefused(QWidget *parent)
    {
        const auto &notice = tokenPrompts().refusedNotice;
        if (notice)
            notice(parent);
        else
            showPinRefused(parent);
    }

    QByteArray opensslReason()
    {
        // ERR_get_error also removes the entry it returns, the oldest in this thread's queue, so a
        // second call reports the next error. With an empty queue the reason is a null pointer,
        // which QByteArray turns into a null array.
        return QByteArray(ERR_reason_error_string(ERR_get_error()));
    }

} // namespace

void ClientSideEncryption::setTokenPinPrompts(TokenPinPrompt prompt, TokenPinRefusedNotice refusedNotice)
{
    // Both callbacks are replaced together; passing an empty one brings its built-in dialog back.
    tokenPrompts() = {std::move(prompt), std::move(refusedNotice)};
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    // The result is dropped: a first opening reports through the initialisation calls and the
    // publication of the key.
    openHardwareToken(settingsDialog, false);
}

bool ClientSideEncryption::reopenHardwareToken()
{
    // A software identity has no session to lose; opening a token would only clear it.
    const AccountPtr account = this->account();
    if (!account || !account->enforceUseHardwareTokenEncryption()) {
        qCInfo(lcCse) << "the identity does not live on a token; nothing to re-open";
        return false;
    }
    // There is no parent window here, so a PIN prompt or refusal notice raised by a re-opening
    // gets a null parent.
    return openHardwareToken(nullptr, true);
}

// Common end of a failed opening. It returns false in both modes so that callers can return its
// result directly.
bool ClientSideEncryption::endTokenOpening(bool reopening)
{
    // The local slot list goes on return: nothing may keep pointing into it.
    const bool hadCertificate = !_encryptionCertificate.getCertificate().isNull();
    _encryptionCertificate.clear();
    _otherCertificates.clear();
    _tokenKey = nullptr;
    _tokenKeyCertificate = nullptr;
    // A re-opening leaves _usbTokenInformation as it is, so the next attempt still looks for the
    // same fingerprint; a first opening goes on to failedToInitialize.
    if (reopening) {
        // Pulling the token during a sync must not cost the user the identity's set-up.
        qCWarning(lcCse) << "the token could not be opened again; the chosen certificate is kept"
                         << _usbTokenInformation.sha256Fingerprint();
        if (hadCertificate) {
            emit canEncryptChanged();
            emit canDecryptChanged();
        }
        return false;
    }
    failedToInitialize();
    return false;
}

bool ClientSideEncryption::openHardwareToken(QWidget *settingsDialog, bool reopening)
{
    // The built-in PIN dialog runs its own event loop, so another request can arrive while this
    // call is waiting. It gets false at once and leaves the running opening's state alone.
    if (_openingToken) {
        qCWarning(lcCse) << "the token is being opened already; not opening it again";
        return false;
    }
    // Puts the flag back on every return path, including those inside the login loop.
    const QScopedValueRollback openingGuard(_openingToken, true);

    Pkcs11Context context(Pkcs11Context::CreateContext);
    // The old session goes before the new driver is loaded, slots ahead of their context, which is
    // the order the locals below keep too. From here on a failure leaves no earlier session to
    // fall back on.
    releaseTokenSlots();
    _encryptionCertificate.clear();
    _otherCertificates.clear();
    _pkcs11Context.clear();

    const AccountPtr account = this->account();
    if (!context || !account) {
        qCWarning(lcCse) << "no pkcs11 context could be created";
        return endTokenOpening(reopening);
    }
    const QString driverPath = account->encryptionHardwareTokenDriverPath();
    if (context.load(driverPath.toLatin1()) != 0) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << opensslReason() << driverPath;
        return endTokenOpening(reopening);
    }
    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCse) << "no slots available" << opensslReason();
        return endTokenOpening(reopening);
    }
    // Declared after the context, so released before it on every return.
    Pkcs11SlotList slotList(slotArray, Pkcs11SlotsDeleter{context, slotCount});

    PKCS11_SLOT *current = nullptr;
    // Passing the previous slot makes the search continue behind it, and the counter bounds the
    // walk at slotCount steps. With three slots and a blank token in the first, the first pass
    // skips it and the second starts after it.
    for (unsigned int walked = 0; walked < slotCount; ++walked) {
        current = PKCS11_find_next_token(context, slotList.get(), slotCount, current);
        if (!current || !current->token)
            break;
        // A blank token (a free slot of a software token) holds nothing and takes no PIN, and
        // the token library waits forever for a session on it.
        if (!current->token->initialized) {
            qCDebug(lcCse) << "skipping a token that is not initialised:" << current->description;
            continue;
        }
        qCDebug(lcCse) << "Slot manufacturer......:" << current->manufacturer;
        qCDebug(lcCse) << "Slot description.......:" << current->description;
        qCDebug(lcCse) << "Slot token label.......:" << current->token->label;
        qCDebug(lcCse) << "Slot token manufacturer:" << current->token->manufacturer;
        qCDebug(lcCse) << "Slot token model.......:" << current->token->model;
        qCDebug(lcCse) << "Slot token serialnr....:" << current->token->serialnr;

        // The 0 asks for a read-only session; the code only reads certificates and uses keys. A
        // failure on one token ends the whole opening, even if earlier tokens already yielded
        // certificates.
        if (PKCS11_open_session(current, 0) != 0) {
            qCWarning(lcCse) << "PKCS11_open_session failed" << opensslReason();
            return endTokenOpening(reopening);
        }
        int loggedIn = 0;
        if (PKCS11_is_logged_in(current, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << opensslReason();
            return endTokenOpening(reopening);
        }

        // Asked until the token takes it or the user gives up; the token's own lock-out applies.
        for (;;) {
            // Remembers where the PIN came from: a cached one is tried without asking, and only a
            // typed one is cached after success.
            const bool typed = _cachedTokenPin.isEmpty();
            QString pin = _cachedTokenPin;
            if (typed) {
                const auto answer = askForPin(settingsDialog);
                if (!answer || answer->isEmpty()) {
                    qCWarning(lcCse) << "an USER pin is required";
                    // Records of earlier tokens point into the slot list released on return.
                    _otherCertificates.clear();
                    // Giving up does not pass through endTokenOpening: a first opening finishes
                    // its initialisation as unsuccessful, a re-opening just returns false.
                    if (!reopening)
                        finishInitialization(false);
                    return false;
                }
                pin = *answer;
            }
            if (PKCS11_login(current, 0, pin.toLatin1().constData()) != 0) {
                tellPinRefused(settingsDialog);
                // Without this the next round would offer the same refused PIN again instead of
                // asking. If two tokens have different PINs, the one cached from the first is
                // refused by the second, and the user is then asked.
                _cachedTokenPin = QString();
                continue;
            }
            if (PKCS11_is_logged_in(current, 0, &loggedIn) != 0) {
                qCWarning(lcCse) << "PKCS11_is_logged_in failed" << opensslReason();
                _cachedTokenPin = QString();
                return endTokenOpening(reopening);
            }
            if (!loggedIn) {
                qCWarning(lcCse)
                    << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
                _cachedTokenPin = QString();
                return endTokenOpening(reopening);
            }
            // Cached only once the token confirms the login, so a mistyped PIN is never handed on
            // to the next token.
            if (typed)
                cacheTokenPin(pin);
            break;
        }

        // The array stays with the token library and is not freed here; the records keep pointers
        // into it, which are valid only as long as the slot list.
        PKCS11_CERT *objects = nullptr;
        unsigned int objectCount = 0;
        if (PKCS11_enumerate_certs(current->token, &objects, &objectCount) != 0) {
            qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << opensslReason();
            return endTokenOpening(reopening);
        }
        for (unsigned int index = 0; index < objectCount; ++index) {
            PKCS11_CERT *object = &objects[index];
            // A fresh buffer for each certificate, which carries it as PEM from the OpenSSL
            // structure into Qt's type.
            Bio bio;
            if (PEM_write_bio_X509(bio, object->x509) <= 0) {
                qCWarning(lcCse) << "PEM_write_bio_X509 failed" << opensslReason();
                return endTokenOpening(reopening);
            }
            QSslCertificate certificate(BIO2ByteArray(bio), QSsl::Pem);
            // Tested before the key lookup, so a self-signed certificate without a key is skipped
            // instead of ending the opening.
            if (certificate.isSelfSigned()) {
                qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            PKCS11_KEY *key = PKCS11_find_key(object);
            if (!key) {
                qCWarning(lcCse) << "PKCS11_find_key failed" << opensslReason();
                return endTokenOpening(reopening);
            }
            qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                           << certificate.digest(QCryptographicHash::Sha256).toBase64();
            qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << static_cast<void *>(key);
            CertificateInformation record(object, std::move(certificate));
            // Validation errors are only logged; the certificate stays available for the choice
            // below.
            for (const auto &error : record.verify())
                qCInfo(lcCse) << "certificate validation error" << error;
            _otherCertificates.append(std::move(record));
        }
    }

    // The choice waits until all tokens have been read. Without a stored fingerprint the first
    // record wins; with one, records A and B and a stored B skip A and install B.
    for (const auto &record : std::as_const(_otherCertificates)) {
        const QByteArray chosen = _usbTokenInformation.sha256Fingerprint();
        if (!chosen.isEmpty() && chosen != record.sha256Fingerprint()) {
            qCDebug(lcCse) << "skipping certificate from"
                           << "with fingerprint" << record.sha256Fingerprint() << "different from" << chosen;
            continue;
        }
        // Installed before the self-check, which works on the installed certificate. If the check
        // fails, endTokenOpening clears it again and no further record is tried.
        setEncryptionCertificate(record);
        // A certificate that cannot encrypt is installed all the same: the user is asked to
        // move to another one.
        if (_encryptionCertificate.canEncrypt() && !checkEncryptionIsWorking(_encryptionCertificate)) {
            qCWarning(lcCse) << "encryption is not properly setup";
            return endTokenOpening(reopening);
        }
        // Ownership moves to the object only on success. Left in the local, the slots would be
        // released on return and the installed certificate and key would point to freed memory.
        _tokenSlots = std::move(slotList);
        _pkcs11Context = std::move(context);
        // A re-opened session serves the operation that asked; the certificate is published.
        if (!reopening)
            sendPublicKey();
        return true;
    }
    // Reached when no token offered a usable certificate or none matched the stored fingerprint.
    return endTokenOpening(reopening);
}

} // namespace HVC
