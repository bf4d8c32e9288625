// Token certificate selection.
#include "clientsideencryptiontokenselector.h"

namespace HVC {

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint)
        return;
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

} // namespace HVC
