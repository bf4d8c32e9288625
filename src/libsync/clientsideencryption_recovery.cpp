// Restoring the private key the server holds, wrapped under the user's mnemonic: the prompt, the
// three key derivations (on a worker thread) and the check that the key fits the certificate.
#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "utility.h"

#include <QFutureWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QtConcurrent>

namespace HVC {

namespace {

    // One prompt shared by all identities in the process, returned by reference so that
    // setMnemonicPrompt can assign to it. While it is empty, promptForMnemonic uses the dialog.
    ClientSideEncryption::MnemonicPrompt &mnemonicPrompt()
    {
        static ClientSideEncryption::MnemonicPrompt prompt;
        return prompt;
    }

    // Blocks in the dialog's own event loop until it is closed. Cancelling gives nullopt, while
    // accepting an empty field gives an empty string, which counts as an attempt.
    std::optional<QString> askInDialog(const QString &label, const QString &previousEntry)
    {
        QInputDialog dialog;
        dialog.setWindowTitle(
            QCoreApplication::translate("HVC::ClientSideEncryption", "Enter E2E passphrase"));
        dialog.setLabelText(label);
        dialog.setTextEchoMode(QLineEdit::Normal);
        if (!previousEntry.isEmpty())
            dialog.setTextValue(previousEntry);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.textValue();
    }

    // Runs on a worker thread: the current derivation, then the two older ones, all derived
    // before the first attempt; the first key that unwraps wins.
    QByteArray unwrapWithEveryDerivation(const QString &passphrase, const QByteArray &wrappedKey)
    {
        // The salt is stored with the wrapped key, so the three derivations differ in method only.
        // An empty return value means that none of them unwrapped the key.
        const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(wrappedKey);
        const QByteArray current = EncryptionHelper::generatePassword(passphrase, salt);
        const QByteArray sha1 = EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt);
        const QByteArray oldest = EncryptionHelper::deprecatedGeneratePassword(passphrase, salt);
        for (const QByteArray &key : {current, sha1}) {
            const QByteArray privateKey = EncryptionHelper::decryptPrivateKey(key, wrappedKey);
            if (!privateKey.isEmpty())
                return privateKey;
        }
        return EncryptionHelper::decryptPrivateKey(oldest, wrappedKey);
    }

} // namespace

void ClientSideEncryption::setMnemonicPrompt(MnemonicPrompt prompt)
{
    mnemonicPrompt() = std::move(prompt);
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const AccountPtr account = this->account();
    if (!account || !account->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }
    promptForMnemonic(key, QString());
}

// Forms a loop with tryUnwrappedKey: a wrong passphrase comes back here with the previous entry
// filled in. The loop ends on success, on cancelling, or when the account is gone.
void ClientSideEncryption::promptForMnemonic(const QByteArray &key, const QString &previousEntry)
{
    const AccountPtr account = this->account();
    if (!account) {
        finishInitialization(false);
        return;
    }
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    // The lowest marker takes the first argument, so %2 is the user and %3 the account. Both are
    // escaped because the label contains markup, and a name must not be read as such.
    const QString label =
        tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
            .arg(Utility::escape(user), Utility::escape(account->displayName()));
    const MnemonicPrompt &prompt = mnemonicPrompt();
    const std::optional<QString> entry =
        prompt ? prompt(label, previousEntry) : askInDialog(label, previousEntry);
    if (!entry) {
        qCDebug(lcCse) << "Cancelled";
        failedToInitialize();
        return;
    }
    if (*entry != _mnemonic)
        setMnemonic(*entry);

    // Only blanks go; other white space is part of what was typed.
    const QString passphrase = entry->split(QLatin1Char(' ')).join(QString()).toLower();
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    // Connected before setFuture, because a future that finishes early could otherwise signal
    // before anyone listens.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, entry = *entry] {
        const QByteArray privateKey = watcher->result();
        watcher->deleteLater();
        tryUnwrappedKey(key, entry, privateKey);
    });
    watcher->setFuture(QtConcurrent::run(unwrapWithEveryDerivation, passphrase, key));
}

void ClientSideEncryption::tryUnwrappedKey(
    const QByteArray &key, const QString &entry, const QByteArray &privateKey)
{
    // Set before the test because checkEncryptionIsWorking decrypts through this object. An empty
    // result is set too, replacing the key of an earlier attempt.
    setPrivateKey(privateKey);
    if (!privateKey.isEmpty() && checkEncryptionIsWorking(_encryptionCertificate)) {
        // Nothing reaches the keychain until the key has proved to fit the certificate, so a wrong
        // passphrase leaves no entry behind.
        writePrivateKey();
        writeCertificate();
        writeMnemonic([] {});
        finishInitialization(false);
        return;
    }
    promptForMnemonic(key, entry);
}

} // namespace HVC
