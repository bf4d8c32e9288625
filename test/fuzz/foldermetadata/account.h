// The fuzz target's account: only what the folder metadata asks of one (identity, DAV user,
// encryption API version), so the target builds without the rest of the sync library.
#pragma once

#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"

#include <QSharedPointer>
#include <QString>

namespace HVC {

class Account
{
public:
    ClientSideEncryption *e2e() { return &_e2e; }
    [[nodiscard]] QString davUser() const { return _davUser; }
    void setDavUser(const QString &davUser) { _davUser = davUser; }
    [[nodiscard]] const Capabilities &capabilities() const { return _capabilities; }
    void setEncryptionApiVersion(double version) { _capabilities.version = version; }
    void reportClientStatus(ClientStatusReportingStatus) const { }
    [[nodiscard]] bool shouldSkipE2eeMetadataChecksumValidation() const { return false; }
    [[nodiscard]] QString encryptionHardwareTokenDriverPath() const { return {}; }

private:
    ClientSideEncryption _e2e;
    QString _davUser;
    Capabilities _capabilities;
};

} // namespace HVC
