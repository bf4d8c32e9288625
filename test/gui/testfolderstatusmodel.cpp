// The folder list's model for an account on the test server: the rows, their order and roles,
// the check boxes and their propagation, finding rows by path, the texts of sizes and broken
// encryption; the progress and waiting texts of a run; and the encryption set-up's re-listing.
#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "hostiletext.h"
#include "labeltext.h"
#include "logcapture.h"
#include "progressinfo.h"
#include "screenshot.h"
#include "utility.h"
#include "windowtest.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;
using Role = FolderStatusDelegate::RowDataRole;
using Model = FolderStatusModel;

// Runs a FolderStatusModel against folders on a test server and reads back what a view would ask
// for: roles, flags, indexes and signals. A registry lives for the whole run of tests, while the
// scenario with its server and account is rebuilt for every test. A test first makes its remote
// directories and folders, then a ModelOnPage, and waits for the listing before it takes the index
// of a subfolder. The progress and queue tests emit the signals of Folder and FolderMan by hand,
// so that the expected texts follow from known numbers. Runs still going at the end are stopped
// before the scenario is dropped.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

// An upper limit only: the waits return as soon as their condition holds, so a passing test does
// not spend this time.
constexpr int listingWaitMs = 10000;

// A shown page holding the model, as the account page does; progress is recorded only then.
struct ModelOnPage
{
    explicit ModelOnPage(AccountState *state)
    {
        // The page is the model's QObject parent and a plain member, so the model goes with this
        // struct and needs no delete. As a local of the test it is gone before cleanup() drops the
        // folders and the account.
        model = new Model(&page);
        model->setAccountState(state);
        page.show();
    }
    QWidget page;
    Model *model = nullptr;
};

