// The program's windows, models and commands on the items of an encrypted folder, with and
// without a record: the file details, the sharing page, the file actions, the activity list, the
// socket API's commands, the lock, and both rename dialogs. The folder is made, encrypted and
// filled through the program's own folder and sync; no request of its whole life names an item
// by its plain name or path, and an item the server does not know yet is said to be so.
#include "activitylistmodel.h"
#include "caseclashfilenamedialog.h"
#include "encryptedfolderscene.h"
#include "encryptfolderjob.h"
#include "encryptionaccount.h"
#include "fileactionshandler.h"
#include "filesystem.h"
#include "filedetails/filedetails.h"
#include "filedetails/sharemodel.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "integration/fileactionsmodel.h"
#include "invalidfilenamedialog.h"
#include "localfiles.h"
#include "menufeatures.h"
#include "ocsencryptionhandler.h"
#include "plaintextsearch.h"
#include "propfindjob.h"
#include "requestjournal.h"
#include "sharingserver.h"
#include "socketapi/socketapi.h"
#include "socketlineclient.h"
#include "utility.h"
#include "windowtest.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr int waitMs = 20000;
constexpr int runTimeoutMs = 120000;
const QChar filesSeparator(0x1e);

// Synced, so the journal has their server names.
const QString syncedFile = QStringLiteral("enc/Synced Memo K4.md");
const QString syncedInner = QStringLiteral("enc/SubDirP6/Inner Ledger Q2.md");
// Never synced: no record.
const QString newFile = QStringLiteral("enc/Unsynced Draft W7x.md");
const QString newFolder = QStringLiteral("enc/NewFolderJ5");
const QString newInFolder = QStringLiteral("enc/NewFolderJ5/Fresh Page M3.md");
const QString newInSynced = QStringLiteral("enc/SubDirP6/Late Note Z8.md");
const QString invalidName = QStringLiteral("enc/NewFolderJ5/Bad:Name R2x.md");
const QString invalidRenamed = QStringLiteral("enc/NewFolderJ5/Good Name R2x.md");
const QString clashBase = QStringLiteral("enc/SalaryReview.txt");
const QString clashRenamed = QStringLiteral("enc/SalaryReview 2027.txt");

SyncJournalFileRecord recordOf(Folder *folder, const QString &relativePath)
{
    SyncJournalFileRecord record;
    folder->journalDb().getFileRecord(relativePath.toUtf8(), &record);
    return record;
}

QPushButton *button(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    return box ? box->button(which) : nullptr;
}

QString errorText(QWidget *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
    return label ? label->text() : QStringLiteral("<no error label>");
}

bool renameInDialog(QDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
    if (!edit || !QTest::qWaitFor([edit] { return edit->isEnabled(); }, waitMs))
        return false;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, name);
    auto *ok = button(dialog, QDialogButtonBox::Ok);
    if (!ok || !ok->isEnabled())
        return false;
    QTest::mouseClick(ok, Qt::LeftButton);
    return QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, waitMs)
        && dialog->result() == QDialog::Accepted;
}

} // namespace

class TestEncryptedWindows : public QObject
{
    Q_OBJECT

    QTemporaryDir _runtimeDir;
    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FolderScenario> _scenario;
    Folder *_folder = nullptr;
    PlaintextSearch _search;
    // How many requests the rows before this one left in the server's journal.
    qsizetype _seen = 0;

    AccountPtr account() const { return _scenario->accountState()->account(); }
    QString local(const QString &relative) const { return _folder->path() + relative; }

    void note(const QString &path) { _search.addPathBelowFirst(path); }

    // A file of its own size: a size shows in a header as a number of five digits, which no
    // header of the run holds by chance.
    bool put(const QString &relative, qint64 size)
    {
        const QByteArray bytes(size, char('a' + size % 26));
        note(relative);
        _search.addContent(relative, bytes);
        // An hour old: a file changed just now waits for a later run.
        return QDir().mkpath(QFileInfo(local(relative)).path()) && writeFile(local(relative), bytes)
            && FileSystem::setModTime(local(relative), QDateTime::currentSecsSinceEpoch() - 3600);
    }

