// The server address page.
#include "halvanesetuppage.h"

#include "addcertificatedialog.h"
#include "brand.h"
#include "halvaneconnectionmethoddialog.h"
#include "halvanewizard.h"
#include "qprogressindicator.h"
#include "theme.h"
#include "utility.h"
#include "wizardcommon.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

// Turns a typed or picked server address into a checked one and decides which login page follows.
// One step forward takes two passes through validatePage: the first cleans the address, emits
// determineAuthType and returns false; the second, once setAuthType has recorded the login method,
// returns true, and nextId picks the page. A change of the address in between runs slotUrlChanged,
// which forgets the method so that the new address is checked again. While _checking is set the
// page is incomplete; setErrorString ends a failed check. The proxy settings travel with the
// signal, while a client certificate is stored in the wizard.
Q_DECLARE_LOGGING_CATEGORY(lcWizard)

HalvaneSetupPage::HalvaneSetupPage(QWidget *parent)
    : QWizardPage(parent)
    , _progressIndi(new QProgressIndicator(this))
    , _wizard(qobject_cast<HalvaneWizard *>(parent))
{
    _useFlow2 = _wizard && _wizard->useFlow2();
    setupUi();
    setObjectName(QStringLiteral("HalvaneSetupPage"));

    const auto *theme = Theme::instance();
    const auto builtIn = theme->overrideServerUrl();
    // Four cases: no preset address leaves the field free, a forced list shows the chooser instead
    // of the field, a forced single address locks the field, and a preset that is not forced stays
    // editable.
    if (builtIn.isEmpty()) {
        _comboBox->hide();
        _leUrl->setPlaceholderText(theme->wizardUrlHint());
    } else if (theme->multipleOverrideServers() && theme->forceOverrideServerUrl()) {
        _leUrl->hide();
        const auto servers = QJsonDocument::fromJson(builtIn.toUtf8()).array();
        for (const auto &server : servers) {
            const auto object = server.toObject();
            // The preset is here a JSON array of objects with name and url. The row shows the
            // translated name and carries the address as its data, which url() and slotUrlChanged
            // work with. The byte array behind constData() lives until the whole call has ended,
            // long enough for tr.
            _comboBox->addItem(tr(object.value(QStringLiteral("name")).toString().toUtf8().constData()),
                object.value(QStringLiteral("url")).toString());
        }
    } else if (theme->forceOverrideServerUrl()) {
        _comboBox->hide();
        _leUrl->setEnabled(false);
    } else {
        _comboBox->hide();
    }

    // The asterisk makes the field mandatory, so QWizardPage asks isComplete again when its text
    // changes. The override of isComplete replaces the base class's own test, which would refuse
    // the empty field behind the chooser.
    registerField(QStringLiteral("HVUrl*"), _leUrl);
    auto policy = _progressIndi->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndi->setSizePolicy(policy);
    _progressLayout->addWidget(_progressIndi);
    stopSpinner();
    setupCustomization();

    slotUrlChanged(QString());
    connect(_leUrl, &QLineEdit::textChanged, this, &HalvaneSetupPage::slotUrlChanged);
    connect(_leUrl, &QLineEdit::editingFinished, this, &HalvaneSetupPage::slotUrlEditFinished);
    connect(_comboBox, &QComboBox::currentIndexChanged, this,
        [this] { slotUrlChanged(_comboBox->currentData().toString()); });

    _certificateDialog = new AddCertificateDialog(this);
    connect(_certificateDialog, &QDialog::accepted, this, &HalvaneSetupPage::slotCertificateAccepted);
}

HalvaneSetupPage::~HalvaneSetupPage() = default;

