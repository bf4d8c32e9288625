// Page 6 of the setup wizard, the last: the local folder and the sync mode.
#include "halvaneadvancedsetuppage.h"

#include "halvanewizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace HVC {

HalvaneAdvancedSetupPage::HalvaneAdvancedSetupPage(HalvaneWizard *wizard)
    : QWizardPage(wizard)
{
    setObjectName(QStringLiteral("HalvaneAdvancedSetupPage"));
    setTitle(WizardCommon::titleTemplate().arg(tr("Local Folder")));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(tr("This step is not available in this version."), this);
    note->setObjectName(QStringLiteral("placeholderLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);
}

int HalvaneAdvancedSetupPage::nextId() const
{
    return -1;
}

void HalvaneAdvancedSetupPage::slotStyleChanged() { }

} // namespace HVC
