// The account: construction, identity, server URL and DAV paths, credential settings.
// Its other concerns are in account_*.cpp.
#include "account.h"

#include "abstractcredentials.h"
#include "clientstatusreporting.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace HVC {

// Keeps the account's identity and turns it into the names, paths and URLs that other code asks
// for. An account starts in create(), which gives it the weak pointer to itself that its signals
// later pass on as a strong one. setUrl() then decides between a normal server and a public share
// link, and the DAV paths and pretty name follow that choice. Credentials are optional throughout:
// without them the user falls back to the stored DAV user, and credential settings are neither
// read nor written.
Q_LOGGING_CATEGORY(lcAccount, "brevora.sync.account", QtInfoMsg)

namespace {
    constexpr int pushNotificationsReconnectInterval = 120 * 1000;

    // The port shows only when it is explicit and neither 80 nor 443, whatever the scheme: 8443
    // gives "host:8443", while QUrl's -1 for no port gives "host".
    QString hostWithPort(const QUrl &url)
    {
        QString host = url.host(QUrl::FullyDecoded);
        const int port = url.port();
        if (port > 0 && port != 80 && port != 443)
            host += QLatin1Char(':') + QString::number(port);
        return host;
    }
} // namespace

Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _serverColor(Theme::defaultColor())
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    // Sets only the interval, two minutes in milliseconds; the timer is not started here.
    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);

    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

AccountPtr Account::create()
{
    // The weak self pointer can only be taken from an existing AccountPtr, so it is set after
    // construction and not in the constructor.
    AccountPtr account(new Account);
    account->setSharedThis(account);
    account->_e2e.setAccount(account);
    return account;
}

// Defined here, where ClientStatusReporting is a complete type, because the header only
// forward-declares it and a unique_ptr member needs the full type to delete it.
Account::~Account() = default;

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    // Null before setSharedThis() has run and once the last AccountPtr is gone, so also during
    // destruction.
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

ClientSideEncryption *Account::e2e()
{
    return &_e2e;
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials)
        return _credentials->user();
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    // Compares with the stored user, not with davUser()'s fallback: storing the name the
    // credentials already report still counts as a change and asks for a save.
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    emit wantsAccountSaved(sharedFromThis());
    emit prettyNameChanged();
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    emit accountChangedDisplayName();
    emit prettyNameChanged();
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    emit accountChangedAvatar();
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

QString Account::displayName() const
{
    // The login name comes first here, whereas userIdAtHostWithPort() uses only the stored DAV
    // user; the two differ when someone logs in with another name than their DAV user.
    QString user = userFromCredentials();
    if (user.isEmpty())
        user = _davUser;
    return user + QLatin1Char('@') + hostWithPort(_url);
}

QString Account::userIdAtHostWithPort() const
{
    return _davUser + QLatin1Char('@') + hostWithPort(_url);
}

QString Account::prettyName() const
{
    QString name = _isPublicLink ? tr("Public Share Link") : _displayName;
    if (name.isEmpty())
        name = davUser();
    return name;
}

QString Account::shortcutName() const
{
    return hostWithPort(_url) + QStringLiteral(" - ") + prettyName();
}

void Account::setUrl(const QUrl &givenUrl)
{
    // The URL is stored, shown and sent: a user name and password typed into it stay out. A
    // share link's token becomes the user name below, as the share's login. Its query goes too:
    // every request replaces it with its own, so it served nothing but could carry a token into
    // the configuration file and the log.
    QUrl url = givenUrl;
    url.setUserInfo(QString());
    url.setQuery(QString());
    // For a path such as /index.php/s/abc, group 1 is scheme, host and port, and group 3 is the
    // token abc. Whatever lies between the host and /s/ is dropped from _url but stays in the
    // share link URL.
    static const QRegularExpression publicShareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = publicShareLink.match(url.toString());
    if (match.hasMatch()) {
        _url = QUrl::fromUserInput(match.captured(1));
        _url.setUserName(match.captured(3), QUrl::DecodedMode);
        setDavUser(match.captured(3));
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    // Affects only links meant for the user; davUrl() keeps the host in _url. A later setUrl()
    // overwrites it, so call this afterwards.
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    // The share path names no user, since the token already travels as the user name in _url.
    if (_isPublicLink)
        return QStringLiteral("/public.php/webdav");
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    // Encoding keeps a character such as "/" or "?" in the id from changing the link's structure.
    return Utility::concatUrlPath(_userVisibleUrl,
        QStringLiteral("/index.php/f/")
            + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

QColor Account::accentColor() const
{
    const QColor color = _serverColor;
    if (Theme::isDarkColor(color))
        return color;
    const double darkness = Theme::getColorDarkness(color);
    // The lighter the colour, the stronger the darkening, growing with the square: a darkness of
    // 0.25 gives factor 6 and darker(161), one of 0.5 gives 4 and darker(141). The 125 keeps the
    // result darker even at factor 0.
    const int factor = static_cast<int>((1.0 - darkness) * 8);
    return color.darker(factor * factor + 125);
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return {};
    const QString prefix = _credentials->authType();
    QVariant value = _settingsMap.value(prefix + QLatin1Char('_') + key);
    // Falls back to an entry stored under the bare key. Writes use only the prefixed key, so a
    // newly set value hides the bare one without removing it.
    if (value.isNull())
        value = _settingsMap.value(key);
    return value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials)
        return;
    _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

} // namespace HVC
