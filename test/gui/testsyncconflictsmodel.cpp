// The rows of the resolve-conflicts window: what they show, the ticks of one row and of a whole
// column, and applying every row's choice with one Yes to All for the series.
#include "conflictactivities.h"
#include "dialogdriver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "localfiles.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "syncconflictsmodel.h"
#include "systray.h"
#include "utility.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <algorithm>

using namespace HVC;
using namespace TestSupport;

namespace {

using Roles = SyncConflictsModel::SyncConflictRoles;

// data() and setData() of an item model take the role as an int, so the tests pass each Roles
// value through here instead of casting at every call.
int role(Roles r)
{
    return static_cast<int>(r);
}

// The window's rows by the base file's name; a view's rows come in no fixed item order.
QMap<QString, QQuickItem *> rowsByName(QQuickWindow *window)
{
    // The map is keyed by name, so its entries come out sorted whatever order the view made its
    // delegates in: keys() can be compared with an alphabetical list, and first() is the row with
    // the lowest name. Two rows with the same name would collapse into one entry.
    QMap<QString, QQuickItem *> rows;
    const auto delegates = quickItems(window, QStringLiteral("conflictRow"));
    for (QQuickItem *row : delegates)
        rows.insert(row->property("existingFileName").toString(), row);
    return rows;
}

// Clicks the tick of one side ("localVersion" or "serverVersion") of a row; false without one.
bool clickSide(QQuickItem *row, const QString &side)
{
    // The side must be found exactly once in the row, and so must its tick; none or several gives
    // false before anything is clicked.
    const auto sides = quickItems(row, side);
    if (sides.size() != 1)
        return false;
    const auto ticks = quickItems(sides.constFirst(), QStringLiteral("selectItem"));
    if (ticks.size() != 1)
        return false;
    QQuickItem *tick = ticks.constFirst();
    // The state before the click is kept, so the same helper serves for ticking and for unticking:
    // success is a change, not a particular end state.
    const bool before = tick->property("checked").toBool();
    clickItem(tick);
    // The tick flips, unless the click was lost.
    return QTest::qWaitFor([&] { return tick->property("checked").toBool() != before; });
}

// The item below root that shows the text.
QQuickItem *textItem(QQuickItem *root, const QString &text)
{
    // Depth first over the children; root's own text is not looked at. The text must match as a
    // whole. isVisible() takes hidden parents into account, so a label inside a hidden item does
    // not match either.
    for (QQuickItem *child : root->childItems()) {
        if (child->isVisible() && child->property("text").toString() == text)
            return child;
        if (QQuickItem *found = textItem(child, text))
            return found;
    }
    return nullptr;
}

// Reads the side's itemSelected, while clickSide() waits on the checked state of the tick inside
// it. False stands for an unticked side, but also for a row without exactly one item of that name.
bool sideTicked(QQuickItem *row, const QString &side)
{
    const auto sides = quickItems(row, side);
    return sides.size() == 1 && sides.constFirst()->property("itemSelected").toBool();
}

} // namespace

