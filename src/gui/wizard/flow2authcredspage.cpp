// Page 3 of the setup wizard: the login through the browser (login flow v2).
#include "flow2authcredspage.h"

#include "credentialsfactory.h"
#include "flow2authwidget.h"
#include "halvanewizard.h"
#include "theme.h"
#include "webflowcredentials.h"
#include "wizardcommon.h"

#include <QVBoxLayout>

namespace HVC {

// Runs the browser login inside the wizard and hands its outcome on. Entering the page starts a
// flow in the hosted widget; the widget's authResult comes back to slotFlow2AuthResult(), which
// stores the user name and app password and emits connectToHVUrl for a login. getCredentials()
// then builds credentials from the stored pair. Style changes and poll requests travel the other
// way, through this page's own signals to the widget.
Flow2AuthCredsPage::Flow2AuthCredsPage(HalvaneWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _flow2AuthWidget(new Flow2AuthWidget)
    , _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("Flow2AuthCredsPage"));
    _layout->addWidget(_flow2AuthWidget);
    connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
    connect(this, &Flow2AuthCredsPage::pollNow, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
}

HalvaneWizard *Flow2AuthCredsPage::halvaneWizard() const
{
    return qobject_cast<HalvaneWizard *>(wizard());
}

void Flow2AuthCredsPage::initializePage()
{
    auto *halvaneWizard = this->halvaneWizard();
    if (!halvaneWizard || !halvaneWizard->account())
        return;
    auto account = halvaneWizard->account();
    // The account gets its credentials object before the flow starts to use the account.
    account->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _flow2AuthWidget->startAuth(account.data());
    _flow2AuthWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    if (auto *halvaneWizard = this->halvaneWizard())
        halvaneWizard->show();
    // A null account stops the running flow without starting another, so no poll continues once
    // the user has stepped back.
    _flow2AuthWidget->resetAuth(nullptr);
    _user.clear();
    _appPassword.clear();
}

void Flow2AuthCredsPage::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    Q_UNUSED(errorString)
    auto *halvaneWizard = this->halvaneWizard();
    switch (result) {
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        // The widget shows the message.
        if (halvaneWizard)
            halvaneWizard->show();
        break;
    case Flow2Auth::LoggedIn:
        // Stored before the emit: a directly connected receiver may ask for getCredentials() at
        // once and would otherwise get empty values.
        _user = user;
        _appPassword = appPassword;
        if (halvaneWizard && halvaneWizard->account())
            emit connectToHVUrl(halvaneWizard->account()->url().toString());
        break;
    case Flow2Auth::MigrationRequired:
        if (halvaneWizard) {
            // Steps back first, so receivers of migrationRequired find the wizard already off this
            // page.
            halvaneWizard->back();
            emit halvaneWizard->migrationRequired();
        }
        break;
    }
}

bool Flow2AuthCredsPage::isComplete() const
{
    return false;
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    // Each call allocates a new object. With a wizard, its client certificate, key and CA
    // certificates go in too.
    const auto *halvaneWizard = this->halvaneWizard();
    if (!halvaneWizard)
        return new WebFlowCredentials(_user, _appPassword);
    return new WebFlowCredentials(_user, _appPassword, halvaneWizard->_clientSslCertificate,
        halvaneWizard->_clientSslKey, halvaneWizard->_clientSslCaCertificates);
}

void Flow2AuthCredsPage::setConnected()
{
    if (auto *halvaneWizard = this->halvaneWizard())
        halvaneWizard->bringToTop();
}

void Flow2AuthCredsPage::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    emit styleChanged();
}

} // namespace HVC
