// Page 5 of the setup wizard: the server's terms of service.
#include "termsofservicewizardpage.h"

#include "connectionvalidator.h"
#include "halvanewizard.h"
#include "termsofservicecheckwidget.h"

#include <QVBoxLayout>

namespace HVC {

TermsOfServiceWizardPage::TermsOfServiceWizardPage(QWidget *parent)
    : QWizardPage(parent)
    , _layout(new QVBoxLayout(this))
    , _termsOfServiceCheckWidget(new TermsOfServiceCheckWidget)
{
    setObjectName(QStringLiteral("TermsOfServiceWizardPage"));
    _layout->addWidget(_termsOfServiceCheckWidget);
    connect(this, &TermsOfServiceWizardPage::styleChanged, _termsOfServiceCheckWidget,
        &TermsOfServiceCheckWidget::slotStyleChanged);
    connect(_termsOfServiceCheckWidget, &TermsOfServiceCheckWidget::pollNow, this,
        &TermsOfServiceWizardPage::slotPollNow);
}

void TermsOfServiceWizardPage::initializePage()
{
    _halvaneWizard = qobject_cast<HalvaneWizard *>(wizard());
    if (!_halvaneWizard || !_halvaneWizard->account())
        return;
    _termsOfServiceChecker = new TermsOfServiceChecker(_halvaneWizard->account(), this);
    connect(_termsOfServiceChecker, &TermsOfServiceChecker::done, this,
        &TermsOfServiceWizardPage::termsOfServiceChecked);
    _termsOfServiceCheckWidget->setUrl(_halvaneWizard->account()->url());
    _termsOfServiceCheckWidget->slotStyleChanged();
    _termsOfServiceCheckWidget->start();
    connect(_halvaneWizard, &HalvaneWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow,
        Qt::UniqueConnection);
}

void TermsOfServiceWizardPage::cleanupPage()
{
    if (_halvaneWizard)
        disconnect(_halvaneWizard, &HalvaneWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    if (_termsOfServiceChecker)
        _termsOfServiceChecker->deleteLater();
    _termsOfServiceChecker = nullptr;
}

bool TermsOfServiceWizardPage::isComplete() const
{
    return false;
}

int TermsOfServiceWizardPage::nextId() const
{
    return HalvaneWizard::useVirtualFileSyncByDefault() ? -1 : int(WizardCommon::Page_AdvancedSetup);
}

bool TermsOfServiceWizardPage::isCurrent() const
{
    return _halvaneWizard && _halvaneWizard->currentPage() == this;
}

void TermsOfServiceWizardPage::slotPollNow()
{
    // The wizard stays connected once the page is left forward: an activation there must not
    // check again.
    if (_termsOfServiceChecker && isCurrent())
        _termsOfServiceChecker->start();
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    // A second check still on its way when the page was left would step the wizard on from the
    // folder page, finishing it before the user chose anything.
    if (!isCurrent())
        return;
    if (_termsOfServiceChecker && _termsOfServiceChecker->needToSign()) {
        _termsOfServiceCheckWidget->termsNotAcceptedYet();
        return;
    }
    _halvaneWizard->successfulStep();
}

} // namespace HVC