    bool settle() { return _registry->waitUntilNoRunCanStart(runTimeoutMs); }

    bool sync() { return _registry->syncAlone(_folder, runTimeoutMs); }

    // A request of the account sent after everything the row started, answered: what the row
    // sent before it has reached the server.
    bool roundTrip()
    {
        auto *job = new PropfindJob(account(), QStringLiteral("/"));
        job->setProperties({QByteArrayLiteral("getetag")});
        bool done = false;
        connect(job, &PropfindJob::result, this, [&done] { done = true; });
        connect(job, &PropfindJob::finishedWithError, this, [&done] { done = true; });
        job->start();
        return QTest::qWaitFor([&done] { return done; }, waitMs);
    }

    // The plaintext in the requests that came since the last call.
    QStringList newFindings()
    {
        const auto entries = _scenario->server().journal().entries();
        QStringList found;
        for (qsizetype i = _seen; i < entries.size(); ++i)
            found << _search.findInRequest(entries.at(i));
        _seen = entries.size();
        return found;
    }

    qsizetype requestsSinceRow(const QByteArray &method, const QString &pathPattern)
    {
        const auto entries = _scenario->server().journal().entries();
        const QRegularExpression pattern(pathPattern);
        qsizetype count = 0;
        for (qsizetype i = _seen; i < entries.size(); ++i) {
            const auto &entry = entries.at(i);
            if (entry.method == method && pattern.match(QString::fromUtf8(entry.path)).hasMatch())
                ++count;
        }
        return count;
    }

    // The server name of a synced item, as its record keeps it.
    QString mangledOf(const QString &relative) { return recordOf(_folder, relative).e2eMangledName(); }

    std::unique_ptr<SocketLineClient> client()
    {
        auto socket = std::make_unique<SocketLineClient>();
        if (!socket->connectTo(SocketApi::socketApiSocketUrl().toLocalFile()))
            return nullptr;
        (void)socket->readUnasked();
        return socket;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_runtimeDir.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());

        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        auto &server = _scenario->server();
        auto *api = TestServer::OcsEncryptionHandler::install(server);
        announceTestAuthority(*api);
        addSharing(server);
        server.addHandler(std::make_unique<TestServer::FileActionsHandler>());
        const QJsonObject action{{"name", "Tag it"}, {"url", "/ocs/v2.php/apps/fileactions/lock"},
            {"method", "GET"}, {"icon", "/apps/x/img/a.svg"},
            {"params", QJsonObject{{"fileId", "x"}, {"filePath", "x"}}}};
        offerMenuFeatures(server);
        server.mergeCapabilities(QJsonObject{{QStringLiteral("client_integration"),
            QJsonObject{{QStringLiteral("testapp"),
                QJsonObject{{"version", "0.1"}, {"context-menu", QJsonArray{action}}}}}}});
        _scenario->tree().mkpath("Photos/enc");
        QVERIFY(_scenario->waitConnected());
        installEncryptionIdentity(account(), QStringLiteral("alice"));

        _folder = _scenario->addFolder(_scenario->definition(QStringLiteral("P"), QStringLiteral("/Photos")));
        QVERIFY(_folder);
        QVERIFY(sync());
        const QByteArray encId = recordOf(_folder, QStringLiteral("enc"))._fileId;
        QVERIFY(!encId.isEmpty());
        {
            EncryptFolderJob job(account(), &_folder->journalDb(), QStringLiteral("enc"),
                QStringLiteral("enc"), _folder->remotePath(), encId);
            std::optional<int> status;
            connect(&job, &EncryptFolderJob::finished, this, [&status](int result) { status = result; });
            job.start();
            QVERIFY(QTest::qWaitFor([&status] { return status.has_value(); }, waitMs));
            QCOMPARE(*status, int(EncryptFolderJob::Success));
        }

        QVERIFY(put(syncedFile, 23417));
        QVERIFY(put(syncedInner, 19973));
        QVERIFY(sync());
        for (const auto &synced : {syncedFile, syncedInner})
            QVERIFY2(!mangledOf(synced).isEmpty(), qPrintable(synced));