// Each test makes a FolderScenario, has conflictFolder() add a folder to it, and fills that folder
// with makeConflicts(). The first tests drive a SyncConflictsModel directly; the window tests open
// the dialog through Systray and click in it. In both, the outcome is read back from the files on
// disk. One registry fixture serves the whole class and is reset after each test, so a test must
// not count on folders of the one before.
class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // Returns null when the scenario is not usable or does not connect. It cannot use QVERIFY
    // itself, since that macro returns without a value, so the callers check the pointer as their
    // first step.
    Folder *conflictFolder(FolderScenario &scenario)
    {
        if (!scenario.isValid() || !scenario.waitConnected())
            return nullptr;
        // Syncing goes off before the folder is added, so that no run gets at the conflict files a
        // test is about to make and compare. cleanup() turns it on again.
        _registry->folderMan().setSyncEnabled(false);
        return scenario.addFolder(scenario.definition(QStringLiteral("Conflicts")));
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }
    // Runs after each test and each data row, also after a failed one. By then the test's locals
    // are gone, the scenario and the window guard among them.
    void cleanup()
    {
        // The arrow matters: this calls the fixture's own reset() and keeps the fixture for the
        // next test, whereas cleanupTestCase() resets the pointer and so destroys it.
        _registry->reset();
        _registry->folderMan().setSyncEnabled(true);
    }

    void rowsShowBothVersions()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        ActivityList activities = makeConflicts(folder, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        // A copy of the first activity, changed in two fields: its own id, and a folder alias that
        // matches no folder. It becomes the third row, the one without a folder behind it.
        Activity stray = activities.constFirst();
        stray.id = -1;
        stray.folderAlias = QStringLiteral("no such folder");
        activities.append(stray);

        SyncConflictsModel model;
        // Created before the rows are set, so it watches the reset as well. In QtTest mode a
        // breach of the item model's rules is reported as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setConflictActivities(activities);
        QCOMPARE(model.rowCount(), 3);
        // Three rows arrive in a single reset, not one signal per row.
        QCOMPARE(resets.size(), 1);
        const QModelIndex first = model.index(0);
        const QLocale locale;
        QCOMPARE(model.data(first, role(Roles::ExistingFileName)).toString(), QStringLiteral("a.txt"));
        // The sizes come from the contents that makeConflicts() writes: "server" is 6 bytes in the
        // base file, "local content" is 13 bytes in the conflict copy.
        QCOMPARE(model.data(first, role(Roles::ExistingSize)).toString(),
            locale.formattedDataSize(6, 2, QLocale::DataSizeIecFormat));
        QCOMPARE(model.data(first, role(Roles::ConflictSize)).toString(),
            locale.formattedDataSize(13, 2, QLocale::DataSizeIecFormat));
        // The short form, with the year.
        QCOMPARE(model.data(first, role(Roles::ConflictDate)).toString(),
            QLocale().toString(
                QFileInfo(folder->path() + conflictCopyName(QStringLiteral("a.txt"))).lastModified(),
                QLocale::ShortFormat));
        // The preview address is the image provider's prefix followed directly by the file's
        // absolute path. folder->path() ends in a slash, as the name is appended to it without
        // one.
        QCOMPARE(model.data(first, role(Roles::ExistingPreviewUrl)).toUrl(),
            QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + folder->path()
                + QStringLiteral("a.txt")));
        // The model answers its own roles only. DisplayRole gives an invalid QVariant, although
        // roleNames() still lists it, as checked at the end of this test.
        QCOMPARE(model.data(first, Qt::DisplayRole), QVariant());
        // The list is flat: below a valid index there are no children.
        QCOMPARE(model.rowCount(first), 0);
        // A row whose folder is gone shows nothing and cannot be applied.
        QCOMPARE(model.data(model.index(2), role(Roles::ExistingFileName)).toString(), QString());
        QCOMPARE(model.rows().at(2).conflictFilePath, QString());

        // Setting an equal list again must not reset the model: the count stays at 1. A reset
        // would make a view build its rows anew.
        model.setConflictActivities(activities);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.roleNames().value(role(Roles::ConflictPreviewUrl)), QByteArray("conflictPreviewUrl"));
        QCOMPARE(model.roleNames().value(Qt::DisplayRole), QByteArray("display"));
    }

    void columnTicksFollowTheRows()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities(
            makeConflicts(folder, {QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        // The spies start after the rows are in place, so the counts below hold just the changes
        // made by ticking.
        QSignalSpy existingFlag(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        QSignalSpy conflictFlag(&model, &SyncConflictsModel::allConflictingSelectedChanged);

        // Both rows are ticked by one call, and the column's flag is announced once for it.
        model.selectAllExisting(true);
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(existingFlag.size(), 1);
        // The column's flag is true just while all rows are ticked. Taking the tick from row 1
        // turns it false (second signal), giving it back turns it true (third signal), with no
        // call to selectAllExisting() in between.
        QVERIFY(model.setData(model.index(1), false, role(Roles::ExistingSelected)));
        QVERIFY(!model.allExistingsSelected());
        QCOMPARE(existingFlag.size(), 2);
        QVERIFY(model.setData(model.index(1), true, role(Roles::ExistingSelected)));
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(existingFlag.size(), 3);

        model.selectAllConflicting(true);
        QVERIFY(model.allConflictingSelected());
        QCOMPARE(conflictFlag.size(), 1);
        QVERIFY(model.data(model.index(0), role(Roles::ConflictSelected)).toBool());
        // The two columns are independent: ticking all conflict copies leaves the ticks of the
        // existing files as they were.
        QVERIFY(model.data(model.index(0), role(Roles::ExistingSelected)).toBool());
        // The name is a role for reading; setData() refuses it and reports false.
        QVERIFY(!model.setData(model.index(0), false, role(Roles::ExistingFileName)));
        // With both sides of row 0 ticked by now, its solution is to keep both versions.
        QCOMPARE(model.rows().at(0).solution(), ConflictSolver::KeepBothVersions);
    }

    void applyAsksOnceForTheSeries()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        const QStringList names{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
            QStringLiteral("d.txt")};
        SyncConflictsModel model;
        model.setConflictActivities(makeConflicts(folder, names));
        // All four rows start with the existing file ticked, and the calls below change three of
        // them. Row a is left with existing alone, b gets both, c swaps existing for conflict, and
        // d ends with neither.
        model.selectAllExisting(true);
        // b keeps both, c keeps the local version, d stays as it is.
        model.setData(model.index(1), true, role(Roles::ConflictSelected));
        // Ticking one side does not untick the other, so choosing the local version for c takes
        // two calls.
        model.setData(model.index(2), false, role(Roles::ExistingSelected));
        model.setData(model.index(2), true, role(Roles::ConflictSelected));
        model.setData(model.index(3), false, role(Roles::ExistingSelected));

        // The driver must be armed before applySolution(): the checks after that call do not wait,
        // so the question has to be answered while it runs.
        DialogDriver driver;
        // One entry per message box. Comparing with a list of one entry therefore checks the
        // number of questions as well as their buttons.
        QList<QMessageBox::StandardButtons> offered;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&offered](QDialog *dialog) {
                // The filter passed with this handler lets through nothing but QMessageBox, which
                // the static_cast relies on.
                auto *box = static_cast<QMessageBox *>(dialog);
                offered.append(box->standardButtons());
                box->button(QMessageBox::YesToAll)->click();
            });
        model.applySolution();
        QCOMPARE(offered,
            QList<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll});

        const QString root = folder->path();
        // Row a kept the server's version: its conflict copy is gone and the base file is
        // unchanged.
        QVERIFY(!entryExists(root + conflictCopyName(QStringLiteral("a.txt"))));
        QCOMPARE(readFile(root + QStringLiteral("a.txt")), QByteArray("server"));
        // Keeping both leaves the server's content under the base name and gives the local content
        // a numbered name, b_1.txt.
        QCOMPARE(readFile(root + QStringLiteral("b_1.txt")), QByteArray("local content"));
        QCOMPARE(readFile(root + QStringLiteral("b.txt")), QByteArray("server"));
        // Keeping the local version puts the conflict copy's content under the base name.
        QCOMPARE(readFile(root + QStringLiteral("c.txt")), QByteArray("local content"));
        // A row with no tick is skipped: both of its files are still there with their own
        // contents.
        QCOMPARE(readFile(root + conflictCopyName(QStringLiteral("d.txt"))), QByteArray("local content"));
        QCOMPARE(readFile(root + QStringLiteral("d.txt")), QByteArray("server"));
    }

    void singleRowOffersNoYesToAll()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        SyncConflictsModel model;
        model.setConflictActivities(makeConflicts(folder, {QStringLiteral("a.txt")}));
        model.selectAllExisting(true);
        DialogDriver driver;
        QList<QMessageBox::StandardButtons> offered;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&offered](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                offered.append(box->standardButtons());
                // The answer No must leave the files alone, so the conflict copy is expected to
                // exist afterwards.
                box->button(QMessageBox::No)->click();
            });
        model.applySolution();
        // With one row there is no series, hence just Yes and No.
        QCOMPARE(offered, QList<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No});
        QVERIFY(entryExists(folder->path() + conflictCopyName(QStringLiteral("a.txt"))));
    }

    // Opens the window on the conflicts of the base names and waits for its rows.
    QQuickWindow *openWindow(Folder *folder, const QStringList &baseNames)
    {
        // Though it stands among the private slots, Qt Test does not run this as a test, because
        // it takes parameters and returns a value. It hands failures back as null for the caller
        // to check.
        Systray::instance()->createResolveConflictsDialog(makeConflicts(folder, baseNames));
        QQuickWindow *window = nullptr;
        // The assignment inside the condition is intended: each poll looks the window up again,
        // and the last result stays in window for the code below.
        if (!QTest::qWaitFor([&] { return (window = quickWindow(QStringLiteral("resolveConflictsDialog"))); })
            || !QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs))
            return nullptr;
        // Tall enough for every row to be on screen and clickable. The X server applies the new
        // size later, and the list lays out its rows after it: a click before then falls outside.
        const int height = 250 + 100 * int(baseNames.size());
        // 100 for each row on top of a fixed 250, so two rows make 450 and four make 650. The
        // width stays as it was.
        window->resize(window->width(), height);
        const auto rowsShown = [&] {
            // The height is tested first, since row positions measured before the resize arrives
            // would belong to the old layout.
            if (window->height() != height)
                return false;
            const auto rows = rowsByName(window);
            // The map has one entry per name, so the base names passed in must differ from each
            // other; with a duplicate the sizes would not match and the wait would run out.
            return rows.size() == baseNames.size()
                && std::all_of(rows.cbegin(), rows.cend(), [&](const QQuickItem *row) {
                       // In scene coordinates the window's content starts at 0, so a row counts as
                       // shown when its whole height lies between 0 and the window's height.
                       const QRectF shown = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
                       return row->isVisible() && shown.top() >= 0 && shown.bottom() <= window->height();
                   });
        };
        if (!QTest::qWaitFor(rowsShown))
            return nullptr;
        return window;
    }

    // At the size it opens with, the window shows more than one row, and a scroll bar that stays
    // visible says that there are more.
    void resolveWindowShowsSeveralRows()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        halvaneGui gui(nullptr);
        const QStringList names{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
            QStringLiteral("d.txt"), QStringLiteral("e.txt")};
        // openWindow() is not used here, as it enlarges the window until all rows fit, and this
        // test is about the size the window opens with.
        Systray::instance()->createResolveConflictsDialog(makeConflicts(folder, names));
        QQuickWindow *window = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (window = quickWindow(QStringLiteral("resolveConflictsDialog"))); }));
        // A failing check returns from the test at once, so the window is destroyed by a guard.
        // Declared after gui, the guard runs before gui is destroyed.
        const auto closeWindow = qScopeGuard([window] { Systray::instance()->destroyDialog(window); });
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));
        QCOMPARE(window->width(), 600);

        auto *list = window->findChild<QQuickItem *>(QStringLiteral("conflictList"));
        QVERIFY(list);
        const auto rowsInSight = [&] {
            int whole = 0;
            // Rows are measured against the list's own rectangle, not the window's. A view may
            // keep delegates outside its visible part, so counting the items alone would not tell
            // how many can be seen.
            const QRectF seen = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            for (const auto *row : rowsByName(window)) {
                const QRectF shown = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
                if (row->isVisible() && seen.contains(shown))
                    ++whole;
            }
            return whole;
        };
        // Tried again until the layout has settled. The message shows the number of whole rows in
        // sight on failure.
        QTRY_VERIFY2(rowsInSight() >= 2, qPrintable(QString::number(rowsInSight())));
        auto *bar = window->findChild<QQuickItem *>(QStringLiteral("conflictListScrollBar"));
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        // The bar item can be visible while the handle in it is not, so the handle is fetched from
        // the bar's contentItem and checked by itself.
        auto *handle = bar->property("contentItem").value<QQuickItem *>();
        QVERIFY(handle);
        // A handle faded out by its opacity still counts as visible, so the opacity is checked
        // too.
        QTRY_VERIFY(handle->isVisible() && handle->opacity() > 0.5);
        Screenshot::save(window, QStringLiteral("resolve-conflicts-many"));
        // The bar lies beside the rows, not over them.
        const auto *row = rowsByName(window).first();
        // The row's right edge is compared with the bar's left edge in scene coordinates, with
        // half a pixel allowed for rounding.
        QVERIFY2(row->mapToScene(QPointF(row->width(), 0)).x() <= bar->mapToScene(QPointF(0, 0)).x() + 0.5,
            qPrintable(QStringLiteral("row ends at %1, bar starts at %2")
                           .arg(row->mapToScene(QPointF(row->width(), 0)).x())
                           .arg(bar->mapToScene(QPointF(0, 0)).x())));
    }

    // With every row in sight there is nothing to scroll: no bar, and the rows take its room.
    void resolveWindowWithoutScrollBar_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("two rows") << 2;
        QTest::newRow("four rows") << 4;
    }
    void resolveWindowWithoutScrollBar()
    {
        QFETCH(int, rows);
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        halvaneGui gui(nullptr);
        QStringList names;
        for (int i = 0; i < rows; ++i)
            names << QStringLiteral("file%1.txt").arg(i);
        QQuickWindow *window = openWindow(folder, names);
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] { Systray::instance()->destroyDialog(window); });
        auto *bar = window->findChild<QQuickItem *>(QStringLiteral("conflictListScrollBar"));
        QVERIFY(bar);
        auto *list = window->findChild<QQuickItem *>(QStringLiteral("conflictList"));
        QVERIFY(list);
        // Each row is 100 high, so the content is 200 for two rows and 400 for four. openWindow()
        // reckons with the same figure.
        QTRY_COMPARE(list->property("contentHeight").toReal(), 100.0 * rows);
        // Room for every row and a little more, as a person would size it.
        window->resize(window->width(), window->height() + 100);
        // The resize takes effect later, so the list's height is polled. It has to exceed the rows
        // by 50 at least: 250 for two rows, 450 for four.
        QTRY_VERIFY2(list->height() >= 100.0 * rows + 50,
            qPrintable(QStringLiteral("list %1 high in a window %2 high")
                           .arg(list->height())
                           .arg(window->height())));
        const QImage shot = Screenshot::save(window, QStringLiteral("resolve-conflicts-%1-rows").arg(rows));
        QVERIFY(!shot.isNull());
        QVERIFY2(!bar->isVisible(),
            qPrintable(QStringLiteral("bar shown, size %1").arg(bar->property("size").toReal())));
        const auto *row = rowsByName(window).first();
        // Two checks belong together: the row is as wide as the list, and its right edge reaches
        // that of the list's parent. The first alone would also pass if the list itself were kept
        // narrower for a bar.
        QCOMPARE(row->width(), list->width());
        QVERIFY2(qAbs(row->mapToScene(QPointF(row->width(), 0)).x()
                     - list->parentItem()->mapToScene(QPointF(list->parentItem()->width(), 0)).x())
                < 0.5,
            "the rows leave room for a bar that is not there");
    }

    // The window as a person sees it: one row per conflict with its file's name, the header
    // counting them, a column box ticking every row, and Cancel destroying the window without
    // touching a file.
    void resolveWindowListsTheConflicts()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        halvaneGui gui(nullptr);
        QQuickWindow *window =
            openWindow(folder, {QStringLiteral("holiday.jpg"), QStringLiteral("report.odt")});
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Solve sync conflicts"));

        const auto rows = rowsByName(window);
        // keys() is sorted, so the expected names are written in alphabetical order.
        QCOMPARE(rows.keys(), (QStringList{QStringLiteral("holiday.jpg"), QStringLiteral("report.odt")}));
        const auto names =
            quickItems(rows.value(QStringLiteral("report.odt")), QStringLiteral("fileNameLabel"));
        QCOMPARE(names.size(), 1);
        QCOMPARE(names.constFirst()->property("text").toString(), QStringLiteral("report.odt"));
        const auto headers = quickItems(window, QStringLiteral("headerLabel"));
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.constFirst()->property("text").toString(), QStringLiteral("2 files in conflict"));

        const auto allServer = quickItems(window, QStringLiteral("allServerVersions"));
        QCOMPARE(allServer.size(), 1);
        clickItem(allServer.constFirst(), 10, allServer.constFirst()->height() / 2);
        QVERIFY(QTest::qWaitFor([&] { return allServer.constFirst()->property("checked").toBool(); }));
        // The box of the server column ticks that side in each row and leaves the local side
        // unticked.
        for (QQuickItem *row : rows) {
            QVERIFY(sideTicked(row, QStringLiteral("serverVersion")));
            QVERIFY(!sideTicked(row, QStringLiteral("localVersion")));
        }
        // Each version's time shows whole in its column, year included.
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
            // Both files of the row are looked up: the base file and its conflict copy.
            for (const QString &file : {it.key(), conflictCopyName(it.key())}) {
                const QString shown =
                    QLocale().toString(QFileInfo(folder->path() + file).lastModified(), QLocale::ShortFormat);
                // Checks the expected text before it is used: the locale's short form has to
                // contain the year's last digits, for instance 24 for 2024, or finding the label
                // would say nothing about the year. The files were made during this test, so the
                // current year applies.
                QVERIFY(shown.contains(QString::number(QDate::currentDate().year() % 100)));
                QQuickItem *label = textItem(it.value(), shown);
                QVERIFY2(label, qPrintable(file + QStringLiteral(": no label with ") + shown));
                // A shortened label still has the full string in its text property, so finding it
                // is not enough; truncated tells whether it was cut for display.
                QVERIFY2(!label->property("truncated").toBool(), qPrintable(shown));
            }
        }
        Screenshot::save(window, QStringLiteral("resolve-conflicts-dialog"));

        // Becomes null when the window is destroyed, which tells that from a window merely hidden.
        // The row and item pointers taken from the window must not be used after that.
        QPointer<QQuickWindow> guarded(window);
        const auto cancel = quickItems(window, QStringLiteral("cancelButton"));
        QCOMPARE(cancel.size(), 1);
        clickItem(cancel.constFirst());
        QVERIFY(QTest::qWaitFor([&] { return guarded.isNull(); }));
        QCOMPARE(readFile(folder->path() + conflictCopyName(QStringLiteral("holiday.jpg"))),
            QByteArray("local content"));
        QCOMPARE(readFile(folder->path() + QStringLiteral("holiday.jpg")), QByteArray("server"));
    }

    // Each row's ticks, clicked as a person does, reach the window's model and keep the column
    // boxes in step; "Resolve conflicts" applies every row's choice and closes the window.
    void resolveWindowAppliesEachRowsChoice()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        halvaneGui gui(nullptr);
        const QString local = QStringLiteral("local.txt");
        const QString server = QStringLiteral("server.txt");
        const QString both = QStringLiteral("both.txt");
        const QString untouched = QStringLiteral("untouched.txt");
        QQuickWindow *window = openWindow(folder, {local, server, both, untouched});
        QVERIFY(window);
        // The window owns its model as a child object, so it can be found by type and compared
        // with what the items show.
        auto *model = window->findChild<SyncConflictsModel *>();
        QVERIFY(model);
        const auto rows = rowsByName(window);
        // The two vocabularies meet here: the window's local version is the model's conflict side
        // (the conflict copy), its server version is the model's existing side (the base file).
        const QString localSide = QStringLiteral("localVersion");
        const QString serverSide = QStringLiteral("serverVersion");
        // value(0) gives null for an empty list, which the check below catches, where constFirst()
        // would need the list to be filled.
        QQuickItem *allLocal = quickItems(window, QStringLiteral("allLocalVersions")).value(0);
        QVERIFY(allLocal);

        clickItem(allLocal, 10, allLocal->height() / 2);
        QVERIFY(QTest::qWaitFor([&] { return model->allConflictingSelected(); }));
        for (QQuickItem *row : rows)
            QVERIFY(sideTicked(row, localSide));
        // Unticking one row clears the column box; the other rows keep their ticks.
        QVERIFY(clickSide(rows.value(untouched), localSide));
        QVERIFY(QTest::qWaitFor([&] { return !allLocal->property("checked").toBool(); }));
        QVERIFY(!model->allConflictingSelected());
        QVERIFY(sideTicked(rows.value(local), localSide));
        // All rows but the untouched one still have the local tick. The server row swaps it for
        // the other side with two clicks; the row for both just gains the server tick.
        QVERIFY(clickSide(rows.value(server), localSide));
        QVERIFY(clickSide(rows.value(server), serverSide));
        QVERIFY(clickSide(rows.value(both), serverSide));

        struct Expected
        {
            QString name;
            bool existing;
            bool conflict;
        };
        // In the order name, existing (server) tick, conflict (local) tick.
        const QList<Expected> expected{
            {local, false, true}, {server, true, false}, {both, true, true}, {untouched, false, false}};
        for (const Expected &row : expected) {
            const auto found = std::find_if(model->rows().cbegin(), model->rows().cend(),
                [&](const SyncConflictsModel::ConflictInfo &info) {
                    return info.existingFileName == row.name;
                });
            // This check has to come before found is dereferenced, as it may be the end iterator.
            QVERIFY2(found != model->rows().cend(), qPrintable(row.name));
            QCOMPARE(found->existingSelected, row.existing);
            QCOMPARE(found->conflictSelected, row.conflict);
            // Having checked the model, the same two values are read from the window's row, so
            // that neither can drift from the other.
            QCOMPARE(sideTicked(rows.value(row.name), serverSide), row.existing);
            QCOMPARE(sideTicked(rows.value(row.name), localSide), row.conflict);
        }
        Screenshot::save(window, QStringLiteral("resolve-conflicts-choices"));

        // Keeping the server version deletes the local copy: asked once, with Yes to All offered
        // for the series.
        DialogDriver driver;
        QList<QMessageBox::StandardButtons> offered;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&offered](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                offered.append(box->standardButtons());
                // A plain Yes answers one question. That is enough here, because of the four
                // choices just the server row's deletes a version and asks.
                box->button(QMessageBox::Yes)->click();
            });
        QPointer<QQuickWindow> guarded(window);
        QQuickItem *resolve = quickItems(window, QStringLiteral("resolveButton")).value(0);
        QVERIFY(resolve);
        clickItem(resolve);
        // The files are read after the window is gone, since its closing is the sign that the
        // choices have been applied.
        QVERIFY(QTest::qWaitFor([&] { return guarded.isNull(); }));
        QCOMPARE(offered,
            QList<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll});

        const QString root = folder->path();
        QCOMPARE(readFile(root + local), QByteArray("local content"));
        QVERIFY(!entryExists(root + conflictCopyName(local)));
        QCOMPARE(readFile(root + server), QByteArray("server"));
        QVERIFY(!entryExists(root + conflictCopyName(server)));
        QCOMPARE(readFile(root + both), QByteArray("server"));
        QCOMPARE(readFile(root + QStringLiteral("both_1.txt")), QByteArray("local content"));
        QVERIFY(!entryExists(root + conflictCopyName(both)));
        QCOMPARE(readFile(root + untouched), QByteArray("server"));
        QCOMPARE(readFile(root + conflictCopyName(untouched)), QByteArray("local content"));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSyncConflictsModel)
#include "testsyncconflictsmodel.moc"
