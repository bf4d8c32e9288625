// Page 3 of the setup wizard: the login through the browser (login flow v2).
#pragma once

#include "abstractcredswizardpage.h"

namespace HVC {

class HalvaneWizard;

// Shows its title and a note until its login or choice is built. Owned by the wizard.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit Flow2AuthCredsPage(HalvaneWizard *wizard);

public slots:
    // Polls the server for the login at once.
    void slotPollNow();
    void slotStyleChanged();
};

} // namespace HVC
