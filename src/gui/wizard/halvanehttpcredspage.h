// Page 2 of the setup wizard: user name and password.
#pragma once

#include "abstractcredswizardpage.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressIndicator;

namespace HVC {

class HalvaneWizard;

// Collects user name and password, hands the address to the wizard for the credential test and
// shows its error. An address that carries a user name fills the fields and starts the test by
// itself. Owned by the wizard; main thread only.
class HalvaneHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit HalvaneHttpCredsPage(QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    [[nodiscard]] AbstractCredentials *getCredentials() const override;
    void setConnected() override;
    void setErrorString(const QString &err);

public slots:
    void slotStyleChanged();

private:
    void setupUi();
    void startSpinner();
    void stopSpinner();
    void setupCustomization();

    HalvaneWizard *_halvaneWizard;
    bool _connected = false;
    QProgressIndicator *_progressIndi;
    QLabel *_topLabel = nullptr;
    QLabel *_tokenLabel = nullptr;
    QLabel *_usernameLabel = nullptr;
    QLabel *_passwordLabel = nullptr;
    QLineEdit *_leUsername = nullptr;
    QLineEdit *_lePassword = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_resultLayout = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace HVC
