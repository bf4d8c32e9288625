// Path, URL, ETag, file-name, time, size and random helpers of HVC::Utility.
#include "childprocess.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/resource.h>

using namespace HVC;

using QueryItems = QList<QPair<QString, QString>>;

// Runs helpers against tables of inputs and against real temporary files. Qt Test calls each
// private slot; one whose name ends in _data fills a table, and the slot of the same name without
// the ending runs once per row, reading columns by name with QFETCH. The slots share no members,
// so each builds its own data and directories. caseSwitch and crashEndsTheProcess start a child
// process for caseSwitchInChild and crashInChild, named by string, so renaming a child slot means
// changing that string too. The child slots skip themselves in an ordinary run.
class TestUtility : public QObject
{
    Q_OBJECT

private slots:
    void slashHelpers_data()
    {
        // Picks the helper to call. The strings must match those compared in slashHelpers.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        const QString leading = QStringLiteral("leading"), trailing = QStringLiteral("trailing"),
                      noLeading = QStringLiteral("noLeading"), noTrailing = QStringLiteral("noTrailing");
        QTest::newRow("leading: empty gives a slash") << leading << ""
                                                      << "/";
        QTest::newRow("leading: added") << leading << "a/b"
                                        << "/a/b";
        QTest::newRow("leading: kept") << leading << "/a"
                                       << "/a";
        QTest::newRow("trailing: empty gives a slash") << trailing << ""
                                                       << "/";
        QTest::newRow("trailing: added") << trailing << "a/b"
                                         << "a/b/";
        QTest::newRow("trailing: kept") << trailing << "a/"
                                        << "a/";
        // The root survives removal as "/", while an empty input stays empty. The adding helpers
        // differ: they turn empty into "/".
        QTest::newRow("noLeading: lone slash stays") << noLeading << "/"
                                                     << "/";
        // At most one slash goes per call, so "//a" gives "/a" and not "a".
        QTest::newRow("noLeading: one slash only") << noLeading << "//a"
                                                   << "/a";
        QTest::newRow("noLeading: none to remove") << noLeading << "a/"
                                                   << "a/";
        QTest::newRow("noLeading: empty") << noLeading << ""
                                          << "";
        QTest::newRow("noTrailing: lone slash stays") << noTrailing << "/"
                                                      << "/";
        QTest::newRow("noTrailing: one slash only") << noTrailing << "a//"
                                                    << "a/";
        QTest::newRow("noTrailing: none to remove") << noTrailing << "/a"
                                                    << "/a";
    }
    void slashHelpers()
    {
        QFETCH(QString, function);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QString result;
        // The last branch takes every name not matched above, so a misspelt function name in a row
        // would be tested as noTrailing instead of being rejected.
        if (function == QLatin1String("leading"))
            result = Utility::leadingSlashPath(in);
        else if (function == QLatin1String("trailing"))
            result = Utility::trailingSlashPath(in);
        else if (function == QLatin1String("noLeading"))
            result = Utility::noLeadingSlashPath(in);
        else
            result = Utility::noTrailingSlashPath(in);
        QCOMPARE(result, out);
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("append");
        QTest::addColumn<QueryItems>("query");
        QTest::addColumn<QString>("expected");
        const QueryItems none;
        QTest::newRow("both slashes") << "https://h/dav/"
                                      << "/x" << none << "https://h/dav/x";
        QTest::newRow("no slashes") << "https://h/dav"
                                    << "x" << none << "https://h/dav/x";
        QTest::newRow("trailing only") << "https://h/dav/"
                                       << "x" << none << "https://h/dav/x";
        QTest::newRow("leading only") << "https://h/dav"
                                      << "/x" << none << "https://h/dav/x";
        // An empty addition brings no slash with it: the path stays "/dav" and does not become
        // "/dav/". The query passed in replaces old=1 and is not merged with it.
        QTest::newRow("empty path kept, query replaced")
            << "https://h/dav?old=1"
            << "" << QueryItems{{"format", "json"}} << "https://h/dav?format=json";
        QTest::newRow("empty query removes the old one") << "https://h/dav?old=1"
                                                         << "x" << none << "https://h/dav/x";
        QTest::newRow("no path on the url") << "https://h"
                                            << "x" << none << "https://h/x";
        // The appended text counts as plain, not yet encoded, so "%" itself must be escaped to
        // "%25".
        QTest::newRow("percent sign is literal") << "https://h/dav"
                                                 << "100%.txt" << none << "https://h/dav/100%25.txt";
        // The URL's "a%20b" is read as "a b", joined with "c d", and the whole is encoded once.
        // Encoding the already encoded part again would give "a%2520b".
        QTest::newRow("encoded url path decoded once") << "https://h/a%20b"
                                                       << "c d" << none << "https://h/a%20b/c%20d";
        // Left unescaped, the "?" would end the path and turn ".txt" into a query.
        QTest::newRow("question mark stays in the path")
            << "https://h/dav"
            << "what?.txt" << none << "https://h/dav/what%3F.txt";
        QTest::newRow("port and user kept") << "https://u@h:8443/dav"
                                            << "x" << none << "https://u@h:8443/dav/x";
    }
    void concatUrlPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, append);
        // The alias keeps the comma of QPair<QString, QString> out of the macro argument, where
        // the preprocessor would split it in two.
        QFETCH(QueryItems, query);
        QFETCH(QString, expected);
        QUrlQuery queryItems;
        queryItems.setQueryItems(query);
        const QUrl result = Utility::concatUrlPath(QUrl(url), append, queryItems);
        // The fully encoded form is compared because the default of toString shows some escapes
        // decoded, such as "%20" as a space, and would hide encoding mistakes.
        QCOMPARE(result.toString(QUrl::FullyEncoded), expected);
    }

    void remoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file below the root") << "/A/B/c.txt"
                                             << "/A/B"
                                             << "c.txt";
        // The root matches with or without its outer slashes, so "A/B/" works like "/A/B". The
        // result loses the path's trailing slash: "sub/" becomes "sub".
        QTest::newRow("directory below a slashed root") << "/A/B/sub/"
                                                        << "A/B/"
                                                        << "sub";
        // A path that is not below the root comes back whole, leading slash included, and not as
        // an empty string or an error.
        QTest::newRow("outside the root") << "/X/c.txt"
                                          << "/A/B"
                                          << "/X/c.txt";
        // Without a trailing slash the root does not count as lying below itself, so it comes back
        // whole. The next row adds the slash, and then nothing is left after the root.
        QTest::newRow("the root itself is unchanged") << "/A/B"
                                                      << "/A/B"
                                                      << "/A/B";
        QTest::newRow("root with a trailing slash") << "/A/B/"
                                                    << "/A/B"
                                                    << "";
        QTest::newRow("case differs") << "/a/b/c.txt"
                                      << "/A/B"
                                      << "/a/b/c.txt";
        // The characters "/A/B" do start this path, but the match has to end at a slash; otherwise
        // the result would be the nonsense "C/d".
        QTest::newRow("prefix of a name is not the root") << "/A/BC/d"
                                                          << "/A/B"
                                                          << "/A/BC/d";
        // An empty root acts like "/": the first slash goes as the root, one more goes from the
        // end, and "//x//" leaves "/x/".
        QTest::newRow("empty root strips one slash each side") << "//x//"
                                                               << ""
                                                               << "/x/";
        QTest::newRow("slash root") << "/x/y/"
                                    << "/"
                                    << "x/y";
        // A path lacking its leading slash is still matched against a root that has one.
        QTest::newRow("no leading slash on the path") << "A/B/c"
                                                      << "/A/B/"
                                                      << "c";
    }
    void remoteSyncRootRelative()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(path, root), expected);
    }

    // One form for every spelling of a version: the listing's, a reply's header, a journal's row.
    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("quoted gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("bare gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        // The suffix goes even when the quote is never closed, but the opening quote stays, since
        // quotes are removed only as a pair.
        QTest::newRow("no closing quote, gzip") << QByteArray("\"abc-gzip") << QByteArray("\"abc");
        // A single quote is opening and closing at once and leaves nothing, unlike an unclosed
        // quote followed by text.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray();
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("two gzip suffixes") << QByteArray("\"abc-gzip-gzip\"") << QByteArray("abc");
        // Here the suffix hides the closing quote, so it has to go before the quotes can be seen
        // as a pair.
        QTest::newRow("gzip after the quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        QTest::newRow("gzip inside stays") << QByteArray("\"a-gzipb\"") << QByteArray("a-gzipb");
        // Only a reply sent in that coding loses such a suffix: the value may honestly end so.
        QTest::newRow("another coding's suffix stays") << QByteArray("\"abc-br\"") << QByteArray("abc-br");
        QTest::newRow("quoted gzip only") << QByteArray("\"-gzip\"") << QByteArray();
        QTest::newRow("two quotes") << QByteArray("\"\"") << QByteArray();
        // Only the outer pair is removed; a quote inside belongs to the value.
        QTest::newRow("quote inside") << QByteArray("\"a\"b\"") << QByteArray("a\"b");
        QTest::newRow("no closing quote") << QByteArray("\"abc") << QByteArray("\"abc");
        QTest::newRow("journal's mark") << QByteArray("_invalid_") << QByteArray("_invalid_");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // A weak and a strong spelling are one version.
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("weak gzip") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("weak, gzip after the quotes") << QByteArray("W/\"abc\"-gzip") << QByteArray("abc");
        QTest::newRow("weak, empty") << QByteArray("W/\"\"") << QByteArray();
        QTest::newRow("weak, lone quote") << QByteArray("W/\"") << QByteArray();
        // "W/" marks a weak tag only when a quote follows it. Here it is part of the value and
        // must stay, which also keeps the result of the next row stable when it is normalised
        // again.
        QTest::newRow("bare, begins W/") << QByteArray("W/abc") << QByteArray("W/abc");
        QTest::newRow("strong, its value begins W/") << QByteArray("\"W/abc\"") << QByteArray("W/abc");
        // What one pass leaves would read as another version from the journal, which normalises
        // its rows again: such a tag goes on to the form that stays.
        QTest::newRow("nested quotes") << QByteArray("\"\"abc\"\"") << QByteArray("abc");
        QTest::newRow("bare, two gzip suffixes") << QByteArray("abc-gzip-gzip") << QByteArray("abc");
        // Each removal exposes the next: the outer suffix, then the quotes, then the inner suffix,
        // until "abc" is left.
        QTest::newRow("gzip inside and after the quotes")
            << QByteArray("\"abc-gzip\"-gzip") << QByteArray("abc");
        // Taking off the outer quotes leaves W/"abc", which is itself a weak tag and is reduced
        // again to "abc".
        QTest::newRow("quoted weak tag") << QByteArray("\"W/\"abc\"\"") << QByteArray("abc");
    }
    void normalizeEtag()
    {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QByteArray padded = in;
        // Gives the input a buffer far larger than its content. A result that shared or merely
        // shortened that buffer would carry the spare capacity along and fail the capacity check
        // below.
        padded.reserve(1024);
        const QByteArray result = Utility::normalizeEtag(padded);
        QCOMPARE(result, out);
        // Journals keep thousands of these: no capacity beyond the bytes themselves.
        QVERIFY(result.capacity() <= result.size() + 1);
        // The journal normalises what it reads: a stored form must read back as itself.
        QCOMPARE(Utility::normalizeEtag(result), result);
    }

    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Removed characters leave no replacement, so the letters close up to "abcde". The
        // zero-width space goes although it is not an ASCII control, while the ordinary space,
        // brackets and dot stay.
        QTest::newRow("slash, colon, bell, zero-width space")
            << QStringLiteral("a/b:c\u0007d\u200Be (1).txt") << QStringLiteral("abcde (1).txt");
        QTest::newRow("all nine characters") << QStringLiteral("/?<>\\:*|\"x") << QStringLiteral("x");
        QTest::newRow("newline and tab are controls") << QStringLiteral("a\nb\tc") << QStringLiteral("abc");
        // The emoji takes two UTF-16 units in a QString. A filter that judged units one by one and
        // dropped surrogates would destroy it.
        QTest::newRow("letters beyond ascii stay")
            << QStringLiteral("Zoë 🙂") << QStringLiteral("Zoë 🙂");
    }
    void sanitizeForFileName()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(Utility::sanitizeForFileName(in), out);
    }

    void sortFilenames_data()
    {
        QTest::addColumn<QStringList>("in");
        QTest::addColumn<QStringList>("out");
        // A plain comparison by character code would put "B2" first, because capitals sort before
        // small letters. Ignoring case alone would still put "b10" before "B2", since 1 is less
        // than 2.
        QTest::newRow("numeric and case-insensitive")
            << QStringList{"b10", "B2", "a1"} << QStringList{"a1", "B2", "b10"};
        QTest::newRow("digit runs by value")
            << QStringList{"file10", "file2", "file1"} << QStringList{"file1", "file2", "file10"};
        QTest::newRow("empty list") << QStringList{} << QStringList{};
    }
    void sortFilenames()
    {
        QFETCH(QStringList, in);
        QFETCH(QStringList, out);
        // Sorts in place. The list is the local copy made by QFETCH, so the table row is not
        // changed.
        Utility::sortFilenames(in);
        QCOMPARE(in, out);
    }

    void convertSize_data()
    {
        // The helpers return the clamped size and also write it back to the variable passed in, so
        // each row holds both the returned value and what the variable contains afterwards.
        QTest::addColumn<quint64>("in");
        QTest::addColumn<qint64>("asInt");
        QTest::addColumn<quint64>("intVariable");
        QTest::addColumn<quint64>("asUint");
        QTest::addColumn<quint64>("uintVariable");
        // Held in 64 bits so that adding 1 in the rows below does not overflow.
        const quint64 intMax = std::numeric_limits<int>::max();
        const quint64 uintMax = std::numeric_limits<uint>::max();
        QTest::newRow("zero") << quint64(0) << qint64(0) << quint64(0) << quint64(0) << quint64(0);
        QTest::newRow("largest int") << intMax << qint64(intMax) << intMax << intMax << intMax;
        // 2147483648 is one too many for int and is cut to 2147483647, yet it still fits uint and
        // passes unchanged there.
        QTest::newRow("2^31") << intMax + 1 << qint64(intMax) << intMax << intMax + 1 << intMax + 1;
        QTest::newRow("largest uint") << uintMax << qint64(intMax) << intMax << uintMax << uintMax;
        QTest::newRow("2^32") << uintMax + 1 << qint64(intMax) << intMax << uintMax << uintMax;
    }
    void convertSize()
    {
        QFETCH(quint64, in);
        QFETCH(qint64, asInt);
        QFETCH(quint64, intVariable);
        QFETCH(quint64, asUint);
        QFETCH(quint64, uintVariable);
        // The 2^32 row needs a 64-bit size_t: in 32 bits the value would already have become 0
        // before the call.
        size_t forInt = in;
        QCOMPARE(qint64(Utility::convertSizeToInt(forInt)), asInt);
        QCOMPARE(quint64(forInt), intVariable);
        // A fresh copy is needed, since the first call may have lowered forInt.
        size_t forUint = in;
        QCOMPARE(quint64(Utility::convertSizeToUint(forUint)), asUint);
        QCOMPARE(quint64(forUint), uintVariable);
    }

    void epochSeconds()
    {
        // Fractions are cut toward zero and not rounded down: -1500 ms gives -1, not -2, just as
        // 1999 ms gives 1.
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), qint64(-1));
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), qint64(1));
        const QDateTime epoch = Utility::qDateTimeFromTime_t(0);
        // The result is expressed in local time, but the instant is the same, so the checks on
        // elapsed time hold in whatever zone the test runs.
        QCOMPARE(epoch.timeSpec(), Qt::LocalTime);
        QCOMPARE(epoch.toMSecsSinceEpoch(), qint64(0));
        QCOMPARE(Utility::qDateTimeToTime_t(Utility::qDateTimeFromTime_t(1700000000)), qint64(1700000000));
        // A time that overflows milliseconds is no time at all, not a wrapped one.
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::max() / 10).isValid());
    }

    void httpDate_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<qint64>("seconds"); // -1: no date
        QTest::newRow("common form") << "Tue, 14 Nov 2023 22:13:20 GMT" << qint64(1700000000);
        // 23:13:20 at one hour ahead of GMT is 22:13:20 GMT, the same instant as the row above.
        QTest::newRow("offset") << "Tue, 14 Nov 2023 23:13:20 +0100" << qint64(1700000000);
        QTest::newRow("without weekday") << "14 Nov 2023 22:13:20 GMT" << qint64(1700000000);
        QTest::newRow("leap day") << "Thu, 29 Feb 2024 12:00:00 GMT" << qint64(1709208000);
        QTest::newRow("before the epoch") << "Wed, 31 Dec 1969 23:00:00 GMT" << qint64(-3600);
        // Rolled over, this day would be 1 March 2023, which really is a Wednesday, so checking
        // the weekday alone would not reject it.
        QTest::newRow("day that does not exist") << "Wed, 29 Feb 2023 12:00:00 GMT" << qint64(-1);
        // That day was a Tuesday. A weekday that contradicts the date makes the whole text
        // invalid; it is not ignored.
        QTest::newRow("wrong weekday") << "Mon, 14 Nov 2023 22:13:20 GMT" << qint64(-1);
        // A second of 60 is refused, not carried over into 22:14:00.
        QTest::newRow("leap second") << "Tue, 14 Nov 2023 22:13:60 GMT" << qint64(-1);
        QTest::newRow("garbage") << "yesterday" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }

    void httpDate()
    {
        QFETCH(QString, in);
        QFETCH(qint64, seconds);
        const std::optional<qint64> parsed = Utility::parseHttpDate(in);
        // Because -1 marks "no date", a row for the last second before the epoch, whose true value
        // is -1, could not be written. The row before the epoch uses -3600 for that reason.
        if (seconds == -1)
            QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
        else
            QCOMPARE(parsed.value_or(-1), seconds);
    }

    // The hand reader of the common form and the general reader agree across the years.
    void httpDateAgreesWithTheGeneralReader()
    {
        // The C locale gives English day and month names whatever the machine's settings.
        const QLocale c = QLocale::c();
        // The step is 37 days, 1 hour, 1 minute and 11 seconds. It is no whole number of weeks or
        // days, so weekday, date and time of day all shift from one sample to the next, giving
        // about 1,280 samples up to the end of 2099.
        for (qint64 t = 0; t < 4102444800; t += 86400 * 37 + 3671) {
            const QDateTime dt = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
            const QString text = c.toString(dt, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
            QCOMPARE(Utility::parseHttpDate(text).value_or(-1), t);
            // Qt's own reader serves as an independent reference. It is given the zone as a
            // numeric offset, so "GMT" is replaced first.
            QCOMPARE(QDateTime::fromString(
                         QString(text).replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date)
                         .toSecsSinceEpoch(),
                t);
        }
    }

    void randRange()
    {
        bool varied = false;
        // Kept for comparison, so that a generator stuck on one value fails even though that value
        // lies within the range.
        const int first = Utility::rand();
        for (int i = 0; i < 10000; ++i) {
            const int value = Utility::rand();
            // The upper bound is 2^31 - 2, so the largest int itself must not appear.
            QVERIFY(value >= 0 && value <= 2147483646);
            varied = varied || value != first;
        }
        QVERIFY(varied);
    }

    void writeRandomFile_data()
    {
        QTest::addColumn<int>("size");
        // -1 here means that the exact size is unknown and only the upper limit is checked.
        QTest::addColumn<qint64>("expectedSize");
        QTest::newRow("zero gives an empty file") << 0 << qint64(0);
        // Only -1 asks for a random size; another negative number must not be taken for it.
        QTest::newRow("negative other than -1 gives an empty file") << -7 << qint64(0);
        QTest::newRow("exact size") << 5000 << qint64(5000);
        QTest::newRow("random size") << -1 << qint64(-1);
    }
    void writeRandomFile()
    {
        QFETCH(int, size);
        QFETCH(qint64, expectedSize);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("random.bin"));
        // The file already exists and is longer than anything the rows can produce. If the helper
        // did not truncate it, old bytes would remain and the size checks would fail. The content
        // check would not notice, since 'x' is also below 128.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write(QByteArray(200000, 'x'));
        existing.close();

        QVERIFY(Utility::writeRandomFile(path, size));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        if (expectedSize >= 0)
            QCOMPARE(content.size(), expectedSize);
        else
            QVERIFY(content.size() < 102400);
        // The cast matters where char is signed: a byte such as 0x80 would be negative there and
        // would pass the comparison.
        for (const char c : content)
            QVERIFY(static_cast<unsigned char>(c) < 128);
    }

    void writeRandomFileFailsWhenItCannotOpen()
    {
        QTemporaryDir dir;
        // The parent directories do not exist, so opening the file for writing fails. The helper
        // must report that and must not create them.
        const QString path = dir.filePath(QStringLiteral("missing/dir/file"));
        QVERIFY(!Utility::writeRandomFile(path, 10));
        QVERIFY(!QFile::exists(path));
    }

    void freeDiskSpace()
    {
        QTemporaryDir dir;
        const qint64 free = Utility::freeDiskSpace(dir.path());
        const qint64 reference = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(free > 0);
        // Other processes write meanwhile; the two views of one volume stay close.
        QVERIFY(qAbs(free - reference) < 512LL * 1024 * 1024);
        // A path that cannot be queried gives -1, which stays distinct from 0, a full volume.
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("does/not/exist"))), qint64(-1));
    }

    void fileNamesEqual()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Name.txt"));
        QVERIFY(Utility::writeRandomFile(file, 1));
        QVERIFY(QFile::link(file, dir.filePath(QStringLiteral("link"))));
        // The directory has to exist, because the path compared below passes through "sub/.." and
        // is resolved on disk.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

        QVERIFY(Utility::fileNamesEqual(file, dir.path() + QStringLiteral("/./sub/../Name.txt")));
        QVERIFY(Utility::fileNamesEqual(dir.filePath(QStringLiteral("link")), file));
        // Even the same name does not equal itself when there is no such file: the comparison is
        // between existing files, not strings.
        QVERIFY(!Utility::fileNamesEqual(
            dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("missing"))));
        QVERIFY(!Utility::fileNamesEqual(file, dir.filePath(QStringLiteral("missing"))));
    }

    void caseSwitch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("one") << "1" << true;
        QTest::newRow("any non-zero number") << "42" << true;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("not a number") << "yes" << false;
        // Only decimal digits are read as a number, so "0x1" fails to parse and leaves the switch
        // off.
        QTest::newRow("hex is not decimal") << "0x1" << false;
    }
    void caseSwitch()
    {
        QFETCH(QString, value);
        QFETCH(bool, expected);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HALVANE_TEST_CASE_PRESERVING"), value);
        // The child cannot see this table row, so the expected answer travels to it in a second
        // variable.
        environment.insert(QStringLiteral("TOLVARY_TEST_EXPECT_CASE_PRESERVING"), expected ? "1" : "0");
        // The variables are set for the child alone, which leaves the setting seen by the other
        // tests in this process as it was.
        const auto run =
            TestSupport::runTestFunctionInChild(QStringLiteral("caseSwitchInChild"), environment);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    void caseSwitchInChild()
    {
        // Qt Test also calls this slot in the ordinary run, where the variables set by caseSwitch
        // are absent and the comparison would mean nothing.
        if (!TestSupport::isChildRun())
            QSKIP("runs in the child process that caseSwitch starts");
        const bool expected =
            qEnvironmentVariable("TOLVARY_TEST_EXPECT_CASE_PRESERVING") == QLatin1String("1");
        QCOMPARE(Utility::fsCasePreserving(), expected);

        // Two distinct files whose names differ only in case: one file to a case-preserving view.
        QTemporaryDir dir;
        // Needs a temporary directory on a case-sensitive file system. Elsewhere the second call
        // would overwrite the first file, and the rows that expect two different files would fail.
        QVERIFY(Utility::writeRandomFile(dir.filePath(QStringLiteral("report.txt")), 1));
        QVERIFY(Utility::writeRandomFile(dir.filePath(QStringLiteral("REPORT.txt")), 1));
        QCOMPARE(Utility::fileNamesEqual(
                     dir.filePath(QStringLiteral("report.txt")), dir.filePath(QStringLiteral("REPORT.txt"))),
            expected);
    }

    void caseSensitiveByDefault()
    {
        // Being set is enough to skip, even to "0", since the test is about the answer when
        // nothing is configured.
        if (qEnvironmentVariableIsSet("HALVANE_TEST_CASE_PRESERVING"))
            QSKIP("the environment sets HALVANE_TEST_CASE_PRESERVING");
        QVERIFY(!Utility::fsCasePreserving());
    }

    void crashEndsTheProcess()
    {
        // In a sanitized build the sanitizer would take the signal, report it and exit normally.
        QProcessEnvironment environment;
        for (const char *variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const QString options = qEnvironmentVariable(variable);
            // Existing options are kept and the new ones follow after a colon, so that they win
            // over earlier settings of the same flags. For example, "detect_leaks=0" becomes
            // "detect_leaks=0:handle_segv=0:handle_abort=0".
            environment.insert(QString::fromLatin1(variable),
                (options.isEmpty() ? QString() : options + QLatin1Char(':'))
                    + QStringLiteral("handle_segv=0:handle_abort=0"));
        }
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("crashInChild"), environment);
        // QProcess reports CrashExit when a signal ends the child, whereas a normal return with a
        // failure code would be NormalExit and fail here.
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
    }

    void crashInChild()
    {
        // Without this check an ordinary run would reach crash() and take all remaining tests down
        // with it.
        if (!TestSupport::isChildRun())
            QSKIP("runs in the child process that crashEndsTheProcess starts");
        // Sets both the soft and the hard limit to zero so that the intended crash leaves no core
        // file. Only the child is affected, and it ends right after.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        Utility::crash();
    }

    void fixedAnswers()
    {
        // Every colon is turned into a slash, not just the first. The result is for display: used
        // as a path, "a/b/c" would name nested directories.
        QCOMPARE(Utility::fileNameForGuiUse(QStringLiteral("a:b:c")), QStringLiteral("a/b/c"));
        QVERIFY(!Utility::isPathWindowsDrivePartitionRoot(QStringLiteral("C:/")));
        QVERIFY(Utility::versionOfInstalledBinary(QStringLiteral("Tolvary")).isEmpty());
    }
};

// Creates a QCoreApplication without a GUI, so the tests and their child processes need no
// display.
QTEST_GUILESS_MAIN(TestUtility)
#include "testutility.moc"
