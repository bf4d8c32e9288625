// The share model on a sync folder with its journal against the test server's sharing
// endpoints: the server path and the rows after the PROPFIND and the listing, the placeholder
// rows, recipients of one name, sharing refused by the journal until the server grants it, the
// placeholder suffix, the permission modes and their model-wide flag, passwords, dates, the
// owner of a share made with the user, the encrypted-folder deletion and the password generator.
#include "filedetails/e2eefolderusersupdate.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sharepassword.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "sharingserver.h"
#include "vfs.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;
using TestServer::OcsSharingHandler;

namespace {

// The upper limit in milliseconds for one wait, not a fixed pause: qWaitFor and QSignalSpy::wait
// return as soon as their condition or signal arrives, so a large value costs time only when a
// test fails.
constexpr int waitMs = 10000;

// A share row of the model by its display text; -1 when none.
int rowOf(const ShareModel &model, const QString &display)
{
    // The first match wins, so two rows with the same text cannot be told apart here. Callers
    // either use a text that is unique in the model or check for the -1 before they index.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row).data(Qt::DisplayRole).toString() == display)
            return row;
    }
    return -1;
}

QStringList displays(const QAbstractItemModel &model)
{
    // The list keeps the order of the rows, so comparing it with an expected list checks the order
    // and the number of rows as well as their texts.
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(Qt::DisplayRole).toString();
    return list;
}

SharePtr shareAt(const ShareModel &model, int row)
{
    // value() gives a null pointer when the role holds no SharePtr, for an invalid index as well,
    // so callers pass rows they know to hold a share.
    return model.index(row).data(ShareModel::ShareRole).value<SharePtr>();
}

int countRequests(TestServer::FileServer &server, const QByteArray &method)
{
    // Counts what the server has recorded so far. It does not wait, so a test that expects no
    // request first lets the event loop run for a while and then compares.
    return server.journal().count(method, "/apps/files_sharing/api/v1/shares");
}

// The requests whose path or query names `plain`, as "METHOD path?query".
QStringList requestsNaming(TestServer::FileServer &server, const QByteArray &plain)
{
    QStringList found;
    for (const auto &entry : server.journal().entries()) {
        // The query is decoded before the search because a name in it may be percent-encoded: "a
        // b" sent as "a%20b" would be missed in the raw bytes.
        const QByteArray query = QByteArray::fromPercentEncoding(entry.query);
        if (entry.path.contains(plain) || query.contains(plain))
            found << QString::fromUtf8(entry.method + ' ' + entry.path + '?' + query);
    }
    // The requests are returned as text rather than as a count, so a failed comparison with an
    // empty list prints the ones that gave the name away.
    return found;
}

// Takes the place of the real metadata update and finishes inside start(), before that call
// returns. This covers the hardest order for the model, which must have connected to finished and
// stored what its handler needs before it starts the update.
class InstantUpdate : public E2eeFolderUsersUpdate
{
public:
    // Static because the model creates the object through the factory and a test never holds it.
    // cleanup() does not restore this value, so a test that installs the class sets the code
    // itself first.
    static inline int code = 200;
    // Collects the requests of all instances, so they can still be read after the model has
    // dropped the update. cleanup() empties it between data rows; otherwise first() would return a
    // request of an earlier row.
    static inline QList<Request> requests;

    InstantUpdate(const Request &request, QObject *parent)
        : E2eeFolderUsersUpdate(request, parent)
    {
    }
    void start(bool) override
    {
        // Recorded before the signal, because directly connected slots run inside the emit and may
        // already look at the list or let go of this object.
        requests.append(request());
        // The message goes out with a 200 too; the receiver has to decide by the code and not by
        // whether there is a text.
        emit finished(code, QStringLiteral("metadata refused"));
    }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name. One registry serves the whole class, while each
// test builds its own Item, so shares, journal and server tree do not carry over.
class TestShareModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // One connected-enough account with sharing, a folder "share" syncing "/Photos", a file
    // a/b.txt and a folder a/ in the tree, the journal and on disk.
    struct Item
    {
        // The permissions go to the journal record of a/b.txt, while the folder a keeps its fixed
        // set. A failed setup leaves folder null and skips the rest, which is why tests check
        // isValid() before they use the item.
        explicit Item(const QByteArray &permissions = "RDNVWCKS", Vfs::Mode mode = Vfs::Off)
        {
            sharing = addSharing(scenario.server());
            // The capabilities are in place before a model sees the account. Tests that need other
            // ones replace them after building the Item but before creating the ShareModel.
            scenario.fixture().account()->setCapabilities(sharingCapabilities().map());
            // Paths in the server's tree are written without a leading slash, while the paths of
            // shares start with one: "Photos/a/b.txt" here is "/Photos/a/b.txt" in addShare().
            scenario.tree().mkpath("Photos/a");
            scenario.tree().putFile("Photos/a/b.txt", "content", 1700000000);
            auto definition = scenario.definition(QStringLiteral("share"), QStringLiteral("/Photos"));
            definition.virtualFilesMode = mode;
            folder = scenario.addFolder(definition);
            if (!folder)
                return;
            // initTestCase() turns syncing off, so nothing downloads these items. The copy on disk
            // and the journal records below are made by hand to look like a finished sync.
            QDir(folder->path()).mkpath(QStringLiteral("a"));
            QFile file(folder->path() + QStringLiteral("a/b.txt"));
            if (file.open(QIODevice::WriteOnly))
                file.write("content");
            addRecord("a", ItemTypeDirectory, "RDNVCKS");
            addRecord("a/b.txt", ItemTypeFile, permissions);
        }

        // The path is relative to the sync folder, so "a/b.txt" stands for "/Photos/a/b.txt" on
        // the server. The defaults give an item that is not encrypted and has no separate server
        // name.
        void addRecord(const QByteArray &path, ItemType type, const QByteArray &permissions = "RDNVWS",
            EncryptionStatusEnums::JournalDbEncryptionStatus status = {}, const QByteArray &mangled = {})
        {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._etag = "e";
            record._fileId = "1";
            record._modtime = 1700000000;
            record._remotePerm = RemotePermissions::fromDbValue(permissions);
            record._e2eEncryptionStatus = status;
            record._e2eMangledName = mangled;
            // QVERIFY leaves just this helper when it fails. The test is marked as failed, but its
            // caller goes on with the next statement.
            QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        }

