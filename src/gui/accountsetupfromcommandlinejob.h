// One account set-up from the command line: checks the options against the server, registers
// the account with its app password, creates its first sync folder and reports the outcome.
#pragma once

#include "account.h"

#include <QFileDevice>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace HVC {

class AccountState;

// Made without a parent; deletes itself after the status step. Steps run one after the other on
// signals: duplicate check, local folder, account, user name, authenticated check (again after
// an accepted redirect), registration and saving, keychain write, folder, status. A failure
// before registration leaves no account; a folder the registry refuses removes the account
// again without revoking the app password the user just gave. A failure also takes back the
// local folders the set-up made, while they are empty, and is told on standard error when the
// set-up ends the process; the folder is bookmarked only on success. Nobody answers a certificate
// question here: a certificate the system does not trust ends the set-up with its reason (the
// account gets the program's dialog once it is set up). The app password is never logged.
// Main thread only.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    // What the status step does besides logging the outcome.
    enum class Ending {
        // The set-up was this process's task: it ends with 0 on success, 1 on failure.
        EndProcess,
        // A running client was handed the set-up: it logs the outcome and keeps running.
        KeepRunning,
    };

    // localDirPath is absolute and clean, or empty for an account without a folder.
    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath,
        bool isVfsEnabled, QString remoteDirPath, QObject *parent = nullptr);

    void setEnding(Ending ending) { _ending = ending; }

public slots:
    void handleAccountSetupFromCommandLine();

private slots:
    void fetchUserName();
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(HVC::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);

private:
    // The local folder is missing or empty and ends up existing and private; the folders it
    // makes are remembered.
    bool prepareLocalFolder();
    // After a failure: the folders the preparation made go again while they are empty, deepest
    // first, and a folder the user had gets its permissions back.
    void removeWhatThePreparationLeft();
    // The keychain refused the credentials: the account is rolled back and the set-up fails.
    void keychainWriteFailed(AccountState *accountState, const QStringList &errors);
    // True, after the status step, when a request failed on a certificate that was refused.
    bool failedOnUntrustedCertificate();

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    QString _remoteDirPath;
    Ending _ending = Ending::EndProcess;
    AccountPtr _account;
    // The folders the set-up made for the local folder, deepest first.
    QStringList _madeFolders;
    // The permissions the user's own (empty) local folder had before the set-up.
    std::optional<QFileDevice::Permissions> _userFolderPermissions;
    // The TLS errors of the certificates refused during the set-up, as texts.
    QStringList _refusedCertificateErrors;
};

} // namespace HVC
