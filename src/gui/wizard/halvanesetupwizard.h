// The controller behind the account setup wizard: opens it once, checks the server address the
// user gives (status.php, a redirect probe, a second check), detects the login method, and at
// the end hands the account to the registry.
#pragma once

#include "account.h"
#include "wizardproxysettingsdialog.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;
class QWidget;

namespace HVC {

class AccountState;
class HalvaneWizard;

// At most one runs (runWizard keeps it in a guarded pointer, cleared when the wizard closes).
// Owns its wizard, released with deleteLater; its request jobs are its children. Deletes itself
// when the dialog finishes. Main thread only.
class HalvaneSetupWizard : public QObject
{
    Q_OBJECT
public:
    ~HalvaneSetupWizard() override;

    // Opens the wizard, or raises the one that is open (then `receiver` is not connected).
    // Synchronisation stays off until `receiver`'s `slot` (string form, taking the int result:
    // 1 = an account was registered) turns it on again.
    static void runWizard(QObject *receiver, const char *slot, QWidget *parent = nullptr);
    // Raises the running wizard; false when none runs.
    static bool bringWizardToFrontIfVisible();
    // The running controller, for the tray and for tests; null when none runs.
    static HalvaneSetupWizard *running();

    [[nodiscard]] HalvaneWizard *wizard() const { return _halvaneWizard; }

    // Whether the address page may offer a retry without TLS after this failure.
    static bool checkDowngradeAdvised(QNetworkReply *reply);

signals:
    void halvaneWizardDone(int result);

private slots:
    void slotCheckServer(
        const QUrl &serverURL, const HVC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();

    void slotConnectToHVUrl(const QString &url);
    // The keychain refused the new login: said on the login page, and nothing goes on.
    void slotKeychainWriteFailed(const QStringList &errors);
    // Judges a failed credential test; the failing PropfindJob must be the sender.
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    explicit HalvaneSetupWizard(QObject *parent = nullptr);
    void startWizard();
    void startCheckServerJob(bool secondCheck);
    void createRemoteFolder();
    void finalizeSetup(bool success);
    // Registers and saves the wizard's account; the wizard goes on with a fresh one.
    AccountState *applyAccountChanges();
    // Moves the folder's content aside until it works; false when the user aborts.
    static bool ensureStartFromScratch(const QString &localFolder);
    // Fetches the user data, then tests the login the account holds now.
    void testCredentials(const QString &url);
    // The authenticated PROPFIND of the user's WebDAV root that proves the new login given on
    // `page`; its answer counts only while that page is current.
    void testHalvaneConnect(int page);

    HalvaneWizard *_halvaneWizard;
    QString _remoteFolder;
    int _authRedirects = 0;
};

} // namespace HVC
