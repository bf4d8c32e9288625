// Page 4 of the setup wizard: the server's own login page in an embedded browser.
#include "webviewpage.h"

#include "halvanewizard.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace HVC {

WebViewPage::WebViewPage(HalvaneWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
{
    setObjectName(QStringLiteral("WebViewPage"));
    setTitle(WizardCommon::titleTemplate().arg(tr("Log in")));
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(tr("This step is not available in this version."), this);
    note->setObjectName(QStringLiteral("placeholderLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);
}

} // namespace HVC
