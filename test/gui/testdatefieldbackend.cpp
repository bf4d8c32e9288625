// The date field's backend: the short formats with four-digit years and the leading-zero month,
// parsing both back, instants taken as UTC dates or as local dates for the limits, limits at or
// before the epoch, and no signals when the day stays the same. The system locale and the local
// zone are read in a child with LC_ALL and TZ set.
#include "childprocess.h"
#include "filedetails/datefieldbackend.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace HVC::Quick;
using namespace TestSupport;

namespace {

// 7 March 2025 23:30 UTC, 8 March 01:30 at UTC+2.
const qint64 lateOnMarch7Utc =
    QDateTime(QDate(2025, 3, 7), QTime(23, 30), QTimeZone::utc()).toMSecsSinceEpoch();

} // namespace

// The backends get their locale from the test, so the expected texts do not depend on the machine.
// The exception is the child function, which uses the default constructor to read the system's
// locale.
class TestDateFieldBackend : public QObject
{
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("leadingZeroFormat");
        QTest::addColumn<QString>("shown");
        // Texts that must all parse back to 7 March 2025.
        QTest::addColumn<QStringList>("accepted");
        // The short month has no leading zero here, so the two formats differ, and a user may type
        // either "3/7/2025" or "03/7/2025".
        QTest::newRow("M/d/yy") << QLocale(QLocale::English, QLocale::UnitedStates) << "M/d/yyyy"
                                << "MM/d/yyyy"
                                << "3/7/2025" << QStringList{"3/7/2025", "03/7/2025"};
        // The month already has two digits, so both formats are the same and there is only one
        // spelling to accept.
        QTest::newRow("dd.MM.yy") << QLocale(QLocale::German, QLocale::Germany) << "dd.MM.yyyy"
                                  << "dd.MM.yyyy"
                                  << "07.03.2025" << QStringList{"07.03.2025"};
    }

    void formats()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, format);
        QFETCH(QString, leadingZeroFormat);
        QFETCH(QString, shown);
        QFETCH(QStringList, accepted);
        DateFieldBackend backend(locale);
        QCOMPARE(backend.dateFormat(), format);
        QCOMPARE(backend.leadingZeroesDateFormat(), leadingZeroFormat);
        backend.setDate(QDate(2025, 3, 7));
        QCOMPARE(backend.dateString(), shown);
        for (const QString &text : accepted) {
            // Moves to another day before each text. Otherwise a text that was silently ignored
            // would still leave the expected date in place.
            backend.setDate(QDate(2000, 1, 1));
            backend.setDateString(text);
            QCOMPARE(backend.date(), QDate(2025, 3, 7));
            QVERIFY(backend.validDate());
        }
    }

    void unparsableTextIsNoDate()
    {
        DateFieldBackend backend(QLocale(QLocale::German, QLocale::Germany));
        QSignalSpy valid(&backend, &DateFieldBackend::validDateChanged);
        // The year is missing, so the text does not fit "dd.MM.yyyy". The result is an invalid
        // date with an empty text, not a guess at the year.
        backend.setDateString(QStringLiteral("07.03."));
        QVERIFY(!backend.date().isValid());
        QVERIFY(backend.dateString().isEmpty());
        QVERIFY(!backend.validDate());
        // One rejected text gives one signal, even though date and text change with it.
        QCOMPARE(valid.count(), 1);
    }

    void limits_data()
    {
        QTest::addColumn<QDate>("minimum");
        QTest::addColumn<QDate>("maximum");
        QTest::addColumn<bool>("valid");
        // A null date stands for a limit that is not set.
        const QDate none;
        QTest::newRow("no limits") << none << none << true;
        QTest::newRow("inside") << QDate(2025, 3, 1) << QDate(2025, 3, 31) << true;
        // Both limits are inclusive: with minimum and maximum on 7 March, that day itself is
        // valid.
        QTest::newRow("the limits' own days") << QDate(2025, 3, 7) << QDate(2025, 3, 7) << true;
        QTest::newRow("before the minimum") << QDate(2025, 3, 8) << none << false;
        QTest::newRow("after the maximum") << none << QDate(2025, 3, 6) << false;
        // A maximum only counts when it lies after 1 January 1970. Otherwise 7 March 2025 would be
        // past it and the row would be false.
        QTest::newRow("maximum on the epoch's day ignored") << none << QDate(1970, 1, 1) << true;
        QTest::newRow("maximum before the epoch ignored") << none << QDate(1969, 5, 1) << true;
        // The false comes from the maximum, one day before the date; the minimum lies decades
        // earlier.
        QTest::newRow("minimum after the epoch counts") << QDate(1970, 1, 2) << QDate(2025, 3, 6) << false;
    }

    void limits()
    {
        QFETCH(QDate, minimum);
        QFETCH(QDate, maximum);
        QFETCH(bool, valid);
        DateFieldBackend backend(QLocale::c());
        // The date is set before its limits, so its validity has to follow limits that change
        // later.
        backend.setDate(QDate(2025, 3, 7));
        backend.setMinimumDate(minimum);
        backend.setMaximumDate(maximum);
        QCOMPARE(backend.validDate(), valid);
    }

    void signalsOnlyForAnotherDay()
    {
        DateFieldBackend backend(QLocale::c());
        // Set before the connections below, so the signals of this first change are not recorded.
        backend.setDateMsecs(lateOnMarch7Utc);
        QCOMPARE(backend.date(), QDate(2025, 3, 7));
        // One list for all four signals keeps the order in which they arrive, which a separate spy
        // for each would not show.
        QStringList order;
        const auto note = [&order](const char *name) {
            return [&order, name] { order << QString::fromLatin1(name); };
        };
        connect(&backend, &DateFieldBackend::dateChanged, this, note("dateChanged"));
        connect(&backend, &DateFieldBackend::dateMsecsChanged, this, note("dateMsecsChanged"));
        connect(&backend, &DateFieldBackend::dateStringChanged, this, note("dateStringChanged"));
        connect(&backend, &DateFieldBackend::validDateChanged, this, note("validDateChanged"));
        backend.setDate(QDate(2025, 3, 7));
        // The same UTC day, another instant.
        backend.setDateMsecs(lateOnMarch7Utc - 3600 * 1000);
        // The second call is an hour earlier, 22:30 UTC, which is still 7 March. Neither it nor
        // the call with the same date may be heard.
        QVERIFY(order.isEmpty());
        backend.setDate(QDate(2025, 3, 8));
        QCOMPARE(
            order, (QStringList{"dateChanged", "dateMsecsChanged", "dateStringChanged", "validDateChanged"}));
        // A date set as a day reads back as the midnight that begins it in UTC.
        QCOMPARE(backend.dateMsecs(),
            QDateTime(QDate(2025, 3, 8), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    }

    void systemLocaleAndZone()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        // In this notation the sign is the reverse of the usual one: "-2" means two hours east of
        // UTC, so the zone is UTC+2, without daylight saving time.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("<+02>-2"));
        // The child function is found by its name in this string, so renaming one means changing
        // the other.
        const ChildRun run = runTestFunctionInChild(QStringLiteral("systemLocaleAndZoneChild"), environment);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    void systemLocaleAndZoneChild()
    {
        // The function is a private slot, so a normal run of the tests calls it too; without the
        // prepared environment it must not judge anything.
        if (!isChildRun())
            QSKIP("runs in the child of systemLocaleAndZone");
        DateFieldBackend backend;
        QCOMPARE(backend.dateFormat(), QStringLiteral("M/d/yyyy"));
        backend.setDateMsecs(lateOnMarch7Utc);
        // Local time is already 01:30 on 8 March, yet the date stays on the 7th, because the value
        // is read in UTC.
        QCOMPARE(backend.date(), QDate(2025, 3, 7));
        QCOMPARE(backend.dateString(), QStringLiteral("3/7/2025"));
        // Limits are local dates: at UTC+2 the instant already lies on 8 March.
        backend.setMinimumDateMsecs(lateOnMarch7Utc);
        QCOMPARE(backend.minimumDate(), QDate(2025, 3, 8));
        // The same instant as value and as minimum is invalid here: the value is 7 March, the
        // minimum 8 March.
        QVERIFY(!backend.validDate());
        // The text with the leading zero is accepted for the system's locale as well, and the
        // minimum's own day is valid.
        backend.setDateString(QStringLiteral("03/8/2025"));
        QVERIFY(backend.validDate());
    }
};

// Creates an application without a GUI, which is enough because the backend is tested without any
// window.
QTEST_GUILESS_MAIN(TestDateFieldBackend)
#include "testdatefieldbackend.moc"
