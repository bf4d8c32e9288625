// Page 2 of the setup wizard: user name and password.
#pragma once

#include "abstractcredswizardpage.h"

namespace HVC {

class HalvaneWizard;

// Shows its title and a note until its login or choice is built. Owned by the wizard.
class HalvaneHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit HalvaneHttpCredsPage(HalvaneWizard *wizard);
};

} // namespace HVC