        // The record is taken by value so that the defaults can be filled in: a share made by
        // alice, the account's user, on a/b.txt. Fields that the test has set stay as they are.
        // The returned id finds the share again on the handler, as encryptedDeletion() does.
        int addShare(OcsSharingHandler::ShareRecord share)
        {
            if (share.owner.isEmpty())
                share.owner = QStringLiteral("alice");
            if (share.path.isEmpty())
                share.path = QStringLiteral("/Photos/a/b.txt");
            return sharing->addShare(share);
        }

        // Both parts are needed: the scenario may be fine although addFolder() returned null, and
        // every helper below the constructor uses the folder.
        [[nodiscard]] bool isValid() const { return scenario.isValid() && folder; }
        // The relative path is appended without a separator, which relies on folder->path() ending
        // in a slash. An empty string gives the folder's root.
        QString localPath(const QString &relative = QStringLiteral("a/b.txt")) const
        {
            return folder->path() + relative;
        }

        // Sets the model's inputs and waits until the listing arrived.
        bool load(ShareModel &model, const QString &relative = QStringLiteral("a/b.txt"))
        {
            // Both conditions are needed. When sharing is refused, the fetch ends without the
            // initial listing ever completing, as refusedByTheJournal() shows, so waiting for
            // fetchOngoing() alone would accept a model that never asked for the shares. The
            // result is false after the timeout.
            model.setAccountState(scenario.accountState());
            model.setLocalPath(localPath(relative));
            return QTest::qWaitFor(
                [&] { return model.hasInitialShareFetchCompleted() && !model.fetchOngoing(); }, waitMs);
        }

