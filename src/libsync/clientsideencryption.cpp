// Encryption identity of an account.
#include "clientsideencryption.h"

namespace HVC {

ClientSideEncryption::ClientSideEncryption() = default;

ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account;
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

} // namespace HVC
