// Page 2 of the setup wizard: user name and password.
#include "halvanehttpcredspage.h"

#include "httpcredentialsgui.h"
#include "halvanesetuppage.h"
#include "halvanewizard.h"
#include "qprogressindicator.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace HVC {

// Takes a user name and password and has them checked by a receiver of connectToHVUrl before the
// wizard may go on. The check is asynchronous to the page: validatePage() emits the signal and
// refuses, setConnected() or setErrorString() reports the outcome, and after a success the next
// validatePage() lets the wizard pass. When the user name is already known from the address,
// initializePage() starts the same check without a click. getCredentials() reads the two input
// fields at the time of the call.
HalvaneHttpCredsPage::HalvaneHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _halvaneWizard(qobject_cast<HalvaneWizard *>(parent))
    , _progressIndi(new QProgressIndicator(this))
{
    // Has to come first: the fields, labels and layout used below are created there.
    setupUi();
    setObjectName(QStringLiteral("HalvaneHttpCredsPage"));

    // The asterisk makes a field mandatory: it counts as filled once its value differs from the
    // one at registration, here empty. Text that initializePage() puts in later therefore counts
    // as filled.
    registerField(QStringLiteral("HVUser*"), _leUsername);
    registerField(QStringLiteral("HVPasswd*"), _lePassword);

    const auto *theme = Theme::instance();
    // Type 1 asks for an email address, type 2 shows the theme's own text, and any other value
    // keeps the "Username" label from setupUi().
    switch (theme->userIDType()) {
    case 1:
        _usernameLabel->setText(tr("&Email"));
        break;
    case 2:
        _usernameLabel->setText(theme->customUserID());
        break;
    default:
        break;
    }
    _leUsername->setPlaceholderText(theme->userIDHint());

    setTitle(WizardCommon::titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardCommon::subTitleTemplate().arg(tr("Enter user credentials")));

    _resultLayout->addWidget(_progressIndi);
    // The indicator starts hidden, as no check is running yet.
    stopSpinner();
    setupCustomization();
}

// Lays the page out in three columns: the content sits in the middle one, and the top and bottom
// labels span all three. The expanding spacers in rows 2 and 4 keep the form vertically centred
// between its neighbours.
void HalvaneHttpCredsPage::setupUi()
{
    resize(350, 248);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));

    _topLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _topLabel->setTextFormat(Qt::RichText);
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    grid->addWidget(_topLabel, 0, 0, 1, 3);

    _tokenLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _tokenLabel->setObjectName(QStringLiteral("tokenLabel"));
    _tokenLabel->setTextFormat(Qt::RichText);
    _tokenLabel->setWordWrap(true);
    _tokenLabel->setOpenExternalLinks(true);
    grid->addWidget(_tokenLabel, 1, 1);
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);

    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    _usernameLabel = new QLabel(tr("&Username"), this);
    _usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    _leUsername = new QLineEdit(this);
    _leUsername->setObjectName(QStringLiteral("leUsername"));
    // The buddy makes the "&" in the label a shortcut that moves the focus to the field; without
    // it the character would be displayed.
    _usernameLabel->setBuddy(_leUsername);
    form->addRow(_usernameLabel, _leUsername);
    _passwordLabel = new QLabel(tr("&Password"), this);
    _passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    _lePassword = new QLineEdit(this);
    _lePassword->setObjectName(QStringLiteral("lePassword"));
    _lePassword->setEchoMode(QLineEdit::Password);
    _passwordLabel->setBuddy(_lePassword);
    form->addRow(_passwordLabel, _lePassword);
    _errorLabel = new QLabel(QStringLiteral("Error Label"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // Errors are shown as markup with clickable links, so plain text from outside must be escaped
    // before it reaches setErrorString().
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);
    form->addRow(_errorLabel);
    grid->addLayout(form, 3, 1);
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 0);
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 2);
    // The width goes to the form, not to the spacers beside it: a squeezed column wraps the
    // error below the fields to many lines.
    grid->setColumnStretch(1, 1);
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 1);

    _resultLayout = new QHBoxLayout;
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));
    grid->addLayout(_resultLayout, 5, 1);

    _bottomLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _bottomLabel->setTextFormat(Qt::RichText);
    grid->addWidget(_bottomLabel, 6, 0, 1, 3);
}

void HalvaneHttpCredsPage::setupCustomization()
{
    // Both labels hold placeholder text, so they are hidden before the theme's media is looked at.
    // A null top medium leaves its label hidden.
    _topLabel->hide();
    _bottomLabel->hide();
    const auto *theme = Theme::instance();
    const auto topMedia = theme->customMedia(Theme::hVSetupTop);
    if (!topMedia.isNull())
        WizardCommon::setupCustomMedia(topMedia, _topLabel);
    WizardCommon::setupCustomMedia(theme->customMedia(Theme::hVSetupBottom), _bottomLabel);
}

