// The selective-sync tree against the test server: black lists relative to the listed folder,
// the whole-folder entry, partly chosen branches that were never listed, check-state
// propagation, hidden and encrypted folders, sizes and their sort, listing failures; and the
// dialog's two forms: the folder form writes the journal and schedules exactly the changed
// entries, the remote-path form stores nothing.
#include "davnamespaces.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "hostiletext.h"
#include "labeltext.h"
#include "logcapture.h"
#include "screenshot.h"
#include "selectivesyncdialog.h"
#include "selectivesyncwidget.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "windowtest.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::Fault;

namespace {

constexpr int listingWaitMs = 10000;

// The item at a "/"-separated path of names below the top item; the top item for an empty path.
QTreeWidgetItem *itemAt(QTreeWidget *tree, const QString &path)
{
    auto *item = tree->topLevelItem(0);
    if (!item || path.isEmpty())
        return item;
    for (const auto &name : path.split(QLatin1Char('/'))) {
        QTreeWidgetItem *found = nullptr;
        for (int i = 0; item && i < item->childCount(); ++i) {
            if (item->child(i)->text(0) == name)
                found = item->child(i);
        }
        item = found;
        if (!item)
            return nullptr;
    }
    return item;
}

QStringList childNames(QTreeWidgetItem *item)
{
    QStringList names;
    for (int i = 0; item && i < item->childCount(); ++i)
        names << item->child(i)->text(0);
    return names;
}

char stateLetter(Qt::CheckState state)
{
    switch (state) {
    case Qt::Checked:
        return 'C';
    case Qt::PartiallyChecked:
        return 'P';
    case Qt::Unchecked:
        return 'U';
    }
    return '?';
}

} // namespace

class TestSelectiveSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // Lists the folder and waits for its first answer (the tree or the label's verdict).
    static bool load(
        SelectiveSyncWidget &widget, const QString &folderPath, const QStringList &oldBlackList = {})
    {
        widget.setFolderInfo(folderPath, QStringLiteral("Root"), oldBlackList);
        auto *label = widget.findChild<QLabel *>(QStringLiteral("loadingLabel"));
        return QTest::qWaitFor(
            [&] {
                return widget.folderTree()->topLevelItem(0)
                    || label->text() != SelectiveSyncWidget::tr("Loading …");
            },
            listingWaitMs);
    }

    static bool expandAndWait(QTreeWidgetItem *item, int children)
    {
        item->setExpanded(true);
        return QTest::qWaitFor([&] { return item->childCount() >= children; }, listingWaitMs);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanup() { _registry->reset(); }

    void cleanupTestCase() { _registry.reset(); }

    // The first listing's check states and black list, for a given folder and old list.
    void initialTree_data()
    {
        QTest::addColumn<QStringList>("serverFolders");
        QTest::addColumn<QString>("folderPath");
        QTest::addColumn<QStringList>("oldBlackList");
        QTest::addColumn<QString>("states"); // name:letter, top-level items in order
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("oldBlackListAfter");

        const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
        QTest::newRow("root, everything") << ab << QString() << QStringList() << QStringLiteral("A:C B:C")
                                          << QStringList() << QStringList();
        QTest::newRow("root as slash")
            << ab << QStringLiteral("/") << QStringList{QStringLiteral("B/")} << QStringLiteral("A:C B:U")
            << QStringList{QStringLiteral("B/")} << QStringList{QStringLiteral("B/")};
        QTest::newRow("whole folder left out")
            << ab << QString() << QStringList{QStringLiteral("/")} << QStringLiteral("A:U B:U")
            << QStringList{QStringLiteral("A/"), QStringLiteral("B/")}
            << QStringList{QStringLiteral("A/"), QStringLiteral("B/")};
        QTest::newRow("entries relative to /Docs")
            << QStringList{QStringLiteral("Docs/Sub"), QStringLiteral("Docs/Other"), QStringLiteral("Else")}
            << QStringLiteral("/Docs") << QStringList{QStringLiteral("Sub/")}
            << QStringLiteral("Other:C Sub:U") << QStringList{QStringLiteral("Sub/")}
            << QStringList{QStringLiteral("Sub/")};
        QTest::newRow("A/x/ beside AB/")
            << QStringList{QStringLiteral("A/x"), QStringLiteral("AB")} << QString()
            << QStringList{QStringLiteral("A/x/"), QStringLiteral("AB/")} << QStringLiteral("A:P AB:U")
            << QStringList{QStringLiteral("A/x/"), QStringLiteral("AB/")}
            << QStringList{QStringLiteral("A/x/"), QStringLiteral("AB/")};
    }

    void initialTree()
    {
        QFETCH(QStringList, serverFolders);
        QFETCH(QString, folderPath);
        QFETCH(QStringList, oldBlackList);
        QFETCH(QString, states);
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, oldBlackListAfter);

        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        for (const auto &folder : serverFolders)
            fixture.server().tree(QStringLiteral("alice")).mkpath(folder.toUtf8());

        SelectiveSyncWidget widget(fixture.account());
        QVERIFY(load(widget, folderPath, oldBlackList));
        auto *top = widget.folderTree()->topLevelItem(0);
        QVERIFY(top);
        QVERIFY(top->isExpanded());
        QStringList shown;
        for (int i = 0; i < top->childCount(); ++i)
            shown << top->child(i)->text(0) + QLatin1Char(':')
                    + QLatin1Char(stateLetter(top->child(i)->checkState(0)));
        QCOMPARE(shown.join(QLatin1Char(' ')), states);
        QCOMPARE(widget.createBlackList(), blackList);
        QCOMPARE(widget.oldBlackList(), oldBlackListAfter);
        const bool anyOut = states.contains(QLatin1String(":U")) || states.contains(QLatin1String(":P"));
        QCOMPARE(top->checkState(0), anyOut ? Qt::PartiallyChecked : Qt::Checked);
    }

    // A branch the user never opened keeps the old entries inside it when another changes.
    void unlistedBranchKeepsItsEntries()
    {
        ServerAccount fixture;
        auto &tree = fixture.server().tree(QStringLiteral("alice"));
        tree.mkpath("A/x");
        tree.mkpath("AB");
        SelectiveSyncWidget widget(fixture.account());
        QVERIFY(load(widget, QString(), {QStringLiteral("A/x/"), QStringLiteral("AB/")}));
        itemAt(widget.folderTree(), QStringLiteral("AB"))->setCheckState(0, Qt::Checked);
        QCOMPARE(widget.createBlackList(), QStringList{QStringLiteral("A/x/")});
    }

    // The top item cannot be left out: unchecking it unchecks every child and stays partial;
    // checking the last child again makes the parent whole.
    void checkStatePropagation()
    {
        ServerAccount fixture;
        auto &tree = fixture.server().tree(QStringLiteral("alice"));
        tree.mkpath("A/x");
        tree.mkpath("A/y");
        tree.mkpath("B");
        SelectiveSyncWidget widget(fixture.account());
        QVERIFY(load(widget, QString()));
        auto *top = widget.folderTree()->topLevelItem(0);

        top->setCheckState(0, Qt::Unchecked);
        QCOMPARE(top->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(itemAt(widget.folderTree(), QStringLiteral("A"))->checkState(0), Qt::Unchecked);
        QCOMPARE(itemAt(widget.folderTree(), QStringLiteral("B"))->checkState(0), Qt::Unchecked);
        QCOMPARE(widget.createBlackList(), (QStringList{QStringLiteral("A/"), QStringLiteral("B/")}));

        top->setCheckState(0, Qt::Checked);
        auto *a = itemAt(widget.folderTree(), QStringLiteral("A"));
        QVERIFY(expandAndWait(a, 2));
        itemAt(widget.folderTree(), QStringLiteral("A/x"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(a->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(top->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget.createBlackList(), QStringList{QStringLiteral("A/x/")});
        itemAt(widget.folderTree(), QStringLiteral("A/x"))->setCheckState(0, Qt::Checked);
        QCOMPARE(a->checkState(0), Qt::Checked);
        QCOMPARE(top->checkState(0), Qt::Checked);
        QVERIFY(widget.createBlackList().isEmpty());

        // Listing again finds the children by name.
        a->setExpanded(false);
        QSignalSpy requests(&fixture.server(), &TestServer::FileServer::requestReceived);
        a->setExpanded(true);
        QTRY_VERIFY(requests.count() >= 1);
        QTest::qWait(200);
        QCOMPARE(childNames(a), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    }

    // No sub-folders, only excluded ones, or a failed listing: the label tells, the tree stays
    // empty, and the results say nothing is left out and nothing is known of the size.
    void emptyOrFailedListing_data()
    {
        QTest::addColumn<QStringList>("serverFolders");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const auto none = QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("no sub-folders") << QStringList() << 0 << none;
        QTest::newRow("only excluded")
            << QStringList{QStringLiteral(".sync_0123456789ab.db.ctmp")} << 0 << none;
        QTest::newRow("404") << QStringList() << 404 << none;
        QTest::newRow("500") << QStringList{QStringLiteral("A")} << 500
                             << QStringLiteral("An error occurred while loading the list of sub folders.");
    }

    void emptyOrFailedListing()
    {
        QFETCH(QStringList, serverFolders);
        QFETCH(int, status);
        QFETCH(QString, text);
        ServerAccount fixture;
        for (const auto &folder : serverFolders)
            fixture.server().tree(QStringLiteral("alice")).mkpath(folder.toUtf8());
        if (status)
            fixture.server().faults().add(
                Fault::onPath("/remote.php/dav/files/").method("PROPFIND").reply(status));
        SelectiveSyncWidget widget(fixture.account());
        QVERIFY(load(widget, QString()));
        auto *label = widget.findChild<QLabel *>(QStringLiteral("loadingLabel"));
        QCOMPARE(label->text(), text);
        QVERIFY(!widget.folderTree()->topLevelItem(0));
        QVERIFY(widget.createBlackList().isEmpty());
        QCOMPARE(widget.estimatedSize(), qint64(-1));
    }

    // Dot folders are left out while the folders ignore hidden files; an encrypted folder is
    // shown without its contents, and a sibling that only begins like it is shown whole.
    void hiddenAndEncrypted()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto &tree = scenario.tree();
        tree.mkpath(".hidden");
        tree.mkpath("Visible");
        tree.mkpath("Secret/inner");
        tree.mkpath("Secret2/open");
        tree.setTextProperty(tree.find("Secret"), bvNamespaceC, "is-encrypted", "1");
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("local")));
        QVERIFY(folder);

        for (const bool ignoreHidden : {true, false}) {
            FolderMan::instance()->setIgnoreHiddenFiles(ignoreHidden);
            QCOMPARE(FolderMan::instance()->ignoreHiddenFiles(), ignoreHidden);
            SelectiveSyncWidget widget(scenario.fixture().account());
            QVERIFY(load(widget, QString()));
            auto expected =
                QStringList{QStringLiteral("Secret"), QStringLiteral("Secret2"), QStringLiteral("Visible")};
            if (!ignoreHidden)
                expected.prepend(QStringLiteral(".hidden"));
            QCOMPARE(childNames(widget.folderTree()->topLevelItem(0)), expected);

            auto *secret2 = itemAt(widget.folderTree(), QStringLiteral("Secret2"));
            QVERIFY(expandAndWait(secret2, 1));
            QCOMPARE(childNames(secret2), QStringList{QStringLiteral("open")});
            auto *secret = itemAt(widget.folderTree(), QStringLiteral("Secret"));
            secret->setExpanded(true);
            QTest::qWait(300);
            QCOMPARE(secret->childCount(), 0);
        }
    }

    // The size column sorts by bytes, not text; the estimate adds checked folders and the files
    // at the top, and is unknown while a partly chosen branch was never listed.
    void sizes()
    {
        ServerAccount fixture;
        auto &tree = fixture.server().tree(QStringLiteral("alice"));
        tree.putFile("Big/f", QByteArray(1024 * 1024, 'b'));
        tree.putFile("Small/f", QByteArray(900 * 1024, 's'));
        tree.putFile("Checked/f", QByteArray(100, 'c'));
        tree.putFile("Left/f", QByteArray(70, 'l'));
        tree.putFile("top.txt", QByteArray(50, 't'));
        SelectiveSyncWidget widget(fixture.account());
        QVERIFY(load(widget, QString()));
        auto *top = widget.folderTree()->topLevelItem(0);

        widget.folderTree()->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(childNames(top),
            (QStringList{QStringLiteral("Left"), QStringLiteral("Checked"), QStringLiteral("Small"),
                QStringLiteral("Big")}));
        widget.folderTree()->sortByColumn(0, Qt::AscendingOrder);

        itemAt(widget.folderTree(), QStringLiteral("Big"))->setCheckState(0, Qt::Unchecked);
        itemAt(widget.folderTree(), QStringLiteral("Small"))->setCheckState(0, Qt::Unchecked);
        itemAt(widget.folderTree(), QStringLiteral("Left"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(widget.estimatedSize(), qint64(150));

        // A partial mark on a branch nobody listed: its size cannot be known.
        widget.setFolderInfo(QString(), QStringLiteral("Root"), {QStringLiteral("Big/inner/")});
        QTRY_VERIFY(widget.folderTree()->topLevelItem(0));
        QCOMPARE(itemAt(widget.folderTree(), QStringLiteral("Big"))->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget.estimatedSize(), qint64(-1));
    }

    // A server folder named like markup shows as it stands in its tool tip: nothing is drawn bold
    // or as a link, and no picture is read from the resources, the disk or the server.
    void hostileNamesInToolTips_data() { HostileTexts::addRows(); }
    void hostileNamesInToolTips()
    {
        QFETCH(QByteArray, name);
        ServerAccount fixture;
        HostileTexts texts(fixture.server(), QStringLiteral("picture.png"));
        QVERIFY(texts.isValid());
        const QString folderName = texts.fileNameText(name);
        fixture.server().tree(QStringLiteral("alice")).mkpath(folderName.toUtf8());
        SelectiveSyncWidget widget(fixture.account());
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, windowTimeoutMs));
        QVERIFY(load(widget, QString()));
        auto *tree = widget.folderTree();
        auto *item = itemAt(tree, folderName);
        QVERIFY2(item, qPrintable(childNames(tree->topLevelItem(0)).join(QLatin1Char('|'))));
        QCOMPARE(item->text(0), folderName);
        // On the name: the size column beside it has no tool tip.
        const QPoint onName(tree->header()->sectionViewportPosition(0) + tree->columnWidth(0) - 4,
            tree->visualItemRect(item).center().y());
        auto *tip = hoveredToolTip(tree->viewport(), onName);
        QVERIFY(tip);
        QCOMPARE(shownText(tip), folderName);
        QVERIFY(!showsLink(tip));
        Screenshot::save(tip,
            QStringLiteral("selectivesync-tooltip-")
                + QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(!texts.fetched());
        QToolTip::hideText();
    }

    // A name of up to eighty characters stays on one line in its tool tip, though its markup
    // makes the tip rich text; a longer one wraps, but not as narrow as Qt lays out a short one
    // (a quarter of eighty characters).
    void toolTipLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("short, with a hyphen") << "<b>MRK-bold plain" << true;
        QTest::newRow("hyphens and blanks") << "a-b c-d <i>e-f g-h i-j k-l m-n o-p q-r s-t u-v w-x" << true;
        QTest::newRow("long") << QStringLiteral("<i>") + QStringLiteral("word-").repeated(30) << false;
    }
    void toolTipLines()
    {
        QFETCH(QString, name);
        QFETCH(bool, oneLine);
        ServerAccount fixture;
        fixture.server().tree(QStringLiteral("alice")).mkpath(name.toUtf8());
        SelectiveSyncWidget widget(fixture.account());
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, windowTimeoutMs));
        QVERIFY(load(widget, QString()));
        auto *tree = widget.folderTree();
        auto *item = itemAt(tree, name);
        QVERIFY(item);
        const QPoint onName(tree->header()->sectionViewportPosition(0) + tree->columnWidth(0) - 4,
            tree->visualItemRect(item).center().y());
        auto *tip = hoveredToolTip(tree->viewport(), onName);
        QVERIFY(tip);
        QCOMPARE(shownText(tip), name);
        const auto metrics = tip->fontMetrics();
        const int textHeight = tip->contentsRect().height() - 2 * tip->margin();
        Screenshot::save(tip,
            QStringLiteral("selectivesync-tooltip-lines-")
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (oneLine) {
            QVERIFY2(textHeight < 2 * metrics.lineSpacing(), qPrintable(QString::number(textHeight)));
        } else {
            QVERIFY(textHeight >= 2 * metrics.lineSpacing());
            QVERIFY2(tip->width() >= 25 * metrics.averageCharWidth(),
                qPrintable(QStringLiteral("%1 px, %2 px a character")
                               .arg(tip->width())
                               .arg(metrics.averageCharWidth())));
        }
        QToolTip::hideText();
    }

    // The folder form reads the journal, writes the new list on OK and schedules exactly the
    // entries that changed, for the remote and the local side.
    void dialogFolderForm()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto &tree = scenario.tree();
        tree.mkpath("A");
        tree.mkpath("B");
        tree.mkpath("C");
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("local")));
        QVERIFY(folder);
        QVERIFY(folder->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/")}));
        // Every etag known, so that a scheduled path shows as an invalidated one.
        for (const auto &name : {"A", "B", "C"}) {
            SyncJournalFileRecord record;
            record._path = name;
            record._type = ItemTypeDirectory;
            record._etag = "etag";
            record._modtime = 1700000000;
            record._fileId = QByteArray("id") + name;
            record._remotePerm = RemotePermissions::fromDbValue("RGDNVCK");
            QVERIFY(folder->journalDb().setFileRecord(record));
        }

        SelectiveSyncDialog dialog(scenario.fixture().account(), folder);
        QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->isEnabled());
        auto *widget = dialog.selectiveSyncWidget();
        QTRY_VERIFY_WITH_TIMEOUT(widget->folderTree()->topLevelItem(0), listingWaitMs);
        QCOMPARE(itemAt(widget->folderTree(), QStringLiteral("B"))->checkState(0), Qt::Unchecked);
        dialog.show();
        Screenshot::save(&dialog, QStringLiteral("selective-sync"));

        itemAt(widget->folderTree(), QStringLiteral("B"))->setCheckState(0, Qt::Checked);
        itemAt(widget->folderTree(), QStringLiteral("C"))->setCheckState(0, Qt::Unchecked);
        LogCapture log(QStringLiteral("brevora.gui.folder.manager.info=true"));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("C/")});
        QVERIFY(ok);
        // B and C lost their etags; A kept its own.
        const auto etagOf = [&](const char *path) {
            SyncJournalFileRecord record;
            folder->journalDb().getFileRecord(QByteArray(path), &record);
            return record._etag;
        };
        QCOMPARE(etagOf("A"), QByteArray("etag"));
        QVERIFY(etagOf("B") != "etag");
        QVERIFY(etagOf("C") != "etag");
        const auto entries = log.entries();
        QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [&](const LogCapture::Entry &entry) {
            return entry.message.contains(QStringLiteral("Schedule folder"))
                && entry.message.contains(folder->alias());
        }));
    }

    // An unreadable journal: OK is disabled from the start.
    void dialogUnreadableJournal()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.tree().mkpath("A");
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("local")));
        QVERIFY(folder);
        const auto journalPath = folder->journalDb().databaseFilePath();
        // A directory where the database file belongs: it cannot be opened, nor made anew.
        folder->journalDb().close();
        for (const auto &suffix : {"", "-wal", "-shm"})
            QFile::remove(journalPath + QLatin1String(suffix));
        QVERIFY(QDir().mkpath(journalPath));

        SelectiveSyncDialog dialog(scenario.fixture().account(), folder);
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->isEnabled());
    }

    // The remote-path form stores nothing; "/" turns into the listed folders once they are in.
    void dialogRemotePathForm()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.tree().mkpath("A");
        scenario.tree().mkpath("B");
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("local")));
        QVERIFY(folder);

        SelectiveSyncDialog dialog(scenario.fixture().account(), QStringLiteral("/"), {QStringLiteral("/")});
        QCOMPARE(dialog.oldBlackList(), QStringList{QStringLiteral("/")});
        QTRY_VERIFY_WITH_TIMEOUT(dialog.selectiveSyncWidget()->folderTree()->topLevelItem(0), listingWaitMs);
        QCOMPARE(dialog.oldBlackList(), (QStringList{QStringLiteral("A/"), QStringLiteral("B/")}));
        itemAt(dialog.selectiveSyncWidget()->folderTree(), QStringLiteral("A"))
            ->setCheckState(0, Qt::Checked);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createBlackList(), QStringList{QStringLiteral("B/")});
        bool ok = false;
        QVERIFY(
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(ok);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestSelectiveSync)
#include "testselectivesync.moc"
