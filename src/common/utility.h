// Free helpers every layer shares: path and URL strings, file-name comparison, ETags, disk
// space, epoch seconds, random numbers, size narrowing, conflict-copy names, display texts,
// the HTTP user agent and the stop watch that times a sync run.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>
#include <functional>
#include <optional>

namespace HVC {
namespace Utility {

    // Slash helpers; "/" is the only separator they know.
    // A slash in front (an empty path gives "/").
    TOLVARY_REZOD_EXPORT QString leadingSlashPath(const QString &path);
    // A slash at the end (an empty path gives "/").
    TOLVARY_REZOD_EXPORT QString trailingSlashPath(const QString &path);
    // Drops one leading slash; a lone "/" stays.
    TOLVARY_REZOD_EXPORT QString noLeadingSlashPath(const QString &path);
    // Drops one trailing slash; a lone "/" stays.
    TOLVARY_REZOD_EXPORT QString noTrailingSlashPath(const QString &path);

    // The URL with pathToAppend joined to its decoded path by exactly one slash (an empty
    // pathToAppend leaves the path alone) and its query replaced by queryItems.
    TOLVARY_REZOD_EXPORT QUrl concatUrlPath(
        const QUrl &url, const QString &pathToAppend, const QUrlQuery &queryItems = QUrlQuery());

    // The part of a server path below a folder's remote root, without leading or trailing slash.
    // A path outside the root (and the root itself) comes back unchanged, so the result is not
    // guaranteed to be relative: callers check it before joining it to a local folder.
    TOLVARY_REZOD_EXPORT QString fullRemotePathToRemoteSyncRootRelative(
        const QString &fullRemotePath, const QString &remoteSyncRoot);

    // The one form in which a version's ETag is compared and kept, whoever sent it (a listing,
    // a reply's header, a JSON answer) and whenever it was stored: a weak marker W/ goes, so
    // that a weak and a strong spelling of one version are equal; then a "-gzip" that a
    // compressing server added inside or after the quotes, then the quotes themselves. Repeated
    // until nothing changes, so the form of a form is itself: a journal can normalise what it
    // reads.
    TOLVARY_REZOD_EXPORT QByteArray normalizeEtag(const QByteArray &etag);

    // Whether local names compare without regard to case. Fixed when the library loads: false
    // on this platform, unless HALVANE_TEST_CASE_PRESERVING holds a non-empty value, whose
    // decimal value being non-zero then decides.
    TOLVARY_REZOD_EXPORT bool fsCasePreserving();

    // Whether two local names resolve (links followed) to the same existing path, compared
    // without case when fsCasePreserving(). False when the first does not exist.
    TOLVARY_REZOD_EXPORT bool fileNamesEqual(const QString &firstName, const QString &secondName);

    // Sorts in place, numeric-aware ("file2" before "file10") and case-insensitive. Not stable.
    TOLVARY_REZOD_EXPORT void sortFilenames(QStringList &fileNames);

    // The name without "/?<>\:*|" and double quote, and without control and format characters.
    TOLVARY_REZOD_EXPORT QString sanitizeForFileName(const QString &name);

    // Colons shown as slashes, for display.
    TOLVARY_REZOD_EXPORT QString fileNameForGuiUse(const QString &fileName);

    // Always false here: there are no drive letters.
    TOLVARY_REZOD_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

    // Bytes an unprivileged user may still write on the volume holding path; -1 on failure.
    TOLVARY_REZOD_EXPORT qint64 freeDiskSpace(const QString &path);

    // Local date-time t seconds after the epoch.
    TOLVARY_REZOD_EXPORT QDateTime qDateTimeFromTime_t(qint64 t);
    // Whole seconds since the epoch, truncated toward zero.
    TOLVARY_REZOD_EXPORT qint64 qDateTimeToTime_t(const QDateTime &dt);
    // Seconds since the epoch of an HTTP date: the common form "Wed, 15 Nov 2023 08:10:10 GMT"
    // is read by hand (a large listing holds one per entry), any other RFC 2822 date with "GMT"
    // read as "+0000" by the general reader. Empty when it does not parse.
    TOLVARY_REZOD_EXPORT std::optional<qint64> parseHttpDate(QStringView value);

    // Uniform in [0, 2147483646], from the process-wide system-seeded generator. Thread-safe.
    TOLVARY_REZOD_EXPORT int rand();

    // Test aid: writes size random 7-bit characters (control characters included); size -1
    // picks a random size below 100 KiB. False when the file cannot be opened.
    TOLVARY_REZOD_EXPORT bool writeRandomFile(const QString &fileName, int size = -1);

    // Block the calling thread only.
    TOLVARY_REZOD_EXPORT void sleep(int sec);
    TOLVARY_REZOD_EXPORT void usleep(int usec);

