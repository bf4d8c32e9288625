// The account's store of what this device accepted of its encrypted folders.
#include "account.h"

#include "configfile.h"
#include "e2eetruststore.h"
#include "owneronly.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <memory>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccountTrust, "brevora.sync.account.e2eetrust", QtInfoMsg)

namespace {
    // One connection per store in the process: a journal keeps its file locked while it is open,
    // and a second account of the same user and server would wait for it for good.
    QHash<QString, std::weak_ptr<SyncJournalDb>> &openStores()
    {
        static QHash<QString, std::weak_ptr<SyncJournalDb>> stores;
        return stores;
    }

    // The folder ids it keeps are the server's, and the members are judged for this user.
    QString storeFileName(const QString &user, const QString &address)
    {
        const auto identity = QStringLiteral("%1@%2").arg(user, address).toUtf8();
        const auto digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16);
        return QStringLiteral(".e2eetrust_%1.db").arg(QString::fromLatin1(digest));
    }

    // Earlier versions named the store after the address as typed.
    QString typedStoreFileName(const QString &user, const QUrl &url)
    {
        return storeFileName(user, url.toString());
    }

    // The previous versions normalised the address but kept doubled slashes and encoded its
    // escapes a second time ("%C3" as "%25C3").
    QString previousStoreFileName(const QString &user, const QUrl &url)
    {
        QUrl address = url.adjusted(
            QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::NormalizePathSegments);
        address.setScheme(address.scheme().toLower());
        address.setHost(address.host().toLower());
        if ((address.scheme() == QLatin1String("https") && address.port() == 443)
            || (address.scheme() == QLatin1String("http") && address.port() == 80)) {
            address.setPort(-1);
        }
        QString path = address.path(QUrl::FullyEncoded);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        address.setPath(path);
        return storeFileName(user, address.toString(QUrl::FullyEncoded));
    }

    // Where earlier versions kept the store of the user at the server, newest first.
    QStringList earlierStorePaths(const QString &user, const QUrl &url)
    {
        const QString folder = ConfigFile().configPath();
        return {folder + previousStoreFileName(user, url), folder + typedStoreFileName(user, url)};
    }

    bool isOpen(const QString &path)
    {
        return !openStores().value(path).expired();
    }

    // A closed store with its SQLite side files to another name that none of them has yet.
    bool moveStore(const QString &from, const QString &to)
    {
        if (from == to || !QFileInfo::exists(from) || QFileInfo::exists(to) || isOpen(from) || isOpen(to))
            return false;
        for (const auto &suffix : {"-wal", "-shm", "-journal"}) {
            const QString side = from + QLatin1String(suffix);
            if (QFileInfo::exists(side) && !QFile::rename(side, to + QLatin1String(suffix))) {
                qCWarning(lcAccountTrust) << "could not move" << side;
                return false;
            }
        }
        if (!QFile::rename(from, to)) {
            qCWarning(lcAccountTrust)
                << "could not move the encrypted folders' trust from" << from << "to" << to;
            return false;
        }
        qCInfo(lcAccountTrust) << "the encrypted folders' trust moved from" << from << "to" << to;
        return true;
    }
}

QString normalisedServerAddress(const QUrl &url)
{
    QUrl address = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    address.setScheme(address.scheme().toLower());
    address.setHost(address.host().toLower());
    if ((address.scheme() == QLatin1String("https") && address.port() == 443)
        || (address.scheme() == QLatin1String("http") && address.port() == 80)) {
        address.setPort(-1);
    }
    // The server reads "a//b" as "a/b", and so before dot segments: "a//../b" is "b". Escapes
    // stay as the address has them, once.
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    address.setPath(address.path(QUrl::FullyEncoded).replace(slashes, QStringLiteral("/")), QUrl::StrictMode);
    address = address.adjusted(QUrl::NormalizePathSegments);
    QString path = address.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address.setPath(path, QUrl::StrictMode);
    return address.toString(QUrl::FullyEncoded);
}

QString e2eeTrustStoreFileName(const QString &user, const QUrl &url)
{
    return storeFileName(user, normalisedServerAddress(url));
}

void followServerMove(Account &account, const QUrl &url)
{
    const QString folder = ConfigFile().configPath();
    const QString before = account.e2eeTrustStorePath();
    // A store put elsewhere (a test's device) is not named after the address.
    const bool named = before == folder + e2eeTrustStoreFileName(account.davUser(), account.url());
    const auto earlierBefore = earlierStorePaths(account.davUser(), account.url());
    if (named)
        account.setE2eeTrustStorePath(QString()); // closes it
    account.setUrl(url);
    const QString after = account.e2eeTrustStorePath();
    if (!named || before == after)
        return;
    QString from = before;
    for (const auto &earlier : earlierBefore) {
        if (!QFileInfo::exists(from))
            from = earlier;
    }
    if (QFileInfo::exists(from) && !moveStore(from, after)) {
        qCWarning(lcAccountTrust) << "the encrypted folders' trust of the old address stays at" << from
                                  << "(open elsewhere, or a store already stands at" << after << ")";
    }
}

QString Account::e2eeTrustStorePath() const
{
    if (!_e2eeTrustStorePath.isEmpty())
        return _e2eeTrustStorePath;
    return ConfigFile().configPath() + e2eeTrustStoreFileName(davUser(), url());
}

void Account::setE2eeTrustStorePath(const QString &path)
{
    _e2eeTrustStore.reset();
    _e2eeTrustStorePath = path;
}

SyncJournalDb *Account::e2eeTrustStore()
{
    if (_e2eeTrustStore)
        return _e2eeTrustStore.get();
    const auto path = e2eeTrustStorePath();
    if (auto open = openStores().value(path).lock()) {
        _e2eeTrustStore = std::move(open);
        return _e2eeTrustStore.get();
    }
    // Earlier versions named the store after other forms of the address: it is found, and renamed.
    if (_e2eeTrustStorePath.isEmpty() && !QFileInfo::exists(path)) {
        for (const auto &earlier : earlierStorePaths(davUser(), url())) {
            if (moveStore(earlier, path))
                break;
        }
    }
    // Private before SQLite opens it: it names the user's folders and who may read them.
    if (!OwnerOnly::makeFolder(QFileInfo(path).absolutePath()) || !OwnerOnly::makeFile(path)) {
        qCWarning(lcAccountTrust) << "the encrypted folders' trust cannot be kept at" << path;
        return nullptr;
    }
    _e2eeTrustStore = std::make_shared<SyncJournalDb>(path);
    openStores().insert(path, _e2eeTrustStore);
    return _e2eeTrustStore.get();
}

} // namespace HVC
