// What every test of the program's sync folders sets up once per process: the standard paths'
// test mode, the build's plug-ins, a private configuration and the one folder registry.
#pragma once

#include "temporaryconfig.h"

#include <memory>

namespace HVC {
class FolderMan;
}

namespace TestSupport {

// Made in initTestCase and kept for the whole process (the settings file's path is fixed on
// first use); reset() between test functions. Main thread only.
class FolderRegistryFixture
{
public:
    FolderRegistryFixture();
    ~FolderRegistryFixture();
    FolderRegistryFixture(const FolderRegistryFixture &) = delete;
    FolderRegistryFixture &operator=(const FolderRegistryFixture &) = delete;

    [[nodiscard]] bool isValid() const { return _config.isValid(); }
    TemporaryConfig &config() { return _config; }
    HVC::FolderMan &folderMan() { return *_folderMan; }

    // Every folder leaves the registry and every account the account registry.
    void reset();

private:
    // Set first: the configuration writes below the standard paths.
    bool _testMode;
    TemporaryConfig _config;
    std::unique_ptr<HVC::FolderMan> _folderMan;
};

} // namespace TestSupport
