// Display texts of HVC::Utility (sizes, durations, time ago, fingerprints), the HTTP user
// agent and the stop watch.
#include "utility.h"

#include "version.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace HVC {
namespace Utility {

    namespace {

        // Turns numbers, times and system facts into text, and keeps a stop watch. The duration
        // functions share one table of units: durationUnitFor picks a row, roundedQuotient counts
        // in it and durationText translates the result, while timeAgoInWords has its own short
        // texts and goes through agoText. The user-agent functions combine fixed text with what Qt
        // reports about the machine. StopWatch holds a start time, a timer and named laps; a lap
        // is stored as milliseconds since the start and becomes a point in time when timeOfLap
        // adds it to _startTime.
        struct DurationUnit
        {
            // A source text marked by QT_TRANSLATE_NOOP; durationText looks it up later and must
            // use the same "Utility" context.
            const char *text;
            quint64 msecs;
        };

        // Searched from the top; the last row is the smallest unit.
        constexpr DurationUnit durationUnits[] = {
            {QT_TRANSLATE_NOOP("Utility", "%n year(s)"), 365ULL * 24 * 3600 * 1000},
            {QT_TRANSLATE_NOOP("Utility", "%n month(s)"), 30ULL * 24 * 3600 * 1000},
            {QT_TRANSLATE_NOOP("Utility", "%n day(s)"), 24ULL * 3600 * 1000},
            {QT_TRANSLATE_NOOP("Utility", "%n hour(s)"), 3600ULL * 1000},
            {QT_TRANSLATE_NOOP("Utility", "%n minute(s)"), 60ULL * 1000},
            {QT_TRANSLATE_NOOP("Utility", "%n second(s)"), 1000ULL},
        };
        // Index of the last row. durationToDescriptiveString2 stops here, as there is no smaller
        // unit to read at unit + 1.
        constexpr int secondsUnit = static_cast<int>(std::size(durationUnits)) - 1;

        // The first unit not longer than msecs; seconds below one second too.
        int durationUnitFor(quint64 msecs)
        {
            for (int i = 0; i < secondsUnit; ++i) {
                // Rows run from long to short, so the first match is the longest that fits: 90,000
                // ms fails at hours and stops at minutes. 364 days give months, as the year row
                // needs 365.
                if (durationUnits[i].msecs <= msecs)
                    return i;
            }
            return secondsUnit;
        }

        QString durationText(int unit, quint64 count)
        {
            // Qt takes the count as an int; clamping before the cast keeps a larger count from
            // turning negative.
            const int n = static_cast<int>(std::min<quint64>(count, std::numeric_limits<int>::max()));
            return QCoreApplication::translate("Utility", durationUnits[unit].text, nullptr, n);
        }

        // Halves away from zero.
        quint64 roundedQuotient(quint64 msecs, quint64 unitMsecs)
        {
            // 1,500 ms in seconds is 1.5 and gives 2; 1,499 ms gives 1. Callers pass a length from
            // the table, so the divisor is not zero.
            return static_cast<quint64>(
                std::llround(static_cast<double>(msecs) / static_cast<double>(unitMsecs)));
        }

        // The default n of -1 tells Qt that there is no count, for texts without "%n".
        QString agoText(const char *text, const char *disambiguation, qint64 n = -1)
        {
            return QCoreApplication::translate("QObject", text, disambiguation, static_cast<int>(n));
        }

        const QString stopWatchEndLap = QStringLiteral("_STOPWATCH_END");

    } // namespace

    QString octetsToString(qint64 octets)
    {
        constexpr qint64 kb = 1024;
        constexpr qint64 mb = kb * 1024;
        constexpr qint64 gb = mb * 1024;
        constexpr qint64 tb = gb * 1024;

        QString text;
        double value = static_cast<double>(octets);
        bool wholeNumber = false;
        if (octets >= tb) {
            text = QCoreApplication::translate("Utility", "%L1 TB");
            value /= tb;
        } else if (octets >= gb) {
            text = QCoreApplication::translate("Utility", "%L1 GB");
            value /= gb;
        } else if (octets >= mb) {
            text = QCoreApplication::translate("Utility", "%L1 MB");
            value /= mb;
        } else if (octets >= kb) {
            text = QCoreApplication::translate("Utility", "%L1 KB");
            value /= kb;
            wholeNumber = true;
        } else {
            text = QCoreApplication::translate("Utility", "%L1 B");
            wholeNumber = true;
        }

        // The 'g' format below counts significant digits and would show 250 MB as 2.5e+02, so
        // values above 9.95 are rounded to a whole number instead. 1,572,864 octets give 1.5 MB,
        // but 1,536 octets give 2 KB, since KB and B show no decimals.
        if (wholeNumber || value > 9.95)
            return text.arg(std::llround(value));
        return text.arg(value, 0, 'g', 2);
    }

