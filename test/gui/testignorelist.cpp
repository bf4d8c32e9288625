// The ignore-list editors against real files: how an exclude file is read and written back
// (comments, version guards, escapes, deletable patterns), the fixed rows, remove and restore,
// the hidden-files switch, and the rediscovery every folder makes after OK.
#include "configfile.h"
#include "dialogdriver.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "screenshot.h"
#include "specialentries.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace HVC;
using namespace TestSupport;

namespace {

// An unreadable or missing file gives the same empty array as an empty file, so a test expecting
// emptiness has to check for existence separately, as removeAllWritesAnEmptyList() does.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and is true only when each byte was accepted. QFile creates the file
// but not its folder, so the parent directory has to exist beforehand.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Flattens the table into one string per row so that a whole list can be compared at once: the
// pattern from column 0, followed by " [x]" when the box in column 1 is checked. A file line
// "]*.DS_Store" thus comes out as "*.DS_Store [x]". Both cells of a row must hold an item, since
// they are dereferenced unchecked.
QStringList rows(const IgnoreListTableWidget &widget)
{
    QStringList result;
    auto *table = widget.table();
    for (int row = 0; row < table->rowCount(); ++row) {
        result << table->item(row, 0)->text()
                + (table->item(row, 1)->checkState() == Qt::Checked ? QStringLiteral(" [x]") : QString());
    }
    return result;
}

} // namespace

// The tests share one folder registry and one temporary directory. cleanup() resets the registry
// and drops the user's exclude file after each test and data row, so a test writes the list it
// needs before it builds an editor.
class TestIgnoreList : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    // Lives as long as the test object and is not emptied between tests, so tests using it pick
    // different file names.
    QTemporaryDir _dir;

    // Asked for on each call instead of being stored, so the path is first worked out after
    // initTestCase() has set up the registry fixture.
    QString userExcludeFile() const { return ConfigFile().excludeFile(ConfigFile::UserScope); }