        // The scenario comes first and so is destroyed last among these members. Tests declare
        // their ShareModel after the Item, so the model is gone before the account, server and
        // folder it works on.
        FolderScenario scenario;
        // Item deletes neither this pointer nor folder; both are handed out by helpers working on
        // the scenario and must not be used once the Item is gone.
        OcsSharingHandler *sharing = nullptr;
        Folder *folder = nullptr;
    };

private slots:
    // Runs once before the tests. The registry has to exist before the first Item is built, since
    // the scenario's folders are registered with it.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // With syncing off, the tests alone decide what the journal, the disk and the server's
        // tree contain.
        _registry->folderMan().setSyncEnabled(false);
    }

    void cleanupTestCase() { _registry.reset(); }

    // Qt Test calls this after every test function and data row, also when a QVERIFY has left the
    // test early, so the process-wide hooks do not leak into the next one.
    void cleanup()
    {
        // An empty function takes out the source a test has installed. This matters for more than
        // the values: the source in rejectedBytesAreDrawnAgain() refers to a local variable of
        // that test, which no longer exists here.
        setRandomBytesSource({});
        E2eeFolderUsersUpdate::setFactory({});
        InstantUpdate::requests.clear();
        _registry->reset();
    }

    // The item's properties in a reply larger than the job takes: the error the user sees is the
    // job's reason, not the "cancelled" of the reply it ended.
    void refusedPropertiesGiveTheJobsReason()
    {
        // The test does not use load(), because with the properties refused there is no listing to
        // wait for. It waits for the error instead.
        Item item;
        QVERIFY(item.isValid());
        // The 207 is the normal status of a PROPFIND, so the size alone makes the job refuse the
        // reply: 17 * 1024 * 1024 is 17825792 bytes, one MiB over the 16777216 allowed.
        item.scenario.server().faults().add(
            Fault::onPath(QStringLiteral("/Photos/a/b\\.txt$"))
                .method("PROPFIND")
                .reply(207, QByteArray(17 * 1024 * 1024, ' '), "application/xml; charset=utf-8"));
        ShareModel model;
        QSignalSpy errors(&model, &ShareModel::serverError);
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(item.localPath(QStringLiteral("a/b.txt")));
        QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty(); }, waitMs));
        // Argument 0 of serverError is the code and argument 1 the message. The exact text proves
        // that the reason came from the job's size check and was not replaced by that of the
        // aborted reply.
        QCOMPARE(errors.first().at(1).toString(),
            QStringLiteral(
                "The server's reply of 17825792 bytes is larger than the 16777216 bytes it may have."));
    }

    void serverPathAndRows_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<int>("itemType");
        QTest::newRow("file in a subfolder") << "a/b.txt"
                                             << "/Photos/a/b.txt" << int(ShareModel::SharedItemTypeFile);
        QTest::newRow("subfolder") << "a"
                                   << "/Photos/a" << int(ShareModel::SharedItemTypeFolder);
        // An empty relative path selects the sync folder itself. Its server path keeps the slash
        // at the end, unlike that of the subfolder above.
        QTest::newRow("the folder's root") << ""
                                           << "/Photos/" << int(ShareModel::SharedItemTypeFolder);
    }

    void serverPathAndRows()
    {
        QFETCH(QString, relative);
        QFETCH(QString, serverPath);
        QFETCH(int, itemType);
        Item item;
        QVERIFY(item.isValid());
        // Type 3 is a public link and type 0 a user. The label ends up in the text of the link's
        // row, as "Share link (Team)".
        item.addShare({.shareType = 3, .path = serverPath, .label = "Team"});
        item.addShare(
            {.shareType = 0, .path = serverPath, .shareWith = "bob", .shareWithDisplayName = "Bob"});
        // Not listed: the file belongs to someone else.
        item.addShare({.shareType = 0, .fileOwner = "carol", .path = serverPath, .shareWith = "dan"});

        ShareModel model;
        // The tester checks the model's signals against its contents at each change and reports a
        // mismatch as a test failure. It is created before the load so that it sees the first rows
        // being inserted.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(item.load(model, relative));
        QCOMPARE(model.serverPath(), serverPath);
        QCOMPARE(int(model.sharedItemType()), itemType);
        QVERIFY(model.canShare());
        // The link comes before the user, dan's share is left out, and no "Link share" placeholder
        // appears because a link exists. The inner parentheses keep the commas of the list from
        // splitting the macro's arguments.
        QCOMPARE(displays(model), (QStringList{"Share link (Team)", "Bob"}));
        // A link has no recipient, so of the two rows Bob's alone counts as a sharee.
        QCOMPARE(model.sharees().size(), 1);

        const auto propfinds = item.scenario.server().journal().matching("PROPFIND");
        // The account and the path are set one after the other, yet together they may cause a
        // single request for the properties.
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(QString::fromUtf8(propfinds.first().path),
            QStringLiteral("/remote.php/dav/files/alice") + serverPath);
        const auto link = model.index(0).data(ShareModel::LinkRole).toUrl();
        QVERIFY(link.toString().contains(QStringLiteral("/index.php/s/")));
        // The avatar's address on the server is wrapped in the scheme of the image provider, with
        // the user id as one path segment and the size, 64, in the file name.
        QCOMPARE(model.index(1).data(ShareModel::AvatarUrlRole).toString(),
            QStringLiteral("image://tray-image-provider/") + item.scenario.server().url().toString()
                + QStringLiteral("/remote.php/dav/avatars/bob/64.png"));
        QCOMPARE(model.index(1).data(ShareModel::IconUrlRole).toString(),
            QStringLiteral("image://svgimage-custom-color/user.svg"));
    }

    // A server-supplied user id stays one segment of the avatar's path.
    void avatarUserIdIsOneSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("segment");
        // With its slashes encoded, "../../ocs/x" can no longer climb out of the avatars path, so
        // its dots may stay. An id of dots alone would still be a step to the parent, so there the
        // dots are encoded too.
        QTest::newRow("slash") << "../../ocs/x"
                               << "..%2F..%2Focs%2Fx";
        QTest::newRow("dots alone") << ".."
                                    << "%2E%2E";
        // The percent sign itself has to be encoded: "%2F" becomes "%252F". Left alone, it would
        // be read as an encoded slash on the other side.
        QTest::newRow("blank and percent") << "a b%2F"
                                           << "a%20b%252F";
        QTest::newRow("mail address") << "ann@example.org"
                                      << "ann%40example.org";
    }

    void avatarUserIdIsOneSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QString, segment);
        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 0, .shareWith = userId});
        ShareModel model;
        QVERIFY(item.load(model));
        // The share has no display name, so the row shows the bare user id and can be found by it.
        const int row = rowOf(model, userId);
        QVERIFY(row >= 0);
        QCOMPARE(model.index(row).data(ShareModel::AvatarUrlRole).toString(),
            QStringLiteral("image://tray-image-provider/") + item.scenario.server().url().toString()
                + QStringLiteral("/remote.php/dav/avatars/") + segment + QStringLiteral("/64.png"));
    }

    // The link placeholder is there exactly while the item has no link.
    void placeholderRow()
    {
        Item item;
        QVERIFY(item.isValid());
        ShareModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(item.load(model));
        // The two similar texts tell the states apart: "Link share" is the placeholder and "Share
        // link" a real link.
        QCOMPARE(displays(model), QStringList{"Link share"});
        QCOMPARE(model.index(0).data(ShareModel::ShareTypeRole).toInt(),
            int(ShareModel::ShareTypePlaceholderLink));

        QSignalSpy changed(&model, &ShareModel::sharesChanged);
        // The placeholder has to give way to the new link without a reload by the test. The tester
        // above would report the change if rows were swapped without the matching signals.
        model.createNewLinkShare();
        QVERIFY(QTest::qWaitFor([&] { return displays(model) == QStringList{"Share link"}; }, waitMs));
        QCOMPARE(item.sharing->shares().size(), 1);
        // The share must be created on the server path, with the remote folder "/Photos" in front,
        // and not on the path relative to the sync folder.
        QCOMPARE(item.sharing->shares().first().path, QStringLiteral("/Photos/a/b.txt"));

        // Deleting the only link brings the placeholder back. The wait is for the row and the next
        // check for the server, so both sides have to agree.
        model.deleteShare(shareAt(model, 0));
        QVERIFY(QTest::qWaitFor([&] { return displays(model) == QStringList{"Link share"}; }, waitMs));
        QVERIFY(item.sharing->shares().isEmpty());
    }

    void sameNameRecipients()
    {
        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 3});
        item.addShare({.shareType = 0, .shareWith = "sam1", .shareWithDisplayName = "Sam"});
        item.addShare({.shareType = 0, .shareWith = "sam2", .shareWithDisplayName = "Sam"});
        item.addShare({.shareType = 1, .shareWith = "sam", .shareWithDisplayName = "Sam"});
        ShareModel model;
        QVERIFY(item.load(model));
        // Two users of the same name are told apart by their ids. The group already differs by its
        // "(group)" suffix and gets no id, even though its name is "Sam" as well.
        QCOMPARE(displays(model), (QStringList{"Share link", "Sam (sam1)", "Sam (sam2)", "Sam (group)"}));

        QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
        model.deleteShare(shareAt(model, 1));
        // The names are compared as soon as the row is gone. With sam1 deleted, sam2 is the only
        // user called Sam and loses the id, so removing a row also has to update the texts of the
        // rows that stay.
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount() == 3; }, waitMs));
        QCOMPARE(displays(model), (QStringList{"Share link", "Sam", "Sam (group)"}));
    }

    // Sharing the journal refuses asks nothing of the server until the server itself grants it.
    void refusedByTheJournal_data()
    {
        QTest::addColumn<int>("serverSharePermissions");
        QTest::addColumn<bool>("fetched");
        // The values are sums of the sharing API's permission bits: 17 is 16 for sharing plus 1
        // for reading, while 1 is reading alone.
        QTest::newRow("server grants share") << 17 << true;
        QTest::newRow("server refuses too") << 1 << false;
    }

    void refusedByTheJournal()
    {
        QFETCH(int, serverSharePermissions);
        QFETCH(bool, fetched);
        // The set lacks the R that the default has, so the journal says that the file may not be
        // shared.
        Item item("DNVW");
        QVERIFY(item.isValid());
        OcsSharingHandler::setSharePermissions(
            item.scenario.tree(), item.scenario.tree().find("Photos/a/b.txt"), serverSharePermissions);

        ShareModel model;
        QSignalSpy permissions(&model, &ShareModel::sharePermissionsChanged);
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(item.localPath());
        // Checked without running the event loop in between: right after the path is set, the
        // model answers from the journal and has not yet asked for any share.
        QVERIFY(!model.canShare());
        QCOMPARE(countRequests(item.scenario.server(), "GET"), 0);
        // The end of this fetch means that the server's own permissions are known. From then on
        // they decide instead of the journal, in either direction.
        QVERIFY(QTest::qWaitFor([&] { return !model.fetchOngoing(); }, waitMs));
        QCOMPARE(model.canShare(), fetched);
        if (fetched) {
            QVERIFY(QTest::qWaitFor([&] { return model.hasInitialShareFetchCompleted(); }, waitMs));
            // Once sharing is granted, the model sends two GET requests to the shares endpoint,
            // which it had held back until then.
            QCOMPARE(countRequests(item.scenario.server(), "GET"), 2);
        } else {
            // The absence of a request cannot be waited for, so the event loop runs for 200 ms to
            // give a wrongly sent one time to arrive.
            QTest::qWait(200);
            QCOMPARE(countRequests(item.scenario.server(), "GET"), 0);
            QVERIFY(!model.hasInitialShareFetchCompleted());
        }
    }

    // A placeholder's server name lacks the suffix; a plain file that happens to end in it keeps it.
    void suffixCut_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("serverPath");
        // What counts is the type in the journal and not the name: the same local file v.txt.tolvf
        // is "/Photos/v.txt" as a placeholder and "/Photos/v.txt.tolvf" as a plain file.
        QTest::newRow("placeholder") << int(ItemTypeVirtualFile) << "/Photos/v.txt";
        QTest::newRow("placeholder being hydrated") << int(ItemTypeVirtualFileDownload) << "/Photos/v.txt";
        QTest::newRow("plain file") << int(ItemTypeFile) << "/Photos/v.txt.tolvf";
    }

    void suffixCut()
    {
        QFETCH(int, type);
        QFETCH(QString, serverPath);
        Item item("RDNVWS", Vfs::WithSuffix);
        QVERIFY(item.isValid());
        // The test's file names have the suffix written out, so this stops the test early if the
        // folder uses another one or does not run in suffix mode.
        QCOMPARE(item.folder->vfs().fileSuffix(), QStringLiteral(".tolvf"));
        QFile placeholder(item.localPath(QStringLiteral("v.txt.tolvf")));
        QVERIFY(placeholder.open(QIODevice::WriteOnly));
        item.addRecord("v.txt.tolvf", ItemType(type));
        ShareModel model;
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(item.localPath(QStringLiteral("v.txt.tolvf")));
        // There is no wait, because the server path has to be known as soon as setLocalPath()
        // returns; it comes from the journal and needs no reply.
        QCOMPARE(model.serverPath(), serverPath);
    }

    void permissionModes_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("mode");
        QTest::newRow("1 views") << 1 << int(ShareModel::ModeViewOnly);
        // The bits are 1 read, 2 update, 4 create, 8 delete and 16 share. So 15 is 1 + 2 + 4 + 8
        // and 31 adds sharing, which does not change the mode.
        QTest::newRow("15 uploads and edits") << 15 << int(ShareModel::ModeUploadAndEditing);
        QTest::newRow("31 uploads and edits") << 31 << int(ShareModel::ModeUploadAndEditing);
        QTest::newRow("4 only drops files") << 4 << int(ShareModel::ModeFileDropOnly);
        // 5 is 1 + 4: creating without updating and deleting is not enough for the editing mode,
        // and because reading is allowed it is no file drop either. It falls back to viewing.
        QTest::newRow("5 views") << 5 << int(ShareModel::ModeViewOnly);
    }

    void permissionModes()
    {
        QFETCH(int, permissions);
        QFETCH(int, mode);
        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 3, .isFolder = true, .permissions = permissions});
        ShareModel model;
        QVERIFY(item.load(model));
        QCOMPARE(model.index(0)
                     .data(ShareModel::CurrentPermissionModeRole)
                     .value<ShareModel::SharePermissionsMode>(),
            ShareModel::SharePermissionsMode(mode));

        // The mode the row has already sends nothing; another sends its whole set.
        const int puts = countRequests(item.scenario.server(), "PUT");
        // Setting the current mode again must not reach the server. For a share with 31 it would
        // otherwise risk replacing the permissions with the mode's own set, although the user
        // changed nothing.
        model.changePermissionModeFromQml(
            model.index(0).data(ShareModel::ShareRole), ShareModel::SharePermissionsMode(mode));
        QTest::qWait(100);
        QCOMPARE(countRequests(item.scenario.server(), "PUT"), puts);

        // Picks a mode that differs from the current one in every row: the share with 4 goes to
        // viewing, and all the others go to file drop.
        const auto other =
            mode == ShareModel::ModeFileDropOnly ? ShareModel::ModeViewOnly : ShareModel::ModeFileDropOnly;
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.changePermissionModeFromQml(model.index(0).data(ShareModel::ShareRole), other);
        // The flag has to be up as soon as the call returns, before any reply can have come in,
        // since it is what holds back further changes. The wait after it then sees it go down.
        QVERIFY(model.index(0).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        QVERIFY(QTest::qWaitFor(
            [&] { return !model.index(0).data(ShareModel::IsSharePermissionsChangeInProgress).toBool(); },
            waitMs));
        QCOMPARE(model.index(0)
                     .data(ShareModel::CurrentPermissionModeRole)
                     .value<ShareModel::SharePermissionsMode>(),
            other);
        // The whole set is replaced and no bits are merged: a share with 31 becomes exactly 4, and
        // the one with 4 becomes exactly 1.
        QCOMPARE(item.sharing->shares().first().permissions, other == ShareModel::ModeFileDropOnly ? 4 : 1);
    }

    // One pending permission change blocks the others, model-wide; a refused one releases it.
    void refusedChangeReleasesTheFlag()
    {
        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 0, .permissions = 1, .shareWith = "bob"});
        item.addShare({.shareType = 0, .permissions = 1, .shareWith = "cid"});
        ShareModel model;
        QVERIFY(item.load(model));
        // The two users and the link placeholder, since the item has no link.
        QCOMPARE(model.rowCount(), 3);
        const auto bob = shareAt(model, rowOf(model, "bob"));
        const auto cid = shareAt(model, rowOf(model, "cid"));

        // The delay keeps bob's request open while cid's change is tried. The fault applies once,
        // so the later PUT for cid reaches the real handler.
        item.scenario.server().faults().add(
            Fault::onPath("/shares/")
                .method("PUT")
                .delay(300)
                .once()
                .reply(400, R"({"ocs":{"meta":{"statuscode":400,"message":"refused"},"data":[]}})",
                    "application/json"));
        QSignalSpy errors(&model, &ShareModel::serverError);
        model.toggleShareAllowEditing(bob, true);
        // Pending: a change of another share is ignored.
        model.toggleShareAllowEditing(cid, true);
        QVERIFY(errors.wait(waitMs));
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("refused"));
        // One PUT in all means that cid's change was dropped and not queued: it is not sent later
        // when bob's request has ended.
        QCOMPARE(countRequests(item.scenario.server(), "PUT"), 1);
        QVERIFY(
            !model.index(rowOf(model, "bob")).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());

        model.toggleShareAllowEditing(cid, true);
        // 3 is the former 1 for reading plus 2 for updating. The refusal released the flag, so the
        // same call that was ignored before now goes through.
        QVERIFY(QTest::qWaitFor([&] { return cid->getPermissions() == SharePermissions(3); }, waitMs));
        // A refused change leaves the share as it was; bob's permissions must not show the value
        // that was asked for.
        QCOMPARE(bob->getPermissions(), SharePermissions(1));
        QVERIFY(model.index(rowOf(model, "cid")).data(ShareModel::EditingAllowedRole).toBool());
    }

    void refusedHideDownloadReleasesTheFlag()
    {
        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 3});
        ShareModel model;
        QVERIFY(item.load(model));
        // The fault answers the first PUT alone. The second toggle below therefore succeeds,
        // provided that the model has cleared its flag after the 403.
        item.scenario.server().faults().add(
            Fault::onPath("/shares/")
                .method("PUT")
                .once()
                .reply(403, R"({"ocs":{"meta":{"statuscode":403,"message":"no"},"data":[]}})",
                    "application/json"));
        QSignalSpy errors(&model, &ShareModel::serverError);
        model.toggleHideDownloadFromQml(model.index(0).data(ShareModel::ShareRole), true);
        QVERIFY(errors.wait(waitMs));
        QVERIFY(!model.index(0).data(ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        // The same call as before the refusal. If the flag were still set, the model would ignore
        // it and the wait below would run into its timeout.
        model.toggleHideDownloadFromQml(model.index(0).data(ShareModel::ShareRole), true);
        QVERIFY(QTest::qWaitFor(
            [&] { return model.index(0).data(ShareModel::HideDownloadEnabledRole).toBool(); }, waitMs));
        QVERIFY(item.sharing->shares().first().hideDownload);
    }

    // Only a password this model set can be shown, and only while one is set.
    void passwordMemo()
    {
        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 3});
        ShareModel model;
        QVERIFY(item.load(model));
        // The listing does not hand out a password to show, so the role stays invalid until this
        // model sets one itself.
        QVERIFY(!model.index(0).data(ShareModel::PasswordRole).isValid());

        const auto share = shareAt(model, 0);
        // One spy serves the whole test: each wait() looks for a new emission, so earlier ones do
        // not satisfy it.
        QSignalSpy set(share.data(), &Share::passwordSet);
        // Turning the protection on without giving a password makes the model generate one. The
        // handler keeps it, so the test can compare what was sent with what the model shows.
        model.toggleSharePasswordProtect(share, true);
        QVERIFY(set.wait(waitMs));
        const auto password = item.sharing->shares().first().password;
        QVERIFY(password.size() >= 24);
        QCOMPARE(model.index(0).data(ShareModel::PasswordRole).toString(), password);
        QVERIFY(model.index(0).data(ShareModel::PasswordProtectEnabledRole).toBool());

        // Turning the protection off sends an empty password, and the remembered one has to go
        // with it, or the row would offer a password that no longer opens the link.
        model.toggleSharePasswordProtect(share, false);
        QVERIFY(set.wait(waitMs));
        QCOMPARE(item.sharing->shares().first().password, QString());
        QVERIFY(!model.index(0).data(ShareModel::PasswordRole).isValid());

        // A refused password drops the memo.
        item.sharing->setLinkPasswordEnforced(true);
        QSignalSpy refused(&model, &ShareModel::passwordSetError);
        model.setSharePassword(share, QStringLiteral("mine"));
        QVERIFY(set.wait(waitMs));
        // An empty password asks for the protection to be removed, which the handler now refuses
        // because links must have one.
        model.setSharePasswordFromQml(QVariant::fromValue(share), QString());
        QVERIFY(refused.wait(waitMs));
        QCOMPARE(refused.first().at(0).toString(), share->getId());
        // After the refusal the link is still protected, but the role gives nothing: the model no
        // longer claims to know which password is in force.
        QVERIFY(model.index(0).data(ShareModel::PasswordProtectEnabledRole).toBool());
        QVERIFY(!model.index(0).data(ShareModel::PasswordRole).isValid());
    }

    // The date of an instant is its UTC date, also late in the evening west of UTC.
    void expiryDateOfAnInstant()
    {
        // The old value is kept with the difference between unset and empty: qgetenv returns a
        // null array for a variable that does not exist, and the guard below then removes it
        // again.
        const auto oldTz = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        // The C library reads TZ again on this call. It is needed after each change of the
        // variable, also in the guard that restores it.
        tzset();
        // A guard instead of code at the end, because a failing QVERIFY returns from the test at
        // once and would leave New York's time zone to the tests after it.
        const auto restore = qScopeGuard([&] {
            if (oldTz.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", oldTz);
            tzset();
        });

        Item item;
        QVERIFY(item.isValid());
        item.addShare({.shareType = 0, .shareWith = "bob"});
        ShareModel model;
        QVERIFY(item.load(model));
        const auto share = shareAt(model, rowOf(model, "bob"));
        // 22:30 in New York on 2030-01-01 is 03:30 UTC on 2030-01-02.
        const auto lateEvening =
            QDateTime(QDate(2030, 1, 1), QTime(22, 30), Qt::LocalTime).toMSecsSinceEpoch();
        // The signal for the date belongs to UserGroupShare, so the general share pointer has to
        // be cast; the share for bob is of that type.
        QSignalSpy set(share.objectCast<UserGroupShare>().data(), &UserGroupShare::expireDateSet);
        model.setShareExpireDateFromQml(QVariant::fromValue(share), QVariant(lateEvening));
        QVERIFY(set.wait(waitMs));
        QCOMPARE(item.sharing->shares().first().expiration, QDate(2030, 1, 2));
        // The role gives the date back as midnight UTC in milliseconds. Midnight in New York would
        // be five hours later and give another number.
        QCOMPARE(model.index(rowOf(model, "bob")).data(ShareModel::ExpireDateRole).toLongLong(),
            QDateTime(QDate(2030, 1, 2), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());

        // Turning the date on without giving one sets tomorrow. The expected date is taken in the
        // time zone set above.
        model.toggleShareExpirationDate(share, true);
        QVERIFY(set.wait(waitMs));
        QCOMPARE(item.sharing->shares().first().expiration, QDate::currentDate().addDays(1));
        model.toggleShareExpirationDateFromQml(QVariant::fromValue(share), false);
        QVERIFY(set.wait(waitMs));
        // Turning the date off clears it on the server, where no date is an invalid QDate.
        QVERIFY(!item.sharing->shares().first().expiration.isValid());
        QVERIFY(!model.index(rowOf(model, "bob")).data(ShareModel::ExpireDateEnabledRole).toBool());
    }

    void sharedWithMe_data()
    {
        // The value -1000 marks a share without a date; the other values are added to the current
        // date.
        QTest::addColumn<int>("days"); // -1000: no expiry
        QTest::addColumn<bool>("expires");
        QTest::addColumn<QString>("remaining");
        QTest::newRow("no expiry") << -1000 << false << "Today";
        // A date in the past gives no negative number: -2 days reads "Today", as does a share
        // without a date, so the text alone does not tell whether the share expires.
        QTest::newRow("past") << -2 << true << "Today";
        QTest::newRow("today") << 0 << true << "Today";
        QTest::newRow("tomorrow") << 1 << true << "1 day";
        QTest::newRow("later") << 9 << true << "9 days";
    }

    void sharedWithMe()
    {
        QFETCH(int, days);
        QFETCH(bool, expires);
        QFETCH(QString, remaining);
        Item item;
        QVERIFY(item.isValid());
        // The path is the file's name at carol's end, and fileTarget is where it appears for
        // alice. The model has to match the second, since "/theirs.txt" does not exist in the
        // synced folder.
        item.addShare({.shareType = 0,
            .owner = "carol",
            .ownerDisplayName = "Carol C",
            .path = "/theirs.txt",
            .shareWith = "alice",
            .expiration = days == -1000 ? QDate() : QDate::currentDate().addDays(days),
            .fileTarget = "/Photos/a/b.txt"});
        ShareModel model;
        QVERIFY(item.load(model));
        // load() watches only the end of the fetch, so the owner is waited for separately before
        // the values that depend on it are read.
        QVERIFY(QTest::qWaitFor([&] { return model.displayShareOwner(); }, waitMs));
        QCOMPARE(model.shareOwnerDisplayName(), QStringLiteral("Carol C"));
        QCOMPARE(model.shareOwnerAvatar(),
            QStringLiteral("image://avatars/user-id=carol/local-account:")
                + item.scenario.accountState()->account()->displayName());
        QCOMPARE(model.sharedWithMeExpires(), expires);
        QCOMPARE(model.sharedWithMeRemainingTimeString(), remaining);
        // Not the user's own share: not listed.
        QCOMPARE(displays(model), QStringList{"Link share"});
    }

    void emailPasswordEnforced()
    {
        Item item;
        QVERIFY(item.isValid());
        // Replaces the capabilities set by the Item and has to come before the model gets the
        // account. The rest of the sharing capabilities stay as the other tests have them.
        item.scenario.fixture().account()->setCapabilities(
            sharingCapabilities().set("files_sharing/sharebymail/password/enforced", true).map());
        ShareModel model;
        QVERIFY(item.load(model));
        QSignalSpy asks(&model, &ShareModel::requestPasswordForEmailSharee);
        const auto sharee = ShareePtr::create(QStringLiteral("a@b.c"), QStringLiteral("A"), Sharee::Email);
        model.createNewUserGroupShare(sharee);
        // The request for a password is emitted within the call itself. Nothing may go to the
        // server until the user has answered it.
        QCOMPARE(asks.count(), 1);
        QTest::qWait(100);
        QCOMPARE(countRequests(item.scenario.server(), "POST"), 0);

        model.createNewUserGroupShareWithPasswordFromQml(QVariant::fromValue(sharee), QStringLiteral("pw"));
        // The row shows the address with "(email)" and not the sharee's name "A": its text comes
        // from the share that the server returned.
        QVERIFY(QTest::qWaitFor([&] { return rowOf(model, "a@b.c (email)") >= 0; }, waitMs));
        // 19 in the check below is 16 + 2 + 1: sharing, updating and reading.
        QCOMPARE(item.sharing->shares().first().password, QStringLiteral("pw"));
        // What the server reports the file may be shared with.
        QCOMPARE(item.sharing->shares().first().permissions, 19);
    }

    void nullVariantsDoNothing()
    {
        Item item;
        QVERIFY(item.isValid());
        ShareModel model;
        QVERIFY(item.load(model));
        // The number is taken after the load, whose own requests are part of it, so just what the
        // calls below cause can make a difference.
        const int requests = countRequests(item.scenario.server(), QByteArray());
        model.toggleShareAllowEditingFromQml(QVariant(), true);
        // A variant holding another type than a share pointer converts to a null pointer, so 42
        // must be ignored in the same way as an empty variant.
        model.toggleSharePasswordProtectFromQml(QVariant(42), true);
        model.deleteShareFromQml(QVariant());
        model.createNewUserGroupShareFromQml(QVariant(QStringLiteral("bob")));
        model.setLinkShareLabelFromQml(QVariant(), QStringLiteral("x"));
        QTest::qWait(50);
        QCOMPARE(countRequests(item.scenario.server(), QByteArray()), requests);
    }

    // Deleting a recipient of an encrypted top-level folder takes it out of the metadata first,
    // and deletes the share only after a 200, also when the update finishes inside its start.
    void encryptedDeletion_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("removed from the metadata") << 200;
        QTest::newRow("metadata refused") << 423;
    }

    void encryptedDeletion()
    {
        QFETCH(int, code);
        Item item;
        QVERIFY(item.isValid());
        item.scenario.tree().mkpath("Photos/enc");
        QDir(item.folder->path()).mkpath(QStringLiteral("enc"));
        // The record has no separate server name, which makes this the top of the encrypted tree:
        // its own name is plain and the names below it are replaced.
        item.addRecord("enc", ItemTypeDirectory, "RDNVCKS",
            EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        const int id =
            item.addShare({.shareType = 0, .path = "/Photos/enc", .isFolder = true, .shareWith = "bob"});
        InstantUpdate::code = code;
        // The factory has to be in place before deleteShare() is called. The new object gets the
        // model's parent and belongs to it in the usual QObject way.
        E2eeFolderUsersUpdate::setFactory(
            [](const auto &request, QObject *parent) -> E2eeFolderUsersUpdate * {
                return new InstantUpdate(request, parent);
            });

        ShareModel model;
        QVERIFY(item.load(model, QStringLiteral("enc")));
        QCOMPARE(model.sharedItemType(), ShareModel::SharedItemTypeEncryptedTopLevelFolder);
        QVERIFY(!model.isShareDisabledEncryptedFolder());
        // An encrypted top-level folder offers no public link, so the "Secure file drop" row
        // stands where the link placeholder would be, here after the recipient.
        QCOMPARE(displays(model), (QStringList{"bob", "Secure file drop"}));

        QSignalSpy errors(&model, &ShareModel::serverError);
        model.deleteShare(shareAt(model, 0));
        // No wait is needed, because the update is created and finished inside deleteShare().
        QCOMPARE(InstantUpdate::requests.size(), 1);
        QCOMPARE(InstantUpdate::requests.first().operation, E2eeFolderUsersUpdate::Remove);
        QCOMPARE(InstantUpdate::requests.first().userId, QStringLiteral("bob"));
        // The update gets the path of the encrypted folder and the root of the sync folder
        // separately, both as full paths on the server.
        QCOMPARE(InstantUpdate::requests.first().fullRemotePath, QStringLiteral("/Photos/enc"));
        QCOMPARE(InstantUpdate::requests.first().syncFolderRemotePath, QStringLiteral("/Photos"));
        if (code == 200) {
            // The order of the steps matters: the share is deleted on the server after the
            // metadata has accepted the change, and the row disappears after that.
            QVERIFY(QTest::qWaitFor([&] { return !item.sharing->share(id); }, waitMs));
            QVERIFY(
                QTest::qWaitFor([&] { return displays(model) == QStringList{"Secure file drop"}; }, waitMs));
        } else {
            // The error is reported once with the code of the update, 423, already within
            // deleteShare(). The share must stay, as the recipient is still in the metadata.
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().at(0).toInt(), code);
            QTest::qWait(100);
            QCOMPARE(countRequests(item.scenario.server(), "DELETE"), 0);
            QVERIFY(item.sharing->share(id));
        }

        // Links are refused in an encrypted subfolder.
        item.addRecord("enc/sub", ItemTypeDirectory, "RDNVCKS",
            EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0, "mangled");
        QDir(item.folder->path()).mkpath(QStringLiteral("enc/sub"));
        // A second model on the same account. Setting the path has to find the record added above,
        // since the type depends on its encryption state and its separate server name.
        ShareModel sub;
        QVERIFY(item.load(sub, QStringLiteral("enc/sub")));
        QCOMPARE(sub.sharedItemType(), ShareModel::SharedItemTypeEncryptedFolder);
        QVERIFY(sub.isShareDisabledEncryptedFolder());
        // There is no placeholder row either, so the view offers nothing that could start a share
        // here.
        QCOMPARE(sub.rowCount(), 0);
        const int posts = countRequests(item.scenario.server(), "POST");
        // The call is made directly to show that the model itself refuses the link and does not
        // rely on the row being absent.
        sub.createNewLinkShare();
        QTest::qWait(100);
        QCOMPARE(countRequests(item.scenario.server(), "POST"), posts);
    }

    // An item inside an encrypted folder is asked for by its server name, in the properties'
    // request and in the share listings: its plain name is not the server's to learn.
    void encryptedItemGoesByItsServerName_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("mangled");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("itemType");
        // The plain names are distinctive on purpose: the test searches all requests for them, and
        // a short name might also turn up as part of something else.
        QTest::newRow("file") << QByteArray("enc/plan-for-june.txt") << QByteArray("enc/5e0d6c0a2f9b41c7")
                              << int(ItemTypeFile) << int(ShareModel::SharedItemTypeEncryptedFile);
        QTest::newRow("folder") << QByteArray("enc/plans-folder") << QByteArray("enc/77aa01c3d45e9f02")
                                << int(ItemTypeDirectory) << int(ShareModel::SharedItemTypeEncryptedFolder);
    }
    void encryptedItemGoesByItsServerName()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, mangled);
        QFETCH(int, type);
        QFETCH(int, itemType);
        Item item;
        QVERIFY(item.isValid());
        const auto status = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        item.scenario.tree().mkpath("Photos/enc");
        // The server's tree has the item under its encrypted name alone, while the disk below has
        // the plain one; the journal record connects the two.
        if (type == ItemTypeDirectory)
            item.scenario.tree().mkpath("Photos/" + mangled);
        else
            item.scenario.tree().putFile("Photos/" + mangled, "ciphertext", 1700000000);
        const QString relative = QString::fromUtf8(plain);
        QVERIFY(QDir(item.folder->path()).mkpath(QStringLiteral("enc")));
        if (type == ItemTypeDirectory) {
            QVERIFY(QDir(item.folder->path()).mkpath(relative));
        } else {
            QFile file(item.localPath(relative));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        item.addRecord("enc", ItemTypeDirectory, "RDNVCKS", status);
        item.addRecord(plain, ItemType(type), "RDNVWCKS", status, mangled);
        // Drops what the setup has sent, so that the search at the end and the count of PROPFINDs
        // see the model's requests alone.
        item.scenario.server().journal().clear();

        ShareModel model;
        model.setAccountState(item.scenario.accountState());
        model.setLocalPath(item.localPath(relative));
        QCOMPARE(model.serverPath(), QStringLiteral("/Photos/") + QString::fromUtf8(mangled));
        QCOMPARE(int(model.sharedItemType()), itemType);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return item.scenario.server().journal().count("PROPFIND", QString::fromUtf8(mangled) + "$")
                    == 1;
            },
            waitMs));
        QVERIFY(QTest::qWaitFor([&] { return !model.fetchOngoing(); }, waitMs));
        // The listings follow the properties, so the test lets them arrive before it searches; a
        // plain name in a late request would otherwise go unnoticed.
        QTest::qWait(200);
        // Takes the last segment, "plan-for-june.txt" out of "enc/plan-for-june.txt", because the
        // name must not appear under any other folder path either.
        const QByteArray plainName = plain.mid(plain.lastIndexOf('/') + 1);
        QCOMPARE(requestsNaming(item.scenario.server(), plainName), QStringList());
    }

    void passwordShape()
    {
        // The passwords are random, so one sample would prove little; a class that is left out now
        // and then shows up over 2000 of them.
        for (int i = 0; i < 2000; ++i) {
            const auto password = generateSharePassword();
            // The password has 24 drawn characters plus one for each of the four classes that the
            // draw has missed, so 28 is the most it can reach.
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(password));
            bool digit = false, upper = false, lower = false, special = false;
            // The exclamation mark is missing from this list although passwords may contain it, so
            // it does not count as a special character. The space is excluded altogether.
            const QString specials =
                QString::fromUtf16(u"\u00AA\u00BA\\/|\"'*+-_\u00B4\u00A8{}\u00B7#$%&()=[]<>;:@~");
            for (const QChar c : password) {
                digit |= c >= u'0' && c <= u'9';
                upper |= c >= u'A' && c <= u'Z';
                lower |= c >= u'a' && c <= u'z';
                special |= specials.contains(c);
                QVERIFY(c != u' ');
            }
            QVERIFY2(digit && upper && lower && special, qPrintable(password));
        }
    }

    // Bytes map to characters without modulo bias: the lower-case letters, 26 of the 94 base
    // characters, come up equally often. Mapping bytes modulo 94 would make "a" to "d" half again
    // as frequent as the rest.
    void passwordCharactersAreUnbiased()
    {
        // 20000 passwords of 24 characters out of 94 give about 5100 for each letter. The few
        // letters added for a missing class hardly change that.
        QHash<QChar, int> counts;
        for (int i = 0; i < 20000; ++i) {
            for (const QChar c : generateSharePassword()) {
                if (c >= u'a' && c <= u'z')
                    ++counts[c];
            }
        }
        // A letter that never came up would have no entry and would not lower the minimum, so the
        // number of entries is checked first.
        QCOMPARE(counts.size(), 26);
        int least = INT_MAX;
        int most = 0;
        for (const int count : std::as_const(counts)) {
            least = qMin(least, count);
            most = qMax(most, count);
        }
        // Chance spreads counts of about 5100 by a few percent, well within 1.12. With a plain
        // modulo, 256 = 2 * 94 + 68 gives the first 68 characters three bytes and the rest two;
        // "a" to "d" are numbers 64 to 67, so the ratio would be about 1.5.
        QVERIFY2(most < least * 1.12, qPrintable(QStringLiteral("%1 to %2").arg(least).arg(most)));
    }

    // Bytes that would bias the mapping are drawn again.
    void rejectedBytesAreDrawnAgain()
    {
        // Counts the calls to the source: the first one delivers the bytes to reject and all later
        // ones zeros. The lambda holds it by reference, so the source must not be used after this
        // test.
        int calls = 0;
        setRandomBytesSource([&calls](unsigned char *buffer, int length) {
            // First a whole buffer of bytes that must be rejected, then zeros.
            std::fill(buffer, buffer + length, calls++ == 0 ? 0xF0 : 0x00);
            return true;
        });
        // 0xF0 is 240 and lies above 188 = 2 * 94, the last full round of the base characters. If
        // such a byte were used, 240 modulo 94 would be 52 and the result would not start from
        // "!".
        const auto password = generateSharePassword();
        // 24 times "!" (byte 0), and each missing class's first character before position 0.
        QCOMPARE(password, QString::fromUtf16(u"\u00AAaA0") + QString(24, u'!'));
    }

    void randomFailureSendsNothing()
    {
        Item item;
        QVERIFY(item.isValid());
        item.scenario.fixture().account()->setCapabilities(
            sharingCapabilities().set("files_sharing/public/password/askForOptionalPassword", true).map());
        item.addShare({.shareType = 3});
        ShareModel model;
        QVERIFY(item.load(model));
        // A source returning false reports that no random bytes could be had. The generator then
        // has to give an empty string instead of a password made from an unfilled buffer.
        setRandomBytesSource([](unsigned char *, int) { return false; });
        QVERIFY(model.generatePassword().isEmpty());

        QSignalSpy errors(&model, &ShareModel::serverError);
        const int requests = countRequests(item.scenario.server(), QByteArray());
        // An empty password is how the protection is taken off, so sending the failed result would
        // do the opposite of what was asked. The model has to stop before the request.
        model.toggleSharePasswordProtect(shareAt(model, 0), true);
        // With the capability set above, a new link gets a password too, so it must not be created
        // without one.
        model.createNewLinkShare();
        QTest::qWait(100);
        QCOMPARE(countRequests(item.scenario.server(), QByteArray()), requests);
        // One error for each of the two calls, so the user learns of both failures although the
        // server was not involved.
        QCOMPARE(errors.count(), 2);
        QCOMPARE(item.sharing->shares().size(), 1);
        QVERIFY(item.sharing->shares().first().password.isEmpty());
    }
};

// Defines main() with an application object, which the event loop behind the waits needs. The moc
// file is included below because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(TestShareModel)
#include "testsharemodel.moc"
