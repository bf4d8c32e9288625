// Page 3 of the setup wizard: the login through the browser (login flow v2).
#include "flow2authcredspage.h"

#include "halvanewizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace HVC {

Flow2AuthCredsPage::Flow2AuthCredsPage(HalvaneWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
{
    setObjectName(QStringLiteral("Flow2AuthCredsPage"));
    setTitle(WizardCommon::titleTemplate().arg(tr("Browser Authentication")));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(tr("This step is not available in this version."), this);
    note->setObjectName(QStringLiteral("placeholderLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);
}

void Flow2AuthCredsPage::slotPollNow() { }

void Flow2AuthCredsPage::slotStyleChanged() { }

} // namespace HVC