        // What the person made since, and a clash the sync left, built by hand as ext4 keeps
        // both names apart.
        QVERIFY(put(newFile, 15237));
        QVERIFY(put(newInFolder, 12011));
        QVERIFY(put(newInSynced, 31337));
        QVERIFY(put(invalidName, 17011));
        note(invalidRenamed);
        const QString clashCopy = Utility::makeCaseClashConflictFileName(
            clashBase, QDateTime(QDate(2026, 12, 27), QTime(9, 0), Qt::UTC));
        QVERIFY(put(QStringLiteral("enc/salaryreview.txt"), 13331));
        QVERIFY(put(clashCopy, 14407));
        note(clashBase);
        note(clashRenamed);
        ConflictRecord clash;
        clash.path = clashCopy.toUtf8();
        clash.initialBasePath = clashBase.toUtf8();
        _folder->journalDb().setCaseConflictRecord(clash);
        QVERIFY(settle());
        QVERIFY(roundTrip());
        QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase()
    {
        _scenario.reset();
        _registry.reset();
    }

    // The file details window: a synced item asks for its tags by its server name, an item the
    // server does not know yet asks nothing and says so, and offers no sharing.
    void fileDetails_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("notOnServer");
        QTest::newRow("synced file") << syncedFile << QString();
        QTest::newRow("synced file of a subfolder") << syncedInner << QString();
        QTest::newRow("file without a record")
            << newFile << QStringLiteral("This file is not on the server yet.");
        QTest::newRow("new folder") << newFolder << QStringLiteral("This folder is not on the server yet.");
        QTest::newRow("file of a new folder")
            << newInFolder << QStringLiteral("This file is not on the server yet.");
        QTest::newRow("new file of a synced subfolder")
            << newInSynced << QStringLiteral("This file is not on the server yet.");
    }
    void fileDetails()
    {
        QFETCH(QString, item);
        QFETCH(QString, notOnServer);
        (void)newFindings();
        FileDetails details;
        details.setLocalPath(local(item));
        QCOMPARE(details.notOnServerString(), notOnServer);
        QCOMPARE(details.sharingAvailable(), notOnServer.isEmpty());
        if (notOnServer.isEmpty()) {
            const QString mangled = mangledOf(item);
            QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/Photos/") + mangled);
            QVERIFY(QTest::qWaitFor(
                [&] { return requestsSinceRow("PROPFIND", QRegularExpression::escape(mangled) + "$") == 1; },
                waitMs));
        }
        QVERIFY(roundTrip());
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The sharing page of the details window.
    void sharingPage_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("onServer");
        QTest::newRow("synced file") << syncedFile << true;
        QTest::newRow("file without a record") << newFile << false;
        QTest::newRow("new folder") << newFolder << false;
        QTest::newRow("file of a new folder") << newInFolder << false;
        QTest::newRow("new file of a synced subfolder") << newInSynced << false;
    }
    void sharingPage()
    {
        QFETCH(QString, item);
        QFETCH(bool, onServer);
        (void)newFindings();
        ShareModel model;
        model.setAccountState(_scenario->accountState());
        model.setLocalPath(local(item));
        QVERIFY(model.isShareDisabledEncryptedFolder());
        QVERIFY(model.sharedItemType() == ShareModel::SharedItemTypeEncryptedFile
            || model.sharedItemType() == ShareModel::SharedItemTypeEncryptedFolder);
        if (onServer) {
            QCOMPARE(model.serverPath(), QStringLiteral("/Photos/") + mangledOf(item));
            QVERIFY(QTest::qWaitFor([&] { return !model.fetchOngoing(); }, waitMs));
        } else {
            QCOMPARE(model.serverPath(), QString());
            QVERIFY(!model.fetchOngoing());
            // What the page's buttons would send, had they been offered.
            model.createNewLinkShare();
            model.createNewLinkShareWithPassword(QStringLiteral("Secret-Passw0rd"));
        }
        QVERIFY(roundTrip());
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The file actions the server declares: a synced file sends its server name, one the server
    // does not know yet offers none and says why.
    void fileActions_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("onServer");
        QTest::newRow("synced file") << syncedFile << true;
        QTest::newRow("file without a record") << newFile << false;
        QTest::newRow("file of a new folder") << newInFolder << false;
    }
    void fileActions()
    {
        QFETCH(QString, item);
        QFETCH(bool, onServer);
        (void)newFindings();
        FileActionsModel model;
        model.setAccountState(_scenario->accountState());
        // As the window is handed an id with the path.
        model.setFileId(onServer ? recordOf(_folder, item)._fileId : QByteArray("00000999oc"));
        model.setLocalPath(local(item));
        if (onServer) {
            QCOMPARE(model.rowCount(), 1);
            QSignalSpy response(&model, &FileActionsModel::responseChanged);
            model.createRequest(0);
            QVERIFY(response.wait(waitMs));
            QCOMPARE(requestsSinceRow("GET", "/apps/fileactions/"), 1);
        } else {
            QCOMPARE(model.rowCount(), 0);
            QCOMPARE(model.responseLabel(),
                QFileInfo(item).fileName() + QStringLiteral(" is not on the server yet."));
        }
        QVERIFY(roundTrip());
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // An error row of the activity list offers the details of a file only where the server
    // knows it.
    void activityRowOffersDetails_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("details");
        QTest::newRow("file without a record") << newFile << false;
        QTest::newRow("file of a new folder") << newInFolder << false;
        QTest::newRow("new file of a synced subfolder") << newInSynced << false;
    }
    void activityRowOffersDetails()
    {
        QFETCH(QString, item);
        QFETCH(bool, details);
        ActivityListModel model(_scenario->accountState());
        Activity row;
        row.type = Activity::SyncFileItemType;
        row.id = -3;
        row.accountName = account()->displayName();
        row.folderAlias = _folder->alias();
        row.filePath = item;
        row.eventType = QStringLiteral("file_changed");
        row.objectType = QStringLiteral("files");
        row.syncFileItemStatus = SyncFileItem::NormalError;
        row.dateTime = QDateTime::currentDateTimeUtc();
        model.addErrorToActivityList(row, ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0), ActivityListModel::ShowFileDetailsRole).toBool(), details);
    }

    // The file manager's commands: nothing is asked of the server by a plain name, and the menu
    // offers no lock for a file the server does not know yet.
    void socketCommands_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("onServer");
        QTest::newRow("synced file") << syncedFile << true;
        QTest::newRow("file without a record") << newFile << false;
        QTest::newRow("file of a new folder") << newInFolder << false;
        QTest::newRow("new file of a synced subfolder") << newInSynced << false;
    }
    void socketCommands()
    {
        QFETCH(QString, item);
        QFETCH(bool, onServer);
        auto socket = client();
        QVERIFY(socket);
        (void)newFindings();
        const QString path = QDir::cleanPath(local(item));
        socket->send(QStringLiteral("GET_MENU_ITEMS:") + path);
        const QStringList menu =
            socket->readUntil(QRegularExpression(QStringLiteral("^GET_MENU_ITEMS:END$")));
        QVERIFY2(menu.contains(onServer ? QStringLiteral("MENU_ITEM:LOCK_FILE::Lock file")
                                        : QStringLiteral("MENU_ITEM:LOCK_FILE:d:Lock file")),
            qPrintable(menu.join(QLatin1Char('\n'))));
        for (const auto *command : {"ACTIVITY", "EDIT", "COPY_PRIVATE_LINK", "EMAIL_PRIVATE_LINK", "SHARE",
                 "FILE_ACTIONS", "LEAVESHARE", "TAKE_ENCRYPTED_FOLDER"})
            socket->send(QString::fromLatin1(command) + QLatin1Char(':') + path);
        if (!onServer)
            socket->send(QStringLiteral("UNLOCK_FILE:") + path);
        socket->send(QStringLiteral("LOCK_FILE:") + path);
        if (onServer) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return requestsSinceRow("LOCK", QRegularExpression::escape(mangledOf(item)) + "$") == 1;
                },
                waitMs));
            QVERIFY(QTest::qWaitFor([&] { return recordOf(_folder, item)._lockInfo._locked; }, waitMs));
            socket->send(QStringLiteral("UNLOCK_FILE:") + path);
            QVERIFY(QTest::qWaitFor([&] { return !recordOf(_folder, item)._lockInfo._locked; }, waitMs));
        }
        // The commands are answered in order: the last one's reply comes after the others ran.
        socket->send(QStringLiteral("GET_MENU_ITEMS:") + path);
        (void)socket->readUntil(QRegularExpression(QStringLiteral("^GET_MENU_ITEMS:END$")));
        QVERIFY(settle());
        QVERIFY(roundTrip());
        if (!onServer)
            QCOMPARE(requestsSinceRow("LOCK", "."), 0);
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The lock itself, asked by the account as every caller does: a file the server does not
    // know by a server name is not locked by its plain one.
    void lockWithoutAServerName_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("status");
        const int lock = int(SyncFileItemEnums::LockStatus::LockedItem);
        const int unlock = int(SyncFileItemEnums::LockStatus::UnlockedItem);
        QTest::newRow("lock, file without a record") << newFile << lock;
        QTest::newRow("lock, file of a new folder") << newInFolder << lock;
        QTest::newRow("lock, new file of a synced subfolder") << newInSynced << lock;
        QTest::newRow("unlock, file without a record") << newFile << unlock;
        QTest::newRow("unlock, file of a new folder") << newInFolder << unlock;
    }
    void lockWithoutAServerName()
    {
        QFETCH(QString, item);
        QFETCH(int, status);
        (void)newFindings();
        QSignalSpy failed(account().data(), &Account::lockFileError);
        account()->setLockFileState(_folder->lockNameOf(item), _folder->remotePathTrailingSlash(),
            _folder->path(), QString(), &_folder->journalDb(), SyncFileItemEnums::LockStatus(status),
            SyncFileItemEnums::LockOwnerType::UserLock);
        QVERIFY(failed.wait(waitMs));
        QVERIFY2(
            failed.constFirst().constFirst().toString().contains(QStringLiteral("not on the server yet")),
            qPrintable(failed.constFirst().constFirst().toString()));
        QVERIFY(roundTrip());
        QCOMPARE(requestsSinceRow("LOCK", ".") + requestsSinceRow("UNLOCK", "."), 0);
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The invalid-name dialog as the activity row's "Rename file" opens it, on a file of a new
    // subfolder: judged by every recorded ancestor, it renames here and asks nothing.
    void invalidNameDialogInANewSubfolder()
    {
        (void)newFindings();
        InvalidFilenameDialog dialog(account(), _folder, local(invalidName),
            InvalidFilenameDialog::KnownToServer, InvalidFilenameDialog::InvalidOnThisSystem);
        dialog.show();
        QVERIFY2(
            renameInDialog(&dialog, QFileInfo(invalidRenamed).fileName()), qPrintable(errorText(&dialog)));
        QVERIFY(QFileInfo::exists(local(invalidRenamed)));
        QVERIFY(!QFileInfo::exists(local(invalidName)));
        QVERIFY(roundTrip());
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The case-clash dialog in an encrypted folder: allowed by the journal, the copy renamed
    // here, nothing asked of the server.
    void caseClashDialog()
    {
        (void)newFindings();
        const QString copy =
            QString::fromUtf8(_folder->journalDb().caseConflictRecordByBasePath(clashBase).path);
        QVERIFY(!copy.isEmpty());
        CaseClashFilenameDialog dialog(account(), _folder, local(clashBase), local(copy));
        dialog.show();
        QVERIFY2(renameInDialog(&dialog, QFileInfo(clashRenamed).fileName()), qPrintable(errorText(&dialog)));
        QCOMPARE(readFile(local(clashRenamed)).size(), 14407);
        QVERIFY(!QFileInfo::exists(local(copy)));
        QVERIFY(_folder->journalDb().caseConflictRecordByBasePath(clashBase).path.isEmpty());
        QVERIFY(roundTrip());
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Last: every request the server had since the folder was made, the sync's included.
    void noRequestOfTheWholeLifeCarriesPlaintext()
    {
        QVERIFY(settle());
        QVERIFY(roundTrip());
        _seen = 0;
        const QStringList found = newFindings();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestEncryptedWindows)
#include "testencryptedwindows.moc"