void HalvaneSetupPage::setupUi()
{
    resize(556, 489);
    auto *layout = new QVBoxLayout(this);
    _topLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _topLabel->hide();
    layout->addWidget(_topLabel);

    auto *logoRow = new QHBoxLayout;
    _logoLabel = new QLabel(QStringLiteral("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoRow->addStretch(1);
    logoRow->addWidget(_logoLabel);
    logoRow->addStretch(1);
    layout->addLayout(logoRow);

    auto *login = new QWidget(this);
    login->setObjectName(QStringLiteral("login"));
    login->setMinimumHeight(80);
    auto *loginLayout = new QVBoxLayout(login);
    auto *serverAddressLabel = new QLabel(tr("Server address"), login);
    serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    auto font = serverAddressLabel->font();
    font.setPointSize(12);
    font.setWeight(QFont::Bold);
    serverAddressLabel->setFont(font);
    loginLayout->addWidget(serverAddressLabel);
    _comboBox = new QComboBox(login);
    _comboBox->setObjectName(QStringLiteral("comboBox"));
    loginLayout->addWidget(_comboBox);
    _leUrl = new QLineEdit(login);
    _leUrl->setObjectName(QStringLiteral("leUrl"));
    _leUrl->setMinimumWidth(200);
    _leUrl->setPlaceholderText(QStringLiteral("https://" TOLVARY_BRAND_NEW_PLATFORM_HOST));
    loginLayout->addWidget(_leUrl);
    layout->addWidget(login);

    _serverAddressDescriptionLabel = new QLabel(this);
    _serverAddressDescriptionLabel->setObjectName(QStringLiteral("serverAddressDescriptionLabel"));
    _serverAddressDescriptionLabel->setAlignment(Qt::AlignCenter);
    _serverAddressDescriptionLabel->setWordWrap(true);
    layout->addWidget(_serverAddressDescriptionLabel);

    _errorLabel = new QLabel(QStringLiteral("Error Label"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // Rich text with live links: whoever builds a message must escape the parts that come from a
    // server or the user, as the controller does with Utility::escape.
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);
    layout->addWidget(_errorLabel);

    _progressLayout = new QHBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));
    layout->addLayout(_progressLayout);
    layout->addStretch(1);

    _bottomLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _bottomLabel->hide();
    layout->addWidget(_bottomLabel);

    layout->insertWidget(0,
        WizardCommon::createMigrationBanner(this,
            QStringLiteral(
                "QFrame#migrationBanner { background-color: #96F099; border-bottom: 1px solid #D7D7DB; }"),
            tr("<b>Notice</b><br>Accounts created before 19/08/2026 use the legacy Tolvary platform. To switch to the "
               "new ")
                + QStringLiteral(TOLVARY_BRAND_NEW_PLATFORM_HOST)
                + tr(" platform, you need to request a migration."),
            tr("Learn More"), QUrl(QStringLiteral(TOLVARY_BRAND_WEBSITE "/apps/about-transfer"))));

    //: %1 will be replaced with the application name
    _serverAddressDescriptionLabel->setText(
        tr("The link to your %1 web interface when you open it in the browser.")
            .arg(Theme::instance()->appNameGUI()));
}

void HalvaneSetupPage::setupCustomization()
{
    _topLabel->hide();
    _bottomLabel->hide();
    const auto *theme = Theme::instance();
    const auto top = theme->customMedia(Theme::hVSetupTop);
    if (!top.isNull())
        WizardCommon::setupCustomMedia(top, _topLabel);
    WizardCommon::setupCustomMedia(theme->customMedia(Theme::hVSetupBottom), _bottomLabel);
}

// Cleans addresses copied from elsewhere: "server/index.php" loses its last nine characters and
// becomes "server/", and the account's DAV path is cut off the end in the same way, with or
// without its closing slash. Writing the shorter text back emits textChanged and runs this method
// again, which ends when there is nothing left to cut.
void HalvaneSetupPage::slotUrlChanged(const QString &url)
{
    if (_wizard) {
        if (auto *next = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton)))
            next->setDefault(true);
    }
    // Without this, validatePage would let the new address pass on the answer given for the old
    // one.
    _authTypeKnown = false;

    QString newUrl = url;
    if (url.endsWith(QLatin1String("index.php")))
        newUrl.chop(9);
    if (_wizard && _wizard->account()) {
        auto webDavPath = _wizard->account()->davPath();
        if (url.endsWith(webDavPath))
            newUrl.chop(webDavPath.length());
        if (webDavPath.endsWith(QLatin1Char('/'))) {
            webDavPath.chop(1);
            if (url.endsWith(webDavPath))
                newUrl.chop(webDavPath.length());
        }
    }
    if (newUrl != url)
        _leUrl->setText(newUrl);

    updateProxySettingsButton();
}

void HalvaneSetupPage::updateProxySettingsButton()
{
    if (!_wizard)
        return;
    // The chooser's platform is an address too, though the field stays empty then.
    if (auto *proxyButton = _wizard->button(QWizard::CustomButton3))
        proxyButton->setEnabled(!url().isEmpty());
}