    // Narrow a size; a value that does not fit is clamped, and the variable too.
    TOLVARY_REZOD_EXPORT uint convertSizeToUint(size_t &size);
    TOLVARY_REZOD_EXPORT int convertSizeToInt(size_t &size);

    // Always empty here: installed binaries are not inspected on this platform.
    TOLVARY_REZOD_EXPORT QString versionOfInstalledBinary(const QString &command);

    // Debugging aid: ends the process as a crash would. Never returns.
    [[noreturn]] TOLVARY_REZOD_EXPORT void crash();

    // Conflict copies. The formats are seen by users and uploaded to the server, so they never
    // change. Markers are matched case-sensitively.

    // fn with " (conflicted copy [user ]yyyy-MM-dd hhmmss)" before its extension (the last dot
    // of the last segment, unless that dot begins the segment), else at its end.
    TOLVARY_REZOD_EXPORT QString makeConflictFileName(
        const QString &fn, const QDateTime &dt, const QString &user);
    // makeConflictFileName's name made usable: while isTaken says a name is in use, " (2)",
    // " (3)"... follow the tag; the base name before the tag is cut at a character boundary so
    // that the last segment stays within maxSegmentBytes of UTF-8. Empty when no name is free
    // or the tag and extension alone do not fit.
    TOLVARY_REZOD_EXPORT QString makeFreeConflictFileName(const QString &fn, const QDateTime &dt,
        const QString &user, const std::function<bool(const QString &)> &isTaken,
        qsizetype maxSegmentBytes = 255);
    // The same place, with " (case clash from yyyy-MM-dd hhmmss)".
    TOLVARY_REZOD_EXPORT QString makeCaseClashConflictFileName(
        const QString &filename, const QDateTime &datetime);
    // The last segment holds "_conflict-", "(conflicted copy" or "(case clash from".
    TOLVARY_REZOD_EXPORT bool isConflictFile(const QString &name);
    // The last segment holds "(case clash from".
    TOLVARY_REZOD_EXPORT bool isCaseClashConflictFile(const QString &name);
    // The name without its later conflict tag, extension kept; empty when it carries none.
    // Case-clash names are not taken apart.
    TOLVARY_REZOD_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);

    // Display texts, translated in the context "Utility". Stateless; any thread.

    // Bytes in units of 1024 named B, KB, MB, GB, TB; two significant digits up to 9.95 units.
    TOLVARY_REZOD_EXPORT QString octetsToString(qint64 octets);
    // value with precision decimals in the system locale, trailing zeros dropped, then " unit".
    TOLVARY_REZOD_EXPORT QString compactFormatDouble(
        double value, int precision, const QString &unit = QString());
    // Hex digits in pairs, joined by spaces or, withColons, by colons.
    TOLVARY_REZOD_EXPORT QString formatFingerprint(const QByteArray &hexText, bool withColons = true);
    // HTML-escaped for rich-text labels.
    TOLVARY_REZOD_EXPORT QString escape(const QString &in);

    // The duration in its largest fitting unit, rounded ("2 minutes").
    TOLVARY_REZOD_EXPORT QString durationToDescriptiveString1(quint64 msecs);
    // The largest fitting unit in whole numbers plus the next smaller one, rounded and dropped
    // when 0 ("1 hour 1 minute").
    TOLVARY_REZOD_EXPORT QString durationToDescriptiveString2(quint64 msecs);
    // How long before from (or now, when from is invalid) dt was: "3d", "2h", "5min", "now".
    // Translated in the context "QObject".
    TOLVARY_REZOD_EXPORT QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());

    // The User-Agent of every request.
    TOLVARY_REZOD_EXPORT QByteArray userAgentString();
    // "<host name> (Desktop Client - Macintosh)", the name the server shows for this device.
    TOLVARY_REZOD_EXPORT QByteArray friendlyUserAgentString();
    // The operating system's readable name and version.
    TOLVARY_REZOD_EXPORT QString platformName();

    // Times a sync run and its phases. A value with one owner, used from one thread.
    class TOLVARY_REZOD_EXPORT StopWatch
    {
    public:
        // Restarts the timer from zero and takes the start time; laps stay.
        void start();
        // Records "_STOPWATCH_END" and stops; returns the elapsed milliseconds. Starts first
        // when not running.
        quint64 stop();
        // Records (or replaces) a lap; starts first when not running. Returns its milliseconds.
        quint64 addLapTime(const QString &lapName);
        // Stops, forgets every lap and sets the start time to the epoch.
        void reset();

        QDateTime startTime() const { return _startTime; }
        // Start time plus the lap, or a null date-time for a missing or zero-length lap.
        QDateTime timeOfLap(const QString &lapName) const;
        // 0 for a missing lap.
        quint64 durationOfLap(const QString &lapName) const { return _lapTimes.value(lapName, 0); }

    private:
        QMap<QString, quint64> _lapTimes;
        QDateTime _startTime;
        QElapsedTimer _timer;
    };

} // namespace Utility
} // namespace HVC