    QString compactFormatDouble(double value, int precision, const QString &unit)
    {
        const QLocale locale = QLocale::system();
        const QString decimalPoint = locale.decimalPoint();
        QString text = locale.toString(value, 'f', precision);
        // Without a decimal point the zeros belong to the number: 100 at precision 0 must not
        // shrink to 1.
        if (!decimalPoint.isEmpty() && text.contains(decimalPoint)) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            // 2.00 is down to "2." here and loses the point as well; 2.50 stopped at 2.5.
            if (text.endsWith(decimalPoint))
                text.chop(decimalPoint.size());
        }
        if (!unit.isEmpty())
            text += QLatin1Char(' ') + unit;
        return text;
    }

    QString formatFingerprint(const QByteArray &hexText, bool withColons)
    {
        QByteArray pairs;
        // Two digits and a separator for each pair, one byte more than the result needs.
        pairs.reserve(hexText.size() / 2 * 3);
        // The bound on i + 1 leaves out a lone last digit. a1b2c3 becomes "a1 b2 c3", or
        // "a1:b2:c3" with colons.
        for (qsizetype i = 0; i + 1 < hexText.size(); i += 2) {
            if (!pairs.isEmpty())
                pairs += ' ';
            pairs += hexText.mid(i, 2);
        }
        QString text = QString::fromLatin1(pairs);
        if (withColons)
            text.replace(QLatin1Char(' '), QLatin1Char(':'));
        return text;
    }

    QString escape(const QString &in)
    {
        return in.toHtmlEscaped();
    }

    QString durationToDescriptiveString1(quint64 msecs)
    {
        const int unit = durationUnitFor(msecs);
        // The unit is fixed before rounding, so 90 minutes give 2 hours and 59 minutes 40 seconds
        // give 60 minutes.
        return durationText(unit, roundedQuotient(msecs, durationUnits[unit].msecs));
    }

    QString durationToDescriptiveString2(quint64 msecs)
    {
        const int unit = durationUnitFor(msecs);
        const quint64 unitMsecs = durationUnits[unit].msecs;
        // Cut off, not rounded, because the remainder is shown separately: 5,400,000 ms is 1 hour
        // and 30 minutes.
        const QString major = durationText(unit, msecs / unitMsecs);
        if (unit == secondsUnit)
            return major;

        // The remainder rounds in the next unit and is not carried: 59 minutes 60 seconds.
        const quint64 minor = roundedQuotient(msecs % unitMsecs, durationUnits[unit + 1].msecs);
        if (minor == 0)
            return major;
        return QCoreApplication::translate("Utility", "%1 %2").arg(major, durationText(unit + 1, minor));
    }

    QString timeAgoInWords(const QDateTime &dt, const QDateTime &from)
    {
        const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

        // Compares calendar dates, not spans of 24 hours: 23:50 to 00:10 is one day. An invalid dt
        // gives 0 here and in secsTo, and so ends as "now".
        const qint64 days = dt.daysTo(now);
        if (days > 0)
            return agoText("%nd", "delay in days after an activity", days);

        const qint64 secs = dt.secsTo(now);
        if (secs < 0)
            return agoText("in the future", nullptr);

        const qint64 hours = secs / 3600;
        if (hours > 0)
            return agoText("%nh", "delay in hours after an activity", hours);

        // 29 seconds give 0 and fall through, 30 give 1. 3,599 seconds are not yet an hour above
        // and give 60 here.
        const qint64 minutes = (secs + 30) / 60; // halves up
        if (minutes > 0)
            return agoText("%nmin", "delay in minutes after an activity", minutes);

        if (secs <= 4)
            return agoText("now", nullptr);
        // Reached by 5 to 29 seconds, which already count as one minute.
        return agoText("1min", "one minute after activity date and time");
    }

    QByteArray userAgentString()
    {
        // Every request asks: the system's part, which costs a file read and two uname calls,
        // is read once; the application's name may still change.
        struct System
        {
            QString productType = QSysInfo::productType();
            QString kernelVersion = QSysInfo::kernelVersion();
            QString currentCpuArchitecture = QSysInfo::currentCpuArchitecture();
        };
        // Filled on the first call; the language makes this initialisation happen once even when
        // several threads arrive together.
        static const System system;
        // One pass over the pattern, so a "%" in a value is never taken for a placeholder.
        return QStringLiteral(
            "Mozilla/5.0 (%1) tessaro/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
            .arg(QStringLiteral("Macintosh"), QStringLiteral(TOLVARY_VERSION_STRING),
                QCoreApplication::applicationName(), system.productType, system.kernelVersion,
                QSysInfo::buildCpuArchitecture(), system.currentCpuArchitecture)
            .toLatin1();
    }

    QByteArray friendlyUserAgentString()
    {
        // UTF-8, because a host name may hold characters that Latin-1 lacks.
        return QStringLiteral("%1 (Desktop Client - %2)")
            .arg(QSysInfo::machineHostName(), QStringLiteral("Macintosh"))
            .toUtf8();
    }

    QString platformName()
    {
        return QSysInfo::prettyProductName();
    }

    void StopWatch::start()
    {
        _startTime = QDateTime::currentDateTimeUtc();
        _timer.start();
    }

    quint64 StopWatch::stop()
    {
        // Comes before invalidate(), since the lap reads the timer. It also starts a timer that is
        // not running, so stop() without start() gives a duration near zero.
        addLapTime(stopWatchEndLap);
        const quint64 duration = _timer.elapsed();
        _timer.invalidate();
        return duration;
    }

    quint64 StopWatch::addLapTime(const QString &lapName)
    {
        // A lap can stand in for start(), also after stop() or reset(); _startTime then moves to
        // this moment.
        if (!_timer.isValid())
            start();
        const quint64 elapsed = _timer.elapsed();
        _lapTimes.insert(lapName, elapsed);
        return elapsed;
    }

    void StopWatch::reset()
    {
        // An invalid timer makes the next lap start afresh. stop() keeps the laps for timeOfLap;
        // they are dropped here.
        _timer.invalidate();
        _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        _lapTimes.clear();
    }

    QDateTime StopWatch::timeOfLap(const QString &lapName) const
    {
        // 0 doubles as "no such lap", so a lap taken within the first millisecond gives an invalid
        // time too.
        const quint64 msecs = _lapTimes.value(lapName, 0);
        if (msecs == 0)
            return QDateTime();
        return _startTime.addMSecs(static_cast<qint64>(msecs));
    }

} // namespace Utility
} // namespace HVC
