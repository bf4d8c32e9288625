// The wizard's proxy dialog.
#include "wizardproxysettingsdialog.h"

#include "proxyhostlogin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace HVC {

namespace {
    const auto missingMarkC = QStringLiteral("border: 1px solid red");

    // "localhost", any 127.x address and the IPv6 loopback, however the host is written.
    bool isLoopbackHost(const QString &host)
    {
        if (host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")))
            return true;
        // Text that is no IP address gives a null address here, without a name lookup, and so
        // counts as not local. This step is what catches the IPv6 loopback in its different
        // spellings.
        const QHostAddress address(host);
        return !address.isNull() && address.isLoopback();
    }
} // namespace

// The order matters. The proxy types are added before the signals are connected, so filling the
// list does not validate a half-built form. The address and the settings are loaded after that, so
// the widgets they change already update the panel and the OK button.
WizardProxySettingsDialog::WizardProxySettingsDialog(
    const QUrl &serverUrl, const WizardProxySettings &settings, QWidget *parent)
    : QDialog(parent)
{
    setupUi();
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Proxy Settings", "Dialog window title for proxy settings"));
    _hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));

    _typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    _authRequiredcheckBox->setEnabled(true);
    _userLineEdit->setEnabled(true);
    _passwordLineEdit->setEnabled(true);
    _authWidgets->setEnabled(_authRequiredcheckBox->isChecked());
    connect(_authRequiredcheckBox, &QAbstractButton::toggled, _authWidgets, &QWidget::setEnabled);
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, _manualSettings, &QWidget::setVisible);

    // Switching from one radio button to another toggles two of them, so validation may run twice
    // for one click. That does no harm, because it works out its result from the whole form
    // afresh.
    for (auto *button : {_noProxyRadioButton, _systemProxyRadioButton, _manualProxyRadioButton})
        connect(button, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_typeComboBox, &QComboBox::currentIndexChanged, this,
        &WizardProxySettingsDialog::validateProxySettings);
    connect(_authRequiredcheckBox, &QAbstractButton::toggled, this,
        &WizardProxySettingsDialog::validateProxySettings);
    for (auto *edit : {_hostLineEdit, _userLineEdit, _passwordLineEdit})
        connect(edit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_portSpinBox, &QSpinBox::valueChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    // Leaving the host field shows a login typed into it where it belongs, before OK.
    connect(_hostLineEdit, &QLineEdit::editingFinished, this, [this] {
        if (takeLoginOutOfProxyHost(loginFields()))
            validateProxySettings();
    });

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &WizardProxySettingsDialog::settingsDone);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setServerUrl(serverUrl);
    setProxySettings(settings);
    // Settings equal to the defaults load nothing: the panel and OK still follow the form.
    _manualSettings->setVisible(_manualProxyRadioButton->isChecked());
    validateProxySettings();
}

