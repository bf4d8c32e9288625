// The logger: file names and numbering, the line format, flushing, rotation into gzip files by
// lines and by size, expiry, the deletion log, the crash log, standard output, the filter rules
// and the bound on a line. Behaviour
// that depends on the process's first messages runs in child processes.
#include "childprocess.h"
#include "logcapture.h"
#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HVC;

// The default level is info, so a debug line of this category gets through only while a rule
// allows it, which is what the tests of setLogDebug rely on.
Q_LOGGING_CATEGORY(lcTestLogger, "brevora.test.logger", QtInfoMsg)

namespace {

// The line format and the debug rule are checked against this test's own rules.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

// Carries the test's folder from the parent process to its child; workDir() reads it there.
const char workDirVariable[] = "TOLVARY_LOGGER_TEST_DIR";

QString workDir()
{
    return qEnvironmentVariable(workDirVariable);
}

QStringList logFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Unpacks with the system's gunzip, so the logger's gzip files are checked by another program,
// which has to be on the PATH. The option -c leaves the file in place, and a failure comes back as
// an empty array.
QByteArray gunzip(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("gunzip"), {QStringLiteral("-c"), path});
    process.waitForFinished();
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// Sees just what has been flushed, not what the logger still holds in its buffer. A new QFileInfo
// each time avoids a cached size.
qint64 sizeOnDisk(const QString &path)
{
    return QFileInfo(path).size();
}

// The start of a log file's name, exact to the minute. The C locale keeps the digits independent
// of the user's settings.
QString stamp(const QDateTime &time)
{
    return QLocale::c().toString(time, QStringLiteral("yyyyMMdd_HHmm"));
}

// The message part of a formatted line.
QString messageOf(const QByteArray &line)
{
    // Searches from the end because a debug line has a second bracket with the function before its
    // message. A message that itself contained a colon and a tab would be cut short, so the tests
    // log none.
    const auto tab = line.lastIndexOf(":\t");
    return tab < 0 ? QString() : QString::fromUtf8(line.mid(tab + 2));
}

} // namespace

// The tests in this process share the one logger, so each puts back what it set: file, directory,
// debug rule, expiry. An empty name closes the file, which also brings buffered lines to the disk
// before they are read. Tests that need a new process come in pairs: the parent starts its child
// function through runChild, and the child function skips itself in a normal run.
class TestLogger : public QObject
{
    Q_OBJECT

    Logger *logger = nullptr;

    // Runs one function of this test in a new process. The cache folder is moved into the test's
    // own folder, so the crash log lands there and not in the user's cache.
    TestSupport::ChildRun runChild(const char *function, const QString &dir, QProcessEnvironment env = {})
    {
        env.insert(QString::fromLatin1(workDirVariable), dir);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
        return TestSupport::runTestFunctionInChild(QString::fromLatin1(function), env, 120000);
    }

private slots:
    void initTestCase()
    {
        // A child function calls Logger::instance() itself, at the point where it wants the logger
        // to begin; until then the member stays null.
        if (TestSupport::isChildRun())
            return;
        logger = Logger::instance();
    }

    void lineFormat()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/format.log");
        logger->setLogFile(file);
        logger->setLogDebug(true);
        qCInfo(lcTestLogger) << "an info line";
        qCDebug(lcTestLogger) << "a debug line";
        logger->setLogDebug(false);
        // Logged while the file is still open, so its absence comes from the rule that was taken
        // back and not from a closed file.
        qCDebug(lcTestLogger) << "not shown";
        logger->setLogFile(QString());

