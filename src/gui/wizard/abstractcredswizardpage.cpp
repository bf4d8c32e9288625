// The credentials pages' shared next page.
#include "abstractcredswizardpage.h"

#include "halvanewizard.h"

namespace HVC {

int AbstractCredentialsWizardPage::nextId() const
{
    const auto *halvaneWizard = qobject_cast<const HalvaneWizard *>(wizard());
    if (halvaneWizard && halvaneWizard->needsToAcceptTermsOfService())
        return WizardCommon::Page_TermsOfService;
    return WizardCommon::Page_AdvancedSetup;
}

} // namespace HVC