// Builds the widgets without connecting them. The three radio buttons share the group box as
// parent, which is what makes Qt treat them as exclusive; moved to different parents, they could
// be checked at the same time.
void WizardProxySettingsDialog::setupUi()
{
    resize(481, 296);
    auto *grid = new QGridLayout(this);
    _proxyGroupBox = new QGroupBox(tr("Proxy Settings"), this);
    _proxyGroupBox->setObjectName(QStringLiteral("proxyGroupBox"));
    auto *groupLayout = new QGridLayout(_proxyGroupBox);
    _noProxyRadioButton = new QRadioButton(tr("No proxy"), _proxyGroupBox);
    _noProxyRadioButton->setObjectName(QStringLiteral("noProxyRadioButton"));
    // Matches the default type of WizardProxySettings, so a dialog opened with default settings
    // already shows the right choice although setProxySettings() then returns early.
    _noProxyRadioButton->setChecked(true);
    _systemProxyRadioButton = new QRadioButton(tr("Use system proxy"), _proxyGroupBox);
    _systemProxyRadioButton->setObjectName(QStringLiteral("systemProxyRadioButton"));
    _manualProxyRadioButton = new QRadioButton(tr("Manually specify proxy"), _proxyGroupBox);
    _manualProxyRadioButton->setObjectName(QStringLiteral("manualProxyRadioButton"));
    groupLayout->addWidget(_noProxyRadioButton, 0, 0);
    groupLayout->addWidget(_systemProxyRadioButton, 1, 0);
    groupLayout->addWidget(_manualProxyRadioButton, 2, 0);

    _manualSettings = new QWidget(_proxyGroupBox);
    _manualSettings->setObjectName(QStringLiteral("manualSettings"));
    auto *manualLayout = new QVBoxLayout(_manualSettings);
    auto *hostRow = new QHBoxLayout;
    _typeComboBox = new QComboBox(_manualSettings);
    _typeComboBox->setObjectName(QStringLiteral("typeComboBox"));
    auto *hostLabel = new QLabel(tr("Host"), _manualSettings);
    hostLabel->setObjectName(QStringLiteral("hostLabel"));
    _hostLineEdit = new QLineEdit(_manualSettings);
    _hostLineEdit->setObjectName(QStringLiteral("hostLineEdit"));
    _hostLineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *colon = new QLabel(QStringLiteral(":"), _manualSettings);
    colon->setObjectName(QStringLiteral("label"));
    _portSpinBox = new QSpinBox(_manualSettings);
    _portSpinBox->setObjectName(QStringLiteral("portSpinBox"));
    // The lower bound keeps 0 from being chosen, and the upper one is the largest quint16, so the
    // cast in validateProxySettings() loses nothing.
    _portSpinBox->setRange(1, 65535);
    _portSpinBox->setValue(8080);
    hostRow->addWidget(_typeComboBox);
    hostRow->addWidget(hostLabel);
    hostRow->addWidget(_hostLineEdit);
    hostRow->addWidget(colon);
    hostRow->addWidget(_portSpinBox);
    manualLayout->addLayout(hostRow);
    _authRequiredcheckBox = new QCheckBox(tr("Proxy server requires authentication"), _manualSettings);
    _authRequiredcheckBox->setObjectName(QStringLiteral("authRequiredcheckBox"));
    manualLayout->addWidget(_authRequiredcheckBox);
    // A common parent for both login fields, so one setEnabled() switches them together.
    _authWidgets = new QWidget(_manualSettings);
    _authWidgets->setObjectName(QStringLiteral("authWidgets"));
    auto *authLayout = new QHBoxLayout(_authWidgets);
    authLayout->setContentsMargins(0, 0, 0, 0);
    _userLineEdit = new QLineEdit(_authWidgets);
    _userLineEdit->setObjectName(QStringLiteral("userLineEdit"));
    _passwordLineEdit = new QLineEdit(_authWidgets);
    _passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    authLayout->addWidget(_userLineEdit);
    authLayout->addWidget(_passwordLineEdit);
    manualLayout->addWidget(_authWidgets);
    _labelLocalhost =
        new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _manualSettings);
    _labelLocalhost->setObjectName(QStringLiteral("labelLocalhost"));
    manualLayout->addWidget(_labelLocalhost);
    groupLayout->addWidget(_manualSettings, 3, 0, 1, 2);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(_proxyGroupBox, 0, 0);
    grid->addWidget(_buttonBox, 1, 0);
}

// The address decides nothing but whether the note about localhost shows; it is not part of the
// settings handed out.
void WizardProxySettingsDialog::setServerUrl(const QUrl &url)
{
    if (url == _serverUrl)
        return;
    _serverUrl = url;
    checkAccountLocalhost();
}

// Setting a widget emits its change signal, which runs validateProxySettings() and overwrites
// _settings from the partly filled form. The steps below therefore read the parameter and not the
// member. The call at the end brings _settings in line with the finished form.
void WizardProxySettingsDialog::setProxySettings(const WizardProxySettings &settings)
{
    if (settings == _settings)
        return;
    _settings = settings;
    if (!settings.user.isEmpty())
        _userLineEdit->setText(settings.user);
    if (!settings.password.isEmpty())
        _passwordLineEdit->setText(settings.password);
    if (!settings.host.isEmpty())
        _hostLineEdit->setText(settings.host);
    if (settings.authNotRequired != 1)
        _authRequiredcheckBox->setChecked(true);

    // A type that the dialog has no button for, such as a caching proxy, leaves the current choice
    // as it is.
    QRadioButton *checked = nullptr;
    switch (settings.type) {
    case QNetworkProxy::DefaultProxy:
        checked = _systemProxyRadioButton;
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        checked = _manualProxyRadioButton;
        break;
    case QNetworkProxy::NoProxy:
        checked = _noProxyRadioButton;
        break;
    default:
        break;
    }
    if (checked) {
        checked->setChecked(true);
        // Set directly as well, because checking a button that is already checked emits no signal
        // and the panel would keep its old state.
        _manualSettings->setVisible(checked == _manualProxyRadioButton);
        checked->setFocus();
    }
    validateProxySettings();
}

