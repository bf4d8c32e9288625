// The folder list's sub-folders listed from the test server: their order and exclusions, the
// delayed fetching label, missing and failing folders, the check states from the black list, the
// undecided folders and their clean-up, encrypted and external folders, and hostile names.
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusmodel.h"
#include "multistatusbuilder.h"
#include "rezod_exclude.h"
#include "syncengine.h"
#include "windowtest.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using Model = FolderStatusModel;

namespace {

// An upper bound and not a pause: the waits that use it end as soon as their condition holds, so
// raising it only slows down failing runs.
constexpr int listingWaitMs = 10000;

// The rows are read in model order, so one comparison checks both which folders are listed and how
// they are sorted. The info pointer is used without a null check, so callers first wait until the
// parent has been fetched.
QStringList childNames(const Model &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.infoForIndex(model.index(row, 0, parent))->_name;
    return names;
}

} // namespace

// Each test gets its own scenario with one folder on "/Docs". Server tree and faults have to be
// set up before makeModel(), because giving the model its account already starts the first
// listing: fetchingLabel() and missingVersusFailing() rely on that and ask for no fetch
// themselves. Whatever needs the folder's journal or engine can only be set after makeModel(), and
// such tests list again with resetAndFetch().
class TestFolderListing : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    // Created anew by init() for each test, while the registry is shared by the whole class.
    std::unique_ptr<FolderScenario> _scenario;
    // Borrowed: set by makeModel() and never deleted here. stateOf() needs it, so it is usable
    // only after makeModel() and until cleanup() drops the scenario.
    Folder *_folder = nullptr;
    std::unique_ptr<Model> _model;

    // The folder "Docs" of the server, with the model built for its account.
    void makeModel(const QStringList &blackList = {}, const QStringList &undecided = {})
    {
        _folder =
            _scenario->addFolder(_scenario->definition(QStringLiteral("Docs"), QStringLiteral("/Docs")));
        QVERIFY(_folder);
        // Both lists go into the journal before the model exists, so that the first listing
        // already finds them. With the default arguments they are written as empty lists.
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        _model = std::make_unique<Model>();
        _model->setAccountState(_scenario->accountState());
    }

    [[nodiscard]] QModelIndex root() const { return _model->index(0, 0); }

    // The info is looked up again at each poll, since the event loop runs in between and the model
    // may change its entries meanwhile. Returns false on timeout or when the index never gets an
    // info that is fetched.
    bool waitFetched(const QModelIndex &index)
    {
        return QTest::qWaitFor(
            [&] {
                const auto *info = _model->infoForIndex(index);
                return info && info->_fetched;
            },
            listingWaitMs);
    }

    // The path is relative to the folder and is given without a closing slash. Its row must be
    // loaded already, because the looked-up info is used unchecked: for "x/y" the children of "x"
    // have to be fetched first.
    Qt::CheckState stateOf(const QString &path) const
    {
        return _model->infoForIndex(_model->indexForPath(_folder, path))->_checked;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        // The remote folder exists before the account connects and before makeModel() adds a sync
        // folder for it.
        _scenario->tree().mkpath("Docs");
        QVERIFY(_scenario->waitConnected());
    }

    void cleanup()
    {
        // The model goes first, as it shows the account state and folder that come from the
        // scenario. The registry is only emptied, so that it can serve the next test.
        _model.reset();
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // Sorted by name, excluded names dropped without leaving a gap in the row numbers; a
    // pattern for directories only drops a listed folder that is not on this disk (yet).
    void orderAndExclusions()
    {
        auto &tree = _scenario->tree();
        // "b" is made before "a", so the expected order cannot come from the order of creation.
        tree.mkpath("Docs/b");
        tree.mkpath("Docs/a");
        tree.mkpath("Docs/c.part");
        tree.mkpath("Docs/d");
        tree.mkpath("Docs/build");
        tree.putFile("Docs/file.txt", "not a folder");
        makeModel();
        // The pattern needs the folder's engine, which exists only after makeModel(). The listing
        // started there may not have seen it, hence the fresh one below.
        _folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("build/"));
        QVERIFY(!QFileInfo::exists(_folder->path() + QStringLiteral("build")));
        _model->resetAndFetch(root());
        QVERIFY(waitFetched(root()));
        QCOMPARE(childNames(*_model, root()), (QStringList{"a", "b", "d"}));
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = _model->index(row, 0, root());
            // The index path is the folder's row followed by the sub-folder's row: "d" must get
            // {0, 2}, although "build" and "c.part" sort before it on the server.
            QCOMPARE(_model->infoForIndex(index)->_pathIdx, (QList<int>{0, row}));
            QCOMPARE(_model->parent(index), root());
            QCOMPARE(_model->classify(index), Model::SubFolderRow);
        }
        QCOMPARE(_model->infoForIndex(_model->index(2, 0, root()))->_path, QStringLiteral("d/"));
        // "a" is empty on the server but has not been listed yet, so the model must still claim
        // children for it; otherwise a view would offer no way to expand it.
        QVERIFY(_model->hasChildren(_model->index(0, 0, root())));
    }

    void nothingWhileDisconnected()
    {
        _scenario->tree().mkpath("Docs/a");
        // Signing out comes before makeModel(), since a connected account would start the listing
        // right there.
        _scenario->accountState()->signOutByUi();
        makeModel();
        QVERIFY(!_model->canFetchMore(root()));
        // Gives a request sent by mistake the time to reach the server, so that the checks below
        // could notice it.
        QTest::qWait(300);
        QVERIFY(!_model->folders().at(0)._fetched);
        // Connecting may leave other PROPFIND requests in the server's journal. Only those with
        // Depth 1, which ask for a folder's children, would be a listing.
        for (const auto &entry : _scenario->server().journal().matching("PROPFIND"))
            QVERIFY(entry.headers.value("Depth") != "1");
    }

    void fetchingLabel_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("labelSeen");
        // The two delays lie on either side of the one second after which the label may appear.
        QTest::newRow("two seconds") << 2000 << true;
        QTest::newRow("half a second") << 500 << false;
    }

    // A slow listing shows the label between one and two seconds; a quick one never.
    void fetchingLabel()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, labelSeen);
        _scenario->tree().mkpath("Docs/a");
        _scenario->server().faults().add(Fault::onPath("/Docs/$").method("PROPFIND").once().delay(delayMs));
        QElapsedTimer timer;
        timer.start();
        makeModel();
        // Stays at -1 when the label is never seen, so "shownAt >= 0" can be compared directly
        // with the expected flag.
        qint64 shownAt = -1;
        while (!_model->folders().at(0)._fetched && timer.elapsed() < listingWaitMs) {
            if (shownAt < 0 && _model->classify(_model->index(0, 0, root())) == Model::FetchStatusRow) {
                shownAt = timer.elapsed();
                QCOMPARE(_model->data(_model->index(0, 0, root()), Qt::DisplayRole).toString(),
                    QStringLiteral("Fetching folder list from server …"));
            }
            // Runs the event loop between two looks; without it neither the reply nor the label
            // could arrive. The step of 20 ms is short enough to catch a label shown for about a
            // second.
            QTest::qWait(20);
        }
        QVERIFY(_model->folders().at(0)._fetched);
        QCOMPARE(shownAt >= 0, labelSeen);
        // Not before a second; how late after it depends on the machine's load, and being seen
        // at all while the two-second listing is on its way bounds it already.
        if (labelSeen)
            QVERIFY2(shownAt >= 800, qPrintable(QString::number(shownAt)));
        QCOMPARE(childNames(*_model, root()), QStringList{"a"});
    }

    void missingVersusFailing()
    {
        // A 404 counts as a finished listing of an empty folder: fetched, no rows, no error label.
        _scenario->server().faults().add(Fault::onPath("/Docs/$").method("PROPFIND").once().reply(404));
        makeModel();
        QVERIFY(waitFetched(root()));
        QCOMPARE(_model->rowCount(root()), 0);
        QVERIFY(!_model->hasChildren(root()));

        _scenario->server().faults().add(
            Fault::onPath("/Docs/$").method("PROPFIND").once().reply(500, "boom"));
        // The root counts as fetched after the 404, so the second listing has to be forced. The
        // wait below looks at _fetchFailed, as a failed listing is not reported as a fetched one.
        _model->resetAndFetch(root());
        QTRY_VERIFY_WITH_TIMEOUT(_model->folders().at(0)._fetchFailed, listingWaitMs);
        QCOMPARE(_model->rowCount(root()), 1);
        const QModelIndex label = _model->index(0, 0, root());
        QCOMPARE(_model->classify(label), Model::FetchStatusRow);
        const QString text = _model->data(label, Qt::DisplayRole).toString();
        QVERIFY(
            text.startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")));
        // Some detail about the failure must follow the fixed first line.
        QVERIFY(text.size()
            > QStringLiteral("Error while loading the list of folders from the server.\n").size());
        // A failed listing is not offered for fetching again, so a view that asks canFetchMore()
        // does not repeat the request in a loop.
        QVERIFY(!_model->canFetchMore(root()));
    }

    void checkStatesFromBlackList_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QString>("expected");
        // The digits are Qt::CheckState values: 0 unchecked, 1 partially checked, 2 checked. With
        // "x/y/" on the black list, "x/y" is 0, its parent "x" becomes 1, and "x/w" and "z" stay
        // 2. With "x/" listed, both children of "x" take over its 0.
        QTest::newRow("nested") << QStringList{"x/y/"} << QStringLiteral("x=1 z=2 x/y=0 x/w=2");
        QTest::newRow("whole folder") << QStringList{"/"} << QStringLiteral("x=0 z=0 x/y=0 x/w=0");
        QTest::newRow("sub-folder") << QStringList{"x/"} << QStringLiteral("x=0 z=2 x/y=0 x/w=0");
    }

    void checkStatesFromBlackList()
    {
        QFETCH(QStringList, blackList);
        QFETCH(QString, expected);
        _scenario->tree().mkpath("Docs/x/y");
        _scenario->tree().mkpath("Docs/x/w");
        _scenario->tree().mkpath("Docs/z");
        makeModel(blackList);
        QVERIFY(waitFetched(root()));
        const QModelIndex x = _model->indexForPath(_folder, QStringLiteral("x"));
        // Listing the root brings only "x" and "z"; the rows of "x/y" and "x/w" exist after this
        // second fetch.
        _model->fetchMore(x);
        QVERIFY(waitFetched(x));
        QStringList states;
        for (const auto &path : {"x", "z", "x/y", "x/w"})
            states << QStringLiteral("%1=%2").arg(QLatin1String(path)).arg(stateOf(QLatin1String(path)));
        QCOMPARE(states.join(QLatin1Char(' ')), expected);
    }

    // Undecided folders are marked; entries deeper down suggest expanding; stale ones go.
    void undecidedEntries()
    {
        _scenario->tree().mkpath("Docs/a/b/c");
        _scenario->tree().mkpath("Docs/e/f");
        // Four cases: "a/" is a listed row itself, "a/b/c/" lies below that undecided row, "e/f/"
        // lies below a row that is not undecided, and "gone/" is not on the server.
        makeModel({}, {"a/", "a/b/c/", "e/f/", "gone/"});
        QSignalSpy expand(_model.get(), &Model::suggestExpand);
        QSignalSpy dirty(_model.get(), &Model::dirtyChanged);
        // The spies can only be attached once the model exists, so the listing is repeated under
        // their eyes.
        _model->resetAndFetch(root());
        QVERIFY(waitFetched(root()));
        const QModelIndex a = _model->indexForPath(_folder, QStringLiteral("a"));
        const QModelIndex e = _model->indexForPath(_folder, QStringLiteral("e"));
        QVERIFY(_model->infoForIndex(a)->_isUndecided);
        QCOMPARE(_model->data(a, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!_model->infoForIndex(e)->_isUndecided);
        // Only "e" is suggested for expanding. "a" is marked itself, so the entry below it asks
        // for nothing more.
        QCOMPARE(expand.count(), 1);
        QCOMPARE(expand.at(0).at(0).value<QModelIndex>(), e);
        QVERIFY(!dirty.isEmpty());
        bool ok = false;
        // "gone/" is dropped as missing on the server, and "a/b/c/" as lying below the undecided
        // "a/". "e/f/" stays, although "f" has not been listed yet.
        QCOMPARE(_folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok),
            (QStringList{"a/", "e/f/"}));
    }

    void encryptedAndExternal()
    {
        auto &tree = _scenario->tree();
        tree.mkpath("Docs/MANGLED1/child");
        tree.mkpath("Docs/mount");
        tree.mkpath("Docs/plain");
        tree.setTextProperty(tree.find("Docs/MANGLED1"), bvNamespaceC, "is-encrypted", "1");
        // The two permission strings differ only in the closing "M", so that letter alone must
        // make "mount" external.
        tree.find("Docs/mount")->permissions = "RGDNVCKM";
        tree.find("Docs/plain")->permissions = "RGDNVCK";

        // The black list holds the readable name, while the server lists "MANGLED1". The row ends
        // up unchecked only if the name is translated before the list is consulted.
        makeModel({"Secret/"});
        SyncJournalFileRecord record;
        record._path = "Secret";
        record._e2eMangledName = "MANGLED1";
        record._type = ItemTypeDirectory;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // The record ties "MANGLED1" to "Secret". It can be written only now that the folder's
        // journal exists, so the listing is repeated afterwards to use it.
        QVERIFY(_folder->journalDb().setFileRecord(record));
        _model->resetAndFetch(root());
        QVERIFY(waitFetched(root()));

        const QModelIndex secret = _model->indexForPath(_folder, QStringLiteral("Secret"));
        QVERIFY(secret.isValid());
        auto *info = _model->infoForIndex(secret);
        QVERIFY(info->_isEncrypted);
        QCOMPARE(info->_path, QStringLiteral("Secret/"));
        QCOMPARE(info->_mangledPath, QStringLiteral("MANGLED1/"));
        QCOMPARE(info->_checked, Qt::Unchecked);
        QVERIFY(_model->infoForIndex(_model->indexForPath(_folder, QStringLiteral("mount")))->_isExternal);
        QVERIFY(!_model->infoForIndex(_model->indexForPath(_folder, QStringLiteral("plain")))->_isExternal);

        // Below it, a child the journal knows by its mangled name shows its own name.
        record._path = "Secret/inner";
        // The mangled name is the whole path from the folder's root and not just the last part.
        // Type and encryption status are kept from the parent's record.
        record._e2eMangledName = "MANGLED1/child";
        QVERIFY(_folder->journalDb().setFileRecord(record));
        _model->fetchMore(secret);
        QVERIFY(waitFetched(secret));
        QCOMPARE(childNames(*_model, secret), QStringList{"inner"});
        const auto *inner = _model->infoForIndex(_model->index(0, 0, secret));
        QCOMPARE(inner->_path, QStringLiteral("Secret/inner/"));
        QCOMPARE(inner->_mangledPath, QStringLiteral("MANGLED1/child/"));
        // The request for the children of "Secret" must use the mangled path, since the server
        // does not know the readable one.
        QCOMPARE(_scenario->server().journal().last().path.endsWith("/Docs/MANGLED1/"), true);
    }

    // A listing naming "." or ".." parts gives no rows at all, only the error line.
    void hostileNamesRefused()
    {
        const QByteArray base = "/remote.php/dav/files/alice/Docs/";
        const QByteArray folder = "<d:resourcetype><d:collection/></d:resourcetype>";
        const auto body = MultistatusBuilder()
                              .response(base, folder)
                              .response(base + "ok/", folder)
                              .response(base + "%2E%2E/", folder)
                              .response(base + "a/%2E%2E/%2E%2E/", folder)
                              .response(base + "./", folder)
                              .document();
        _scenario->server().faults().add(Fault::onPath("/Docs/$")
                                             .method("PROPFIND")
                                             .once()
                                             .reply(207, body, "application/xml; charset=utf-8"));
        makeModel();
        QTRY_VERIFY_WITH_TIMEOUT(_model->folders().at(0)._fetchFailed, listingWaitMs);
        QCOMPARE(_model->classify(_model->index(0, 0, root())), Model::FetchStatusRow);
        // Even "ok/" must be missing: a bad name rejects the whole listing and not merely its own
        // entry.
        QVERIFY(_model->folders().at(0)._subs.isEmpty());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestFolderListing)
#include "testfolderlisting.moc"
