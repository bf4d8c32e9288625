// The account setup wizard's dialog: its pages, the state they share, and the relay between the
// pages and the setup controller.
#pragma once

#include "account.h"
#include "determineauthtypejob.h"
#include "wizardcommon.h"
#include "wizardproxysettingsdialog.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QWizard>

#include <functional>

namespace HVC {

class AbstractCredentials;
class AbstractCredentialsWizardPage;
class Flow2AuthCredsPage;
class HalvaneAdvancedSetupPage;
class HalvaneHttpCredsPage;
class HalvaneSetupPage;
class TermsOfServiceWizardPage;
class WelcomePage;

// Made without parent by the setup controller, which releases it; the pages are its children.
// Main thread only.
class HalvaneWizard : public QWizard
{
    Q_OBJECT
public:
    explicit HalvaneWizard(QWidget *parent = nullptr);
    ~HalvaneWizard() override;

    void setAccount(AccountPtr account);
    [[nodiscard]] AccountPtr account() const;
    void setHVUrl(const QString &url);
    // The field "HVUrl", simplified.
    [[nodiscard]] QString hvUrl() const;
    [[nodiscard]] bool needsToAcceptTermsOfService() const { return _needsToAcceptTermsOfService; }
    void setNeedsToAcceptTermsOfService(bool needs) { _needsToAcceptTermsOfService = needs; }
    [[nodiscard]] bool registration() const { return _registration; }
    void setRegistration(bool registration) { _registration = registration; }
    [[nodiscard]] bool useFlow2() const { return _useFlow2; }
    // The current credentials page's new credentials (the caller owns them); none before a
    // login method was chosen.
    [[nodiscard]] AbstractCredentials *getCredentials() const;
    [[nodiscard]] QString localFolder() const;
    [[nodiscard]] QStringList selectiveSyncBlacklist() const;
    [[nodiscard]] bool useVirtualFileSync() const;
    [[nodiscard]] bool isConfirmBigFolderChecked() const;
    [[nodiscard]] QStringList configurationLog() const { return _setupLog; }
    [[nodiscard]] AbstractCredentialsWizardPage *credentialsPage() const { return _credentialsPage; }
    [[nodiscard]] HalvaneSetupPage *setupPage() const { return _setupPage; }
    [[nodiscard]] WelcomePage *welcomePage() const { return _welcomePage; }
    [[nodiscard]] HalvaneAdvancedSetupPage *advancedSetupPage() const { return _advancedSetupPage; }

    void displayError(const QString &message, bool retryHTTPonly);
    void bringToTop();
    void centerWindow();
    void customizeStyle();

    static bool useVirtualFileSyncByDefault() { return false; }
    // Asks before the experimental virtual-files mode is turned on; the answer reaches the
    // callback in `receiver`'s context. Returns at once.
    static void askExperimentalVirtualFilesFeature(
        QWidget *receiver, const std::function<void(bool enable)> &callback);

    // The client certificate chosen on the server address page; the server check uses it when
    // the certificate is not null.
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;

signals:
    void clearPendingRequests();
    void determineAuthType(
        const QUrl &serverURL, const HVC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void connectToHVUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    // 1 when the last page succeeded, 0 when the dialog closed.
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void migrationRequired();
    void styleChanged();
    void onActivate();
    // The dialog hid or closed, also when a page hid it.
    void wizardClosed();

public slots:
    void setAuthType(HVC::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    void appendToConfigurationLog(const QString &msg);
    void slotCurrentPageChanged(int id);
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    [[nodiscard]] QList<QSize> calculateWizardPageSizes() const;
    [[nodiscard]] QSize calculateLargestSizeOfWizardPages(const QList<QSize> &pageSizes) const;

    AccountPtr _account;
    // Read once, before the pages, which take it at construction.
    bool _useFlow2;
    WelcomePage *_welcomePage;
    HalvaneSetupPage *_setupPage;
    HalvaneHttpCredsPage *_httpCredsPage;
    Flow2AuthCredsPage *_flow2CredsPage;
    TermsOfServiceWizardPage *_termsOfServicePage;
    HalvaneAdvancedSetupPage *_advancedSetupPage;
    // The embedded login page; null when the program has none (built without it, or flow v2 forced).
    AbstractCredentialsWizardPage *_webViewPage = nullptr;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    QStringList _setupLog;
    bool _registration = false;
    bool _needsToAcceptTermsOfService = false;
};

} // namespace HVC