void WizardProxySettingsDialog::checkEmptyProxyHost()
{
    const bool missing = _hostLineEdit->isEnabled() && _hostLineEdit->text().isEmpty();
    // An empty style sheet removes the red border again once the field has text.
    _hostLineEdit->setStyleSheet(missing ? missingMarkC : QString());
}

void WizardProxySettingsDialog::checkEmptyProxyCredentials()
{
    const bool required = _authRequiredcheckBox->isChecked();
    _userLineEdit->setStyleSheet(required && _userLineEdit->text().isEmpty() ? missingMarkC : QString());
    _passwordLineEdit->setStyleSheet(
        required && _passwordLineEdit->text().isEmpty() ? missingMarkC : QString());
}

// The note needs both conditions: a manual proxy is chosen and the account's server is this
// computer. It is worked out again on a change of the form and on a new server address.
void WizardProxySettingsDialog::checkAccountLocalhost()
{
    if (!_labelLocalhost)
        return;
    _labelLocalhost->setVisible(
        _manualProxyRadioButton->isChecked() && isLoopbackHost(_serverUrl.host(QUrl::FullyDecoded)));
}

// Rebuilds the marks, _settings, _valid and the OK button from the widgets alone, so it can run at
// any moment and in any number. The typed texts are stored whichever button is checked. The type
// stays NoProxy until the choice is complete: a manual proxy with host "proxy", authentication
// ticked, user "bob" and no password gives NoProxy, _valid false and a disabled OK button.
void WizardProxySettingsDialog::validateProxySettings()
{
    checkEmptyProxyHost();
    checkEmptyProxyCredentials();
    checkAccountLocalhost();

    _settings.user = _userLineEdit->text();
    _settings.password = _passwordLineEdit->text();
    _settings.host = _hostLineEdit->text();
    _settings.port = quint16(_portSpinBox->value());
    _settings.authNotRequired = _authRequiredcheckBox->isChecked() ? 0 : 1;
    _settings.type = QNetworkProxy::NoProxy;
    _valid = false;

    if (_noProxyRadioButton->isChecked()) {
        _valid = true;
    } else if (_systemProxyRadioButton->isChecked()) {
        _settings.type = QNetworkProxy::DefaultProxy;
        _valid = true;
    } else if (_manualProxyRadioButton->isChecked()) {
        const bool credentialsMissing = _authRequiredcheckBox->isChecked()
            && (_userLineEdit->text().isEmpty() || _passwordLineEdit->text().isEmpty());
        if (!_hostLineEdit->text().isEmpty() && !credentialsMissing) {
            // The constructor stored the proxy type as the entry's data, so the order and the
            // translated names of the entries do not matter here.
            _settings.type = QNetworkProxy::ProxyType(_typeComboBox->currentData().toInt());
            _valid = true;
        }
    }
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(_valid);
}

// When a login was moved out of the host field, the form has changed and has to be judged again
// before anything is sent. On success the signal goes out before accept(), so receivers have the
// settings by the time the dialog reports its result.
void WizardProxySettingsDialog::settingsDone()
{
    // A host typed as "bob:pw@proxy" would become the account's proxy host name as it stands.
    if (takeLoginOutOfProxyHost(loginFields())) {
        validateProxySettings();
        // A user name without a password: the marked field asks for it.
        if (!_valid)
            return;
    }
    emit proxySettingsAccepted(_settings);
    accept();
}

// Hands out pointers to the live widgets, so the helper edits the form itself and its changes fire
// the usual signals.
ProxyLoginFields WizardProxySettingsDialog::loginFields() const
{
    return {_hostLineEdit, _userLineEdit, _passwordLineEdit, _authRequiredcheckBox, _authWidgets};
}

} // namespace HVC
