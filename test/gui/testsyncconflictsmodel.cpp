// The rows of the resolve-conflicts window: what they show, the ticks of one row and of a whole
// column, and applying every row's choice with one Yes to All for the series.
#include "dialogdriver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "localfiles.h"
#include "syncconflictsmodel.h"
#include "utility.h"
#include "windowtest.h"
#include "halvanegui.h"
#include "screenshot.h"
#include "systray.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QMessageBox>
#include <QSignalSpy>

using namespace HVC;
using namespace TestSupport;

namespace {

using Roles = SyncConflictsModel::SyncConflictRoles;

int role(Roles r)
{
    return static_cast<int>(r);
}

QString conflictName(const QString &baseName)
{
    return Utility::makeConflictFileName(
        baseName, QDateTime(QDate(2026, 12, 27), QTime(10, 11, 12), Qt::UTC), QStringLiteral("alice"));
}

QList<QQuickWindow *> quickWindows(const QString &name)
{
    QList<QQuickWindow *> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == name && window->isVisible())
            found.append(qobject_cast<QQuickWindow *>(window));
    }
    return found;
}

QQuickWindow *quickWindow(const QString &name)
{
    const auto found = quickWindows(name);
    return found.isEmpty() ? nullptr : found.constFirst();
}

} // namespace

