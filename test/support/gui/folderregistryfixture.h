// What every test of the program's sync folders sets up once per process: the standard paths'
// test mode, the build's plug-ins, a private configuration and the one folder registry.
#pragma once

#include "temporaryconfig.h"

#include <memory>

namespace HVC {
class Folder;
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

    // Turns syncing off and waits until no run is going and none can start: under load the
    // watcher or an ETag reply can schedule another run, whose end would land in what the test
    // does next. False when a run still goes after timeoutMs.
    bool waitUntilNoRunCanStart(int timeoutMs);
    // One run of the folder with no other run before or after it (a run of another folder would
    // refuse this one at once); syncing stays off afterwards.
    bool syncAlone(HVC::Folder *folder, int timeoutMs);

private:
    // Set first: the configuration writes below the standard paths.
    bool _testMode;
    TemporaryConfig _config;
    std::unique_ptr<HVC::FolderMan> _folderMan;
};

} // namespace TestSupport
