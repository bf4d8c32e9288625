// Path, URL, file-name, disk, time, random and narrowing helpers of HVC::Utility.
#include "utility.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>
#include <csignal>
#include <cstdlib>
#include <limits>

#include <sys/statvfs.h>
#include <unistd.h>

namespace HVC {

namespace {

    bool readCasePreservingSwitch()
    {
        // ext4 and the like are case-sensitive, so names are compared exactly unless a test
        // asks for the case-preserving behaviour.
        const QString value = qEnvironmentVariable("HALVANE_TEST_CASE_PRESERVING");
        if (value.isEmpty())
            return false;
        return value.toInt(nullptr, 10) != 0;
    }

} // namespace

// Library-private; set while the library loads and never changed afterwards.
bool fsCasePreserving_override = readCasePreservingSwitch();

namespace Utility {

    QString leadingSlashPath(const QString &path)
    {
        static const QString slash = QStringLiteral("/");
        return path.startsWith(slash) ? path : slash + path;
    }

    QString trailingSlashPath(const QString &path)
    {
        static const QString slash = QStringLiteral("/");
        return path.endsWith(slash) ? path : path + slash;
    }

    QString noLeadingSlashPath(const QString &path)
    {
        return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }

    QString noTrailingSlashPath(const QString &path)
    {
        return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
    }

    QUrl concatUrlPath(const QUrl &url, const QString &pathToAppend, const QUrlQuery &queryItems)
    {
        QString path = url.path(QUrl::FullyDecoded);
        if (!pathToAppend.isEmpty()) {
            const bool pathEnds = path.endsWith(QLatin1Char('/'));
            const bool appendStarts = pathToAppend.startsWith(QLatin1Char('/'));
            if (pathEnds && appendStarts)
                path.chop(1);
            else if (!pathEnds && !appendStarts)
                path += QLatin1Char('/');
            path += pathToAppend;
        }

        QUrl result = url;
        // Decoded mode: a "%" in the joined path is a literal character, not an escape.
        result.setPath(path, QUrl::DecodedMode);
        result.setQuery(queryItems);
        return result;
    }

    QString fullRemotePathToRemoteSyncRootRelative(
        const QString &fullRemotePath, const QString &remoteSyncRoot)
    {
        const QString root = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
        if (root == QLatin1String("/"))
            return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));