// True only for a forced single preset. A forced list is not fixed, since the chooser still offers
// other platforms. The answer decides whether initializePage starts the check by itself and
// whether errors bring the Retry button and the hint.
bool HalvaneSetupPage::isFixedAddress()
{
    const auto *theme = Theme::instance();
    return !theme->overrideServerUrl().isEmpty() && theme->forceOverrideServerUrl()
        && !theme->multipleOverrideServers();
}

void HalvaneSetupPage::slotUrlEditFinished()
{
    // White space around the address is no part of it; it would make any address look relative.
    const auto url = _leUrl->text().trimmed();
    if (url.isEmpty())
        return;
    if (QUrl(url, QUrl::TolerantMode).isRelative())
        _leUrl->setText(QStringLiteral("https://") + url);
}

QString HalvaneSetupPage::url() const
{
    if (Theme::instance()->multipleOverrideServers() && Theme::instance()->forceOverrideServerUrl())
        return _comboBox->currentData().toString();
    return _leUrl->text().simplified();
}

// A running check makes the page incomplete, which disables Next and keeps a second check from
// being started with it. The chooser's address counts only while the field is empty.
bool HalvaneSetupPage::isComplete() const
{
    if (!_leUrl->text().isEmpty())
        return !_checking;
    return !_comboBox->currentData().toString().isEmpty() && !_checking;
}

void HalvaneSetupPage::initializePage()
{
    customizeStyle();
    WizardCommon::initErrorLabel(_errorLabel);
    _authTypeKnown = false;
    _checking = false;
    if (_wizard) {
        if (auto *next = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton)))
            next->setDefault(true);
    }

    const auto *theme = Theme::instance();
    if (theme->multipleOverrideServers() && theme->forceOverrideServerUrl()) {
        // Choosing row 0 emits nothing when it is already current, so slotUrlChanged is called by
        // hand.
        _comboBox->setCurrentIndex(0);
        slotUrlChanged(_comboBox->currentData().toString());
    }
    _leUrl->setFocus();

    if (!theme->overrideServerUrl().isEmpty()) {
        if (isFixedAddress()) {
            // There is nothing to choose here, so the check starts as soon as the page is
            // initialized, and as a commit page it cannot be returned to with Back. QWizard then
            // shows the commit button in place of Next, hence the relabelling.
            setCommitPage(true);
            setButtonText(QWizard::CommitButton, tr("&Next >"));
            validatePage();
            setVisible(false);
        } else if (!theme->forceOverrideServerUrl() && _wizard) {
            if (auto *next = _wizard->button(QWizard::NextButton))
                next->setFocus();
        }
    }

    // An address given before the page opened needs the proxy as much as a typed one.
    updateProxySettingsButton();
    ensureProxySettingsButtonIsConnected();
}

void HalvaneSetupPage::cleanupPage()
{
    // A restart of the wizard empties the field; the address it was opened with, which the
    // field cannot change when it is fixed, is where it starts again.
    QWizardPage::cleanupPage();
    // Has to follow the base call, which puts the registered fields back to their initial values
    // and would undo it.
    if (!_serverUrl.isEmpty())
        _leUrl->setText(_serverUrl);
}

void HalvaneSetupPage::ensureProxySettingsButtonIsConnected()
{
    if (!_wizard)
        return;
    auto *proxyButton = _wizard->button(QWizard::CustomButton3);
    if (!proxyButton)
        return;
    // initializePage runs again after a restart; without dropping the earlier connection, one
    // click would then call the slot more than once.
    disconnect(_proxyButtonConnection);
    _proxyButtonConnection =
        connect(proxyButton, &QAbstractButton::clicked, this, &HalvaneSetupPage::slotSetProxySettings);
}

// QWizard may ask before a check has answered; _authType starts as Basic, so there is a page to
// name even then. WebViewFlow leads to the Flow2 page when _useFlow2 is set, otherwise to the
// embedded login.
int HalvaneSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        return WizardCommon::Page_HttpCreds;
    case DetermineAuthTypeJob::WebViewFlow:
        return _useFlow2 ? WizardCommon::Page_Flow2AuthCreds : WizardCommon::Page_WebView;
    case DetermineAuthTypeJob::LoginFlowV2:
        return WizardCommon::Page_Flow2AuthCreds;
    }
    return WizardCommon::Page_HttpCreds;
}