class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // One conflict activity per base name: the base file holds "server", its copy "local content".
    ActivityList makeConflicts(Folder *folder, const QStringList &baseNames)
    {
        ActivityList activities;
        qint64 id = -100;
        for (const QString &base : baseNames) {
            writeFile(folder->path() + base, "server");
            writeFile(folder->path() + conflictName(base), "local content");
            Activity activity;
            activity.type = Activity::SyncFileItemType;
            activity.id = id--;
            activity.syncFileItemStatus = SyncFileItem::Conflict;
            activity.folderAlias = folder->alias();
            activity.filePath = conflictName(base);
            activity.accountName = folder->accountState()->account()->displayName();
            activities.append(activity);
        }
        return activities;
    }

    Folder *conflictFolder(FolderScenario &scenario)
    {
        if (!scenario.isValid() || !scenario.waitConnected())
            return nullptr;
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
    void cleanup()
    {
        _registry->reset();
        _registry->folderMan().setSyncEnabled(true);
    }

    void rowsShowBothVersions()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        ActivityList activities = makeConflicts(folder, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        Activity stray = activities.constFirst();
        stray.id = -1;
        stray.folderAlias = QStringLiteral("no such folder");
        activities.append(stray);

        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setConflictActivities(activities);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(resets.size(), 1);
        const QModelIndex first = model.index(0);
        const QLocale locale;
        QCOMPARE(model.data(first, role(Roles::ExistingFileName)).toString(), QStringLiteral("a.txt"));
        QCOMPARE(model.data(first, role(Roles::ExistingSize)).toString(),
            locale.formattedDataSize(6, 2, QLocale::DataSizeIecFormat));
        QCOMPARE(model.data(first, role(Roles::ConflictSize)).toString(),
            locale.formattedDataSize(13, 2, QLocale::DataSizeIecFormat));
        QCOMPARE(model.data(first, role(Roles::ConflictDate)).toString(),
            QFileInfo(folder->path() + conflictName(QStringLiteral("a.txt")))
                .lastModified()
                .toString(Qt::TextDate));
        QCOMPARE(model.data(first, role(Roles::ExistingPreviewUrl)).toUrl(),
            QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + folder->path()
                + QStringLiteral("a.txt")));
        QCOMPARE(model.data(first, Qt::DisplayRole), QVariant());
        QCOMPARE(model.rowCount(first), 0);
        // A row whose folder is gone shows nothing and cannot be applied.
        QCOMPARE(model.data(model.index(2), role(Roles::ExistingFileName)).toString(), QString());
        QCOMPARE(model.rows().at(2).conflictFilePath, QString());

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
        QSignalSpy existingFlag(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        QSignalSpy conflictFlag(&model, &SyncConflictsModel::allConflictingSelectedChanged);

        model.selectAllExisting(true);
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(existingFlag.size(), 1);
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
        QVERIFY(model.data(model.index(0), role(Roles::ExistingSelected)).toBool());
        QVERIFY(!model.setData(model.index(0), false, role(Roles::ExistingFileName)));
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
        model.selectAllExisting(true);
        // b keeps both, c keeps the local version, d stays as it is.
        model.setData(model.index(1), true, role(Roles::ConflictSelected));
        model.setData(model.index(2), false, role(Roles::ExistingSelected));
        model.setData(model.index(2), true, role(Roles::ConflictSelected));
        model.setData(model.index(3), false, role(Roles::ExistingSelected));

        DialogDriver driver;
        QList<QMessageBox::StandardButtons> offered;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&offered](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                offered.append(box->standardButtons());
                box->button(QMessageBox::YesToAll)->click();
            });
        model.applySolution();
        QCOMPARE(offered,
            QList<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll});

        const QString root = folder->path();
        QVERIFY(!entryExists(root + conflictName(QStringLiteral("a.txt"))));
        QCOMPARE(readFile(root + QStringLiteral("a.txt")), QByteArray("server"));
        QCOMPARE(readFile(root + QStringLiteral("b_1.txt")), QByteArray("local content"));
        QCOMPARE(readFile(root + QStringLiteral("b.txt")), QByteArray("server"));
        QCOMPARE(readFile(root + QStringLiteral("c.txt")), QByteArray("local content"));
        QCOMPARE(readFile(root + conflictName(QStringLiteral("d.txt"))), QByteArray("local content"));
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
                box->button(QMessageBox::No)->click();
            });
        model.applySolution();
        QCOMPARE(offered, QList<QMessageBox::StandardButtons>{QMessageBox::Yes | QMessageBox::No});
        QVERIFY(entryExists(folder->path() + conflictName(QStringLiteral("a.txt"))));
    }

    // The window as a person sees it: the header counts the rows, a column box ticks every row,
    // and Cancel destroys the window without touching a file.
    void resolveWindowListsTheConflicts()
    {
        FolderScenario scenario;
        Folder *folder = conflictFolder(scenario);
        QVERIFY(folder);
        const ActivityList conflicts =
            makeConflicts(folder, {QStringLiteral("holiday.jpg"), QStringLiteral("report.odt")});
        halvaneGui gui(nullptr);
        Systray::instance()->createResolveConflictsDialog(conflicts);
        QQuickWindow *window = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (window = quickWindow(QStringLiteral("resolveConflictsDialog"))); }));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Solve sync conflicts"));

        auto *header = window->findChild<QQuickItem *>(QStringLiteral("headerLabel"));
        auto *list = window->findChild<QQuickItem *>(QStringLiteral("conflictList"));
        auto *allServer = window->findChild<QQuickItem *>(QStringLiteral("allServerVersions"));
        QVERIFY(header && list && allServer);
        QTRY_COMPARE(header->property("text").toString(), QStringLiteral("2 files in conflict"));
        QCOMPARE(list->property("count").toInt(), 2);

        QTest::mouseClick(window, Qt::LeftButton, {},
            allServer->mapToScene(QPointF(10, allServer->height() / 2)).toPoint());
        QVERIFY(QTest::qWaitFor([&] { return allServer->property("checked").toBool(); }));
        const auto servers = window->findChildren<QQuickItem *>(QStringLiteral("serverVersion"));
        QCOMPARE(servers.size(), 2);
        for (QQuickItem *server : servers)
            QVERIFY(server->property("itemSelected").toBool());
        Screenshot::save(window, QStringLiteral("resolve-conflicts-dialog"));

        QPointer<QQuickWindow> guarded(window);
        auto *cancel = window->findChild<QQuickItem *>(QStringLiteral("cancelButton"));
        QVERIFY(cancel);
        QTest::mouseClick(window, Qt::LeftButton, {},
            cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QVERIFY(QTest::qWaitFor([&] { return guarded.isNull(); }));
        QCOMPARE(readFile(folder->path() + conflictName(QStringLiteral("holiday.jpg"))),
            QByteArray("local content"));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSyncConflictsModel)
#include "testsyncconflictsmodel.moc"