        const QString path = noLeadingSlashPath(fullRemotePath);
        if (!path.startsWith(root))
            return fullRemotePath;
        return noLeadingSlashPath(noTrailingSlashPath(path.mid(root.size())));
    }

    QByteArray normalizeEtag(const QByteArray &etag)
    {
        static constexpr QByteArrayView gzipSuffix("-gzip");
        static constexpr QByteArrayView quotedGzipSuffix("-gzip\"");
        // ETags are kept by the thousand: an unchanged one is shared when it has no spare
        // capacity, and any other is a fresh array of its bytes alone.
        const auto result = [&etag](QByteArrayView part) {
            if (part.size() == etag.size() && etag.capacity() <= etag.size() + 1)
                return etag;
            return part.isEmpty() ? QByteArray() : part.toByteArray();
        };
        // The weak marker first: a weak and a strong spelling are one version here. Then a gzip
        // marker inside or after the quotes, then the quotes.
        const auto pass = [](QByteArrayView view) {
            if (view.startsWith("W/\""))
                view = view.sliced(2);
            if (view.startsWith('"') && view.endsWith(quotedGzipSuffix))
                view = view.sliced(1, view.size() - 1 - quotedGzipSuffix.size());
            if (view.endsWith(gzipSuffix))
                view.chop(gzipSuffix.size());
            if (view.startsWith('"') && view.endsWith('"'))
                view = view.size() > 1 ? view.sliced(1, view.size() - 2) : QByteArrayView();
            return view;
        };
        // Until nothing changes: the journal reads its rows through here, so a stored form must
        // read back as itself, or a tag like ""abc"" would read as another version every run.
        QByteArrayView view(etag);
        for (QByteArrayView next = pass(view); next.size() != view.size(); next = pass(next))
            view = next;
        return result(view);
    }

    bool fsCasePreserving()
    {
        return fsCasePreserving_override;
    }

    bool fileNamesEqual(const QString &firstName, const QString &secondName)
    {
        const QString first = QFileInfo(firstName).canonicalFilePath();
        if (first.isEmpty())
            return false;
        const QString second = QFileInfo(secondName).canonicalFilePath();
        return first.compare(second, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
    }

    void sortFilenames(QStringList &fileNames)
    {
        // The C locale has no collation rules, so it would silently drop the numeric ordering;
        // its English rules are the neutral ones.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator collator(locale);
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // One sort key per name: a listing of thousands of names otherwise runs the collation
        // rules in every one of its comparisons.
        std::vector<std::pair<QCollatorSortKey, QString>> keyed;
        keyed.reserve(fileNames.size());
        for (auto &name : fileNames)
            keyed.emplace_back(collator.sortKey(name), std::move(name));
        std::sort(keyed.begin(), keyed.end(),
            [](const auto &left, const auto &right) { return left.first.compare(right.first) < 0; });
        for (qsizetype i = 0; i < fileNames.size(); ++i)
            fileNames[i] = std::move(keyed[size_t(i)].second);
    }

    QString sanitizeForFileName(const QString &name)
    {
        static const QString invalid = QStringLiteral("/?<>\\:*|\"");
        QString result;
        result.reserve(name.size());
        for (const QChar c : name) {
            const auto category = c.category();
            if (invalid.contains(c) || category == QChar::Other_Control || category == QChar::Other_Format)
                continue;
            result.append(c);
        }
        return result;
    }

    QString fileNameForGuiUse(const QString &fileName)
    {
        QString result = fileName;
        return result.replace(QLatin1Char(':'), QLatin1Char('/'));
    }

    bool isPathWindowsDrivePartitionRoot(const QString &path)
    {
        Q_UNUSED(path)
        return false;
    }

    qint64 freeDiskSpace(const QString &path)
    {
        struct statvfs stat;
        if (::statvfs(QFile::encodeName(path).constData(), &stat) != 0)
            return -1;
        return static_cast<qint64>(stat.f_bavail) * static_cast<qint64>(stat.f_frsize);
    }

    QDateTime qDateTimeFromTime_t(qint64 t)
    {
        qint64 msecs = 0;
        // Times come from the server and the disk; one too large for milliseconds is no time.
        if (__builtin_mul_overflow(t, qint64(1000), &msecs))
            return QDateTime();
        return QDateTime::fromMSecsSinceEpoch(msecs);
    }

    qint64 qDateTimeToTime_t(const QDateTime &dt)
    {
        return dt.toMSecsSinceEpoch() / 1000;
    }

    namespace {

        // Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
        qint64 daysFromCivil(int year, int month, int day)
        {
            year -= month <= 2;
            const int era = (year >= 0 ? year : year - 399) / 400;
            const int yearOfEra = year - era * 400;
            const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
            const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
            return qint64(era) * 146097 + dayOfEra - 719468;
        }

        // The form servers send, read by hand: the general date reader costs a large listing more
        // than the rest of its mapping. Anything else, or anything this does not find valid (a
        // wrong weekday included), is left to the general reader.
        std::optional<qint64> commonHttpDate(QStringView value)
        {
            if (value.size() != 29 || value[3] != u',' || value[4] != u' ' || value[7] != u' '
                || value[11] != u' ' || value[16] != u' ' || value[19] != u':' || value[22] != u':'
                || value.sliced(25) != u" GMT")
                return {};
            const auto number = [&value](qsizetype at, qsizetype digits) {
                int n = 0;
                for (qsizetype i = at; i < at + digits; ++i) {
                    const char16_t c = value[i].unicode();
                    if (c < u'0' || c > u'9')
                        return -1;
                    n = n * 10 + (c - u'0');
                }
                return n;
            };
            static constexpr char16_t months[] = u"JanFebMarAprMayJunJulAugSepOctNovDec";
            static constexpr char16_t weekdays[] = u"ThuFriSatSunMonTueWed"; // 1970-01-01 was a Thursday
            const QStringView monthName = value.sliced(8, 3);
            int month = 0;
            while (month < 12 && monthName != QStringView(months + 3 * month, 3))
                ++month;
            const int day = number(5, 2);
            const int year = number(12, 4);
            const int hour = number(17, 2);
            const int minute = number(20, 2);
            const int second = number(23, 2);
            if (month == 12 || year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
                || second > 59)
                return {};
            ++month;
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            if (day < 1 || day > monthDays[month - 1] + (month == 2 && leap))
                return {};
            const qint64 days = daysFromCivil(year, month, day);
            if (value.sliced(0, 3) != QStringView(weekdays + 3 * (days % 7), 3))
                return {};
            return days * 86400 + hour * 3600 + minute * 60 + second;
        }

    } // namespace

    std::optional<qint64> parseHttpDate(QStringView value)
    {
        if (const std::optional<qint64> seconds = commonHttpDate(value))
            return seconds;
        // HTTP dates end in "GMT", which the RFC 2822 reader does not take for an offset.
        QString date = value.toString();
        date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
        const QDateTime parsed = QDateTime::fromString(date, Qt::RFC2822Date);
        if (!parsed.isValid())
            return {};
        return parsed.toSecsSinceEpoch();
    }

    int rand()
    {
        // Scales a 32-bit draw into [0, 2^31 - 2] without the bias of a modulo.
        const quint64 draw = QRandomGenerator::global()->generate();
        return static_cast<int>((draw * 2147483647ULL) >> 32);
    }

    bool writeRandomFile(const QString &fileName, int size)
    {
        const int maxSize = 10 * 10 * 1024;
        if (size == -1)
            size = rand() % maxSize;

        QString content;
        content.reserve(std::max(size, 0));
        for (int i = 0; i < size; ++i)
            content.append(QChar(rand() % 128));

        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
            return false;
        QTextStream out(&file);
        out << content;
        out.flush();
        file.close();
        return true;
    }

    void sleep(int sec)
    {
        ::sleep(static_cast<unsigned>(std::max(sec, 0)));
    }

    void usleep(int usec)
    {
        ::usleep(static_cast<useconds_t>(std::max(usec, 0)));
    }

    uint convertSizeToUint(size_t &size)
    {
        constexpr size_t max = std::numeric_limits<uint>::max();
        if (size > max)
            size = max;
        return static_cast<uint>(size);
    }

    int convertSizeToInt(size_t &size)
    {
        constexpr size_t max = std::numeric_limits<int>::max();
        if (size > max)
            size = max;
        return static_cast<int>(size);
    }

    QString versionOfInstalledBinary(const QString &command)
    {
        Q_UNUSED(command)
        return QString();
    }

    void crash()
    {
        // The same signal a stray write would raise, so crash handlers and core dumps see a crash.
        std::raise(SIGSEGV);
        std::abort();
    }

} // namespace Utility
} // namespace HVC