private slots:
    // A failed check here makes Qt Test skip all the test functions, so none of them has to test
    // _registry for null.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    // Qt Test runs this after failed tests too, so a list left by a broken test does not turn up
    // as extra rows in the next editor.
    void cleanup()
    {
        _registry->reset();
        QFile::remove(userExcludeFile());
    }

    // What a file holds, what the table shows, and what writing it back gives.
    void fileFormat_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("comments and blank lines go")
            << QByteArray("# a comment\n\n*.tmp\n\n# another\n~*\n") << QStringList{"*.tmp", "~*"}
            << QByteArray("*.tmp\n~*\n");
        // The guard gets no row of its own: four lines in the file, three rows in the table. It
        // has to travel with "old-*" to be written on the line before it again.
        QTest::newRow("version guard kept with its pattern")
            << QByteArray("a\n#!version < 3.0.0\nold-*\nb\n") << QStringList{"a", "old-*", "b"}
            << QByteArray("a\n#!version < 3.0.0\nold-*\nb\n");
        // If the guard outlived the comment it stands before, it would be written in front of "c"
        // and make a condition for a pattern that had none.
        QTest::newRow("guard of a comment goes with it")
            << QByteArray("#!version < 3.0.0\n# note\nc\n") << QStringList{"c"} << QByteArray("c\n");
        QTest::newRow("last line without line feed")
            << QByteArray("first\nlast-pattern") << QStringList{"first", "last-pattern"}
            << QByteArray("first\nlast-pattern\n");
        // The leading "]" is not part of the pattern: reading turns it into the checked box,
        // writing turns the checked box back into "]".
        QTest::newRow("deletable") << QByteArray("]*.DS_Store\n") << QStringList{"*.DS_Store [x]"}
                                   << QByteArray("]*.DS_Store\n");
        QTest::newRow("escaped hash kept")
            << QByteArray("\\#literal\n") << QStringList{"\\#literal"} << QByteArray("\\#literal\n");
        // With "]" in front the "#" is not the first character of the line, so it cannot be taken
        // for a comment and needs no escape.
        QTest::newRow("deletable hash has no backslash")
            << QByteArray("]#hash\n") << QStringList{"#hash [x]"} << QByteArray("]#hash\n");
        // Skipping happens on reading, so the line is also gone from the file after the next
        // write.
        QTest::newRow("the \\#*# line is skipped")
            << QByteArray("\\#*#\nkeep\n") << QStringList{"keep"} << QByteArray("keep\n");
        // The table holds decoded text, so reading and writing must both use UTF-8 for the two
        // bytes c3 a9 to come back unchanged. The "-" also ends the hex escape; a hex digit right
        // after \xa9 would be read as part of it.
        QTest::newRow("bytes of a name kept")
            << QByteArray("caf\xc3\xa9-*\n") << QStringList{QString::fromUtf8("café-*")}
            << QByteArray("caf\xc3\xa9-*\n");
    }
    void fileFormat()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        QFETCH(QByteArray, written);
        const auto path = _dir.filePath(QStringLiteral("format.lst"));
        QVERIFY(writeFile(path, file));
        IgnoreListTableWidget widget;
        widget.readIgnoreFile(path);
        QCOMPARE(rows(widget), shown);
        QVERIFY(widget.slotWriteIgnoreFile(path));
        QCOMPARE(readFile(path), written);
    }

    // A pattern starting with "#" typed through Add is written escaped and read back as typed.
    void addedHashPatternIsEscaped()
    {
        const auto path = _dir.filePath(QStringLiteral("added.lst"));
        QFile::remove(path);
        IgnoreListTableWidget widget;
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget, TestSupport::windowTimeoutMs));
        DialogDriver driver;
        // Set up before the click, because the count is checked directly after it: the input
        // dialog is answered while the click is still being handled.
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QInputDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) {
                auto *input = static_cast<QInputDialog *>(dialog);
                QTest::keyClicks(input->findChild<QLineEdit *>(), QStringLiteral("#draft"));
                input->accept();
            });
        QTest::mouseClick(widget.findChild<QPushButton *>(QStringLiteral("addPushButton")), Qt::LeftButton);
        QCOMPARE(driver.answered(), 1);
        // In the table the pattern stays as typed; the backslash is added only in the written
        // file.
        QCOMPARE(rows(widget), QStringList{"#draft"});
        QVERIFY(widget.slotWriteIgnoreFile(path));
        QCOMPARE(readFile(path), QByteArray("\\#draft\n"));
        // Reading does not strip the escape: a new table shows the pattern with its backslash,
        // "\#draft", just as the "escaped hash kept" row of fileFormat_data() expects.
        IgnoreListTableWidget reopened;
        reopened.readIgnoreFile(path);
        QCOMPARE(rows(reopened), QStringList{"\\#draft"});
    }

    // The fixed rows are shown, never written, and cannot be removed one by one.
    void fixedRowsOfTheGlobalEditor()
    {
        QVERIFY(writeFile(userExcludeFile(), "mine\n"));
        IgnoreListEditor editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor, TestSupport::windowTimeoutMs));
        auto *widget = editor.tableWidget();
        // The four fixed rows take indexes 0 to 3, which puts the user's only pattern at index 4.
        // The cell numbers below depend on this order.
        QCOMPARE(rows(*widget),
            (QStringList{".rezod_journal.db*", "._sync_*.db*", ".sync_*.db*", ".tolvary-archive", "mine"}));
        auto *table = widget->table();
        auto *remove = widget->findChild<QPushButton *>(QStringLiteral("removePushButton"));
        QVERIFY(!table->item(0, 0)->flags().testFlag(Qt::ItemIsEnabled));
        QVERIFY(table->item(0, 0)->toolTip().contains(QStringLiteral("cannot be modified in this view")));
        // The remove button follows the current cell, so moving from row 0 to row 4 is enough to
        // switch it from disabled to enabled.
        table->setCurrentCell(0, 0);
        QVERIFY(!remove->isEnabled());
        table->setCurrentCell(4, 0);
        QVERIFY(remove->isEnabled());

        // Edited in place, then OK.
        table->item(4, 0)->setText(QStringLiteral("mine-edited"));
        QTest::mouseClick(
            editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // The exact comparison also shows that none of the four fixed rows reached the file.
        QCOMPARE(readFile(userExcludeFile()), QByteArray("mine-edited\n"));
        Screenshot::save(&editor, QStringLiteral("ignore-editor"));
    }

    void removeAllWritesAnEmptyList()
    {
        QVERIFY(writeFile(userExcludeFile(), "a\nb\n"));
        IgnoreListEditor editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor, TestSupport::windowTimeoutMs));
        QTest::mouseClick(
            editor.findChild<QPushButton *>(QStringLiteral("removeAllPushButton")), Qt::LeftButton);
        // Zero rows, not four: unlike the remove button, this one clears the fixed rows from the
        // table as well.
        QCOMPARE(editor.tableWidget()->table()->rowCount(), 0);
        QTest::mouseClick(
            editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // Needed beside the comparison below, which a deleted file would pass too.
        QVERIFY(QFile::exists(userExcludeFile()));
        QCOMPARE(readFile(userExcludeFile()), QByteArray());
    }

    // Restore Defaults shows the shipped list; Cancel keeps the user's file as it was.
    void restoreThenCancelChangesNothing()
    {
        // The comment line is there as a tell-tale: any rewrite drops comments, so finding it
        // after Cancel proves that the file was not written at all, not merely written with the
        // same patterns.
        QVERIFY(writeFile(userExcludeFile(), "# mine\nmine\n"));
        IgnoreListEditor editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor, TestSupport::windowTimeoutMs));
        auto *buttons = editor.findChild<QDialogButtonBox *>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
        const auto shown = rows(*editor.tableWidget());
        QVERIFY(!shown.contains(QStringLiteral("mine")));
        QCOMPARE(shown.mid(0, 4),
            (QStringList{".rezod_journal.db*", "._sync_*.db*", ".sync_*.db*", ".tolvary-archive"}));
        // More than the four fixed rows means that the shipped patterns were really loaded; an
        // empty default list would pass the two checks above.
        QVERIFY(shown.size() > 4);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(readFile(userExcludeFile()), QByteArray("# mine\nmine\n"));
    }

    // A file that cannot be replaced is reported and left as it was.
    void unwritableFileIsReported()
    {
        IgnoreListTableWidget widget;
        widget.addPattern(QStringLiteral("x"), false, false);
        // The parent folder is never created, so the write has to fail whatever rights the test
        // runs with.
        const auto path = _dir.filePath(QStringLiteral("missing-folder/list.lst"));
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("OK"));
        QVERIFY(!widget.slotWriteIgnoreFile(path));
        QCOMPARE(driver.answered(), 1);
        QVERIFY(!QFile::exists(path));
    }

    // The list of a folder inside a sync folder is written beneath the sync folder's handle: a
    // folder on the way swapped for a link is refused and reported, nothing written where it leads.
    void syncFolderListBelowTheRoot_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("sub-folder") << false;
        QTest::newRow("sub-folder swapped for a link") << true;
    }
    void syncFolderListBelowTheRoot()
    {
        QFETCH(bool, linked);
        // A new base for each row, so that the plain "sub" of the first row is not in the way of
        // the link made in the second.
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString root = base.filePath(QStringLiteral("Sync"));
        const QString outside = base.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(root) && QDir().mkpath(outside));
        if (linked)
            QVERIFY(QFile::link(outside, root + QStringLiteral("/sub")));
        else
            QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
        IgnoreListTableWidget widget;
        widget.addPattern(QStringLiteral("draft-*"), false, false);
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("OK"));
        // The second argument names the sync folder below which the path must stay. With "sub"
        // linked, the same path would lead to outside/.sync-exclude.lst.
        QCOMPARE(widget.slotWriteIgnoreFile(root + QStringLiteral("/sub/.sync-exclude.lst"), root), !linked);
        QCOMPARE(driver.answered(), linked ? 1 : 0);
        // Hidden entries are asked for because the list's own name starts with a dot and would
        // otherwise go unnoticed here.
        QCOMPARE(
            QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (!linked) {
            QCOMPARE(readFile(root + QStringLiteral("/sub/.sync-exclude.lst")), QByteArray("draft-*\n"));
            // The list must be the only entry, so a temporary file left behind by the write would
            // fail the test.
            QCOMPARE(QDir(root + QStringLiteral("/sub"))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{QStringLiteral(".sync-exclude.lst")});
        }
    }

    // A sync folder's list that is a link to a file outside, a FIFO, a socket or a device: never
    // read (the outside file's patterns are not shown, a FIFO is not waited for), the read says
    // why, and a write leaves what stands there as it is. A list the user's own editor saved by
    // renaming a new file over it is a regular file again and is taken.
    void syncFolderListOfAnotherKindIsLeftAsItIs_data()
    {
        // Carried as an int, which QFETCH can handle without EntryKind being registered as a meta
        // type.
        QTest::addColumn<int>("kind");
        for (const auto kind :
            {EntryKind::LinkOutside, EntryKind::Fifo, EntryKind::Socket, EntryKind::Device})
            QTest::newRow(qPrintable(kindName(kind))) << int(kind);
    }
    void syncFolderListOfAnotherKindIsLeftAsItIs()
    {
        QFETCH(int, kind);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString root = base.filePath(QStringLiteral("Sync"));
        const QString outside = base.filePath(QStringLiteral("outside.lst"));
        QVERIFY(QDir().mkpath(root) && writeFile(outside, "secret-*\n"));
        const QString list = root + QStringLiteral("/.sync-exclude.lst");
        if (!makeEntry(EntryKind(kind), list, outside))
            QSKIP("This machine does not let the test make the entry");
        // lstat() looks at the entry itself. stat() would follow the link and compare the outside
        // file instead.
        struct stat before;
        QVERIFY(::lstat(QFile::encodeName(list).constData(), &before) == 0);
        // In place before the first read, since it is asked afterwards whether that read waited on
        // the FIFO.
        const FifoGuard guard({list});

        IgnoreListTableWidget widget;
        QString error;
        QVERIFY(!widget.readIgnoreFile(list, false, root, &error));
        QVERIFY2(!guard.waited(), "the list was read from the FIFO, waiting for its writer");
        QVERIFY2(error.contains(QStringLiteral("neither shown nor changed")), qPrintable(error));
        QCOMPARE(widget.table()->rowCount(), 0);

        // Gives the refused read's empty table something to write, so a write that did go through
        // would show up in the outside file.
        widget.addPattern(QStringLiteral("draft-*"), false, false);
        DialogDriver driver;
        driver.clickInMessageBoxes(QStringLiteral("OK"));
        QVERIFY(!widget.slotWriteIgnoreFile(list, root));
        QCOMPARE(driver.answered(), 1);
        struct stat after;
        QVERIFY(::lstat(QFile::encodeName(list).constData(), &after) == 0);
        // The type alone would not reveal an entry replaced by another of the same kind; the inode
        // number does.
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(readFile(outside), QByteArray("secret-*\n"));
        // QDir::System is what makes QDir list FIFOs, sockets and devices; without it the entry
        // would be missing from the result in those rows.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral(".sync-exclude.lst")});

        // Replaced by a list of its own, as an editor saves one, it is read and written again.
        QVERIFY(QFile::remove(list) && writeFile(list, "mine-*\n"));
        // A new widget, because the first one still holds the added "draft-*" row.
        IgnoreListTableWidget again;
        QVERIFY(again.readIgnoreFile(list, false, root, &error));
        QCOMPARE(rows(again), QStringList{QStringLiteral("mine-*")});
        QVERIFY(again.slotWriteIgnoreFile(list, root));
        QCOMPARE(readFile(list), QByteArray("mine-*\n"));
    }

    // With no folder "Sync hidden files" starts checked and OK touches no folder.
    void noFolder()
    {
        // The box and ignoreHiddenFiles() are opposites: checked means hidden files are synced,
        // hence not ignored.
        IgnoreListEditor editor;
        QVERIFY(editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"))->isChecked());
        QVERIFY(!editor.ignoreHiddenFiles());
        editor.accept();
        QVERIFY(FolderMan::instance()->map().isEmpty());
    }

    // OK makes every folder list all its directories on its next run and takes the switch.
    void okRediscoversEveryFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *first = scenario.addFolder(scenario.definition(QStringLiteral("one")));
        auto *second = scenario.addFolder(scenario.definition(QStringLiteral("two"), QStringLiteral("/two")));
        QVERIFY(first && second);
        // Both folders start out ignoring hidden files, so the editor opens with the box unchecked
        // and checking it has to change each of them.
        first->setIgnoreHiddenFiles(true);
        second->setIgnoreHiddenFiles(true);
        // Plants a directory with a known etag in each journal, so that its later replacement can
        // be seen.
        for (auto *folder : {first, second}) {
            SyncJournalFileRecord directory;
            directory._path = "sub";
            directory._type = ItemTypeDirectory;
            directory._etag = "etag-1";
            directory._modtime = 1;
            QVERIFY(folder->journalDb().setFileRecord(directory));
        }

        IgnoreListEditor editor;
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor, TestSupport::windowTimeoutMs));
        auto *hidden = editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"));
        QVERIFY(!hidden->isChecked());
        hidden->setChecked(true);
        QTest::mouseClick(
            editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        for (auto *folder : {first, second}) {
            QVERIFY(!folder->ignoreHiddenFiles());
            // A directory whose etag is unknown is listed again.
            SyncJournalFileRecord directory;
            // Read back from each folder's journal, so that handling just the first folder would
            // fail: "etag-1" must have given way to the marker in both.
            QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("sub"), &directory));
            QCOMPARE(directory._etag, QByteArray("_invalid_"));
        }
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
TOLVARY_WINDOW_TEST_MAIN(TestIgnoreList)
#include "testignorelist.moc"
