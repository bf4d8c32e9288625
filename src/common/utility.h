// Free helpers every layer shares: path and URL strings, file-name comparison, ETags, disk
// space, epoch seconds, random numbers and size narrowing.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstddef>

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

    // The bare ETag: no surrounding double quotes, no "-gzip" marker.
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

} // namespace Utility
} // namespace HVC
