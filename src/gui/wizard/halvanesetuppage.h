// Page 1 of the setup wizard: the server address, typed or picked from the brand's platforms,
// cleaned up and handed with the proxy choice to the server check.
#pragma once

#include "determineauthtypejob.h"
#include "wizardproxysettingsdialog.h"

#include <QMetaObject>
#include <QWizardPage>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressIndicator;

namespace HVC {

class AddCertificateDialog;
class HalvaneWizard;

// Owned by the wizard, as are its certificate and proxy dialogs. Stays on the page while a check
// runs: validatePage returns false until the controller reports the login method, then lets the
// wizard move on once. Main thread only.
class HalvaneSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit HalvaneSetupPage(QWidget *parent);
    ~HalvaneSetupPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    void setServerUrl(const QString &url);
    void setAuthType(HVC::DetermineAuthTypeJob::AuthType type);
    // The address the check uses: the chooser's, or the field's with white space simplified.
    [[nodiscard]] QString url() const;
    [[nodiscard]] WizardProxySettingsDialog::WizardProxySettings proxySettings() const
    {
        return _proxySettings;
    }
    [[nodiscard]] AddCertificateDialog *certificateDialog() const { return _certificateDialog; }
    [[nodiscard]] WizardProxySettingsDialog *proxySettingsDialog() const { return _proxySettingsDialog; }
    [[nodiscard]] bool isChecking() const { return _checking; }
    // The user name and password typed into the address (decoded), taken out of it before the
    // address is checked, shown or stored; the credentials page fills its fields from them.
    // Empty when the address carried none.
    [[nodiscard]] QString addressUser() const { return _addressUser; }
    [[nodiscard]] QString addressPassword() const { return _addressPassword; }

signals:
    void determineAuthType(
        const QUrl &serverURL, const HVC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

public slots:
    void setErrorString(const QString &error, bool retryHTTPonly);
    void startSpinner();
    void stopSpinner();
    void slotCertificateAccepted();
    void slotStyleChanged();
    // Selects the legacy platform in the chooser.
    void revertToLegacy();

protected slots:
    void slotUrlChanged(const QString &url);
    void slotUrlEditFinished();
    void slotSetProxySettings();
    void setupCustomization();

private:
    void setupUi();
    void customizeStyle();
    void ensureProxySettingsButtonIsConnected();
    // Enables the wizard's proxy button exactly when there is an address to check.
    void updateProxySettingsButton();
    // The brand or --overrideserverurl names the one address, which the page cannot change.
    static bool isFixedAddress();
    // The error, followed for such an address by how to name another one.
    [[nodiscard]] QString withFixedAddressHint(const QString &error) const;
    // Moves the user info of the address into addressUser and addressPassword and the field.
    QUrl takeUserInfo(QUrl serverUrl);

    QLabel *_topLabel = nullptr;
    QLabel *_logoLabel = nullptr;
    QLabel *_serverAddressDescriptionLabel = nullptr;
    QComboBox *_comboBox = nullptr;
    QLineEdit *_leUrl = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
    QLabel *_bottomLabel = nullptr;

    QString _serverUrl;
    QString _addressUser;
    QString _addressPassword;
    // The address without them, which they belong to.
    QUrl _addressOfUserInfo;
    bool _authTypeKnown = false;
    bool _checking = false;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    QProgressIndicator *_progressIndi;
    HalvaneWizard *_wizard;
    AddCertificateDialog *_certificateDialog = nullptr;
    WizardProxySettingsDialog *_proxySettingsDialog = nullptr;
    WizardProxySettingsDialog::WizardProxySettings _proxySettings;
    QMetaObject::Connection _proxyButtonConnection;
    bool _useFlow2 = false;
};

} // namespace HVC
