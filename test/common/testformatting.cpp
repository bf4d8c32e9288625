// Display texts (sizes, decimals, fingerprints, durations, time ago), the user agent and the
// stop watch. Texts are compared in their English source form: no translation is loaded.
#include "utility.h"


#include <QCoreApplication>
#include <QSysInfo>
#include <QTest>

using namespace HVC;

// Checks the text helpers and the stop watch of Utility against expected values. Qt Test runs
// initTestCase first and then the test slots; a slot with the same name plus _data runs before its
// test, which is then called once per row and reads the row by column name through QFETCH. A new
// case is therefore a new row, not new code. The default locale and, for a moment, the application
// name are process-wide state set here. The stop watch tests really sleep, so they check elapsed
// time mainly by bounds.
class TestFormatting : public QObject
{
    Q_OBJECT

private slots:
    // The default locale reaches QLocale objects built later without arguments, but not
    // QLocale::system(). Rows such as "1,023 B" need this call; compactFormatDouble has to handle
    // its separator itself.
    void initTestCase()
    {
        // Digit grouping and the decimal separator follow the default locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The unit is chosen from the exact count before rounding: 1048575 / 1024 is 1023.999, still
    // below a megabyte, so it prints as 1,024 KB and not as 1 MB. KB rows are whole numbers, while
    // MB and TB rows may keep one decimal.
    void octetsToString_data()
    {
        // A value streamed into a row must have exactly the column's type, hence the qint64 casts
        // on literals below. Plain string literals are accepted for QString columns.
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("text");
        const qint64 mb = 1024 * 1024;
        // 2 to the power of 40. The product needs mb to be a 64-bit value, as it would overflow an
        // int.
        const qint64 tb = mb * mb;
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("largest byte count, grouped") << qint64(1023) << "1,023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1 KB";
        QTest::newRow("1.5 KB rounds up") << qint64(1536) << "2 KB";
        QTest::newRow("2.5 KB rounds away from zero") << qint64(2560) << "3 KB";
        QTest::newRow("just below a megabyte") << qint64(mb - 1) << "1,024 KB";
        QTest::newRow("1.5 MB") << qint64(mb * 3 / 2) << "1.5 MB";
        QTest::newRow("two significant digits") << qint64(1363149) << "1.3 MB";
        QTest::newRow("whole megabytes lose the decimals") << qint64(2 * mb) << "2 MB";
        // 9.95 * 1048576 is 10433331.2, so this count lies just under the limit and rounds to 9.9.
        // The next count lies just over it and becomes 10 at two significant digits.
        QTest::newRow("largest at most 9.95 MB") << qint64(10433331) << "9.9 MB";
        QTest::newRow("one byte more") << qint64(10433332) << "10 MB";
        QTest::newRow("two gigabytes") << qint64(2 * 1024 * mb) << "2 GB";
        QTest::newRow("1.5 TB") << qint64(tb + tb / 2) << "1.5 TB";
        QTest::newRow("beyond the largest unit") << qint64(1024 * tb) << "1,024 TB";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        // Magnitude does not matter below zero: minus five megabytes are still printed as a
        // grouped byte count.
        QTest::newRow("very negative stays bytes") << qint64(-5 * mb) << "-5,242,880 B";
    }
    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, text);
        QCOMPARE(Utility::octetsToString(octets), text);
    }

    // The number is formatted with the given precision, then zeros at its end go, and the
    // separator too if nothing follows it. A unit follows after one blank; an empty unit adds no
    // blank.
    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("trailing zero dropped") << 2.5 << 2 << "s"
                                               << "2.5 s";
        QTest::newRow("separator dropped") << 3.0 << 2 << ""
                                           << "3";
        QTest::newRow("no separator: zeros stay") << 10.0 << 0 << ""
                                                  << "10";
        // Precision 1 gives "100.0". Stripping has to end at the separator, or the result would
        // shrink to "1".
        QTest::newRow("zeros before the separator stay") << 100.0 << 1 << ""
                                                         << "100";
        QTest::newRow("zero") << 0.0 << 1 << ""
                              << "0";
        QTest::newRow("all decimals needed") << 1.05 << 2 << "MB"
                                             << "1.05 MB";
    }
    void compactFormatDouble()
    {
        // The system locale decides; compare against its separator.
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), text);
    }

    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("colons");
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces") << QByteArray("a1b2c3") << false << "a1 b2 c3";
        QTest::newRow("colons") << QByteArray("a1b2c3") << true << "a1:b2:c3";
        // Characters are grouped in pairs; the lone "b" makes no pair and is left out together
        // with its separator.
        QTest::newRow("odd last character dropped") << QByteArray("a1b") << true << "a1";
        QTest::newRow("empty") << QByteArray() << true << "";
    }
    void formatFingerprint()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, colons);
        QFETCH(QString, text);
        QCOMPARE(Utility::formatFingerprint(hex, colons), text);
    }

    void escape()
    {
        // The ampersand must be replaced just once: a second pass over the result would turn
        // "&lt;" into "&amp;lt;". The apostrophe stays as it is.
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">Tom & Jerry's</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/a&gt;"));
    }

    // Both forms pick the largest unit that fits before rounding. The one-unit form rounds to the
    // nearest, so 90000 ms is 1.5 minutes and gives 2. The two-unit form cuts the first unit down
    // and rounds the rest in the next smaller unit, leaving that part out when it is 0.
    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("oneUnit");
        QTest::addColumn<QString>("twoUnits");
        const quint64 second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
        // Months and years have fixed lengths here, so calendar months and leap years play no
        // part.
        const quint64 month = 30 * day, year = 365 * day;
        QTest::newRow("zero") << quint64(0) << "0 second(s)"
                              << "0 second(s)";
        // Seconds have no smaller unit to carry the rest, so the two-unit form cuts 999 ms down to
        // 0 while the other form rounds it to 1.
        QTest::newRow("below a second") << quint64(999) << "1 second(s)"
                                        << "0 second(s)";
        QTest::newRow("just below a minute") << minute - 1 << "60 second(s)"
                                             << "59 second(s)";
        QTest::newRow("a minute and a half") << quint64(90000) << "2 minute(s)"
                                             << "1 minute(s) 30 second(s)";
        // A rounded second part is not carried over: 59 minutes leave 59.999 seconds, which show
        // as 60 seconds and not as a full hour.
        QTest::newRow("just below an hour") << hour - 1 << "60 minute(s)"
                                            << "59 minute(s) 60 second(s)";
        QTest::newRow("an hour") << hour << "1 hour(s)"
                                 << "1 hour(s)";
        // 29.999 seconds are just under half a minute and round to 0. The next row but one, with
        // exactly 30 seconds left, rounds up to 1 minute.
        QTest::newRow("remainder rounds to nothing") << hour + 29999 << "1 hour(s)"
                                                     << "1 hour(s)";
        QTest::newRow("an hour and a minute") << quint64(3630000) << "1 hour(s)"
                                              << "1 hour(s) 1 minute(s)";
        QTest::newRow("day, hour, minute, second") << day + hour + minute + second << "1 day(s)"
                                                   << "1 day(s) 1 hour(s)";
        QTest::newRow("a month") << month << "1 month(s)"
                                 << "1 month(s)";
        QTest::newRow("a year") << year << "1 year(s)"
                                << "1 year(s)";
        // 15 of 30 days is exactly half a month, which rounds up to 1.
        QTest::newRow("a year and half a month") << year + 15 * day << "1 year(s)"
                                                 << "1 year(s) 1 month(s)";
        QTest::newRow("two years and six months") << 2 * year + 6 * month << "2 year(s)"
                                                  << "2 year(s) 6 month(s)";
    }
    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, oneUnit);
        QFETCH(QString, twoUnits);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), oneUnit);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), twoUnits);
    }

    // Below 5 seconds the text is "now". Up to an hour, minutes are rounded but are at least 1: 89
    // / 60 is 1.48 and gives 1, 90 / 60 is 1.5 and gives 2. Hours are cut down, so 7199 seconds
    // are still 1h.
    void timeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("dt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        // Noon leaves room to go back two hours without changing the date, which would switch the
        // text to days. UTC keeps the rows independent of the machine's time zone.
        const QDateTime noon(QDate(2024, 3, 5), QTime(12, 0, 0), Qt::UTC);
        const auto before = [noon](int secs) { return noon.addSecs(-secs); };
        QTest::newRow("same instant") << noon << noon << "now";
        QTest::newRow("4 seconds") << before(4) << noon << "now";
        QTest::newRow("5 seconds") << before(5) << noon << "1min";
        QTest::newRow("29 seconds") << before(29) << noon << "1min";
        QTest::newRow("30 seconds round up") << before(30) << noon << "1min";
        QTest::newRow("89 seconds") << before(89) << noon << "1min";
        QTest::newRow("90 seconds") << before(90) << noon << "2min";
        QTest::newRow("3570 seconds") << before(3570) << noon << "60min";
        QTest::newRow("an hour") << before(3600) << noon << "1h";
        QTest::newRow("just below two hours") << before(7199) << noon << "1h";
        QTest::newRow("in the future") << noon.addSecs(1) << noon << "in the future";
        // Only ten minutes apart, yet "1d": days are counted by calendar date, and a change of
        // date outranks the minutes.
        QTest::newRow("across midnight") << QDateTime(QDate(2024, 3, 4), QTime(23, 55, 0), Qt::UTC)
                                         << QDateTime(QDate(2024, 3, 5), QTime(0, 5, 0), Qt::UTC) << "1d";
        QTest::newRow("three midnights")
            << QDateTime(QDate(2024, 3, 2), QTime(12, 0, 0), Qt::UTC) << noon << "3d";
        // The real clock is used here, so the hour of margin must outlast the time between
        // building this row and running it.
        QTest::newRow("invalid from means now")
            << QDateTime::currentDateTimeUtc().addSecs(3600) << QDateTime() << "in the future";
    }
    void timeAgoInWords()
    {
        QFETCH(QDateTime, dt);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(Utility::timeAgoInWords(dt, now), text);
    }

    // The expected strings spell out platform, product, version and build, so a change to one of
    // these has to be made here as well.
    void userAgent()
    {
        const QString previousName = QCoreApplication::applicationName();
        // A placeholder in a value must come through as it is.
        QCoreApplication::setApplicationName(QStringLiteral("Tolvary %1 test"));
        const QByteArray agent = Utility::userAgentString();
        // Restored before the first check, because a failing QVERIFY2 returns from the function at
        // once and would leave the changed name to later tests.
        QCoreApplication::setApplicationName(previousName);

        QVERIFY2(agent.startsWith(
                     QByteArray("Mozilla/5.0 (Macintosh) tessaro/33.0.7 (build 2) (Tolvary %1 test, ")),
            agent.constData());
        // The first value is the architecture the program was built for, the second that of the
        // running system. They can differ, for instance under translation, so each has its own
        // place.
        const QByteArray ending = " ClientArchitecture: " + QSysInfo::buildCpuArchitecture().toLatin1()
            + " OsArchitecture: " + QSysInfo::currentCpuArchitecture().toLatin1() + ")";
        QVERIFY2(agent.endsWith(ending), agent.constData());
        QVERIFY(agent.contains(
            (QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion()).toLatin1()));

        QCOMPARE(Utility::friendlyUserAgentString(),
            (QSysInfo::machineHostName() + QStringLiteral(" (Desktop Client - Macintosh)")).toUtf8());
        QVERIFY(!Utility::platformName().isEmpty());
    }

    void stopWatchLaps()
    {
        Utility::StopWatch watch;
        QVERIFY(watch.startTime().isNull());

        // A new watch starts on its first lap.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const quint64 first = watch.addLapTime(QStringLiteral("first"));
        QVERIFY(first < 1000);
        QVERIFY(watch.startTime() >= before.addMSecs(-1));
        // A lap at 0 ms cannot be told from a missing one, since both have duration 0, so its time
        // is null. Whether the first lap takes 0 ms depends on the machine; both outcomes are
        // accepted.
        if (first == 0)
            QVERIFY(watch.timeOfLap(QStringLiteral("first")).isNull());
        else
            QCOMPARE(watch.timeOfLap(QStringLiteral("first")), watch.startTime().addMSecs(first));

        QTest::qSleep(20);
        const quint64 second = watch.addLapTime(QStringLiteral("second"));
        QVERIFY(second >= 20);
        QCOMPARE(watch.durationOfLap(QStringLiteral("second")), second);
        QCOMPARE(watch.timeOfLap(QStringLiteral("second")), watch.startTime().addMSecs(second));

        // A lap name holds one entry: the later time replaces it.
        QTest::qSleep(5);
        // Lap times count from the start of the watch, not from the previous lap. Otherwise this
        // one would be about 5 ms, below the 20 or more of "second".
        QVERIFY(watch.addLapTime(QStringLiteral("first")) > second);

        QVERIFY(watch.timeOfLap(QStringLiteral("missing")).isNull());
        QCOMPARE(watch.durationOfLap(QStringLiteral("missing")), quint64(0));

        // Copies are independent.
        Utility::StopWatch copy = watch;
        // At least 25 ms have passed since the start, so the new lap is above 0 and would show in
        // the original if the two shared their laps.
        copy.addLapTime(QStringLiteral("only in the copy"));
        QCOMPARE(watch.durationOfLap(QStringLiteral("only in the copy")), quint64(0));
    }

    void stopWatchStopAndReset()
    {
        Utility::StopWatch watch;
        watch.start();
        QTest::qSleep(30);
        const quint64 total = watch.stop();
        QVERIFY(total >= 30);
        // The end lap is stored under this reserved name during stop() and may be slightly shorter
        // than the returned total, so the two are not compared for equality.
        QVERIFY(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")) <= total);
        QVERIFY(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")) >= 30);

        // A stopped watch restarts on the next stop, with a fresh end lap.
        const QDateTime firstStart = watch.startTime();
        // A result below 30 shows that the first run's time is not carried over, as that run alone
        // lasted at least 30 ms.
        QVERIFY(watch.stop() < 30);
        QVERIFY(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")) < 30);
        QVERIFY(watch.startTime() >= firstStart.addMSecs(30));

        watch.addLapTime(QStringLiteral("lap"));
        watch.reset();
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), quint64(0));
        QCOMPARE(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")), quint64(0));
        // Compared as milliseconds since the epoch, not through isNull() as for a new watch.
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), qint64(0));
    }
};

// Creates a QCoreApplication without a GUI, so no display is needed. The moc include below it is
// required because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestFormatting)
#include "testformatting.moc"
