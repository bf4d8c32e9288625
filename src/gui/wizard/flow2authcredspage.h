// Page 3 of the setup wizard: the login through the browser (login flow v2).
#pragma once

#include "abstractcredswizardpage.h"
#include "flow2auth.h"

class QVBoxLayout;

namespace HVC {

class Flow2AuthWidget;
class HalvaneWizard;

// Hosts one Flow2AuthWidget; keeps the user name and app password the flow returned until the
// user steps back. Next is never enabled: the wizard moves on once the credential test
// succeeded. Owned by the wizard; main thread only.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit Flow2AuthCredsPage(HalvaneWizard *wizard = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] AbstractCredentials *getCredentials() const override;
    void setConnected() override;

    [[nodiscard]] Flow2AuthWidget *flow2AuthWidget() const { return _flow2AuthWidget; }

public slots:
    void slotFlow2AuthResult(HVC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

signals:
    void pollNow();
    void styleChanged();

private:
    [[nodiscard]] HalvaneWizard *halvaneWizard() const;

    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_flow2AuthWidget;
    QVBoxLayout *_layout;
};

} // namespace HVC
