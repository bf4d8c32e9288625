// The fuzz target's share of the sync item header: the encryption status of an API version.
#pragma once

#include "syncenums.h"

namespace HVC::EncryptionStatusEnums {

inline ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version)
{
    if (version >= 2.0)
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    if (version >= 1.2)
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    if (version >= 1.0)
        return ItemEncryptionStatus::Encrypted;
    return ItemEncryptionStatus::NotEncrypted;
}

} // namespace HVC::EncryptionStatusEnums
