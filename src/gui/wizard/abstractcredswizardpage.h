// The base of the wizard's credentials pages (user name and password, browser login, embedded
// login): which page follows them, and the reset of the new account's login when the user steps
// back.
#pragma once

#include <QWizardPage>

namespace HVC {

class AbstractCredentials;

// Main thread only; owned by the wizard.
class AbstractCredentialsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    // Gives the wizard's account placeholder credentials again (unless it has them already).
    void cleanupPage() override;
    // The terms-of-service page when the server asks for it, else the end of the wizard when
    // virtual files are the default, else the folder page.
    [[nodiscard]] int nextId() const override;
    // A new credentials object the caller owns.
    [[nodiscard]] virtual AbstractCredentials *getCredentials() const = 0;
    // The credential test succeeded on this page.
    virtual void setConnected() { }

signals:
    void connectToHVUrl(const QString &url);
};

} // namespace HVC