        // Only this test's category: the logger logs its own rule changes at debug level too.
        QList<QByteArray> lines;
        // The empty part after the last newline is kept on purpose. It shows that the last line
        // was ended.
        for (const auto &line : readFile(file).split('\n')) {
            if (line.isEmpty() || line.contains(" brevora.test.logger "))
                lines.append(line);
        }
        // The info line, the debug line and the empty rest.
        QCOMPARE(lines.size(), 3);
        // Milliseconds follow the seconds after a colon, not a dot.
        const QString head = QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3} \\[ ");
        const QRegularExpression info(head
            + QStringLiteral("info brevora\\.test\\.logger .*testlogger\\.cpp:\\d+ \\]:\\tan info line$"));
        // A debug line has a second bracket that names the function; an info line goes from the
        // source position straight to the message.
        const QRegularExpression debug(head
            + QStringLiteral(
                "debug brevora\\.test\\.logger .*testlogger\\.cpp:\\d+ \\]\\t\\[ .*TestLogger::lineFormat.* \\]:\\ta debug line$"));
        QVERIFY2(info.match(QString::fromUtf8(lines[0])).hasMatch(), lines[0].constData());
        QVERIFY2(debug.match(QString::fromUtf8(lines[1])).hasMatch(), lines[1].constData());
        QVERIFY(lines[2].isEmpty());
    }

    void debugRuleComesAndGoes()
    {
        QVERIFY(!lcTestLogger().isDebugEnabled());
        logger->setLogDebug(true);
        QVERIFY(lcTestLogger().isDebugEnabled());
        // Added while the debug rule is in force, to show that switching debug off removes the
        // logger's own rule and leaves this one.
        logger->addLogRule({QStringLiteral("brevora.other.debug=true")});
        logger->setLogDebug(false);
        QVERIFY(!lcTestLogger().isDebugEnabled());
        // A new category with the default level info: its debug level can be on only through the
        // added rule.
        QVERIFY(QLoggingCategory("brevora.other", QtInfoMsg).isDebugEnabled());
        logger->setLogRules({});
        QVERIFY(!QLoggingCategory("brevora.other", QtInfoMsg).isDebugEnabled());
    }

    void flushing()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/flush.log");
        logger->setLogFile(file);
        logger->setLogFlush(false);

        // The warning empties the buffer, so the count of buffered lines starts from zero here.
        qCWarning(lcTestLogger) << "a warning is on disk at once";
        const auto afterWarning = sizeOnDisk(file);
        QVERIFY(afterWarning > 0);
        for (int i = 1; i <= 9; ++i)
            qCInfo(lcTestLogger) << "buffered" << i;
        // Nine lines wait in the buffer and the size on disk has not moved; the tenth writes them
        // all.
        QCOMPARE(sizeOnDisk(file), afterWarning);
        qCInfo(lcTestLogger) << "the tenth flushes";
        // One warning, nine buffered lines and the tenth: 11.
        QCOMPARE(readFile(file).count('\n'), 11);

        logger->setLogFlush(true);
        qCInfo(lcTestLogger) << "flushed at once";
        QCOMPARE(readFile(file).count('\n'), 12);
        logger->setLogFlush(false);
        logger->setLogFile(QString());
        QVERIFY(!logger->isLoggingToFile());
    }

    // The signal does not depend on a log file; none is open here.
    void logWindowGetsEveryLine()
    {
        QSignalSpy lines(logger, &Logger::logWindowLog);
        qCInfo(lcTestLogger) << "for the log window";
        QCOMPARE(lines.count(), 1);
        QVERIFY(lines.at(0).at(0).toString().endsWith(QStringLiteral(":\tfor the log window")));
    }

    void openErrorIsShownOnce()
    {
        QTemporaryDir dir;
        QSignalSpy messages(logger, &Logger::guiMessage);
        logger->setLogFile(QStringLiteral("/nonexistent/dir/a.log"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Error"));
        QVERIFY(messages.at(0).at(1).toString().contains(
            QStringLiteral("File \"/nonexistent/dir/a.log\"<br/>cannot be opened")));
        // A second failure in a row stays silent, so a log path that cannot be opened does not
        // bring up one message after another.
        logger->setLogFile(QStringLiteral("/nonexistent/dir/b.log"));
        QCOMPARE(messages.count(), 1);
        // A file that opens ends the silence, so the next failure is reported again and the count
        // goes to two.
        logger->setLogFile(dir.path() + QStringLiteral("/ok.log"));
        QVERIFY(logger->isLoggingToFile());
        logger->setLogFile(QStringLiteral("/nonexistent/dir/c.log"));
        QCOMPARE(messages.count(), 2);
        QVERIFY(!logger->isLoggingToFile());
    }

    // Each call has its own signal: after both, guiLog has been emitted just once.
    void guiSignals()
    {
        QSignalSpy log(logger, &Logger::guiLog);
        QSignalSpy message(logger, &Logger::guiMessage);
        logger->postGuiLog(QStringLiteral("t"), QStringLiteral("m"));
        logger->postGuiMessage(QStringLiteral("t2"), QStringLiteral("m2"));
        QCOMPARE(log.count(), 1);
        QCOMPARE(message.at(0).at(1).toString(), QStringLiteral("m2"));
    }

    void fileNamesAndNumbering()
    {
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        QStringList files;
        QString minute;
        // Two entries in the same minute; start again if the minute turned in between.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Files of an earlier attempt would raise the numbers, so each attempt starts with an
            // empty folder.
            for (const auto &name : logFiles(dir.path()))
                QFile::remove(dir.filePath(name));
            minute = stamp(QDateTime::currentDateTime());
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
            qCInfo(lcTestLogger) << "into the first file";
            // Entering the next file closes the first and has it compressed, so number 0 is left
            // as a .gz and number 1 is open.
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
            // Compression runs beside the test. Without the wait, the listing could still show the
            // plain file or half of the copy.
            logger->waitForCompression();
            // The same minute before and after means that both names carry this stamp. Otherwise
            // the numbering would have started again in between.
            if (stamp(QDateTime::currentDateTime()) == minute)
                break;
        }
        files = logFiles(dir.path());
        const QString base = minute + QStringLiteral("_brevora.log.");
        QCOMPARE(files, (QStringList{base + QStringLiteral("0.gz"), base + QStringLiteral("1")}));
        QCOMPARE(logger->logFile(), dir.filePath(base + QStringLiteral("1")));
        QVERIFY(messageOf(gunzip(dir.filePath(base + QStringLiteral("0.gz"))).trimmed())
            == QStringLiteral("into the first file"));

        // A compressed file left over from an earlier run of this minute counts too.
        QFile::rename(
            dir.filePath(base + QStringLiteral("0.gz")), dir.filePath(base + QStringLiteral("7.gz")));
        // The number after the highest one counts, not the first free one: with 1 and 7 present,
        // the next is 8.
        logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        logger->waitForCompression();
        // If the minute has turned, the name has a new stamp and this number no longer applies, so
        // the check is left out.
        if (stamp(QDateTime::currentDateTime()) == minute)
            QCOMPARE(logger->logFile(), dir.filePath(base + QStringLiteral("8")));
        logger->setLogDir(QString());
        logger->setLogFile(QString());
    }

    // However long a message, its line keeps the first few KiB as written (UTF-8), never half a
    // character, and says how many bytes were cut, in the file and for the log window alike.
    void longLinesAreCut_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("quoted");
        QTest::addColumn<qsizetype>("kept");

        // The bound counts bytes of UTF-8, while the column kept counts UTF-16 units of the text.
        // The two agree for ASCII and differ in the rows with other characters.
        const qsizetype bound = Logger::maxMessageLength;
        QTest::newRow("short") << QStringLiteral("a short line") << false << qsizetype(12);
        QTest::newRow("at the bound") << QString(bound, QLatin1Char('a')) << false << bound;
        QTest::newRow("one past the bound") << QString(bound + 1, QLatin1Char('a')) << false << bound;
        // Quoting writes each control character as six.
        QTest::newRow("a megabyte of control characters, quoted")
            << QString(1024 * 1024, QChar(0x01)) << true << bound;
        // The emoji takes four bytes and only one is left, so the cut falls before it. Together
        // with the letter behind it, five bytes are reported as cut.
        QTest::newRow("a surrogate pair across the bound") << QString(bound - 1, QLatin1Char('a'))
                + QString::fromUtf8("\xf0\x9f\x98\x80"
                                    "b") << false << bound - 1;
        // Three bytes each: the bound in bytes keeps a third as many characters.
        QTest::newRow("a megabyte of euro signs")
            << QString(1024 * 1024, QChar(0x20AC)) << false << bound / 3;
        // For an even bound the letters fill it exactly and the x is the one byte cut. With an odd
        // bound this row would not hold.
        QTest::newRow("two-byte letters, one past the bound")
            << QString(bound / 2, QChar(0xE9)) + QLatin1Char('x') << false << bound / 2;
        QTest::newRow("two-byte letters at the bound")
            << QString(bound / 2, QChar(0xE9)) << false << bound / 2;
        // Two bytes are left and the sign needs three, so it goes as a whole and the note says 3.
        QTest::newRow("a three-byte character across the bound")
            << QString(bound - 2, QLatin1Char('a')) + QChar(0x20AC) << false << bound - 2;
    }
    void longLinesAreCut()
    {
        QFETCH(QString, message);
        QFETCH(bool, quoted);
        QFETCH(qsizetype, kept);
        QString logged = message;
        // Builds the text as QDebug would write it, with quotes and escapes, because that is what
        // the logger receives when noquote() is not used.
        if (quoted) {
            logged.clear();
            QDebug(&logged).nospace() << message;
        }
        // Counted in bytes of the logged text. The quoted megabyte comes to 1,048,576 times 6 plus
        // two quotes, 6,291,458 bytes, less the bound.
        const qsizetype cut = logged.mid(kept).toUtf8().size();
        const QString expected =
            cut == 0 ? logged : logged.left(kept) + QStringLiteral(" [... %1 more bytes cut]").arg(cut);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("long.log"));
        logger->setLogFile(file);
        QSignalSpy window(logger, &Logger::logWindowLog);
        if (quoted)
            qCInfo(lcTestLogger) << message;
        else
            qCInfo(lcTestLogger).noquote() << message;
        logger->setLogFile(QString());

        const auto lines = readFile(file).split('\n');
        // One line and the empty rest after its newline: a long message is not spread over several
        // lines.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(messageOf(lines[0]), expected);
        // Leaves room for the note on the cut: 22 characters around the number, and seven digits
        // for the longest message here, make 29.
        QVERIFY(messageOf(lines[0]).toUtf8().size() <= Logger::maxMessageLength + 40);
        QCOMPARE(window.count(), 1);
        QCOMPARE(window.at(0).at(0).toString().toUtf8(), lines[0]);
    }

    // Every line the program logs has its secrets masked, however the code that logged it
    // spelled the address or the header: the file, the crash ring and the log window get the
    // masked line, a long one masked before it is cut.
    void secretsAreMaskedInEveryLine_data()
    {
        // Selects the way the address or header is written in the switch of the test; shown is
        // what has to stand where the secret was.
        QTest::addColumn<int>("spelling");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address as a QUrl") << 0 << QStringLiteral("Tok-1") << QStringLiteral("?token=***");
        QTest::newRow("address without user info")
            << 1 << QStringLiteral("Tok-2") << QStringLiteral("?token=***");
        QTest::newRow("address with user info")
            << 2 << QStringLiteral("Pw-3") << QStringLiteral("https://***@");
        QTest::newRow("authorization header") << 3 << QStringLiteral("Tok-4") << QStringLiteral("Bearer ***");
        QTest::newRow("secret near the cut of a long line")
            << 4 << QStringLiteral("Pw-5") << QStringLiteral("https://***");
    }
    void secretsAreMaskedInEveryLine()
    {
        QFETCH(int, spelling);
        QFETCH(QString, secret);
        QFETCH(QString, shown);
        // arg() replaces both markers, so the secret is password and token at once. A spelling
        // that leaves one of them out still contains the other.
        const QUrl address(QStringLiteral("https://ann:%1@cloud.example/index.php?token=%1").arg(secret));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("masked.log"));
        logger->setLogFile(file);
        QSignalSpy window(logger, &Logger::logWindowLog);
        switch (spelling) {
        case 0:
            // Without user info the token in the query is what has to be masked; here QUrl's own
            // debug output writes the address.
            qCInfo(lcTestLogger) << "Connecting to" << address.adjusted(QUrl::RemoveUserInfo);
            break;
        case 1:
            qCInfo(lcTestLogger) << "Fetched credentials for" << address.toString(QUrl::RemoveUserInfo);
            break;
        case 2:
            // The reverse case: the query is gone and the password is left.
            qCInfo(lcTestLogger).noquote() << "Open" << address.toString(QUrl::RemoveQuery);
            break;
        case 3:
            qCInfo(lcTestLogger).noquote() << "Sending header Authorization: Bearer" << secret;
            break;
        case 4:
            // Unmasked, the cut would fall right after the password's first four characters,
            // and the rest of the address with its "@" would go.
            qCInfo(lcTestLogger).noquote() << QString(Logger::maxMessageLength - 17, QLatin1Char('x'))
                    + QStringLiteral(" https://ann:") + secret + QStringLiteral("-and-more@cloud.example/ ")
                    + QString(Logger::maxMessageLength * 4, QLatin1Char('y'));
            break;
        }
        logger->setLogFile(QString());
        const QByteArray written = readFile(file);
        // Looks for the first four characters only, since a line cut too early could still show
        // part of the secret.
        QVERIFY2(!written.contains(secret.left(4).toUtf8()), written.right(300).constData());
        QVERIFY2(written.contains(shown.toUtf8()), written.right(300).constData());
        QCOMPARE(window.count(), 1);
        QVERIFY(!window.at(0).at(0).toString().contains(secret));
    }

    // A main log file rotates once it reaches its size, whatever the count of its lines: into
    // the next numbered file of the log directory, or, for a file named without a directory,
    // moved aside once so that the two hold the newest lines.
    void rotationBySize_data()
    {
        QTest::addColumn<bool>("withDirectory");
        QTest::newRow("in the log directory") << true;
        QTest::newRow("a file named without a directory") << false;
    }
    void rotationBySize()
    {
        QFETCH(bool, withDirectory);
        QTemporaryDir dir;
        const QString named = dir.filePath(QStringLiteral("named.log"));
        if (withDirectory) {
            logger->setLogDir(dir.path());
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        } else {
            logger->setLogFile(named);
        }
        const QString first = logger->logFile();
        logger->setLogFlush(false);

        // Lines at the bound, so the size is reached long before the count of lines.
        const QString longLine(Logger::maxMessageLength, QLatin1Char('l'));
        // 200 bytes stand for everything in a line besides the message: time, category, source
        // position and newline.
        const qint64 lineBytes = longLine.size() + 200;
        // A flush at least every tenth line is when the size is looked at.
        const qint64 slack = 10 * lineBytes;
        // Enough for about two and a half full files, so rotation happens twice.
        const int lines = int(5 * Logger::maxLogFileBytes / 2 / lineBytes);
        QString firstChange;
        for (int i = 0; i < lines; ++i) {
            qCInfo(lcTestLogger).noquote() << longLine;
            // Keeps the name of the second file. It is replaced in its turn, and the checks below
            // need it to find its compressed copy.
            if (firstChange.isEmpty() && logger->logFile() != first)
                firstChange = logger->logFile();
        }
        qCInfo(lcTestLogger) << "the newest line";
        const QString last = logger->logFile();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        logger->waitForCompression();

        if (withDirectory) {
            // Three files in all: the first two were left and compressed, the third is still the
            // current one at the end.
            QVERIFY(!firstChange.isEmpty());
            QVERIFY(firstChange != last);
            QVERIFY(!QFile::exists(first));
            QVERIFY(QFile::exists(first + QStringLiteral(".gz")));
            QVERIFY(QFile::exists(firstChange + QStringLiteral(".gz")));
        } else {
            QCOMPARE(last, named);
            // Two rotations, yet just one file was moved aside: the second rotation replaced what
            // the first had put there.
            QCOMPARE(logFiles(dir.path()), (QStringList{"named.log", "named.log.1"}));
            // The file is moved only once it is full, so the older half has at least the full
            // size.
            QVERIFY(sizeOnDisk(named + QStringLiteral(".1")) >= Logger::maxLogFileBytes);
        }
        for (const auto &name : logFiles(dir.path())) {
            // A plain file may pass the limit by the lines of one buffer, because the size is
            // looked at when the buffer is flushed. Compressed files are left out.
            if (!name.endsWith(QLatin1String(".gz")))
                QVERIFY2(sizeOnDisk(dir.filePath(name)) <= Logger::maxLogFileBytes + slack, qPrintable(name));
        }
        QVERIFY(readFile(last).endsWith(":\tthe newest line\n"));
    }

    // Log files name the user's files and servers: owner-only whatever the umask, existing
    // ones included, and their compressed copies too.
    void logFilesAreOwnerOnly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("existing");
        QTest::newRow("log file") << "log" << false;
        QTest::newRow("existing log file") << "log" << true;
        QTest::newRow("deletion log") << "delete" << false;
        QTest::newRow("compressed copy") << "compressed" << false;
    }
    void logFilesAreOwnerOnly()
    {
        QFETCH(QString, kind);
        QFETCH(bool, existing);
        QTemporaryDir dir;
        // A umask of 022 lets the group and others read new files, so owner-only files have to
        // come from the logger itself.
        const mode_t previousMask = ::umask(022);
        const QString file = dir.filePath(QStringLiteral("owner.log"));
        if (existing) {
            // Stands for a file made earlier with mode 0644; opening it as the log has to tighten
            // it.
            QFile plain(file);
            QVERIFY(plain.open(QIODevice::WriteOnly));
            QVERIFY(plain.setPermissions(
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        QString written = file;
        if (kind == QLatin1String("log")) {
            logger->setLogFile(file);
            qCInfo(lcTestLogger) << "a line";
            logger->setLogFile(QString());
        } else if (kind == QLatin1String("delete")) {
            // Setting the name already creates the file, so no deletion needs to be logged.
            logger->setPermanentDeleteLogFile(file);
            logger->setPermanentDeleteLogFile(QString());
        } else {
            logger->setLogDir(dir.path());
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
            qCInfo(lcTestLogger) << "into the compressed file";
            // The name is read before moving on, because the compressed copy is named after this
            // file.
            const QString first = logger->logFile();
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
            logger->waitForCompression();
            logger->setLogDir(QString());
            logger->setLogFile(QString());
            written = first + QStringLiteral(".gz");
            QVERIFY(!gunzip(written).isEmpty());
        }
        ::umask(previousMask);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(written).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    // A link planted where a log file goes is never written through.
    void logFilesNeverFollowALink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("log file") << "log";
        QTest::newRow("deletion log") << "delete";
        QTest::newRow("compressed copy") << "compressed";
    }
    void logFilesNeverFollowALink()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        {
            // The inner block closes the file, so its content is on disk before the logger comes
            // near the link.
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious\n");
        }
        const QString logs = dir.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(logs));
        if (kind == QLatin1String("compressed")) {
            logger->setLogDir(logs);
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
            const QString first = logger->logFile();
            // Planted under the name that the compressed copy will get. It has to be there before
            // the next file is entered, which starts the compression.
            QVERIFY(QFile::link(victim, first + QStringLiteral(".gz")));
            qCInfo(lcTestLogger) << "kept uncompressed";
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
            logger->waitForCompression();
            logger->setLogDir(QString());
            logger->setLogFile(QString());
            // The copy could not be made, so the original stays.
            QVERIFY(QFile::exists(first));
        } else {
            const QString link = dir.filePath(QStringLiteral("planted.log"));
            QVERIFY(QFile::link(victim, link));
            if (kind == QLatin1String("log")) {
                logger->setLogFile(link);
                // The logger refuses the link and then has no file at all; the line logged next
                // must not turn up in the target.
                QVERIFY(!logger->isLoggingToFile());
                qCInfo(lcTestLogger) << "not into the victim";
            } else {
                logger->setPermanentDeleteLogFile(link);
            }
            logger->setLogFile(QString());
            logger->setPermanentDeleteLogFile(QString());
        }
        // Checked for all three kinds: the target has neither been overwritten nor extended.
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
    }

    void expiry_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<QStringList>("left");
        // The three old files go, whether plain or compressed and whatever log they are named
        // after.
        QTest::newRow("24 hours") << 24 << QStringList{QStringLiteral("20990101_0000_brevora.log.0.gz")};
        // An expiry of 0 switches the removal off. The names are in the order in which logFiles()
        // returns them.
        QTest::newRow("never") << 0
                               << QStringList{QStringLiteral("20000101_0000_brevora.log.0"),
                                      QStringLiteral("20000101_0000_brevora.log.1.gz"),
                                      QStringLiteral("20000101_0000_halvane.log.0"),
                                      QStringLiteral("20990101_0000_brevora.log.0.gz")};
    }
    void expiry()
    {
        QFETCH(int, hours);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        // One hour past the limit of 24, set below as the modification time of the old files.
        const auto old = QDateTime::currentDateTime().addSecs(-25 * 3600);
        for (const auto *name : {"20000101_0000_brevora.log.0", "20000101_0000_brevora.log.1.gz",
                 "20000101_0000_halvane.log.0"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QFile fresh(dir.filePath(QStringLiteral("20990101_0000_brevora.log.0.gz")));
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        fresh.close();

        logger->setLogDir(dir.path());
        logger->setLogExpire(hours);
        // Entering a log file is what triggers the removal, so directory and expiry have to be set
        // before.
        logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        logger->waitForCompression();
        logger->setLogExpire(0);
        logger->setLogDir(QString());
        logger->setLogFile(QString());

        auto files = logFiles(dir.path());
        // Takes out the file that was just entered, whose name starts with the current time and
        // cannot be listed beforehand.
        files.removeIf([](const QString &name) {
            return !name.startsWith(QLatin1String("20000101")) && !name.startsWith(QLatin1String("20990101"));
        });
        QCOMPARE(files, left);
    }

    void deletionLog()
    {
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
        // The star at the end takes in the number and a possible .gz, so both plain and compressed
        // deletion logs are counted.
        const auto deleteLogs = [&] {
            return QDir(dir.path())
                .entryList({QStringLiteral("*_permanent_delete.log.*")}, QDir::Files, QDir::Name);
        };
        QCOMPARE(deleteLogs().size(), 1);
        const QString first = dir.filePath(deleteLogs().constFirst());

        // One call site, so every line has the same prefix; fill the file to exactly 10,240 bytes.
        const auto logDeletion = [](const QString &message) { qCInfo(lcPermanentLog).noquote() << message; };
        logDeletion(QStringLiteral("removed a"));
        const qint64 firstLine = sizeOnDisk(first);
        // Without the newline and the nine characters of the message, what is left is the head
        // that every line from this call has.
        const qint64 prefix = firstLine - 1 - 9;
        // In two lines, each within the bound on a line.
        const qint64 rest = 10240 - firstLine;
        // Head and newline count into each half. With a first line of 150 bytes the head is 140,
        // the rest 10,090, and each message gets 5045 - 1 - 140 = 4904 characters: 150 + 5045 +
        // 5045 = 10,240.
        const qint64 half = rest / 2;
        logDeletion(QString(half - 1 - prefix, QLatin1Char('x')));
        logDeletion(QString(rest - half - 1 - prefix, QLatin1Char('x')));
        // Read without closing the file first, so deletion lines reach the disk at once. At
        // exactly 10,240 bytes the file is not yet changed; the next line does that.
        QCOMPARE(sizeOnDisk(first), qint64(10240));
        QCOMPARE(deleteLogs().size(), 1);
        logDeletion(QStringLiteral("removed b"));
        logger->waitForCompression();
        QCOMPARE(deleteLogs().size(), 2);
        // The names sort by minute and number, so either end may be the compressed one.
        QVERIFY(deleteLogs().constFirst().endsWith(QStringLiteral(".gz"))
            || deleteLogs().constLast().endsWith(QStringLiteral(".gz")));

        // Other categories stay out of the deletion log.
        qCInfo(lcTestLogger) << "not a deletion";
        logger->setPermanentDeleteLogFile(QString());
        logger->setLogDir(QString());
        for (const auto &name : deleteLogs()) {
            if (!name.endsWith(QStringLiteral(".gz")))
                QVERIFY(!readFile(dir.filePath(name)).contains("not a deletion"));
        }
    }

    void temporaryFolderLogDir()
    {
        QTemporaryDir dir;
        QVERIFY(logger->temporaryFolderLogDirPath().endsWith(QStringLiteral("/Tolvary/Tolvary-logdir")));
        // The folder must not lie directly in the shared temporary folder.
        QVERIFY(!logger->temporaryFolderLogDirPath().startsWith(
            QDir::tempPath() + QStringLiteral("/Tolvary-logdir")));

        // Outside the mode nothing happens.
        logger->setLogDir(dir.path());
        // Leaving the mode without having entered it must not clear a directory that was set by
        // hand.
        logger->disableTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), dir.path());
        logger->setLogDir(QString());

        logger->setupTemporaryFolderLogDir();
        const auto tempDir = logger->temporaryFolderLogDirPath();
        QCOMPARE(logger->logDir(), tempDir);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(tempDir).constData(), &info), 0);
        // Owner-only, as the folder collects logs with debug lines.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QVERIFY(lcTestLogger().isDebugEnabled());
        logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        logger->disableTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), QString());
        // The last file stays open and keeps receiving lines.
        QVERIFY(logger->isLoggingToFile());
        qCInfo(lcTestLogger) << "after leaving the temporary folder";
        logger->setLogFile(QString());
        // Entering the mode switched debug lines on, and the test has to switch them off again for
        // the tests that follow.
        logger->setLogDebug(false);
        logger->waitForCompression();
        // The folder is not a QTemporaryDir, so nothing else removes these files after the test.
        for (const auto &name : logFiles(tempDir))
            QFile::remove(QDir(tempDir).filePath(name));
    }

    void rotationAfter50000Messages()
    {
        // In a new process the count of lines starts at zero, without the lines of the other
        // tests.
        QTemporaryDir dir;
        const auto run = runChild("rotationChild", dir.path());
        QVERIFY2(run.passed(), qPrintable(run.output.right(3000)));
    }
    void rotationChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        auto *log = Logger::instance();
        const QString dir = workDir() + QStringLiteral("/logs");
        log->setLogDir(dir);
        log->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        const auto first = log->logFile();
        for (int i = 0; i < 50000; ++i)
            qCInfo(lcTestLogger).nospace() << "message " << i;
        // The 50,000 lines all fit into the first file; the change comes with the line after them.
        QCOMPARE(log->logFile(), first);
        qCInfo(lcTestLogger) << "the 50,001st";
        QVERIFY(log->logFile() != first);
        QVERIFY(QRegularExpression(QStringLiteral("/\\d{8}_\\d{4}_brevora\\.log\\.\\d+$"))
                    .match(log->logFile())
                    .hasMatch());
        log->waitForCompression();
        QVERIFY(!QFile::exists(first));
        const auto lines = gunzip(first + QStringLiteral(".gz")).split('\n');
        // 50,000 lines and the empty rest after the last newline.
        QCOMPARE(lines.size(), 50001);
        QCOMPARE(messageOf(lines[0]), QStringLiteral("message 0"));
        QCOMPARE(messageOf(lines[49999]), QStringLiteral("message 49999"));
        // Closing brings the last line to the disk. logFile() goes on naming the closed file,
        // which the check below reads.
        log->setLogFile(QString());
        QCOMPARE(messageOf(readFile(log->logFile()).trimmed()), QStringLiteral("the 50,001st"));
    }

    // A log file named without a log directory keeps every line: nothing to rotate into.
    void namedFileWithoutDirectoryKeepsLogging()
    {
        QTemporaryDir dir;
        const auto run = runChild("namedFileChild", dir.path());
        QVERIFY2(run.passed(), qPrintable(run.output.right(3000)));
    }
    void namedFileChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        auto *log = Logger::instance();
        const QString file = workDir() + QStringLiteral("/named.log");
        log->setLogFile(file);
        // Ten lines more than the count at which a file in a log directory is changed.
        for (int i = 0; i < 50010; ++i)
            qCInfo(lcTestLogger) << "line" << i;
        QVERIFY(log->isLoggingToFile());
        log->setLogFile(QString());
        QCOMPARE(readFile(file).count('\n'), 50010);
    }

    void leftoverLogIsCompressedAtStart()
    {
        QTemporaryDir dir;
        // The parent prepares the folder that the child will use as its log directory, so the file
        // is already there when the child starts.
        QDir().mkpath(dir.path() + QStringLiteral("/logs"));
        QFile leftover(dir.path() + QStringLiteral("/logs/20000101_0000_brevora.log.3"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("from a former run\n");
        leftover.close();
        const auto run = runChild("leftoverChild", dir.path());
        QVERIFY2(run.passed(), qPrintable(run.output.right(3000)));
        // The original goes once its copy exists, and the copy keeps the name and number with .gz
        // added.
        QVERIFY(!QFile::exists(leftover.fileName()));
        QCOMPARE(gunzip(leftover.fileName() + QStringLiteral(".gz")), QByteArray("from a former run\n"));
    }
    void leftoverChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        auto *log = Logger::instance();
        log->setLogDir(workDir() + QStringLiteral("/logs"));
        log->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        log->waitForCompression();
    }

    void standardOutput()
    {
        QTemporaryDir dir;
        const auto run = runChild("standardOutputChild", dir.path());
        QVERIFY2(run.passed(), qPrintable(run.output.right(3000)));
        // The child's standard output is part of what the parent collected, so the line is looked
        // for there.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("\\[ warning brevora\\.test\\.logger [^\\n]*\\]:\\tto standard output\\n"))
                .match(run.output)
                .hasMatch(),
            qPrintable(run.output));
    }
    void standardOutputChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        auto *log = Logger::instance();
        log->setLogFile(QStringLiteral("-"));
        QCOMPARE(log->logFile(), QStringLiteral("-"));
        QVERIFY(log->isLoggingToFile());
        // A warning is flushed at once, so the line does not wait in a buffer when the process
        // ends.
        qCWarning(lcTestLogger).noquote() << "to standard output";
    }

    void crashLogOnFatal()
    {
        QTemporaryDir dir;
        const auto run = runChild("fatalChild", dir.path());
        // A fatal message aborts the process, so a crash is the expected end and passed() is not
        // asked.
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
        const QString crashDir = dir.path() + QStringLiteral("/cache/Tolvary");
        const QString crashLog = crashDir + QStringLiteral("/Tolvary-crash.log");
        const auto lines = readFile(crashLog).split('\n');
        // 20 lines, each ended by a newline: 14 slots never filled, then 6 lines oldest first.
        QCOMPARE(lines.size(), 21);
        for (int i = 0; i < 14; ++i)
            QVERIFY(lines[i].isEmpty());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(messageOf(lines[14 + i]), QStringLiteral("before the crash %1").arg(i));
        // The fatal message itself takes the last place, so the crash log says what ended the
        // program.
        QVERIFY(lines[19].contains("[ fatal brevora.test.logger "));
        QCOMPARE(messageOf(lines[19]), QStringLiteral("the end"));

        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(crashLog).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(crashDir).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }
    void crashLogNeverFollowsALink()
    {
        QTemporaryDir dir;
        const QString crashDir = dir.path() + QStringLiteral("/cache/Tolvary");
        // The child would make this folder itself, but the link has to be in place before it
        // crashes.
        QDir().mkpath(crashDir);
        const QString victim = dir.path() + QStringLiteral("/victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
        file.close();
        QVERIFY(QFile::link(victim, crashDir + QStringLiteral("/Tolvary-crash.log")));
        const auto run = runChild("fatalChild", dir.path());
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
    }
    // The ring holds the lines as cut, so a flood of long messages cannot fill the memory, nor
    // the crash log the disk.
    void crashRingKeepsCutLines()
    {
        QTemporaryDir dir;
        const auto run = runChild("fatalAfterLongLinesChild", dir.path());
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
        const QString crashLog = dir.path() + QStringLiteral("/cache/Tolvary/Tolvary-crash.log");
        const auto lines = readFile(crashLog).split('\n');
        QCOMPARE(lines.size(), 21);
        // The message is a mebibyte of one-byte letters, so what is cut is 1,048,576 less the
        // bound.
        const QString cutNote =
            QStringLiteral(" [... %1 more bytes cut]").arg(1024 * 1024 - Logger::maxMessageLength);
        // The child logs 30 long lines and the fatal one. The last 20 are kept, which are 19 long
        // lines and the fatal one.
        for (int i = 0; i < 19; ++i) {
            const QString message = messageOf(lines[i]);
            QVERIFY2(message.endsWith(cutNote), qPrintable(message.right(100)));
            QCOMPARE(message.size(), Logger::maxMessageLength + cutNote.size());
        }
        QCOMPARE(messageOf(lines[19]), QStringLiteral("the end"));
    }
    void fatalAfterLongLinesChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        Logger::instance();
        const QString longMessage(1024 * 1024, QLatin1Char('m'));
        // More than the ring's 20 places, so that the oldest lines have to make way.
        for (int i = 0; i < 30; ++i)
            qCInfo(lcTestLogger).noquote() << longMessage;
        // Calls QMessageLogger directly to pass on this test's category; qFatal() would log under
        // the default one.
        QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, lcTestLogger().categoryName()).fatal("the end");
    }
    // Used by two tests: one reads the crash log, the other plants a link in its place.
    void fatalChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process");
        // Called just for its effect. No log file is named, so the lines below reach the crash log
        // through the ring alone.
        Logger::instance();
        for (int i = 0; i < 5; ++i)
            qCInfo(lcTestLogger).noquote() << "before the crash" << i;
        QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, lcTestLogger().categoryName()).fatal("the end");
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "testlogger.moc"
