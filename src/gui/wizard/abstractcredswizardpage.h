// The base of the wizard's credentials pages (user name and password, browser login, embedded
// login): each makes the credentials of the new account.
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

    // A new credentials object the caller owns; none while the page has no login.
    virtual AbstractCredentials *getCredentials() const { return nullptr; }
    // The login was proven; the page leaves its busy state.
    virtual void setConnected() { }
    // The terms-of-service page when the server asks for it, else the folder page.
    [[nodiscard]] int nextId() const override;

signals:
    void connectToHVUrl(const QString &url);
};

} // namespace HVC
