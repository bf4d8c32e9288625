// The fuzz target's capabilities: the encryption API version alone.
#pragma once

namespace HVC {

class Capabilities
{
public:
    [[nodiscard]] double clientSideEncryptionVersion() const { return version; }
    double version = 2.0;
};

} // namespace HVC
