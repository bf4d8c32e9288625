// Page 5 of the setup wizard: the server's terms of service, accepted in the browser.
#include "termsofservicewizardpage.h"

#include "halvanewizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace HVC {

TermsOfServiceWizardPage::TermsOfServiceWizardPage(HalvaneWizard *wizard)
    : QWizardPage(wizard)
{
    setObjectName(QStringLiteral("TermsOfServiceWizardPage"));
    setTitle(WizardCommon::titleTemplate().arg(tr("Terms of Service")));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(tr("This step is not available in this version."), this);
    note->setObjectName(QStringLiteral("placeholderLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);
}

int TermsOfServiceWizardPage::nextId() const
{
    return WizardCommon::Page_AdvancedSetup;
}

} // namespace HVC
