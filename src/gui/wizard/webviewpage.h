// Page 4 of the setup wizard: the server's own login page in an embedded browser.
#pragma once

#include "abstractcredswizardpage.h"

namespace HVC {

class HalvaneWizard;

// Shows its title and a note until its login or choice is built. Owned by the wizard.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit WebViewPage(HalvaneWizard *wizard);
};

} // namespace HVC
