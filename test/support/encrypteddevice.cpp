// A device of a test user against the test server's encrypted folders.
#include "encrypteddevice.h"

#include "e2eetruststore.h"
#include "encryptfolderjob.h"
#include "encryptionaccount.h"
#include "servertree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>

#include <utime.h>

#include <functional>
#include <optional>

using namespace HVC;

namespace TestSupport {

namespace {
    // Runs syncs for one test user through a client that is discarded and built again whenever the
    // connection changes. connect() is the one place that builds it, so the constructor,
    // setUploadConflicts() and reconnect() all go through it and get the same identity and
    // capabilities. sync() notes how long the recorder's lists are before a run, and changed() and
    // errors() read only what was added after those marks. The free functions at the end produce
    // content, list names on the server and change the members of a folder.
    constexpr time_t fileTime = 1700000000;
}

EncryptedDevice::EncryptedDevice(const QUrl &url, const QString &user)
    : _url(url)
    , _user(user)
{
    connect(dir.path());
}

void EncryptedDevice::connect(const QString &localRoot)
{
    // The old client has to go first. Assigning the new one directly would build it while the old
    // one still worked on the same account data and perhaps the same folder.
    client.reset();
    _root = localRoot;
    SyncClientOptions options;
    options.serverUrl = _url;
    options.user = _user;
    options.localRoot = localRoot + QLatin1Char('/');
    client = std::make_unique<SyncClient>(options);
    // The store lies in _config, which lives as long as the device, so a client built later can
    // find what an earlier one left there.
    client->account()->setE2eeTrustStorePath(
        _config.path() + QLatin1Char('/') + HVC::e2eeTrustStoreFileName(_user, _url));
    installEncryptionIdentity(client->account(), _user);
    setEncryptionApiVersion(client->account(), QStringLiteral("2.0"));
    if (_uploadConflicts) {
        // This map takes the place of the one set just above, so the encryption entry has to be
        // repeated in it.
        client->account()->setCapabilities({
            {QStringLiteral("end-to-end-encryption"),
                QVariantMap{{QStringLiteral("enabled"), true},
                    {QStringLiteral("api-version"), QStringLiteral("2.0")}}},
            {QStringLiteral("uploadConflictFiles"), true},
        });
    }
}

void EncryptedDevice::setUploadConflicts(bool upload)
{
    _uploadConflicts = upload;
    // The flag is read only in connect(), so a client that already exists has to be replaced for
    // it to count.
    connect(_root);
}

bool EncryptedDevice::reconnect(Reconnection how, const QUrl &url)
{
    // The path must be read before the client is destroyed, and the client destroyed before its
    // journal files are touched. If a step below returns false, the device is left without a
    // client and cannot sync.
    const QString journal = client->journalPath();
    client.reset();
    if (url.isValid())
        _url = url;
    switch (how) {
    case Reconnection::Anew:
        // The empty suffix stands for the database itself, the others for SQLite's side files. A
        // file that does not exist is skipped and is no failure.
        for (const auto &suffix : {"", "-wal", "-shm"}) {
            const QString file = journal + QLatin1String(suffix);
            if (QFileInfo::exists(file) && !QFile::remove(file))
                return false;
        }
        connect(_root);
        break;
    case Reconnection::JournalMovedAside:
        // QFile::rename() does not overwrite, so this fails while an earlier ".unreadable" file of
        // the same journal is still there.
        if (!QFile::rename(journal, journal + QStringLiteral(".unreadable")))
            return false;
        QFile::remove(journal + QStringLiteral("-wal"));
        QFile::remove(journal + QStringLiteral("-shm"));
        connect(_root);
        break;
    case Reconnection::SecondFolder:
        // _root changes with this, so path(), write() and read() work in the second folder from
        // here on.
        connect(_secondFolder.path());
        break;
    }
    // The new client has a recorder of its own. Marks kept from the old one would hide the first
    // entries of the next run.
    _completedBefore = 0;
    _errorsBefore = 0;
    return true;
}

QString EncryptedDevice::path(const QString &relative) const
{
    return _root + QLatin1Char('/') + relative;
}

bool EncryptedDevice::write(const QString &relative, const QByteArray &content)
{
    const QString file = path(relative);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        return false;
    out.close();
    // Set after closing, so that no later flush changes it. A second write to the same file gets
    // the same time again, so the time alone does not show that the content changed.
    const struct utimbuf times = {fileTime, fileTime};
    return utime(QFile::encodeName(file).constData(), &times) == 0;
}

QByteArray EncryptedDevice::read(const QString &relative) const
{
    QFile in(path(relative));
    // A file that exists but cannot be opened also gives "<missing>".
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

bool EncryptedDevice::sync()
{
    _completedBefore = client->recorder().completed.size();
    _errorsBefore = client->recorder().errors.size();
    return client->run() && client->lastRunSucceeded();
}

QStringList EncryptedDevice::changed() const
{
    QStringList paths;
    const auto &completed = client->recorder().completed;
    for (qsizetype i = _completedBefore; i < completed.size(); ++i) {
        const auto &item = completed.at(i);
        // Items with any other instruction are left out. A rename is listed under _file, not under
        // its target.
        switch (item->_instruction) {
        case REZOD_INSTRUCTION_NEW:
        case REZOD_INSTRUCTION_SYNC:
        case REZOD_INSTRUCTION_REMOVE:
        case REZOD_INSTRUCTION_RENAME:
        case REZOD_INSTRUCTION_CONFLICT:
        case REZOD_INSTRUCTION_TYPE_CHANGE:
            paths << item->_file;
            break;
        default:
            break;
        }
    }
    return paths;
}

QStringList EncryptedDevice::messages() const
{
    return client->recorder().guiMessages;
}

QStringList EncryptedDevice::errors() const
{
    QStringList texts;
    const auto &errors = client->recorder().errors;
    // Errors of the run come first, then those attached to single items. A text reported in both
    // ways appears twice.
    for (qsizetype i = _errorsBefore; i < errors.size(); ++i)
        texts << errors.at(i).first;
    const auto &completed = client->recorder().completed;
    for (qsizetype i = _completedBefore; i < completed.size(); ++i) {
        if (!completed.at(i)->_errorString.isEmpty())
            texts << completed.at(i)->_errorString;
    }
    return texts;
}

bool EncryptedDevice::encryptFolder(
    TestServer::ServerTree &tree, const QByteArray &folder, QByteArray &folderId)
{
    tree.mkpath(folder);
    folderId = QByteArray::number(tree.find(folder)->fileId);
    // The folder exists only on the server so far. This run brings it to the device before the
    // encryption job is given the journal.
    if (!sync())
        return false;
    const QString name = QString::fromUtf8(folder);
    EncryptFolderJob job(client->account(), &client->journal(), name, name, QStringLiteral("/"), folderId);
    std::optional<int> status;
    QObject::connect(&job, &EncryptFolderJob::finished, [&status](int result) { status = result; });
    job.start();
    // status is read only if the wait succeeded; after 20 s without a result the function returns
    // false.
    return QTest::qWaitFor([&status] { return status.has_value(); }, 20000)
        && *status == int(EncryptFolderJob::Success);
}

QByteArray deviceContent(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The conversion to char keeps the low eight bits. A seed of 1 gives 1, 14, 27 and so on, and
    // the pattern repeats after 256 bytes.
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 13);
    return data;
}

QStringList serverNames(TestServer::ServerTree &tree, const QByteArray &folder)
{
    QStringList names;
    // The function calls itself, hence a named std::function captured by reference. A parent is
    // listed before its children: "b", then "b/c". A missing folder gives an empty list.
    std::function<void(const TestServer::ServerNode *, const QString &)> walk =
        [&](const TestServer::ServerNode *node, const QString &prefix) {
            for (const auto &[childName, child] : node->children) {
                const QString name = prefix + QString::fromUtf8(childName);
                names << name;
                walk(child.get(), name + QLatin1Char('/'));
            }
        };
    if (const auto *node = tree.find(folder))
        walk(node, QString());
    return names;
}

int changeBobInEnc(const HVC::AccountPtr &account, HVC::SyncJournalDb *journal,
    HVC::UpdateE2eeFolderUsersMetadataJob::Operation operation, const QSslCertificate &certificate,
    QString *message)
{
    using HVC::UpdateE2eeFolderUsersMetadataJob;
    auto *job = new UpdateE2eeFolderUsersMetadataJob(account, journal, QStringLiteral("/"), operation,
        QStringLiteral("/enc"), QStringLiteral("bob"), QStringLiteral("Bob"), certificate);
    // The job is not deleted here. The guard turns null once the job is gone, which the second
    // wait below watches for.
    QPointer<UpdateE2eeFolderUsersMetadataJob> guard(job);
    std::optional<int> code;
    QObject::connect(
        job, &UpdateE2eeFolderUsersMetadataJob::finished, [&code, message](int result, const QString &text) {
            code = result;
            if (message)
                *message = text;
        });
    job->start(false);
    (void)QTest::qWaitFor([&code] { return code.has_value(); }, 20000);
    (void)QTest::qWaitFor([&guard] { return guard.isNull(); }, 20000);
    return code.value_or(-2);
}

} // namespace TestSupport