bool HalvaneSetupPage::validatePage()
{
    // Second pass, after setAuthType: the check is over and the wizard may go on. setAuthType
    // leaves _checking alone, so it is cleared here.
    if (_authTypeKnown) {
        stopSpinner();
        _checking = false;
        emit completeChanged();
        return true;
    }

    slotUrlEditFinished();
    const auto serverUrl = takeUserInfo(QUrl::fromUserInput(url()));
    // A URL can be valid and still name no host, as a file URL does, so the host is tested on its
    // own.
    if (!serverUrl.isValid() || serverUrl.host(QUrl::FullyDecoded).isEmpty()) {
        // No check is running yet, so setErrorString would not add the hint itself.
        setErrorString(withFixedAddressHint(tr("Server address does not seem to be valid")), false);
        return false;
    }
    // Clearing the error also clears _checking and stops the spinner, so it has to come before the
    // lines that start the check.
    setErrorString(QString(), false);
    _checking = true;
    startSpinner();
    emit completeChanged();
    emit determineAuthType(serverUrl, _proxySettings);
    return false;
}

// For an address with "anna:pw@" in front of the host it keeps anna and pw and leaves the rest in
// the field. A later check of that same address finds no user info but an equal
// _addressOfUserInfo, so the pair stays; a different address without user info clears it. The
// field is tested with isHidden, not for being visible, since a fixed address is checked before
// the wizard is opened.
QUrl HalvaneSetupPage::takeUserInfo(QUrl serverUrl)
{
    if (serverUrl.userInfo().isEmpty()) {
        // Checked again, or another address: what was typed with another one is dropped.
        if (serverUrl != _addressOfUserInfo) {
            _addressUser.clear();
            _addressPassword.clear();
            _addressOfUserInfo.clear();
        }
        return serverUrl;
    }
    _addressUser = serverUrl.userName(QUrl::FullyDecoded);
    _addressPassword = serverUrl.password(QUrl::FullyDecoded);
    serverUrl.setUserInfo(QString());
    _addressOfUserInfo = serverUrl;
    // The field, and with it the wizard's "HVUrl", holds the address alone from now on.
    if (!_leUrl->isHidden())
        _leUrl->setText(serverUrl.toString());
    return serverUrl;
}

void HalvaneSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authTypeKnown = true;
    _authType = type;
    stopSpinner();
}

QString HalvaneSetupPage::withFixedAddressHint(const QString &error) const
{
    if (error.isEmpty() || !isFixedAddress())
        return error;
    // The field cannot change this address, and it stays stored for every later start.
    //: %1 is the command-line option, %2 the application name
    return error + QStringLiteral("<br/><br/>")
        + tr("This address was set with %1. To use another one, quit %2, run it once with %1 and the right "
             "address, then start it again.")
              .arg(WizardCommon::unbreakable(QStringLiteral("--overrideserverurl")),
                  Utility::escape(Theme::instance()->appNameGUI()));
}

void HalvaneSetupPage::setErrorString(const QString &error, bool retryHTTPonly)
{
    // A failed check of the address says how to name another one.
    const auto err = _checking ? withFixedAddressHint(error) : error;
    // A page that cannot go back checks its address again on request.
    if (!err.isEmpty() && isFixedAddress())
        setButtonText(QWizard::CommitButton, tr("Retry"));
    if (!err.isEmpty()) {
        auto serverUrl = QUrl::fromUserInput(url());
        if (serverUrl.scheme() == QLatin1String("https")) {
            HalvaneConnectionMethodDialog dialog;
            dialog.setUrl(serverUrl);
            dialog.setReason(err);
            dialog.setHTTPOnly(retryHTTPonly);
            dialog.setAddressFixed(isFixedAddress());
            // exec returns only when the user has closed the dialog, so the caller of
            // setErrorString waits for the answer too.
            switch (dialog.exec()) {
            case HalvaneConnectionMethodDialog::NoTls:
                serverUrl.setScheme(QStringLiteral("http"));
                _leUrl->setText(serverUrl.toString());
                if (_wizard)
                    _wizard->next();
                break;
            case HalvaneConnectionMethodDialog::ClientSideTls:
                _certificateDialog->show();
                break;
            case HalvaneConnectionMethodDialog::Closed:
            case HalvaneConnectionMethodDialog::Back:
            default:
                break;
            }
        }
        _errorLabel->setVisible(true);
        _errorLabel->setText(err);
    } else {
        _errorLabel->setVisible(false);
    }
    _checking = false;
    emit completeChanged();
    stopSpinner();
}

