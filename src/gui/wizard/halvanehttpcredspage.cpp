// Page 2 of the setup wizard: user name and password.
#include "halvanehttpcredspage.h"

#include "halvanewizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace HVC {

HalvaneHttpCredsPage::HalvaneHttpCredsPage(HalvaneWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
{
    setObjectName(QStringLiteral("HalvaneHttpCredsPage"));
    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(tr("This step is not available in this version."), this);
    note->setObjectName(QStringLiteral("placeholderLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);
}

} // namespace HVC
