// Exclusion rules: list syntax, escapes, version directives, pattern translation, the walk,
// whole-path tests, per-directory lists, built-in rules and the shipped default list.
#include "rezod_exclude.h"

#include "childprocess.h"
#include "specialentries.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The root list of the example folder the matching tests share.
const QByteArray exampleList = "*.tmp\nbuild/\n]*.bak\ndocs/draft/\na/*.log\n";

// The two names differ in their bracketed marker, "conflicted copy" against "case clash from", and
// builtInRules expects a different result code for each. The marker texts are therefore part of
// the test and not free to change.
const QString conflictName = QStringLiteral("report (conflicted copy 2024-01-02 030405).txt");
const QString caseClashName = QStringLiteral("Report (case clash from 2024-01-02 030405).txt");
}

// Each private slot is a test, and a slot ending in _data supplies the rows for the slot of the
// same name. Tests that need rules build their own ExcludedFiles object, so patterns and
// registered lists never leak from one row to the next. Only the temporary directory and the
// folder counter are shared.
class TestExcludedFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _tmp;
    // Counts up and is never reset, so rows cannot meet each other's files. Two tests also put the
    // current value into names beside the folder, such as "outside%1.lst". They must call
    // newFolder() first, or they would reuse the previous row's number.
    int _folders = 0;

    // A fresh sync folder; returns its root with a trailing "/".
    QString newFolder()
    {
        const QString root = _tmp.filePath(QStringLiteral("folder%1").arg(++_folders));
        // mkpath() also succeeds when the directory already exists. A failure ends the whole run
        // through qFatal, since QVERIFY returns without a value and cannot be used in a function
        // that returns a QString.
        if (!QDir().mkpath(root))
            qFatal("cannot create %s", qPrintable(root));
        // The slash lets callers append a relative name directly, as in root + "sub/foo".
        return root + QLatin1Char('/');
    }

    // Hands its path back so that the call can be nested inside addExcludeFilePath(). Opening with
    // WriteOnly empties an existing file, which manualPatterns relies on when it replaces the root
    // list with a longer one.
    static QString writeList(const QString &path, const QByteArray &content)
    {
        // Makes missing parents, so a test can write "sub/.sync-exclude.lst" without creating
        // "sub" itself. The result is not looked at because a missing directory makes the open
        // below fail.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // QFile buffers what it is given. The local object is destroyed on return, which flushes
        // and closes it, so the content is on disk before a caller loads the list.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Rules of a fresh folder whose root list holds content.
    std::unique_ptr<ExcludedFiles> rulesWithRootList(const QByteArray &content, QString *rootOut = nullptr)
    {
        const QString root = newFolder();
        auto rules = std::make_unique<ExcludedFiles>(root);
        // The name matters: a list called sync-exclude.lst applies to the whole folder, as
        // listRegistration shows.
        rules->addExcludeFilePath(writeList(root + QStringLiteral("sync-exclude.lst"), content));
        // The list is loaded before this helper returns. A test that expects a warning about one
        // of its patterns must therefore announce it with ignoreMessage before calling the helper,
        // as invalidPatternIsDroppedAlone does.
        rules->reloadExcludeFiles();
        if (rootOut)
            *rootOut = root;
        return rules;
    }

private slots:
    // Qt Test runs this before the other slots, also when only one function was asked for, and
    // skips them all if it fails. An ordinary run needs fsCasePreserving() to be false; the child
    // started by caseInsensitiveFileSystem needs it to be true.
    void initTestCase()
    {
        // Creating a QTemporaryDir can fail without any message, and every folder of the tests
        // lies below it.
        QVERIFY(_tmp.isValid());
        // The example expectations assume names that differ in case are different names.
        QCOMPARE(HVC::Utility::fsCasePreserving(), TestSupport::isChildRun());
    }

    // The inputs are C++ literals, so "\\t" is the two characters backslash and t as they would
    // stand in a list file, while the expected "\t" is one real tab.
    void expandEscapes_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("quotes and question mark") << QByteArray("\\'\\\"\\?") << QByteArray("'\"?");
        QTest::newRow("number sign") << QByteArray("\\#x") << QByteArray("#x");
        QTest::newRow("controls") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        // These pairs must reach convertToRegexpSyntax() untouched, since it gives them their
        // meaning. If two backslashes were reduced to one here, a literal backslash followed by a
        // wildcard star would turn into an escaped star.
        QTest::newRow("others stay") << QByteArray("\\*\\[\\\\") << QByteArray("\\*\\[\\\\");
        // Nothing to pair with: kept, and nothing read past the end.
        QTest::newRow("lone trailing backslash") << QByteArray("abc\\") << QByteArray("abc\\");
        QTest::newRow("only a backslash") << QByteArray("\\") << QByteArray("\\");
        // Three bytes in, two out: the pair becomes a tab, and the backslash after it has no
        // partner and stays. This checks the end of the data after an earlier replacement has
        // already shortened it.
        QTest::newRow("pair then lone") << QByteArray("\\t\\") << QByteArray("\t\\");
    }
    void expandEscapes()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        // Detached from any larger buffer, so a read past the end would be a real one.
        QByteArray data(in.constData(), in.size());
        // Works in place, so the outcome is read from data.
        rezod_exclude_expand_escapes(data);
        QCOMPARE(data, out);
    }

    // The expected values are the regular expression texts themselves, not match results, so a
    // different but equivalent translation would fail here. patternSyntax covers the matching.
    void convertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("regex");
        // Traced: "*" becomes "[^/]*", which stops at a slash, "." becomes "\." so that it stands
        // for a dot alone, and the letters pass through.
        QTest::newRow("star") << "*.tmp" << false << "[^/]*\\.tmp";
        QTest::newRow("star matching slash") << "*.tmp" << true << ".*\\.tmp";
        QTest::newRow("question mark") << "a?" << false << "a[^/]";
        QTest::newRow("question mark matching slash") << "a?" << true << "a.";
        QTest::newRow("class") << "[a-z]x" << false << "[a-z]x";
        // Glob syntax negates a class with "!", regular expressions with "^".
        QTest::newRow("negated class") << "[!ab]" << false << "[^ab]";
        // With no "]" to close it, the bracket is an ordinary character and must be escaped.
        // Copied as it is, it would make the whole expression invalid.
        QTest::newRow("unclosed class") << "a[b" << false << "a\\[b";
        // The escaped bracket does not end the class. It runs to the second "]" and holds a, "]"
        // and b.
        QTest::newRow("escaped bracket in class") << "[a\\]b]" << false << "[a\\]b]";
        QTest::newRow("escaped star") << "a\\*" << false << "a\\*";
        QTest::newRow("escaped backslash") << "a\\\\b" << false << "a\\\\b";
        // The backslash is doubled to make it literal. Left single, "\b" would mean a word
        // boundary to the regular expression engine.
        QTest::newRow("backslash before other") << "a\\b" << false << "a\\\\b";
        QTest::newRow("trailing backslash") << "a\\" << false << "a\\\\";
    }
    void convertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, regex);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash), regex);
    }

    // A trigger is a pattern for the last path component alone, and it must match the last
    // component of every path the full pattern can match. Without slash matching that is simply
    // the part after the last slash.
    void extractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("after last slash") << "a/b/*.log" << false << "*.log";
        QTest::newRow("no slash") << "name" << false << "name";
        // When "*" may match a slash, "foo*bar" also covers "foo/x/bar", whose last component is
        // just "bar". So "foo" cannot be demanded, and the trigger starts at the wildcard.
        QTest::newRow("wildcard inside") << "foo*bar" << true << "*bar";
        // The wildcards at the end are passed over when looking for the place to cut. Cutting at
        // the last star would leave "*", which every name matches.
        QTest::newRow("trailing wildcards kept") << "foo*bar*" << true << "*bar*";
        // The "?" may itself stand for the slash, as in "foo/bar". The name "bar" then has nothing
        // in front of it, so the trigger needs "*", which also matches nothing, where "?" would
        // demand a character.
        QTest::newRow("question mark") << "foo?bar" << true << "*bar";
        QTest::newRow("only trailing wildcard") << "foobar*" << true << "foobar*";
        QTest::newRow("path and wildcard") << "a/x*y" << true << "*y";
    }
    void extractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), trigger);
    }

    // The function answers whether the line after the directive is kept. A false condition gives
    // false; a line it does not recognise as a well-formed directive gives true, so a mistyped
    // condition never loses a pattern.
    void versionDirective_data()
    {
        QTest::addColumn<QByteArray>("directive");
        QTest::addColumn<int>("patch"); // client version 33.0.<patch>
        QTest::addColumn<bool>("keep");
        // The client is 33.0.7, which is not below 33.0.0, so the next line would go.
        QTest::newRow("less, false") << QByteArray("#!version < 33.0.0") << 7 << false;
        QTest::newRow("at least, true") << QByteArray("#!version >= 33.0.7") << 7 << true;
        QTest::newRow("equal, same") << QByteArray("#!version == 33.0.7") << 7 << true;
        QTest::newRow("equal, newer client") << QByteArray("#!version == 33.0.7") << 8 << false;
        QTest::newRow("greater, false") << QByteArray("#!version > 33.0.7") << 7 << false;
        // 33.0.7 against 33.1.0 is settled by the middle part, 0 below 1. The last part, 7 against
        // 0, must not count.
        QTest::newRow("at most, true") << QByteArray("#!version <= 33.1.0") << 7 << true;
        // Read as a normal directive this would be false, as in the first row. The expected true
        // shows that the extra space makes it malformed and the next line is kept.
        QTest::newRow("two spaces keep") << QByteArray("#!version  < 33.0.0") << 7 << true;
        QTest::newRow("unknown operator keeps") << QByteArray("#!version != 1.2.3") << 7 << true;
        QTest::newRow("two-part version keeps") << QByteArray("#!version < 33.0") << 7 << true;
        QTest::newRow("not a directive") << QByteArray("# comment") << 7 << true;
        // A part that is not a number counts as 0.
        QTest::newRow("non-numeric part") << QByteArray("#!version < 33.x.8") << 7 << true;
    }
    void versionDirective()
    {
        QFETCH(QByteArray, directive);
        QFETCH(int, patch);
        QFETCH(bool, keep);
        // The folder is needed only for the constructor. No list is registered or read.
        ExcludedFiles rules(newFolder());
        rules.setClientVersion({33, 0, patch});
        QCOMPARE(rules.versionDirectiveKeepNextLine(directive), keep);
    }

    // Each list goes through a real file and a reload, and the rows name the patterns that remain
    // active. They show the text after trimming and escape expansion, before any translation to a
    // regular expression.
    void listSyntax_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("blank lines, comments and white space")
            << QByteArray("\n  # comment\n\t*.tmp \r\n\n") << QStringList{"*.tmp"};
        // A "*" alone on its line is dropped, with or without white space around it. "**" is kept,
        // and is therefore the way to write a pattern that matches every name.
        QTest::newRow("lone star ignored") << QByteArray("*\n  *  \n**\n") << QStringList{"**"};
        // Comments are recognised before escapes are expanded. The first line begins with a
        // backslash, so it is a pattern and becomes "#name"; the second is a comment.
        QTest::newRow("escaped number sign") << QByteArray("\\#name\n#name\n") << QStringList{"#name"};
        QTest::newRow("escaped question mark") << QByteArray("a\\?\n") << QStringList{"a?"};
        // No client version is set in this test, so the directive rows depend on the default of
        // ExcludedFiles being at least 1.0.0.
        QTest::newRow("false directive drops the next line")
            << QByteArray("#!version < 1.0.0\ndropped\nkept\n") << QStringList{"kept"};
        QTest::newRow("true directive keeps it")
            << QByteArray("#!version >= 1.0.0\nkept\n") << QStringList{"kept"};
        // There is no next line to drop, and the false condition must not affect the pattern
        // before it.
        QTest::newRow("false directive on the last line")
            << QByteArray("a\n#!version < 1.0.0") << QStringList{"a"};
        // The second directive is itself the dropped line, so its condition is never evaluated. If
        // it were, "read" would be dropped as well.
        QTest::newRow("false directive drops a directive unread")
            << QByteArray("#!version < 1.0.0\n#!version < 1.0.0\nread\n") << QStringList{"read"};
        // Escapes are expanded line by line, so a backslash at the end pairs with nothing and does
        // not join the next line on.
        QTest::newRow("lone backslash at the end of a line")
            << QByteArray("dir\\\nx\n") << QStringList{"dir\\", "x"};
        QTest::newRow("utf-8") << QByteArray("\xc3\xa9t\xc3\xa9\n")
                               << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9")};
        // Editors on other systems may start a UTF-8 file with a byte-order mark; it is no part
        // of the first pattern (or comment, or directive).
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf*.tmp\nb\n") << QStringList{"*.tmp", "b"};
        QTest::newRow("byte-order mark before a comment")
            << QByteArray("\xef\xbb\xbf# c\nb\n") << QStringList{"b"};
        // The mark has to go before the line is tested for being a directive. Otherwise the line
        // would not start with "#", and "dropped" would stay active.
        QTest::newRow("byte-order mark before a directive")
            << QByteArray("\xef\xbb\xbf#!version < 1.0.0\ndropped\nb\n") << QStringList{"b"};
    }
    void listSyntax()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, patterns);
        auto rules = rulesWithRootList(list);
        // Both lists are sorted because the order in which active patterns are returned is not
        // under test.
        QStringList active = rules->activeExcludePatterns();
        active.sort();
        patterns.sort();
        QCOMPARE(active, patterns);
    }

    void traversal_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<int>("result");
        const int no = REZOD_NOT_EXCLUDED, list = REZOD_FILE_EXCLUDE_LIST,
                  remove = REZOD_FILE_EXCLUDE_AND_REMOVE;
        QTest::newRow("file x.tmp") << "x.tmp" << false << false << list;
        QTest::newRow("file d/x.tmp") << "d/x.tmp" << false << false << list;
        // A pattern has to match the whole name, so "*.tmp" does not take a longer ending.
        QTest::newRow("file x.tmpl") << "x.tmpl" << false << false << no;
        QTest::newRow("dir build") << "build" << true << false << list;
        QTest::newRow("dir d/build") << "d/build" << true << false << list;
        // The trailing slash of "build/" limits it to directories.
        QTest::newRow("file build") << "build" << false << false << no;
        // The leading "]" in "]*.bak" is not part of the name to match. It selects the result that
        // also allows removal.
        QTest::newRow("file old.bak") << "old.bak" << false << false << remove;
        QTest::newRow("dir docs/draft") << "docs/draft" << true << false << list;
        QTest::newRow("file docs/draft") << "docs/draft" << false << false << no;
        QTest::newRow("dir x/docs/draft") << "x/docs/draft" << true << false << no;
        QTest::newRow("file a/x.log") << "a/x.log" << false << false << list;
        QTest::newRow("file a/b/x.log") << "a/b/x.log" << false << false << no;
        QTest::newRow("file a/b/x.log, wildcards match slash") << "a/b/x.log" << false << true << list;
        QTest::newRow("file a/x.log, wildcards match slash") << "a/x.log" << false << true << list;
        QTest::newRow("file b/x.log") << "b/x.log" << false << false << no;
    }
    void traversal()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(int, result);
        auto rules = rulesWithRootList(exampleList);
        // The mode changes after the list was loaded, and the rows expect it to take effect
        // without another reload.
        rules->setWildcardsMatchSlash(wildcardsMatchSlash);
        const ItemType type = isDir ? ItemTypeDirectory : ItemTypeFile;
        QCOMPARE(int(rules->traversalPatternMatch(path, type)), result);
    }

    // fullPatternMatch() takes a path on its own, with no walk before it, so it has to find out
    // for itself whether a parent is excluded.
    void fullPatternMatch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<int>("result");
        const int no = REZOD_NOT_EXCLUDED, list = REZOD_FILE_EXCLUDE_LIST,
                  remove = REZOD_FILE_EXCLUDE_AND_REMOVE;
        // Every component is tested, not just the last.
        QTest::newRow("below an excluded directory") << "build/f.txt" << false << list;
        // "*.tmp" has no trailing slash, so it fits directories as well as files and excludes what
        // lies below one.
        QTest::newRow("below a matching file name") << "x.tmp/f" << false << list;
        QTest::newRow("deep name") << "a/b/c/x.tmp" << false << list;
        QTest::newRow("removable") << "d/old.bak" << false << remove;
        QTest::newRow("directory-only pattern on the last component of a file") << "d/build" << false << no;
        // A path pattern that is for directories only is judged by the type of the entry asked
        // about. The file below docs/draft is not excluded, the directory in the next row is. The
        // name pattern "build/" differs: it excludes a file below it too.
        QTest::newRow("directory-only path pattern as parent of a file") << "docs/draft/f.txt" << false << no;
        QTest::newRow("directory-only path pattern as parent of a directory")
            << "docs/draft/sub" << true << list;
        QTest::newRow("path pattern") << "a/x.log" << false << list;
        QTest::newRow("nothing") << "d/e/f.txt" << false << no;
    }
    void fullPatternMatch()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(int, result);
        QString root;
        auto rules = rulesWithRootList(exampleList, &root);
        const ItemType type = isDir ? ItemTypeDirectory : ItemTypeFile;
        QCOMPARE(int(rules->fullPatternMatch(path, type)), result);
        // An absolute path under the root is judged by its part below the root.
        QCOMPARE(int(rules->fullPatternMatch(root + path, type)), result);
    }

    void absoluteRootComponentsAreNotMatched()
    {
        // The folder itself lies in a directory called "build": its entries are not excluded.
        const QString root = newFolder() + QStringLiteral("build/");
        QVERIFY(QDir().mkpath(root));
        ExcludedFiles rules(root);
        // A manual pattern is in force at once, with no reload.
        rules.addManualExclude(QStringLiteral("build/"));
        // If the components of the absolute path were tested from the top, the "build" above the
        // file would match and the whole folder would be excluded.
        QCOMPARE(int(rules.fullPatternMatch(root + QStringLiteral("f.txt"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        QVERIFY(!rules.isExcluded(root + QStringLiteral("f.txt"), root, false));
    }

    // None of the named entries exist in the fresh folder, so the rows rest on the path text
    // alone. The last argument of isExcluded() turns the exclusion of dot names on.
    void isExcluded_data()
    {
        QTest::addColumn<QString>("relative"); // to the folder root; "@" stands for outside it
        QTest::addColumn<bool>("skipHidden");
        QTest::addColumn<bool>("excluded");
        QTest::newRow("under a directory-only name") << "build/f.txt" << false << true;
        QTest::newRow("under a directory-only path pattern") << "docs/draft/f.txt" << false << false;
        QTest::newRow("plain file") << "d/f.txt" << false << false;
        // A path that is not below the given root has no place in the folder and counts as
        // excluded, whatever the patterns say.
        QTest::newRow("outside the folder") << "@" << false << true;
        QTest::newRow("hidden parent, hidden skipped") << ".hidden/f" << true << true;
        QTest::newRow("hidden parent, hidden kept") << ".hidden/f" << false << false;
        QTest::newRow("per-directory list is not hidden") << ".sync-exclude.lst" << true << false;
        // The slash must not leave an empty last component, or "*.tmp" would have nothing to
        // match.
        QTest::newRow("trailing slash") << "x.tmp/" << false << true;
    }
    void isExcluded()
    {
        QFETCH(QString, relative);
        QFETCH(bool, skipHidden);
        QFETCH(bool, excluded);
        QString root;
        auto rules = rulesWithRootList(exampleList, &root);
        const QString path =
            relative == QLatin1String("@") ? _tmp.filePath(QStringLiteral("other/x")) : root + relative;
        QCOMPARE(rules->isExcluded(path, root, skipHidden), excluded);
    }

    // With no type given, isExcluded() asks the disk. A missing "cache" is not a directory, so
    // "cache/" does not match it. The same object gives the other answer once the directory
    // exists, so the first one must not be remembered.
    void isExcludedTakesTheTypeFromTheDisk()
    {
        QString root;
        auto rules = rulesWithRootList("cache/\n", &root);
        QVERIFY(!rules->isExcluded(root + QStringLiteral("cache"), root, false));
        QVERIFY(QDir(root).mkdir(QStringLiteral("cache")));
        QVERIFY(rules->isExcluded(root + QStringLiteral("cache"), root, false));
    }

    // A type given by the caller stands, whatever the disk holds; outside the folder is excluded.
    void isExcludedWithAGivenType()
    {
        QString root;
        auto rules = rulesWithRootList("cache/\n", &root);
        // Nothing called "cache" exists here, yet the directory-only pattern matches because the
        // caller's type is used in place of a look at the disk.
        QVERIFY(rules->isExcluded(root + QStringLiteral("cache"), root, false, ItemTypeDirectory));
        QVERIFY(rules->isExcluded(root + QStringLiteral("cache/"), root, false, ItemTypeDirectory));
        QVERIFY(!rules->isExcluded(root + QStringLiteral("cache"), root, false, ItemTypeFile));
        QVERIFY(rules->isExcluded(root + QStringLiteral(".hidden"), root, true, ItemTypeDirectory));
        QVERIFY(rules->isExcluded(_tmp.filePath(QStringLiteral("other/x")), root, false, ItemTypeDirectory));
    }

    void builtInRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeConflicts");
        QTest::addColumn<int>("result");
        const int no = REZOD_NOT_EXCLUDED, silent = REZOD_FILE_SILENTLY_EXCLUDED;
        // This row and the next mark the limit: 254 is the longest name still accepted. The row
        // after them shows that the name is measured, not the path.
        QTest::newRow("255 units") << QString(255, QLatin1Char('a')) << true
                                   << int(REZOD_FILE_EXCLUDE_LONG_FILENAME);
        QTest::newRow("254 units") << QString(254, QLatin1Char('a')) << true << no;
        QTest::newRow("long name in a directory")
            << "d/" + QString(255, QLatin1Char('a')) << true << int(REZOD_FILE_EXCLUDE_LONG_FILENAME);
        QTest::newRow("desktop.ini anywhere") << "sub/dir/Desktop.INI" << true << silent;
        QTest::newRow("journal side file") << ".sync_0123456789ab.db-wal" << true << silent;
        QTest::newRow("journal in capitals") << ".SYNC_0123456789ab.db" << true << silent;
        // The prefix alone does not make a journal; ".db" must follow, as in the two rows above.
        QTest::newRow("sync prefix without db") << ".sync_notes" << true << no;
        QTest::newRow("watcher probe") << "d/.brevorasync.log" << true << silent;
        QTest::newRow("permissions probe") << ".brevorapermissions.log" << true << silent;
        QTest::newRow("conflict copy") << "d/" + conflictName << true << int(REZOD_FILE_EXCLUDE_CONFLICT);
        QTest::newRow("conflict copy allowed") << "d/" + conflictName << false << no;
        QTest::newRow("case clash copy")
            << caseClashName << true << int(REZOD_FILE_EXCLUDE_CASE_CLASH_CONFLICT);
    }
    void builtInRules()
    {
        QFETCH(QString, path);
        QFETCH(bool, excludeConflicts);
        QFETCH(int, result);
        // Built-ins apply with or without patterns, in both tests.
        for (const bool withPatterns : {false, true}) {
            ExcludedFiles rules(newFolder());
            // "*.nothing" fits none of the rows. It only makes the object hold a pattern, so that
            // matching goes past the early stop for empty rules that noPatternsMeansNoListLookup
            // describes. Both ways must give the built-in result.
            if (withPatterns)
                rules.addManualExclude(QStringLiteral("*.nothing"));
            rules.setExcludeConflictFiles(excludeConflicts);
            QCOMPARE(int(rules.traversalPatternMatch(path, ItemTypeFile)), result);
            QCOMPARE(int(rules.fullPatternMatch(path, ItemTypeFile)), result);
        }
    }

    void otherItemTypesMeetOnlyBuiltIns()
    {
        // The lone "*" is ignored, so "**" is the pattern at work. It excludes "link" as a file
        // but not as a symbolic link, since patterns apply to files and directories only.
        auto rules = rulesWithRootList("*\n**\n");
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("link"), ItemTypeSoftLink)),
            int(REZOD_NOT_EXCLUDED));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("link"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("Desktop.ini"), ItemTypeSkip)),
            int(REZOD_FILE_SILENTLY_EXCLUDED));
    }

    void perDirectoryLists()
    {
        QString root;
        auto rules = rulesWithRootList("*.tmp\n", &root);
        writeList(root + QStringLiteral("sub/.sync-exclude.lst"), "foo\nx/*.log\n");

        // The walk meets the directory first and picks its list up.
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory)),
            int(REZOD_NOT_EXCLUDED));
        // The order of the checks matters. Only the visit to "sub" before this one registered the
        // list that holds "foo".
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("sub/foo"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(
            int(rules->traversalPatternMatch(QStringLiteral("foo"), ItemTypeFile)), int(REZOD_NOT_EXCLUDED));
        // The deeper list counts only below its own directory, so the same name at the root or in
        // a sibling directory stays.
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("other/foo"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        // No match in the deeper list: the folder-wide patterns still apply below it.
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("sub/x.tmp"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->fullPatternMatch(QStringLiteral("sub/x.tmp"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        // A path pattern of the deeper list works although the root's name expression has no match.
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("sub/x/y.log"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("x/y.log"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        QVERIFY(rules->isExcluded(root + QStringLiteral("sub/foo"), root, false));
        QVERIFY(!rules->isExcluded(root + QStringLiteral("foo"), root, false));
    }

    // A folder's list at the root or in a sub-folder that is a FIFO, a socket, a device or a link
    // to a file outside: no list, never read nor waited for (a FIFO with no writer would hold the
    // engine's thread for good) and never followed (the outside file's patterns are not applied).
    // Like any entry a run cannot sync it fails nothing: the reload succeeds, and the folder's
    // other lists still apply.
    void folderListOfAnotherKindIsNeverRead_data()
    {
        QTest::addColumn<bool>("subFolder");
        QTest::addColumn<int>("kind");
        // Two places and four kinds give eight rows. The kind travels as an int, and the test
        // casts it back to the enum.
        for (const bool subFolder : {false, true}) {
            for (const auto kind : {TestSupport::EntryKind::Fifo, TestSupport::EntryKind::Socket,
                     TestSupport::EntryKind::Device, TestSupport::EntryKind::LinkOutside}) {
                QTest::addRow(
                    "%s: %s", subFolder ? "sub-folder" : "root", qPrintable(TestSupport::kindName(kind)))
                    << subFolder << int(kind);
            }
        }
    }

    void folderListOfAnotherKindIsNeverRead()
    {
        QFETCH(bool, subFolder);
        QFETCH(int, kind);
        const QString root = newFolder();
        // Only the link rows lead to this file. If a link were followed, "*.secret" would become
        // active and the checks on x.secret would fail.
        const QString outside =
            writeList(_tmp.filePath(QStringLiteral("outside%1.lst").arg(_folders)), "*.secret\n");
        const QString list =
            root + (subFolder ? QStringLiteral("sub/") : QString()) + QStringLiteral(".sync-exclude.lst");
        QVERIFY(QDir().mkpath(root + QStringLiteral("sub")));
        // Some kinds, a device above all, may need rights that the user running the test lacks, so
        // failing to make the entry skips the row.
        if (!TestSupport::makeEntry(TestSupport::EntryKind(kind), list, outside))
            QSKIP("This machine does not let the test make the entry");
        const TestSupport::FifoGuard guard({list});

        ExcludedFiles rules(root);
        // As the engine registers them: the program's list, then the root's when it is there.
        rules.addExcludeFilePath(
            writeList(_tmp.filePath(QStringLiteral("user%1/sync-exclude.lst").arg(_folders)), "*.tmp\n"));
        // In the sub-folder rows the list is not registered by hand. The visit to "sub" below has
        // to come across it, as a real walk would.
        if (!subFolder)
            rules.addExcludeFilePath(list);
        // The result is left for the second reload, so that a read from the FIFO is reported
        // first, with its own message.
        rules.reloadExcludeFiles();
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory)),
            int(REZOD_NOT_EXCLUDED));
        QVERIFY2(!guard.waited(), "the list was read from the FIFO, waiting for its writer");
        QVERIFY(rules.reloadExcludeFiles());
        for (const QString &name : {QStringLiteral("x.secret"), QStringLiteral("sub/x.secret")}) {
            QCOMPARE(int(rules.traversalPatternMatch(name, ItemTypeFile)), int(REZOD_NOT_EXCLUDED));
            QVERIFY(!rules.isExcluded(root + name, root, false));
        }
        // The pattern of the program's list must still work below the very directory whose own
        // list was refused.
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("sub/x.tmp"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
    }

    // The program's own list is the user's: a link there, made by the user, is followed; a FIFO
    // there is still never waited for, and no list.
    void programListIsReadByItsName_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("applied");
        QTest::newRow("link to the user's file") << int(TestSupport::EntryKind::LinkOutside) << true;
        QTest::newRow("FIFO") << int(TestSupport::EntryKind::Fifo) << false;
    }

    // The link is called sync-exclude.lst and its target tolvary.lst. The patterns must apply to
    // the whole folder, so the scope has to come from the registered name. Taken from the target,
    // it would be the target's own directory.
    void programListIsReadByItsName()
    {
        QFETCH(int, kind);
        QFETCH(bool, applied);
        const QString root = newFolder();
        const QString target =
            writeList(_tmp.filePath(QStringLiteral("dotfiles%1/tolvary.lst").arg(_folders)), "*.secret\n");
        const QString list = _tmp.filePath(QStringLiteral("config%1/sync-exclude.lst").arg(_folders));
        QVERIFY(QDir().mkpath(QFileInfo(list).absolutePath()));
        QVERIFY(TestSupport::makeEntry(TestSupport::EntryKind(kind), list, target));
        const TestSupport::FifoGuard guard({list});

        ExcludedFiles rules(root);
        rules.addExcludeFilePath(list);
        // A FIFO in the list's place counts as having no list, not as a failed read, so the reload
        // succeeds in both rows.
        QVERIFY(rules.reloadExcludeFiles());
        QVERIFY2(!guard.waited(), "the list was read from the FIFO, waiting for its writer");
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("x.secret"), ItemTypeFile)),
            int(applied ? REZOD_FILE_EXCLUDE_LIST : REZOD_NOT_EXCLUDED));
    }

    // Joined unescaped to a pattern of the list, these names would change its meaning. "x[1]", for
    // instance, would match a directory "x1" and not itself.
    void perDirectoryListBelowAPatternLikeName_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::newRow("brackets") << QStringLiteral("Photos [2023]");
        QTest::newRow("star") << QStringLiteral("a*b");
        QTest::newRow("question mark") << QStringLiteral("what?");
        QTest::newRow("backslash") << QStringLiteral("back\\slash");
        QTest::newRow("nested") << QStringLiteral("x[1]/y*");
    }

    void perDirectoryListBelowAPatternLikeName()
    {
        // The directory's own name is a literal part of a path pattern, never a pattern itself.
        QFETCH(QString, directory);
        QString root;
        auto rules = rulesWithRootList("*.tmp\n", &root);
        writeList(root + directory + QStringLiteral("/.sync-exclude.lst"), "raw/*.cr2\n");

        const QStringList parts = directory.split(QLatin1Char('/'));
        // Visits each level from the top, as a walk does. For "x[1]/y*" that is "x[1]" and then
        // "x[1]/y*". The last visit registers the list, and the results are of no interest.
        for (qsizetype i = 1; i <= parts.size(); ++i)
            rules->traversalPatternMatch(parts.mid(0, i).join(QLatin1Char('/')), ItemTypeDirectory);

        const QString inside = directory + QStringLiteral("/raw/img.cr2");
        QCOMPARE(int(rules->traversalPatternMatch(inside, ItemTypeFile)), int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->fullPatternMatch(inside, ItemTypeFile)), int(REZOD_FILE_EXCLUDE_LIST));
        QVERIFY(rules->isExcluded(root + inside, root, false));
        // A neighbour with another ending must stay, which shows that the pattern still selects
        // and does not simply exclude everything below the directory.
        QCOMPARE(int(rules->traversalPatternMatch(directory + QStringLiteral("/raw/img.jpg"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
    }

    void noPatternsMeansNoListLookup()
    {
        // With nothing loaded the walk stops after the built-ins and registers nothing.
        const QString root = newFolder();
        writeList(root + QStringLiteral("sub/.sync-exclude.lst"), "foo\n");
        ExcludedFiles rules(root);
        rules.reloadExcludeFiles();
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("sub"), ItemTypeDirectory)),
            int(REZOD_NOT_EXCLUDED));
        // The list on disk names "foo", but it was never registered: the visit to "sub" ended
        // before looking for one. Per-directory lists thus need at least one pattern loaded
        // beforehand.
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("sub/foo"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        QVERIFY(rules.activeExcludePatterns().isEmpty());
    }

    void listRegistration()
    {
        const QString root = newFolder();
        ExcludedFiles rules(root);
        // A list called sync-exclude.lst in any case applies to the whole folder...
        rules.addExcludeFilePath(writeList(root + QStringLiteral("elsewhere/SYNC-Exclude.LST"), "a.txt\n"));
        // ...any other below its own directory.
        rules.addExcludeFilePath(writeList(root + QStringLiteral("d/exclude.lst"), "b.txt\n"));
        QVERIFY(rules.reloadExcludeFiles());
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("a.txt"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(
            int(rules.traversalPatternMatch(QStringLiteral("b.txt"), ItemTypeFile)), int(REZOD_NOT_EXCLUDED));
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("d/b.txt"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));

        // A list that went missing is dropped quietly; one that cannot be read fails the reload.
        QVERIFY(QFile::remove(root + QStringLiteral("d/exclude.lst")));
        QVERIFY(rules.reloadExcludeFiles());
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("d/b.txt"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        // A directory in the list's place exists but cannot be read, whatever our privileges.
        const QString unreadable = root + QStringLiteral("locked/.sync-exclude.lst");
        QVERIFY(QDir().mkpath(unreadable));
        rules.addExcludeFilePath(unreadable);
        // The message has to be announced before the reload that causes it. Qt Test also fails the
        // function if the warning never comes.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^System exclude list file could not be opened:"));
        QVERIFY(!rules.reloadExcludeFiles());
        // A failed reload still leaves the lists that could be read in force.
        QCOMPARE(int(rules.traversalPatternMatch(QStringLiteral("a.txt"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
    }

    void manualPatterns()
    {
        QString root;
        auto rules = rulesWithRootList("*.tmp\n", &root);
        // No escape expansion here: the backslash keeps "?" literal.
        rules->addManualExclude(QStringLiteral("what\\?"));
        // Manual patterns are trimmed, and a lone star is ignored, as in list files. If this one
        // were taken, keep.txt below would be excluded.
        rules->addManualExclude(QStringLiteral("  *  "));
        // The second argument ties the pattern to a directory, given as an absolute path with a
        // trailing slash.
        rules->addManualExclude(QStringLiteral("only-in-sub"), root + QStringLiteral("sub/"));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("what?"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("whatx"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("keep.txt"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("sub/only-in-sub"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("only-in-sub"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));

        // Manual patterns survive a reload; clearing them leaves the lists, read again.
        QVERIFY(rules->reloadExcludeFiles());
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("what?"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        // Replaced before the manual patterns are cleared. That x.new is then excluded proves that
        // clearing reads the lists again and does not reuse what was loaded.
        writeList(root + QStringLiteral("sync-exclude.lst"), "*.tmp\n*.new\n");
        rules->clearManualExcludes();
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("what?"), ItemTypeFile)),
            int(REZOD_NOT_EXCLUDED));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("x.new"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QStringList active = rules->activeExcludePatterns();
        active.sort();
        QCOMPARE(active, (QStringList{"*.new", "*.tmp"}));
    }

    // Runs each pattern through every stage: list reading, escape expansion, translation and
    // matching.
    void patternSyntax_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<int>("result");
        const int no = REZOD_NOT_EXCLUDED, list = REZOD_FILE_EXCLUDE_LIST,
                  remove = REZOD_FILE_EXCLUDE_AND_REMOVE;
        QTest::newRow("removable dir-only") << QByteArray("]cache/\n") << "cache" << true << remove;
        QTest::newRow("removable dir-only, file") << QByteArray("]cache/\n") << "cache" << false << no;
        // "x1" fits both patterns. The one without "]" wins although it comes second, so an entry
        // is marked removable only if no plain pattern claims it.
        QTest::newRow("keep wins over remove") << QByteArray("]x*\nx1\n") << "x1" << false << list;
        QTest::newRow("removable path pattern") << QByteArray("]d/*.o\n") << "d/a.o" << false << remove;
        QTest::newRow("class") << QByteArray("file[0-9].txt\n") << "file5.txt" << false << list;
        QTest::newRow("class, no match") << QByteArray("file[0-9].txt\n") << "filex.txt" << false << no;
        QTest::newRow("negated class") << QByteArray("[!a]*\n") << "bcd" << false << list;
        QTest::newRow("negated class, no match") << QByteArray("[!a]*\n") << "abc" << false << no;
        QTest::newRow("literal bracket") << QByteArray("a[b\n") << "a[b" << false << list;
        // The pair "\*" passes through escape expansion unchanged, and translation makes it a
        // literal star. The next row shows that it is no longer a wildcard.
        QTest::newRow("escaped star in a list") << QByteArray("a\\*\n") << "a*" << false << list;
        QTest::newRow("escaped star matches only a star") << QByteArray("a\\*\n") << "ab" << false << no;
        QTest::newRow("regex characters are literal")
            << QByteArray("a+b(c).txt\n") << "a+b(c).txt" << false << list;
        QTest::newRow("dot is literal") << QByteArray("a.b\n") << "axb" << false << no;
        // The lone star is dropped, so "**" decides. It has no slash and is tested against the
        // last component, "b", which is how it reaches an entry inside a directory without
        // crossing the slash.
        QTest::newRow("star stays in a name") << QByteArray("*\n**\n") << "a/b" << false << list;
        // Relative paths never begin with "/", so such a pattern never matches.
        QTest::newRow("leading slash") << QByteArray("/top\n") << "top" << false << no;
        QTest::newRow("question mark needs one character") << QByteArray("a?\n") << "a" << false << no;
        // The file holds a backslash and an r, which expand to a carriage return. White space has
        // to be trimmed before that, or the carriage return at the end would be cut off and "Icon"
        // left.
        QTest::newRow("cr escape") << QByteArray("Icon\\r\n") << "Icon\r" << false << list;
        QTest::newRow("lone backslash is literal") << QByteArray("dir\\\n") << "dir\\" << false << list;
        // Only a "#" at the start of a line needs the escape; the one at the end is an ordinary
        // character.
        QTest::newRow("number sign via escape") << QByteArray("\\#tmp#\n") << "#tmp#" << false << list;
    }
    void patternSyntax()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(int, result);
        auto rules = rulesWithRootList(list);
        const ItemType type = isDir ? ItemTypeDirectory : ItemTypeFile;
        QCOMPARE(int(rules->traversalPatternMatch(path, type)), result);
    }

    // A range that runs backwards, such as "[z-a]", is not a valid regular expression. The list
    // mixes two of these, one as a name and one in a path, with good patterns before, between and
    // after them, which must all go on matching.
    void invalidPatternIsDroppedAlone()
    {
        QString root;
        // The number after the file name is the line of the bad pattern, counted from 1. Both
        // messages are announced first because the helper loads the list.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                "^Ignoring the invalid exclude pattern \"\\[z-a\\]\" of \".*sync-exclude.lst:2\""));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                "^Ignoring the invalid exclude pattern \"d/\\[9-0\\]\" of \".*sync-exclude.lst:4\""));
        auto rules = rulesWithRootList("*.tmp\n[z-a]\nbuild/\nd/[9-0]\nd/*.o\n", &root);
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("build"), ItemTypeDirectory)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("d/a.o"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(
            int(rules->traversalPatternMatch(QStringLiteral("z"), ItemTypeFile)), int(REZOD_NOT_EXCLUDED));
        QCOMPARE(int(rules->fullPatternMatch(QStringLiteral("d/x.tmp"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        // Reported once, not at every reload.
        QTest::failOnWarning(QRegularExpression("invalid exclude pattern"));
        QVERIFY(rules->reloadExcludeFiles());
    }

    // Whether the file system ignores case is fixed per process, so it is tried in a child.
    void caseInsensitiveFileSystem()
    {
        // A default-constructed QProcessEnvironment is empty and does not copy this process's
        // variables, so it holds just the one added here.
        QProcessEnvironment env;
        env.insert(QStringLiteral("HALVANE_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        // The child is told by name which slot to run, so renaming that slot means changing this
        // string too.
        const auto run =
            TestSupport::runTestFunctionInChild(QStringLiteral("childCaseInsensitiveFileSystem"), env);
        // The checks fail inside the child, so its output is passed on as the message here.
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
    void childCaseInsensitiveFileSystem()
    {
        // Qt Test also calls this slot in an ordinary run, where case matters and the checks below
        // would fail, so it skips itself there.
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child of caseInsensitiveFileSystem");
        QVERIFY(HVC::Utility::fsCasePreserving());
        QString root;
        auto rules = rulesWithRootList(exampleList, &root);
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("X.TMP"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        QCOMPARE(int(rules->traversalPatternMatch(QStringLiteral("Docs/Draft"), ItemTypeDirectory)),
            int(REZOD_FILE_EXCLUDE_LIST));
        // The pattern is "build/" and the parent is "BUILD", so ignoring case has to hold for
        // parent components as well as for the entry itself.
        QCOMPARE(int(rules->fullPatternMatch(QStringLiteral("BUILD/f"), ItemTypeFile)),
            int(REZOD_FILE_EXCLUDE_LIST));
        // The folder's own path compares without case too.
        QVERIFY(!rules->isExcluded(root.toUpper() + QStringLiteral("f.txt"), root, false));
    }

    void windowsReservedWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");
        // Case is ignored, a drive is one letter and a colon with nothing after it, and a device
        // name stays reserved with an extension or a bare dot behind it.
        for (const char *name :
            {"c:", "Z:", "Con", "nul.txt", "AUX", "prn.", "LPT9", "com1.log", "clock$", "$RECYCLE.BIN"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // Near misses: a longer word that starts with a device name, the digit 0, two digits, text
        // after the drive's colon, and input too short to hold a device name, down to the empty
        // string.
        for (const char *name : {"CONSOLE", "COM0", "c:x", "1:", "con_", "LPT10", "COMA", "nu", ""})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }
    void windowsReservedWords()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);
        QCOMPARE(rezod_is_windows_reserved_word(name), reserved);
    }

    // Ties the default list to its effects, so a change to sync-exclude.lst that alters one of
    // these results must come with a change here. Rows marked remove need a pattern with the "]"
    // prefix.
    void shippedList_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<int>("result");
        const int no = REZOD_NOT_EXCLUDED, list = REZOD_FILE_EXCLUDE_LIST,
                  remove = REZOD_FILE_EXCLUDE_AND_REMOVE;
        QTest::newRow("download temporary") << "docs/.report.pdf.~1a2b3c" << false << remove;
        QTest::newRow("partial download") << "big.iso.part" << false << list;
        QTest::newRow("browser download") << "x.crdownload" << false << list;
        QTest::newRow("editor backup") << "notes.txt~" << false << list;
        QTest::newRow("vim swap") << "src/.main.c.swp" << false << list;
        QTest::newRow("emacs autosave") << "#notes.txt#" << false << list;
        QTest::newRow("emacs lock") << ".#notes.txt" << false << list;
        QTest::newRow("libreoffice lock") << ".~lock.Report.odt#" << false << list;
        QTest::newRow("office lock") << "~$port.docx" << false << list;
        QTest::newRow("office temporary") << "~WRL0001.tmp" << false << list;
        QTest::newRow("finder metadata") << "photos/.DS_Store" << false << remove;
        QTest::newRow("apple double") << "._photo.jpg" << false << remove;
        QTest::newRow("thumbnail cache") << "Thumbs.db" << false << remove;
        QTest::newRow("trash of a drive") << ".Trash-1000" << true << list;
        QTest::newRow("fuse leftover") << ".fuse_hidden000012" << false << list;
        QTest::newRow("gvfs save") << ".goutputstream-AB12CD" << false << list;
        // From here on nothing may match. These rows catch patterns that are too broad, such as
        // one taking every dot file, or every name with a "#" somewhere in it.
        QTest::newRow("plain document") << "Report.odt" << false << no;
        QTest::newRow("dot file") << ".bashrc" << false << no;
        QTest::newRow("backup kept") << "report.bak" << false << no;
        QTest::newRow("number sign name") << "issue#12.txt" << false << no;
        QTest::newRow("placeholder") << "movie.mkv.tolvf" << false << no;
    }
    void shippedList()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(int, result);
        static const QString shipped = QStringLiteral(TOLVARY_SOURCE_DIR "/sync-exclude.lst");
        // Needed because a missing list is dropped quietly: the reload below would still succeed,
        // and the rows that expect no match would pass without testing anything.
        QVERIFY(QFile::exists(shipped));
        ExcludedFiles rules(newFolder());
        // The list lies outside the fresh sync folder. Its name, sync-exclude.lst, is what makes
        // it apply to the whole folder all the same.
        rules.addExcludeFilePath(shipped);
        QVERIFY(rules.reloadExcludeFiles());
        const ItemType type = isDir ? ItemTypeDirectory : ItemTypeFile;
        QCOMPARE(int(rules.traversalPatternMatch(path, type)), result);
    }
};

// Provides a main() with a QCoreApplication, so the test runs without a display. The .moc file has
// to be included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "testexcludedfiles.moc"