void HalvaneSetupPage::startSpinner()
{
    _progressLayout->setEnabled(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
}

void HalvaneSetupPage::stopSpinner()
{
    _progressLayout->setEnabled(false);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
}

void HalvaneSetupPage::slotCertificateAccepted()
{
    const auto path = _certificateDialog->getCertificatePath();
    QFile certFile(path);
    if (!certFile.open(QFile::ReadOnly)) {
        qCWarning(lcWizard) << "Failed to open certificate file:" << path;
        return;
    }
    const auto bundle = certFile.readAll();
    const auto passphrase = _certificateDialog->getCertificatePasswd().toLocal8Bit();
    QBuffer buffer;
    buffer.setData(bundle);
    buffer.open(QIODevice::ReadOnly);
    // The key, the certificate and the CA list land directly in the wizard, where the controller's
    // slotCheckServer picks them up for the check that validatePage starts.
    if (_wizard
        && QSslCertificate::importPkcs12(&buffer, &_wizard->_clientSslKey, &_wizard->_clientSslCertificate,
            &_wizard->_clientSslCaCertificates, passphrase)) {
        _wizard->_clientCertBundle = bundle;
        _wizard->_clientCertPassword = passphrase;
        _certificateDialog->reinit();
        validatePage();
        return;
    }
    _certificateDialog->showErrorMessage(tr("Could not load certificate. Maybe wrong password?"));
    _certificateDialog->show();
}

void HalvaneSetupPage::slotSetProxySettings()
{
    const auto serverUrl = QUrl::fromUserInput(url());
    // The dialog is made on first use and then reused. Before each reopening it is handed the
    // current address and the settings last accepted, not whatever a cancelled visit left in it.
    if (!_proxySettingsDialog) {
        _proxySettingsDialog = new WizardProxySettingsDialog(serverUrl, _proxySettings, this);
        connect(_proxySettingsDialog, &WizardProxySettingsDialog::proxySettingsAccepted, this,
            [this](const WizardProxySettingsDialog::WizardProxySettings &settings) {
                _proxySettings = settings;
            });
    } else {
        _proxySettingsDialog->setServerUrl(serverUrl);
        _proxySettingsDialog->setProxySettings(_proxySettings);
    }
    _proxySettingsDialog->open();
}

void HalvaneSetupPage::slotStyleChanged()
{
    customizeStyle();
}

void HalvaneSetupPage::customizeStyle()
{
    _logoLabel->setPixmap(Theme::instance()->wizardApplicationLogo());
    if (_progressIndi) {
        const auto isDarkBackground = Theme::isDarkColor(palette().window().color());
        _progressIndi->setColor(isDarkBackground ? Qt::white : Qt::black);
    }
    WizardCommon::customizeHintLabel(_serverAddressDescriptionLabel);
}

// Selects the first platform whose address contains the legacy host but not the new one. The
// second test matters if the legacy name is part of the new one, as "x.example" is of
// "new.x.example". Without a match the choice stays as it is.
void HalvaneSetupPage::revertToLegacy()
{
    const auto legacyDomain = QStringLiteral(TOLVARY_BRAND_LEGACY_PLATFORM_HOST);
    const auto newHost = QStringLiteral(TOLVARY_BRAND_NEW_PLATFORM_HOST);
    for (int i = 0; i < _comboBox->count(); ++i) {
        const auto url = _comboBox->itemData(i).toString();
        if (url.contains(legacyDomain) && !url.contains(newHost)) {
            _comboBox->setCurrentIndex(i);
            return;
        }
    }
}

// Remembers the address for cleanupPage as well as showing it. setText runs slotUrlChanged when
// the text changes, so a preset address is cleaned like a typed one.
void HalvaneSetupPage::setServerUrl(const QString &url)
{
    if (_wizard)
        _wizard->setRegistration(false);
    _serverUrl = url;
    if (_serverUrl.isEmpty()) {
        _leUrl->clear();
        return;
    }
    _leUrl->setText(_serverUrl);
}

} // namespace HVC
