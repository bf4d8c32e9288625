// The network settings page of one account.
#include "networksettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folderman.h"
#include "proxyhostlogin.h"
#include "theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace HVC {

namespace {

    using LimitSetting = Account::AccountNetworkTransferLimitSetting;

    // Returns the widget with its own type, so the result can go straight into a `_ui` member or a
    // layout call without a cast.
    template <typename T>
    T *named(T *widget, const QString &name)
    {
        widget->setObjectName(name);
        return widget;
    }

    // "localhost", any 127.x address and ::1, with or without brackets.
    bool isLocalHost(const QString &host)
    {
        // The name is compared as text because QHostAddress parses addresses only and would yield
        // a null address for it.
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            return true;
        // QHostAddress doesn't take the brackets of a URL's IPv6 host, so "[::1]" is cut to "::1"
        // first. A lone bracket is left in place and the text then fails to parse.
        auto bare = host;
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
            bare = bare.mid(1, bare.size() - 2);
        const QHostAddress address(bare);
        return !address.isNull() && address.isLoopback();
    }

} // namespace

// Works in a fixed order: build the widgets, connect what only changes the display, load the
// account's values, then connect what saves. Loading sets the same widgets the user edits, so a
// save connected earlier would write half-loaded settings back to the account. A new field needs
// its load above its save connection. A null account is accepted: the page then shows the defaults
// of setupUi(), and the save slots return without storing anything.
NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _account(account)
{
    setupUi();
    setAutoFillBackground(false);

    // The toggled connection below reacts to changes only, so the starting state is set by hand;
    // the same goes for `authWidgets`.
    _ui.manualSettings->setVisible(_ui.manualProxyRadioButton->isChecked());
    _ui.proxyGroupBox->setVisible(true);

    _ui.hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _ui.userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _ui.passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    // The item data holds the proxy type that loadProxySettings() searches for and
    // saveProxySettings() reads back, so the entries must exist before the load. Their order and
    // texts may change freely, the data may not.
    _ui.typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _ui.typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    _ui.authRequiredcheckBox->setEnabled(true);
    _ui.userLineEdit->setEnabled(true);
    _ui.passwordLineEdit->setEnabled(true);
    _ui.authWidgets->setEnabled(_ui.authRequiredcheckBox->isChecked());
    connect(_ui.authRequiredcheckBox, &QAbstractButton::toggled, _ui.authWidgets, &QWidget::setEnabled);

    // Connected before the load, so that an account with a manual proxy opens with its fields
    // shown and the localhost note worked out.
    connect(_ui.manualProxyRadioButton, &QAbstractButton::toggled, _ui.manualSettings, &QWidget::setVisible);
    connect(
        _ui.manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    // None of the save slots is connected yet.
    loadProxySettings();

    connect(_ui.typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    // buttonClicked comes from a click and not from setChecked(), so code that selects a proxy
    // button has to save by itself, as showEvent() does.
    connect(_ui.proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    // editingFinished fires on Return or when the field loses focus. Saving at each keystroke
    // would start a new connection attempt for every half-typed host name.
    for (auto *edit : {_ui.hostLineEdit, _ui.userLineEdit, _ui.passwordLineEdit})
        connect(edit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui.portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui.authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    // The red border follows each keystroke, unlike the save, so it goes away with the first
    // character typed.
    connect(_ui.hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    checkEmptyProxyHost();
    checkAccountLocalhost();

    // Fills one direction's controls. Any setting whose number is above zero counts as a manual
    // limit, the others show as "No limit". The visibility is set here as well, because
    // setChecked() emits no toggled signal when the state stays the same: an unlimited account
    // would otherwise keep the spin box visible from setupUi().
    const auto loadLimit = [](LimitSetting setting, unsigned int limit, QRadioButton *limited,
                               QRadioButton *unlimited, QSpinBox *spinBox, QLabel *unit) {
        const auto manual = static_cast<int>(setting) > 0;
        limited->setChecked(manual);
        unlimited->setChecked(!manual);
        // The spin box pulls the number into its range: a stored upload limit of 0 shows as 1. The
        // account keeps its own number until the next save.
        spinBox->setValue(static_cast<int>(limit));
        spinBox->setVisible(manual);
        unit->setVisible(manual);
    };
    if (_account) {
        loadLimit(_account->downloadLimitSetting(), _account->downloadLimit(), _ui.downloadLimitRadioButton,
            _ui.noDownloadLimitRadioButton, _ui.downloadSpinBox, _ui.downloadSpinBoxLabel);
        loadLimit(_account->uploadLimitSetting(), _account->uploadLimit(), _ui.uploadLimitRadioButton,
            _ui.noUploadLimitRadioButton, _ui.uploadSpinBox, _ui.uploadSpinBoxLabel);
    }

    // Clicked and not toggled: changing from one button to the other toggles both, which would
    // save twice.
    for (auto *button : {_ui.noDownloadLimitRadioButton, _ui.downloadLimitRadioButton,
             _ui.noUploadLimitRadioButton, _ui.uploadLimitRadioButton}) {
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    // valueChanged also fires for changes made by code, so these two connections must stay below
    // loadLimit().
    connect(_ui.downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui.uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings() = default;

QSize NetworkSettings::sizeHint() const
{
    // The width is fixed so that the page asks for the same room whatever is shown; the height
    // still follows the layout.
    return {720, QWidget::sizeHint().height()};
}

// Creates the widgets with their defaults and fills each `_ui` pointer, so it has to run before
// anything else in the constructor. The parents own the widgets; `_ui` only points to them.
void NetworkSettings::setupUi()
{
    resize(524, 527);
    auto *grid = new QGridLayout(this);

    _ui.proxyGroupBox = named(new QGroupBox(tr("Proxy Settings"), this), QStringLiteral("proxyGroupBox"));
    auto *proxyLayout = new QVBoxLayout(_ui.proxyGroupBox);
    _ui.noProxyRadioButton =
        named(new QRadioButton(tr("No proxy"), _ui.proxyGroupBox), QStringLiteral("noProxyRadioButton"));
    // This default remains when there is no account or its proxy type is one that
    // loadProxySettings() has no case for.
    _ui.noProxyRadioButton->setChecked(true);
    _ui.systemProxyRadioButton = named(new QRadioButton(tr("Use system proxy"), _ui.proxyGroupBox),
        QStringLiteral("systemProxyRadioButton"));
    _ui.manualProxyRadioButton = named(new QRadioButton(tr("Manually specify proxy"), _ui.proxyGroupBox),
        QStringLiteral("manualProxyRadioButton"));
    // Gives the three buttons one common buttonClicked signal, which the constructor connects to
    // the save.
    _ui.proxyButtonGroup = new QButtonGroup(this);
    _ui.proxyButtonGroup->setObjectName(QStringLiteral("proxyButtonGroup"));
    for (auto *button : {_ui.noProxyRadioButton, _ui.systemProxyRadioButton, _ui.manualProxyRadioButton}) {
        _ui.proxyButtonGroup->addButton(button);
        proxyLayout->addWidget(button);
    }

    _ui.manualSettings = named(new QWidget(_ui.proxyGroupBox), QStringLiteral("manualSettings"));
    auto *manual = new QVBoxLayout(_ui.manualSettings);
    _ui.typeComboBox = named(new QComboBox(_ui.manualSettings), QStringLiteral("typeComboBox"));
    manual->addWidget(_ui.typeComboBox);
    auto *hostRow = new QHBoxLayout;
    hostRow->addWidget(named(new QLabel(tr("Host"), _ui.manualSettings), QStringLiteral("hostLabel")));
    _ui.hostLineEdit = named(new QLineEdit(_ui.manualSettings), QStringLiteral("hostLineEdit"));
    hostRow->addWidget(_ui.hostLineEdit, 1);
    hostRow->addWidget(named(new QLabel(QStringLiteral(":"), _ui.manualSettings), QStringLiteral("label")));
    _ui.portSpinBox = named(new QSpinBox(_ui.manualSettings), QStringLiteral("portSpinBox"));
    // The range comes before the value: a new QSpinBox ends at 99 and would turn 8080 into 99.
    // Port 0 can't be entered, which leaves it free to mean "not set" in loadProxySettings().
    _ui.portSpinBox->setRange(1, 65535);
    _ui.portSpinBox->setValue(8080);
    hostRow->addWidget(_ui.portSpinBox);
    manual->addLayout(hostRow);
    _ui.authRequiredcheckBox =
        named(new QCheckBox(tr("Proxy server requires authentication"), _ui.manualSettings),
            QStringLiteral("authRequiredcheckBox"));
    manual->addWidget(_ui.authRequiredcheckBox);
    // One container for both login fields, so that the check box can enable or disable them
    // together.
    _ui.authWidgets = named(new QWidget(_ui.manualSettings), QStringLiteral("authWidgets"));
    auto *authRow = new QHBoxLayout(_ui.authWidgets);
    authRow->setContentsMargins(0, 0, 0, 0);
    _ui.userLineEdit = named(new QLineEdit(_ui.authWidgets), QStringLiteral("userLineEdit"));
    _ui.passwordLineEdit = named(new QLineEdit(_ui.authWidgets), QStringLiteral("passwordLineEdit"));
    _ui.passwordLineEdit->setEchoMode(QLineEdit::Password);
    authRow->addWidget(_ui.userLineEdit);
    authRow->addWidget(_ui.passwordLineEdit);
    manual->addWidget(_ui.authWidgets);
    proxyLayout->addWidget(_ui.manualSettings);
    _ui.labelLocalhost = named(
        new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _ui.proxyGroupBox),
        QStringLiteral("labelLocalhost"));
    proxyLayout->addWidget(_ui.labelLocalhost);
    grid->addWidget(_ui.proxyGroupBox, 0, 0, 1, 2);

    // Builds one bandwidth group and hands its controls back through references to the `_ui`
    // pointers. The prefix makes the object names: "Download" gives "noDownloadLimitRadioButton",
    // "downloadLimitRadioButton" and "downloadSpinBox". Each pair of radio buttons has its own
    // group box as parent, and Qt makes radio buttons exclusive per parent, so the download choice
    // doesn't affect the upload choice.
    const auto bandwidthBox = [this](const QString &title, const QString &boxName, const QString &prefix,
                                  QRadioButton *&unlimited, QRadioButton *&limited, QSpinBox *&spinBox,
                                  QLabel *&unit) {
        auto *box = named(new QGroupBox(title, this), boxName);
        auto *layout = new QVBoxLayout(box);
        unlimited =
            named(new QRadioButton(tr("No limit"), box), QStringLiteral("no%1LimitRadioButton").arg(prefix));
        unlimited->setChecked(true);
        layout->addWidget(unlimited);
        auto *row = new QHBoxLayout;
        limited = named(new QRadioButton(tr("Limit to"), box),
            QStringLiteral("%1LimitRadioButton").arg(prefix.toLower()));
        spinBox = named(new QSpinBox(box), QStringLiteral("%1SpinBox").arg(prefix.toLower()));
        unit = named(new QLabel(tr("KBytes/s"), box), QStringLiteral("%1SpinBoxLabel").arg(prefix.toLower()));
        row->addWidget(limited);
        row->addWidget(spinBox);
        row->addWidget(unit);
        row->addStretch(1);
        layout->addLayout(row);
        // Number and unit are shown only while "Limit to" is selected. A state set without a
        // change still needs setVisible(), see loadLimit in the constructor.
        connect(limited, &QAbstractButton::toggled, spinBox, &QWidget::setVisible);
        connect(limited, &QAbstractButton::toggled, unit, &QWidget::setVisible);
        return box;
    };
    grid->addWidget(bandwidthBox(tr("Download Bandwidth"), QStringLiteral("downloadBox"),
                        QStringLiteral("Download"), _ui.noDownloadLimitRadioButton,
                        _ui.downloadLimitRadioButton, _ui.downloadSpinBox, _ui.downloadSpinBoxLabel),
        1, 0);
    // Must follow the bandwidthBox() call, which sets the pointer. Range before value here too, as
    // with the port.
    _ui.downloadSpinBox->setRange(0, 999999);
    _ui.downloadSpinBox->setValue(80);
    grid->addWidget(bandwidthBox(tr("Upload Bandwidth"), QStringLiteral("uploadBox"),
                        QStringLiteral("Upload"), _ui.noUploadLimitRadioButton, _ui.uploadLimitRadioButton,
                        _ui.uploadSpinBox, _ui.uploadSpinBoxLabel),
        1, 1);
    _ui.uploadSpinBox->setRange(1, 999999);
    _ui.uploadSpinBox->setValue(10);
}

// Copies the account's proxy into the widgets. Runs once, from the constructor, while no save is
// connected.
void NetworkSettings::loadProxySettings()
{
    // A theme that demands the system proxy wins over the account: the group is disabled as a
    // whole and the account's own values are not loaded into the fields.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _ui.systemProxyRadioButton->setChecked(true);
        _ui.proxyGroupBox->setEnabled(false);
        return;
    }
    if (!_account)
        return;
    const auto type = _account->proxyType();
    switch (type) {
    case QNetworkProxy::NoProxy:
        _ui.noProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::DefaultProxy:
        _ui.systemProxyRadioButton->setChecked(true);
        break;
    // Both types are "manual" on this page; the combo box tells them apart by the item data.
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        _ui.typeComboBox->setCurrentIndex(_ui.typeComboBox->findData(type));
        _ui.manualProxyRadioButton->setChecked(true);
        break;
    default:
        break;
    }
    // Loaded for every type, so a host kept from earlier is there again when the user goes back to
    // the manual proxy.
    _ui.hostLineEdit->setText(_account->proxyHostName());
    const auto port = _account->proxyPort();
    _ui.portSpinBox->setValue(port == 0 ? 8080 : port);
    _ui.authRequiredcheckBox->setChecked(_account->proxyNeedsAuth());
    _ui.userLineEdit->setText(_account->proxyUser());
    _ui.passwordLineEdit->setText(_account->proxyPassword());
}

// Applies all proxy fields at once, whichever of them changed, then reconnects and stores the
// account.
void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();
    if (!_account)
        return;
    // "bob:pw@proxy" typed as the host would store the password in the configuration file as
    // typed: the login moves to its fields (the password to the keychain).
    takeLoginOutOfProxyHost({_ui.hostLineEdit, _ui.userLineEdit, _ui.passwordLineEdit,
        _ui.authRequiredcheckBox, _ui.authWidgets});
    // Read only after the login was taken out of the host field, since that step can change each
    // of these widgets.
    const auto host = _ui.hostLineEdit->text();
    const auto user = _ui.userLineEdit->text();
    const auto password = _ui.passwordLineEdit->text();
    const auto needsAuth = _ui.authRequiredcheckBox->isChecked();
    const auto port = _ui.portSpinBox->value();

    // Example: manual with host "proxy.lan" and the SOCKS5 entry gives Socks5Proxy; the same with
    // an empty host gives NoProxy. Host, port and login are passed on in either case.
    auto type = QNetworkProxy::NoProxy;
    if (_ui.systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_ui.manualProxyRadioButton->isChecked()) {
        // A proxy without a host would cut the account off: it connects directly instead.
        type = host.isEmpty()
            ? QNetworkProxy::NoProxy
            : static_cast<QNetworkProxy::ProxyType>(_ui.typeComboBox->currentData().toInt());
    }
    _account->setProxySettings(type, host, port, needsAuth, user, password);

    // The new proxy is set on the account before this, so the attempt already uses it. No state
    // may be found for the account; it is then just saved.
    if (const auto state = AccountManager::instance()->accountFromUserId(_account->userIdAtHostWithPort()))
        state->freshConnectionAttempt();
    AccountManager::instance()->saveAccount(_account);
}

// Stores both directions together, whichever control was used.
void NetworkSettings::saveBWLimitSettings()
{
    if (!_account)
        return;
    // Maps a pair of buttons to the setting; the legacy value is the result when neither is
    // checked.
    const auto limitSetting = [](QRadioButton *limited, QRadioButton *unlimited) {
        if (limited->isChecked())
            return LimitSetting::ManualLimit;
        if (unlimited->isChecked())
            return LimitSetting::NoLimit;
        return LimitSetting::LegacyGlobalLimit;
    };
    _account->setDownloadLimitSetting(
        limitSetting(_ui.downloadLimitRadioButton, _ui.noDownloadLimitRadioButton));
    // The number is stored under "No limit" too, so it is still there when the limit is turned on
    // again. The spin boxes have no negative values, so the cast can't wrap.
    _account->setDownloadLimit(static_cast<unsigned int>(_ui.downloadSpinBox->value()));
    _account->setUploadLimitSetting(limitSetting(_ui.uploadLimitRadioButton, _ui.noUploadLimitRadioButton));
    _account->setUploadLimit(static_cast<unsigned int>(_ui.uploadSpinBox->value()));
    AccountManager::instance()->saveAccount(_account);

    // The limits are on the account by now, so the folder manager is told last. It may not exist,
    // hence the test.
    if (auto *folderMan = FolderMan::instance())
        folderMan->setDirtyNetworkLimits(_account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    // isEnabled() is also false when a parent is disabled, so the field gets no red border while
    // the theme forces the system proxy.
    if (_ui.hostLineEdit->isEnabled() && _ui.hostLineEdit->text().isEmpty())
        _ui.hostLineEdit->setStyleSheet(QStringLiteral("border: 1px solid red"));
    else
        _ui.hostLineEdit->setStyleSheet(QString());
}

// Shows the note only for a manual proxy. All configured accounts are looked at, and one with a
// local host is enough.
void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_ui.manualProxyRadioButton->isChecked()) {
        const auto accounts = AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            // A state or its account can be null in the list, so both are tested before the URL is
            // read.
            if (state && state->account() && isLocalHost(state->account()->url().host(QUrl::FullyDecoded))) {
                visible = true;
                break;
            }
        }
    }
    _ui.labelLocalhost->setVisible(visible);
}

// A page opened with a manual proxy but no host falls back to "No proxy" and saves that, so
// showing the page can write to the account even though building it doesn't.
void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for example when a minimised window returns.
    // They are left out so that a user who has chosen "manual" and not yet typed a host keeps that
    // choice.
    if (!event->spontaneous() && _ui.manualProxyRadioButton->isChecked()
        && _ui.hostLineEdit->text().isEmpty()) {
        // Unchecks the manual button, which hides its fields through the toggled connection. No
        // click happened, so the save has to be called explicitly.
        _ui.noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace HVC
