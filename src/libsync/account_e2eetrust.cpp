// The account's store of what this device accepted of its encrypted folders.
#include "account.h"

#include "configfile.h"
#include "owneronly.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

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
}

QString Account::e2eeTrustStorePath() const
{
    if (!_e2eeTrustStorePath.isEmpty())
        return _e2eeTrustStorePath;
    // The folder ids it keeps are the server's, and the members are judged for this user.
    const auto identity = QStringLiteral("%1@%2").arg(davUser(), url().toString()).toUtf8();
    const auto digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16);
    return ConfigFile().configPath() + QStringLiteral(".e2eetrust_%1.db").arg(QString::fromLatin1(digest));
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