// Run by the wizard when the page is entered with Next. Credentials of type HttpCredentials only
// supply a user name; otherwise the address may supply both values and start the check at once.
void HalvaneHttpCredsPage::initializePage()
{
    WizardCommon::initErrorLabel(_errorLabel);
    // The wizard is null when the parent was of another type. The account is then null too and the
    // method returns, so the code below can use _halvaneWizard without a test.
    const auto account = _halvaneWizard ? _halvaneWizard->account() : AccountPtr();
    if (!account)
        return;

    if (auto *httpCredentials = qobject_cast<HttpCredentials *>(account->credentials())) {
        const auto user = httpCredentials->fetchUser();
        // An empty stored name leaves the field as it is.
        if (!user.isEmpty())
            _leUsername->setText(user);
    } else {
        // A share link's token is the account URL's user name; else the user name and password
        // typed into the address, which the server page took out of it.
        const auto *setupPage = _halvaneWizard->setupPage();
        // Decoded fully, so that "a%40b" in the address becomes the name "a@b".
        auto user = account->url().userName(QUrl::FullyDecoded);
        if (user.isEmpty() && setupPage)
            user = setupPage->addressUser();
        // Both fields are overwritten even with empty values, and before the signal below, so a
        // receiver that calls getCredentials() gets the new values.
        _leUsername->setText(user);
        _lePassword->setText(setupPage ? setupPage->addressPassword() : QString());
        if (!user.isEmpty()) {
            _errorLabel->setVisible(false);
            startSpinner();
            emit completeChanged();
            // "HVUrl" is not registered by this page. simplified() drops blanks around a typed or
            // pasted address.
            emit connectToHVUrl(field(QStringLiteral("HVUrl")).toString().simplified());
        }
    }
    const auto tokenText = HttpCredentialsGui::requestAppPasswordText(account.data());
    _tokenLabel->setText(tokenText);
    _tokenLabel->setVisible(!tokenText.isEmpty());
    _leUsername->setFocus();
}

// Called on Back. It replaces the default, which would reset the fields to their registered
// values, and leaves no password in the input field.
void HalvaneHttpCredsPage::cleanupPage()
{
    _leUsername->clear();
    _lePassword->clear();
}

// Needs two calls for one success: the first starts the check and returns false, which keeps the
// wizard here; after setConnected() the second returns true.
bool HalvaneHttpCredsPage::validatePage()
{
    // Only the name is required at this point; an empty password goes on to the check.
    if (_leUsername->text().isEmpty())
        return false;

    if (_connected) {
        // The success is used up once, so returning to this page and pressing Next checks again.
        _connected = false;
        emit completeChanged();
        stopSpinner();
        return true;
    }

    _errorLabel->setVisible(false);
    startSpinner();
    // Cookies go before the new attempt, so that a session from an earlier one does not stand in
    // for the credentials just entered.
    if (_halvaneWizard && _halvaneWizard->account())
        _halvaneWizard->account()->clearCookieJar();
    emit completeChanged();
    emit connectToHVUrl(field(QStringLiteral("HVUrl")).toString().simplified());
    return false;
}

// Each call creates a new object that the page does not keep, so the caller has to take it over.
// The client certificate and its password come from the wizard and are left out when there is
// none.
AbstractCredentials *HalvaneHttpCredsPage::getCredentials() const
{
    if (!_halvaneWizard)
        return new HttpCredentialsGui(_leUsername->text(), _lePassword->text());
    return new HttpCredentialsGui(_leUsername->text(), _lePassword->text(), _halvaneWizard->_clientCertBundle,
        _halvaneWizard->_clientCertPassword);
}

// Only records the success; the wizard moves on when validatePage() is called again.
void HalvaneHttpCredsPage::setConnected()
{
    _connected = true;
    stopSpinner();
}

// Ends a running check in either case: an empty string just hides the old error. completeChanged
// makes the wizard ask again whether the page is complete.
void HalvaneHttpCredsPage::setErrorString(const QString &err)
{
    if (err.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(err);
    }
    emit completeChanged();
    stopSpinner();
}

void HalvaneHttpCredsPage::startSpinner()
{
    // A disabled layout does not arrange its widgets, so it is enabled before the indicator
    // appears.
    _resultLayout->setEnabled(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
}

void HalvaneHttpCredsPage::stopSpinner()
{
    _resultLayout->setEnabled(false);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
}

void HalvaneHttpCredsPage::slotStyleChanged()
{
    // The colour comes from the application's palette, and the indicator does not follow a palette
    // change until this slot runs.
    _progressIndi->setColor(QGuiApplication::palette().color(QPalette::Text));
}

} // namespace HVC
