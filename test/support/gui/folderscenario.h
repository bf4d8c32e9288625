// A sync folder of the program against the in-process test server: an account of the account
// registry that has connected to the server, a private local directory for its folders, and
// folders registered with the folder registry the way the program registers them.
#pragma once

#include "accountstate.h"
#include "folder.h"
#include "folderdefinition.h"
#include "serveraccount.h"

#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// The test owns the configuration (TemporaryConfig, for the whole process: the settings file's
// path is fixed on first use) and the FolderMan. Destroying the scenario takes its account out
// of the registry, which removes its folders from the folder registry and the settings. Main
// thread only.
class FolderScenario
{
public:
    explicit FolderScenario(const ServerAccountOptions &options = {});
    ~FolderScenario();
    FolderScenario(const FolderScenario &) = delete;
    FolderScenario &operator=(const FolderScenario &) = delete;

    [[nodiscard]] bool isValid() const;
    // Waits until the account's connection check has reached Connected.
    bool waitConnected(int timeoutMs = 30000);

    ServerAccount &fixture() { return *_fixture; }
    HVC::TestServer::FileServer &server() { return _fixture->server(); }
    HVC::TestServer::ServerTree &tree();
    [[nodiscard]] HVC::AccountState *accountState() const { return _accountState; }

    // The private directory the folders live in, ending with "/".
    [[nodiscard]] QString localRoot() const;
    // A definition of the local directory localRoot() + name (created) syncing targetPath.
    HVC::FolderDefinition definition(const QString &name, const QString &targetPath = QStringLiteral("/"));
    // Registered through FolderMan::addFolderInternal with the mode's virtual files.
    HVC::Folder *addFolder(const HVC::FolderDefinition &definition);

    // Starts a run of the folder and waits for its syncFinished and the root ETag check that
    // follows a run with changes; false when either did not come.
    static bool sync(HVC::Folder *folder, int timeoutMs = 60000);

private:
    std::unique_ptr<ServerAccount> _fixture;
    QTemporaryDir _dir;
    HVC::AccountState *_accountState = nullptr;
};

} // namespace TestSupport