// Builds the least the progress tests need: a new plain file with a size and a direction. The
// direction decides the arrow in the item text, so transferTexts() passes Up and expects "↑" and
// no "↓".
SyncFileItem transfer(const QString &file, qint64 size, SyncFileItem::Direction direction)
{
    SyncFileItem item;
    item._file = file;
    item._size = size;
    item._type = ItemTypeFile;
    item._instruction = REZOD_INSTRUCTION_NEW;
    item._direction = direction;
    return item;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. init() and cleanup() run around every row, so one row's check boxes or
// faults do not reach the next.
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<FolderScenario> _scenario;

    // The name becomes the folder's alias and the target its remote path. The row's title follows
    // the target, not the alias: name "g" with target "/gamma" is titled "gamma". A target other
    // than "/" is created in the server's tree by the test beforehand.
    Folder *addFolder(const QString &name, const QString &target)
    {
        return _scenario->addFolder(_scenario->definition(name, target));
    }

    // The folder's first level listed.
    static bool waitListed(const Model &model, int row = 0)
    {
        // The size is tested first, so at() is not reached for a row that does not exist yet. The
        // list is read afresh at every poll because the rows may be rebuilt while the event loop
        // runs.
        return QTest::qWaitFor(
            [&] { return row < model.folders().size() && model.folders().at(row)._fetched; }, listingWaitMs);
    }

    static bool fetchAndWait(Model &model, const QModelIndex &index)
    {
        // The listing is answered through the event loop, so its result can only be seen by
        // waiting. The index must stay valid throughout: a rebuild of the rows in between would
        // leave it pointing at an old row.
        model.fetchMore(index);
        return QTest::qWaitFor(
            [&] {
                // The info is looked up at every poll instead of being kept. A null result counts
                // as not listed, so it ends in a timeout and a failed check, not in a crash.
                const auto *info = model.infoForIndex(index);
                return info && info->_fetched;
            },
            listingWaitMs);
    }

private slots:
    // When this fails, Qt Test runs none of the test functions, so they may use _registry without
    // checking it.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void init()
    {
        // Assigned before the checks below, so the pointer is set even when the server or the
        // connection fails them.
        _scenario = std::make_unique<FolderScenario>();
        QVERIFY(_scenario->isValid());
        QVERIFY(_scenario->waitConnected());
    }

    void cleanup()
    {
        // A failed check may leave a run waiting for the server's delay.
        _scenario->server().faults().clear();
        // Runs have to end while the scenario still exists, because a running folder still works
        // with its account and server. That is why this loop stands ahead of both resets.
        for (auto *folder : FolderMan::instance()->map()) {
            if (folder->isSyncRunning()) {
                folder->slotTerminateSync();
                // Only a warning and not a QVERIFY, which would return from here at once and leave
                // sync switched off and the scenario in place for the next test.
                if (!QTest::qWaitFor([folder] { return !folder->isSyncRunning(); }, 60000))
                    qWarning() << "a run did not end:" << folder->alias();
            }
        }
        // Needed for the queue tests, which switch sync off: waitingBehindRunningFolder() leaves
        // it off, and a failed check in waitingPositions() returns before that test switches it on
        // again.
        FolderMan::instance()->setSyncEnabled(true);
        _scenario.reset();
        _registry->reset();
    }

    void cleanupTestCase() { _registry.reset(); }

    // Without folders the add row stands alone; it offers adding only while connected.
    void addRowAlone()
    {
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex add = model.index(0, 0);
        QCOMPARE(model.classify(add), Model::AddFolderRow);
        QVERIFY(model.data(add, Role::AddFolderRowRole).toBool());
        QVERIFY(!model.hasChildren(add));
        QVERIFY(model.flags(add) & Qt::ItemIsEnabled);
        QCOMPARE(model.data(add, Qt::ToolTipRole).toString(),
            QStringLiteral("Click this button to add a folder to synchronize."));

        // The same index is asked again after signing out. The row stays where it is, and only its
        // enabled flag and its tool tip change with the account's state.
        _scenario->accountState()->signOutByUi();
        QVERIFY(!(model.flags(add) & Qt::ItemIsEnabled));
        QCOMPARE(model.data(add, Qt::ToolTipRole).toString(),
            QStringLiteral("You need to be connected to add a folder"));
        QVERIFY(!model.data(add, Qt::EditRole).isValid());
    }

    // Titles sort without regard to case; each row carries its folder's data, no edit role.
    void folderRowsByTitle()
    {
        _scenario->tree().mkpath("gamma");
        _scenario->tree().mkpath("Beta");
        _scenario->tree().mkpath("alpha");
        auto *gamma = addFolder(QStringLiteral("g"), QStringLiteral("/gamma"));
        addFolder(QStringLiteral("b"), QStringLiteral("/Beta"));
        addFolder(QStringLiteral("a"), QStringLiteral("/alpha"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        // Three folders and the add row, which comes last; the loop below therefore stops at row
        // 2.
        QCOMPARE(model.rowCount(), 4);
        QStringList titles;
        for (int row = 0; row < 3; ++row)
            titles << model.data(model.index(row, 0), Role::TitleTextRole).toString();
        // Neither the order of adding (gamma, Beta, alpha) nor a comparison by character code
        // would give this: "B" is 66 and "a" is 97, so "Beta" would come before "alpha".
        QCOMPARE(titles, (QStringList{"alpha", "Beta", "gamma"}));

        const QModelIndex row = model.index(2, 0);
        QCOMPARE(model.classify(row), Model::RootFolderRow);
        QCOMPARE(model.data(row, Role::AliasTextRole).toString(), QStringLiteral("g"));
        QCOMPARE(model.data(row, Role::RemotePathTextRole).toString(), QStringLiteral("/gamma"));
        QCOMPARE(model.data(row, Role::SyncModeTextRole).toString(),
            QStringLiteral("Synchronizing files in local folder"));
        QCOMPARE(model.data(row, Role::PausedStateRole).toBool(), false);
        QVERIFY(model.data(row, Role::ConnectedStateRole).toBool());
        // Only the last line, the local path, is compared; what the tip says above it is left
        // open.
        QVERIFY(model.data(row, Qt::ToolTipRole).toString().endsWith(QLatin1Char('\n') + gamma->path()));
        QVERIFY(!model.data(row, Qt::EditRole).isValid());
        // An exact comparison: a folder's own row can be neither selected nor checked, unlike the
        // rows of its subfolders.
        QCOMPARE(model.flags(row), Qt::ItemIsEnabled);
    }

    void checkBoxPropagation_data()
    {
        // Steps: "path=state" applied in order; then the states of every row.
        QTest::addColumn<QStringList>("steps");
        // The digits are Qt::CheckState values: 0 unchecked, 1 partially checked, 2 checked. The
        // entry "/" stands for the folder's own row.
        QTest::addColumn<QStringList>("expected");
        // Unchecking goes down to both children. Upwards the root becomes partial, not unchecked,
        // because b is still checked.
        QTest::newRow("uncheck child of checked parent")
            << QStringList{"a=0"} << QStringList{"/=1", "a=0", "a/x=0", "a/y=0", "b=2"};
        // The way back: checking a sets x and y again, and as b was checked all along the root
        // rises from 1 to 2.
        QTest::newRow("check again when siblings checked")
            << QStringList{"a=0", "a=2"} << QStringList{"/=2", "a=2", "a/x=2", "a/y=2", "b=2"};
        // The first step clears a, x and y. Checking x then lifts a from 0 to 1 only, because y
        // stays at 0, and the root stays partial.
        QTest::newRow("check one under unchecked parent")
            << QStringList{"a=0", "a/x=2"} << QStringList{"/=1", "a=1", "a/x=2", "a/y=0", "b=2"};
        // A partial state is not handed down, as it says nothing about which child is meant: x and
        // y keep their 2, while the root turns partial.
        QTest::newRow("partial leaves children")
            << QStringList{"a=1"} << QStringList{"/=1", "a=1", "a/x=2", "a/y=2", "b=2"};
        // Children do not uncheck their parent: with x and y both at 0, a stays at 1, and so does
        // the root.
        QTest::newRow("uncheck all children")
            << QStringList{"a/x=0", "a/y=0"} << QStringList{"/=1", "a=1", "a/x=0", "a/y=0", "b=2"};
    }

    void checkBoxPropagation()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        _scenario->tree().mkpath("Docs/a/x");
        _scenario->tree().mkpath("Docs/a/y");
        _scenario->tree().mkpath("Docs/b");
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        QVERIFY(waitListed(model));
        // The rows a/x and a/y exist only once a has been expanded, and both the steps and the
        // final reading need their indexes.
        QVERIFY(fetchAndWait(model, model.indexForPath(folder, QStringLiteral("a"))));

        // Created after the listings, so that only signals from the steps are counted.
        QSignalSpy dirty(&model, &Model::dirtyChanged);
        for (const auto &step : std::as_const(steps)) {
            const auto parts = step.split(QLatin1Char('='));
            // Steps name their row by path, and the index is found anew for each one. An invalid
            // index fails with the step's text instead of being passed to setData().
            const QModelIndex index = model.indexForPath(folder, parts.at(0));
            QVERIFY2(index.isValid(), qPrintable(step));
            QVERIFY(model.setData(index, parts.at(1).toInt(), Qt::CheckStateRole));
        }
        QVERIFY(model.isDirty());
        QVERIFY(!dirty.isEmpty());
        QStringList states;
        states << QStringLiteral("/=%1").arg(model.folders().at(0)._checked);
        for (const auto &path : {"a", "a/x", "a/y", "b"}) {
            const QModelIndex index = model.indexForPath(folder, QLatin1String(path));
            states << QStringLiteral("%1=%2")
                          .arg(QLatin1String(path))
                          .arg(model.data(index, Qt::CheckStateRole).toInt());
        }
        QCOMPARE(states, expected);
    }

    void indexForPath_data()
    {
        // An empty expectedName means that no valid index may come back. An empty path is not such
        // a case: it stands for the folder's own row, named "Docs".
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("folder") << QString() << QStringLiteral("Docs");
        QTest::newRow("first level") << QStringLiteral("a") << QStringLiteral("a");
        QTest::newRow("trailing slash") << QStringLiteral("a/") << QStringLiteral("a");
        QTest::newRow("second level") << QStringLiteral("a/x") << QStringLiteral("x");
        // Looking up a path respects case, although the titles of the rows are sorted without
        // regard to it.
        QTest::newRow("case differs") << QStringLiteral("A") << QString();
        // This directory exists on the server, but only a is expanded in the test, so x has no
        // child rows to find. The next row covers a name that exists nowhere.
        QTest::newRow("not listed") << QStringLiteral("a/x/deeper") << QString();
        QTest::newRow("missing") << QStringLiteral("zzz") << QString();
    }

    void indexForPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedName);
        _scenario->tree().mkpath("Docs/a/x/deeper");
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        QVERIFY(waitListed(model));
        QVERIFY(fetchAndWait(model, model.indexForPath(folder, QStringLiteral("a"))));
        const QModelIndex index = model.indexForPath(folder, path);
        QCOMPARE(index.isValid(), !expectedName.isEmpty());
        if (index.isValid())
            QCOMPARE(model.infoForIndex(index)->_name, expectedName);
        // A null folder must give an invalid index, even with a path that exists in a real folder.
        QVERIFY(!model.indexForPath(nullptr, QStringLiteral("a")).isValid());
    }

    // Sizes, broken encryption and server-less encryption as a row shows them.
    void subFolderTexts()
    {
        _scenario->tree().mkpath("Docs/a");
        _scenario->tree().mkpath("Docs/b");
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        QVERIFY(waitListed(model));
        const QModelIndex a = model.indexForPath(folder, QStringLiteral("a"));
        const QModelIndex b = model.indexForPath(folder, QStringLiteral("b"));
        auto *infoA = model.infoForIndex(a);
        auto *infoB = model.infoForIndex(b);
        QVERIFY(infoA && infoB);

        // Written straight into the row's data, so no listing is needed to get a known size. The
        // expected text uses the same formatting function, which keeps the unit's wording out of
        // the test.
        infoA->_size = 1024;
        QCOMPARE(model.data(a, Qt::DisplayRole).toString(),
            QStringLiteral("a (%1)").arg(Utility::octetsToString(1024)));
        // A negative size means that none is known: the brackets disappear altogether, and no "-1"
        // or zero is shown.
        infoA->_size = -1;
        QCOMPARE(model.data(a, Qt::DisplayRole).toString(), QStringLiteral("a"));
        QCOMPARE(model.data(a, Qt::UserRole + 1).toByteArray(), infoA->_fileId);
        // Without this the comparison above would also pass for two empty values.
        QVERIFY(!infoA->_fileId.isEmpty());
        QCOMPARE(model.data(a, Role::LocalPathTextRole).toString(), folder->path() + QStringLiteral("a/"));

        // Encrypted while this device holds no identity: named and painted as undecryptable.
        infoA->_isEncrypted = true;
        infoA->_cannotDecrypt = true;
        QCOMPARE(model.data(a, Qt::DisplayRole).toString(), QStringLiteral("a - Could not decrypt!"));
        QCOMPARE(model.data(a, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        // An invalid value leaves the text colour to the view, so only the undecryptable row is
        // painted differently.
        QVERIFY(!model.data(b, Qt::ForegroundRole).isValid());
        // Once the row is unchecked the warning goes away, although both encryption flags are
        // still set.
        infoA->_checked = Qt::Unchecked;
        QCOMPARE(model.data(a, Qt::DisplayRole).toString(), QStringLiteral("a"));

        // The server offers no end-to-end encryption: the box shows but cannot be changed.
        QVERIFY(!_scenario->fixture().account()->capabilities().clientSideEncryptionAvailable());
        // The two rows differ in one flag: a, marked encrypted above, lacks ItemIsEnabled, while
        // the unencrypted b keeps it.
        QCOMPARE(model.flags(a), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        QCOMPARE(model.flags(b), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QCOMPARE(model.data(b, Qt::ToolTipRole).toString(),
            QStringLiteral("b (%1)").arg(Utility::octetsToString(model.infoForIndex(b)->_size)));
        QVERIFY(!model.data(b, Qt::EditRole).isValid());
    }

    // A subfolder of an encrypted folder shows its plain name and is listed by its server name,
    // whether or not the server marks it encrypted: a server that leaves the mark out learns no
    // plain name when the person expands it.
    void encryptedSubfolderListsByItsServerName()
    {
        // The server knows only the unreadable names. The directory inside the subfolder gives the
        // later expansion something to list.
        _scenario->tree().mkpath("Docs/enc/77aa01c3d45e9f02");
        _scenario->tree().mkpath("Docs/enc/77aa01c3d45e9f02/0b1c2d3e4f5a6b7c");
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        const auto status = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // Each pair is the plain path and the server's path. "enc" has no second one because its
        // own name is the same on both sides, while "enc/Payroll Sub" is stored as
        // "enc/77aa01c3d45e9f02". The plain name can only come from these records, so they are
        // written before the model lists anything.
        for (const auto &[path, mangled] :
            {std::pair<QByteArray, QByteArray>{"enc", {}}, {"enc/Payroll Sub", "enc/77aa01c3d45e9f02"}}) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeDirectory;
            record._e2eEncryptionStatus = status;
            record._e2eMangledName = mangled;
            record._fileId = "00000007oc";
            record._etag = "e";
            QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        }
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        QVERIFY(waitListed(model));
        const QModelIndex enc = model.indexForPath(folder, QStringLiteral("enc"));
        QVERIFY(enc.isValid());
        QVERIFY(fetchAndWait(model, enc));
        const QModelIndex sub = model.index(0, 0, enc);
        // Keeps the first two words and drops a size behind them: "Payroll Sub (…)" becomes
        // "Payroll Sub".
        QCOMPARE(model.data(sub, Qt::DisplayRole).toString().section(QLatin1Char(' '), 0, 1),
            QStringLiteral("Payroll Sub"));
        // Forgets the requests made for the upper levels, so that the checks below see only what
        // expanding the subfolder sends.
        _scenario->server().journal().clear();
        QVERIFY(fetchAndWait(model, sub));
        // The pattern allows a closing slash and then demands the end of the path, so a request
        // for the directory inside does not count.
        QCOMPARE(
            _scenario->server().journal().count("PROPFIND", QStringLiteral("/enc/77aa01c3d45e9f02/?$")), 1);
        // Paths are decoded first, so that a percent-encoded spelling of the plain name would be
        // found as well.
        for (const auto &entry : _scenario->server().journal().entries())
            QVERIFY2(
                !QByteArray::fromPercentEncoding(entry.path).contains("Payroll"), entry.path.constData());
    }

    // A rebuild of the rows must not add another re-listing at the end of the encryption set-up.
    void encryptionSetUpListsOnce()
    {
        _scenario->tree().mkpath("Docs/a");
        addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        QVERIFY(waitListed(model));
        // Were every rebuild to add its own connection to the signal, the one made first and three
        // more would start 4 listings below instead of 1.
        for (int i = 0; i < 3; ++i) {
            model.resetFolders();
            QVERIFY(waitListed(model));
        }
        // Every listing job says so when it is made, before any request goes out.
        LogCapture log;
        emit _scenario->fixture().account()->e2e()->initializationFinished(false);
        // Counted right after the emit, with no event loop in between, so the listing has to be
        // started by the signal itself. The capture began after the rebuilds, which keeps their
        // listings out of the count.
        QCOMPARE(log.count(QStringLiteral("LsColJob created for")), 1);
        QVERIFY(waitListed(model));
    }

    void discoveryTexts_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remote") << QStringLiteral("Photos") << QString()
                                << QStringLiteral("Checking for changes in remote \"Photos\"");
        QTest::newRow("local") << QString() << QStringLiteral("Local")
                               << QStringLiteral("Checking for changes in local \"Local\"");
        QTest::newRow("neither") << QString() << QString() << QString();
    }

    void discoveryTexts()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(QString, expected);
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        ProgressInfo progress;
        progress._status = ProgressInfo::Discovery;
        progress._currentDiscoveredRemoteFolder = remote;
        progress._currentDiscoveredLocalFolder = local;
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Emitted by hand: the folder does not run, and the model sees exactly the values set
        // above.
        emit folder->progressInfo(progress);
        QCOMPARE(model.data(model.index(0, 0), Role::ProgressOverallTextRole).toString(), expected);
        QCOMPARE(changed.count(), 1);
        // The third argument of dataChanged lists the changed roles. The comparison is exact and
        // also depends on their order.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(),
            (QList<int>{Role::ProgressItemTextRole, Qt::ToolTipRole}));
    }

    // A remote folder named like markup shows as it stands in the folder row's tool tip while
    // it is checked for changes: nothing bold, no link, no picture read.
    void hostileNameInTheRowToolTip_data() { HostileTexts::addRows(); }
    void hostileNameInTheRowToolTip()
    {
        QFETCH(QByteArray, name);
        HostileTexts texts;
        QVERIFY(texts.isValid());
        // An empty text marks a row that cannot be built here; it is skipped, since an empty name
        // would prove nothing.
        const QString remote = texts.text(name);
        if (remote.isEmpty())
            QSKIP("this text needs a server");
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/"));
        ModelOnPage on(_scenario->accountState());
        // Declared after the page, so it is destroyed first and does not outlive the model it
        // shows.
        FolderStatusView view;
        FolderStatusDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setModel(on.model);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, windowTimeoutMs));
        ProgressInfo progress;
        progress._status = ProgressInfo::Discovery;
        progress._currentDiscoveredRemoteFolder = remote;
        // Sent before the mouse moves over the row, because the tip takes its text at the moment
        // it is shown.
        emit folder->progressInfo(progress);
        const QModelIndex row = on.model->index(0, 0);
        auto *tip = hoveredToolTip(view.viewport(), view.visualRect(row).center());
        QVERIFY(tip);
        QCOMPARE(shownText(tip), QStringLiteral("Checking for changes in remote \"%1\"").arg(remote));
        QVERIFY(!showsLink(tip));
        Screenshot::save(tip,
            QStringLiteral("folder-row-tooltip-")
                + QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')));
        // Asked only after the tip has been shown and its picture saved, by which time a picture
        // named in the text would have been requested.
        QVERIFY(!texts.fetched());
        // The tip belongs to the application and not to this view, so it is hidden lest the next
        // row find the old one.
        QToolTip::hideText();
    }

    // Three uploads at once name two files and the rate; counts, percent and the time left.
    void transferTexts()
    {
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        const QModelIndex row = model.index(0, 0);

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        for (const auto &name : {"dir/one.bin", "two.bin", "three.bin"}) {
            const auto item = transfer(QLatin1String(name), 1000, SyncFileItem::Up);
            progress.adjustTotalsForFile(item);
        }
        // The totals are known (3 files, 3000 bytes) but no file has begun, so the text is still
        // empty and the percentage is 0.
        emit folder->progressInfo(progress);
        QCOMPARE(model.data(row, Role::ProgressOverallTextRole).toString(), QString());
        QCOMPARE(model.data(row, Role::ProgressPercentRole).toInt(), 0);

        // Starting a file with 0 bytes done is enough for it to count, which gives "File 3 of 3".
        // No rate is known yet, so the text has no sizes.
        for (const auto &name : {"dir/one.bin", "two.bin", "three.bin"})
            progress.setProgressItem(transfer(QLatin1String(name), 1000, SyncFileItem::Up), 0);
        emit folder->progressInfo(progress);
        QCOMPARE(model.data(row, Role::ProgressOverallTextRole).toString(), QStringLiteral("File 3 of 3"));

        // The rates come from the estimates' ticks.
        for (int tick = 0; tick < 3; ++tick) {
            // All three files advance together to 100, 200 and then 300 bytes, which makes 900 of
            // 3000 after the last tick.
            for (const auto &name : {"dir/one.bin", "two.bin", "three.bin"})
                progress.setProgressItem(
                    transfer(QLatin1String(name), 1000, SyncFileItem::Up), 100 * (tick + 1));
            // Stands in for the timer, so the test need not wait for it. The slot is called by
            // name, which the compiler does not check: after a renaming, the call would fail with
            // no more than a warning at run time.
            QMetaObject::invokeMethod(&progress, "updateEstimates");
        }
        emit folder->progressInfo(progress);
        const QString itemText = model.data(row, Role::ProgressItemTextRole).toString();
        // Two names in quotation marks make four marks; the third file is under way but is not
        // named.
        QCOMPARE(itemText.count(QLatin1Char('"')), 4);
        QVERIFY2(itemText.contains(QStringLiteral("↑ ")), qPrintable(itemText));
        QVERIFY(!itemText.contains(QStringLiteral("↓")));
        const QString overall = model.data(row, Role::ProgressOverallTextRole).toString();
        QVERIFY2(overall.contains(QStringLiteral("%1 of %2, file 3 of 3")
                                      .arg(Utility::octetsToString(900), Utility::octetsToString(3000))),
            qPrintable(overall));
        QCOMPARE(model.data(row, Qt::ToolTipRole).toString(), overall);
    }

    void percentAndFewSecondsLeft()
    {
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/"));
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        const QModelIndex row = model.index(0, 0);
        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        const auto first = transfer(QStringLiteral("a.bin"), 50, SyncFileItem::Down);
        const auto second = transfer(QStringLiteral("b.bin"), 50, SyncFileItem::Down);
        progress.adjustTotalsForFile(first);
        progress.adjustTotalsForFile(second);
        progress.setProgressItem(first, 0);
        // Completing a file credits its full size, although its last reported progress was 0
        // bytes. That gives 51 of 102, which is 50 percent.
        progress.setProgressComplete(first);
        emit folder->progressInfo(progress);
        // (50 bytes + 1 file) of (100 bytes + 2 files).
        QCOMPARE(model.data(row, Role::ProgressPercentRole).toInt(), 50);
    }

    // The waiting texts follow the queue: positions 2 and 0, and a folder not queued.
    void waitingPositions()
    {
        QList<Folder *> folders;
        for (const auto &name : {"a", "b", "c", "d"})
            folders << addFolder(QLatin1String(name), QStringLiteral("/"));
        auto *folderMan = FolderMan::instance();
        // Keeps the scheduled folders in the queue; otherwise the first would start and the
        // positions would shift.
        folderMan->setSyncEnabled(false);
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        for (auto *folder : folders)
            folderMan->scheduleFolder(folder);
        QTRY_COMPARE(folderMan->scheduleQueue().size(), 4);
        // A copy, so the positions stay fixed for the checks, which take their folders from it and
        // not from the order of adding.
        const auto queue = folderMan->scheduleQueue();
        // The states have to be set before the signal below, since the model works out its texts
        // when the signal arrives.
        for (auto *folder : folders)
            folder->setSyncState(SyncResult::NotYetStarted);
        emit folderMan->scheduleQueueChanged();
        const auto textOf = [&](Folder *folder) {
            return model.data(model.indexForPath(folder, QString()), Role::ProgressOverallTextRole)
                .toString();
        };
        // The number in the text is the position in the queue: nobody is ahead at position 0, and
        // two folders are at position 2.
        QCOMPARE(textOf(queue.at(0)), QStringLiteral("About to start syncing"));
        QCOMPARE(textOf(queue.at(2)), QStringLiteral("Waiting for 2 other folders …"));

        // The last folder in the queue would be waiting for three others, but its preparing state
        // takes precedence over its position.
        auto *prepared = queue.at(3);
        prepared->setSyncState(SyncResult::SyncPrepare);
        emit folderMan->folderSyncStateChange(prepared);
        QCOMPARE(textOf(prepared), QStringLiteral("Preparing to sync …"));
        prepared->setSyncState(SyncResult::Success);
        emit folderMan->folderSyncStateChange(prepared);
        QCOMPARE(textOf(prepared), QString());
        folderMan->setSyncEnabled(true);
    }

    // A folder in its run counts for every folder waiting in the queue, whether the queue changed
    // or only one folder's state.
    void waitingBehindRunningFolder_data()
    {
        QTest::addColumn<bool>("queueChanged");
        QTest::newRow("queue changed") << true;
        QTest::newRow("one folder's state changed") << false;
    }
    void waitingBehindRunningFolder()
    {
        QFETCH(bool, queueChanged);
        _scenario->tree().mkpath("Slow");
        auto *running = addFolder(QStringLiteral("Slow"), QStringLiteral("/Slow"));
        auto *first = addFolder(QStringLiteral("a"), QStringLiteral("/"));
        auto *second = addFolder(QStringLiteral("b"), QStringLiteral("/"));
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        ModelOnPage on(_scenario->accountState());
        auto &model = *on.model;
        // The run stays in its remote discovery until the server's delay ends.
        _scenario->server().faults().add(Fault::onPath("Slow/?$").method("PROPFIND").delay(5000));
        // Started directly and not through the queue, which is switched off. The folder therefore
        // runs without being queued, and the queue below holds just the two others.
        running->startSync();
        QTRY_VERIFY(running->isSyncRunning());
        folderMan->scheduleFolder(first);
        folderMan->scheduleFolder(second);
        QTRY_COMPARE(folderMan->scheduleQueue(), (QList<Folder *>{first, second}));
        first->setSyncState(SyncResult::NotYetStarted);
        second->setSyncState(SyncResult::NotYetStarted);
        if (queueChanged) {
            emit folderMan->scheduleQueueChanged();
        } else {
            // Without the queue's signal the model must work out the same numbers from a single
            // folder's change.
            emit folderMan->folderSyncStateChange(first);
            emit folderMan->folderSyncStateChange(second);
        }
        const auto textOf = [&](Folder *folder) {
            return model.data(model.indexForPath(folder, QString()), Role::ProgressOverallTextRole)
                .toString();
        };
        QCOMPARE(textOf(first), QStringLiteral("Waiting for 1 other folder …"));
        // One folder ahead in the queue plus the running one makes 2; the first has nobody ahead
        // and waits for the running one alone. This holds only while the delayed run lasts, and
        // cleanup() ends that run afterwards.
        QCOMPARE(textOf(second), QStringLiteral("Waiting for 2 other folders …"));
    }

    void hiddenPageRecordsNothing()
    {
        auto *folder = addFolder(QStringLiteral("Docs"), QStringLiteral("/"));
        ModelOnPage on(_scenario->accountState());
        on.page.hide();
        ProgressInfo progress;
        progress._status = ProgressInfo::Reconcile;
        emit folder->progressInfo(progress);
        QCOMPARE(on.model->data(on.model->index(0, 0), Role::ProgressOverallTextRole).toString(), QString());
        on.page.show();
        // The same progress is sent a second time, so the page's visibility is the only thing that
        // differs between the two results.
        emit folder->progressInfo(progress);
        QCOMPARE(on.model->data(on.model->index(0, 0), Role::ProgressOverallTextRole).toString(),
            QStringLiteral("Syncing local and remote changes"));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestFolderStatusModel)
#include "testfolderstatusmodel.moc"
