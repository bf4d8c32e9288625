// The credentials pages' shared next page and clean-up.
#include "abstractcredswizardpage.h"

#include "credentialsfactory.h"
#include "dummycredentials.h"
#include "halvanewizard.h"

namespace HVC {

// Decides which wizard page follows the login pages and undoes a login when the user steps back.
// The terms of service take precedence over the virtual-files default, and -1 tells QWizard that
// this page is the last.
int AbstractCredentialsWizardPage::nextId() const
{
    const auto *halvaneWizard = qobject_cast<const HalvaneWizard *>(wizard());
    if (halvaneWizard && halvaneWizard->needsToAcceptTermsOfService())
        return WizardCommon::Page_TermsOfService;
    if (HalvaneWizard::useVirtualFileSyncByDefault())
        return -1;
    return WizardCommon::Page_AdvancedSetup;
}

void AbstractCredentialsWizardPage::cleanupPage()
{
    const auto *halvaneWizard = qobject_cast<const HalvaneWizard *>(wizard());
    const auto account = halvaneWizard ? halvaneWizard->account() : AccountPtr();
    if (!account)
        return;
    auto *credentials = account->credentials();
    // Real credentials from the abandoned attempt are replaced; without credentials, or with the
    // dummy kind, the account stays untouched.
    if (credentials && !qobject_cast<DummyCredentials *>(credentials))
        account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

} // namespace HVC
