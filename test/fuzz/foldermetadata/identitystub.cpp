// The fuzz target's identity set-up: the readers it drives are given their identity and never
// load, generate, store or fetch one, so every set-up step is a no-op here.
#include "clientsideencryption.h"

namespace HVC {

// Gives the identity's set-up, keychain and server steps bodies that do nothing, so a call returns
// at once without reading, changing or storing a key. The fuzz target fills the identity through
// its setters instead. No step emits a signal or starts the next one, so code that waits for the
// set-up to finish would hear nothing from here.
void ClientSideEncryption::initialize(QWidget *) { }
void ClientSideEncryption::addExtraRootCertificates() { }
// Leaves the mnemonic, key and certificate in place. The target builds its account once and shares
// it between inputs, so clearing them here would change what later inputs run against.
void ClientSideEncryption::forgetSensitiveData() { }
void ClientSideEncryption::migrateCertificate() { }
void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &) { }
void ClientSideEncryption::writeCertificate(const QString &, const QSslCertificate &) { }
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &) { }
void ClientSideEncryption::fetchCertificateFromKeyChain() { }
void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *) { }
void ClientSideEncryption::fetchPublicKeyFromKeyChain() { }
void ClientSideEncryption::publicKeyFetched(QKeychain::Job *) { }
void ClientSideEncryption::privateKeyFetched(QKeychain::Job *) { }
void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *) { }
void ClientSideEncryption::getPublicKeyFromServer() { }
void ClientSideEncryption::getPrivateKeyFromServer() { }
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer() { }
void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *) { }
void ClientSideEncryption::generateKeyPair() { }
void ClientSideEncryption::encryptPrivateKey() { }
void ClientSideEncryption::decryptPrivateKey(const QByteArray &) { }
void ClientSideEncryption::writePrivateKey() { }
void ClientSideEncryption::writeCertificate() { }
void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::handlePublicKeyDeleted(const QKeychain::Job *) { }
void ClientSideEncryption::checkAllSensitiveDataDeleted() { }
void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *) { }
// The flag is ignored and completion is not announced.
void ClientSideEncryption::finishInitialization(bool) { }
void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *) { }
bool ClientSideEncryption::reopenHardwareToken()
{
    // Reports failure each time, since no token is opened here.
    return false;
}

} // namespace HVC
