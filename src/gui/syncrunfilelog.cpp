// The per-folder sync run log.
#include "syncrunfilelog.h"

#include "filesystem.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcSyncRunFileLog, "brevora.gui.syncrunfilelog", QtInfoMsg)

namespace {
    const auto logSuffixC = QStringLiteral("_sync.log");
    const auto headerC =
        QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | "
                       "fileId | status | errorString | http result code | other size | other "
                       "modtime | X-Request-ID");

    // The log folder's entry of that name, as a path below the root the folder was opened beneath.
    QByteArray entryOf(const FileSystem::FolderBelow &folder, const QString &name)
    {
        const QByteArray encoded = QFile::encodeName(name);
        return folder.relativeFolder().isEmpty() ? encoded : folder.relativeFolder() + '/' + encoded;
    }

    bool exists(const FileSystem::FolderBelow &folder, const QString &name)
    {
        struct stat info;
        return folder.stat(entryOf(folder, name), &info);
    }

    // The first line of an existing log file; empty when it cannot be read.
    QString firstLine(const FileSystem::FolderBelow &folder, const QString &name)
    {
        QString error;
        // Never waiting for a FIFO's writer, and only a regular file read.
        const int fd = folder.openEntry(entryOf(folder, name), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &error);
        struct stat info;
        QFile file;
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
            || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            qCWarning(lcSyncRunFileLog) << "error while opening the file" << name << ":" << error;
            return {};
        }
        QTextStream in(&file);
        return in.readLine();
    }

    // The log's name in the open folder, found by the first line of candidates.
    QString nameIn(const FileSystem::FolderBelow &folder, const QString &folderPath)
    {
        const QStringList parts = folderPath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
        const auto n = parts.size();
        QString name = parts.value(n - 2);
        QString candidate = name + logSuffixC;
        for (qsizetype i = 2; folder.isOpen() && exists(folder, candidate); ++i) {
            if (firstLine(folder, candidate) == folderPath)
                break;
            if (i < n)
                name = parts.at(n - i - 1) + QLatin1Char('_') + name;
            else
                name += QStringLiteral("_1");
            candidate = name + logSuffixC;
        }
        return candidate;
    }

    // The log folder, made when missing (with its parents), opened beneath the sync folder it may
    // lie in (a synced home) so that no folder swapped for a link on its way takes the log, and
    // made the user's alone. False with the reason in error.
    bool openOwnFolder(const QString &directory, FileSystem::FolderBelow *folder, QString *error)
    {
        const auto place = FileSystem::placeOf(directory, FileSystem::PlaceKind::Folder, {}, error);
        if (!place
            || (!place->relative.isEmpty()
                && !FileSystem::makeDirectoryBelow(place->root, place->relative, true, 0700, error))
            || !folder->open(place->root, place->relative, error))
            return false;
        struct stat info;
        if (::fstat(folder->handle(), &info) != 0 || info.st_uid != ::geteuid()) {
            *error = QStringLiteral("not the user's own folder");
            return false;
        }
        if ((info.st_mode & 077) != 0)
            ::fchmod(folder->handle(), 0700);
        return true;
    }

    // The log opened for appending beneath its folder's handle, created 0600 and an older one
    // readable by others made so. -1 with the reason in error.
    int openForAppend(const FileSystem::FolderBelow &folder, const QString &name, QString *error)
    {
        // O_NONBLOCK: a FIFO at the name fails the open instead of waiting for its reader.
        const int fd = folder.openEntry(
            entryOf(folder, name), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, 0600, error);
        struct stat info;
        if (fd < 0)
            return -1;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            *error = QStringLiteral("not the user's own file");
            ::close(fd);
            return -1;
        }
        if ((info.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        return fd;
    }

    // An HTTP date gives its time of day; other stamps are written whole.
    QString timeStampField(const QByteArray &responseTimeStamp)
    {
        const QString stamp = QString::fromUtf8(responseTimeStamp);
        if (stamp.size() >= 7) {
            static const QRegularExpression timeOfDay(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
            const auto match = timeOfDay.match(stamp);
            if (match.hasMatch())
                return match.captured();
        }
        return stamp;
    }
} // namespace

SyncRunFileLog::SyncRunFileLog() = default;

SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::dateTimeStr(const QDateTime &dateTime)
{
    return dateTime.toString(Qt::ISODate);
}

QString SyncRunFileLog::fileNameFor(const QString &directory, const QString &folderPath)
{
    FileSystem::FolderBelow folder;
    if (const auto place = FileSystem::placeOf(directory, FileSystem::PlaceKind::Folder))
        folder.open(place->root, place->relative);
    return directory + QLatin1Char('/') + nameIn(folder, folderPath);
}

void SyncRunFileLog::start(const QString &folderPath)
{
    _out.setDevice(nullptr);
    _file.reset();
    _totalDuration.start();
    _lapDuration.start();

    // The data folder of a fresh account may not exist yet, nor its parents. The log names
    // every synced file: the folder and the file are the user's alone, older ones made so.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString error;
    FileSystem::FolderBelow folder;
    if (!openOwnFolder(directory, &folder, &error)) {
        qCWarning(lcSyncRunFileLog) << "Not writing the sync run log in" << directory << ":" << error;
        return;
    }

    const QString name = nameIn(folder, folderPath);
    const QString fileName = directory + QLatin1Char('/') + name;
    struct stat info;
    bool exists = folder.stat(entryOf(folder, name), &info);
    if (exists && info.st_size > maxFileSize) {
        // Over the older rotated log, if any.
        folder.rename(entryOf(folder, name), entryOf(folder, name + QStringLiteral(".1")), &error);
        exists = false;
    }

    const int fd = openForAppend(folder, name, &error);
    _file = std::make_unique<QFile>(fileName);
    if (fd < 0
        || !_file->open(
            fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName << ":" << error;
        _file.reset();
        return;
    }
    _out.setDevice(_file.get());
    _out.setEncoding(QStringConverter::Utf8);

    if (!exists) {
        writeLine(folderPath);
        writeLine(headerC);
    }

    writeLine(QStringLiteral("#=#=#=# Syncrun started ") + dateTimeStr(QDateTime::currentDateTimeUtc()));
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == REZOD_INSTRUCTION_IGNORE)
        return;

    const QString file = item._instruction == REZOD_INSTRUCTION_RENAME
        ? item._file + QStringLiteral(" -> ") + item._renameTarget
        : item.destination();
    const QStringList fields{
        timeStampField(item._responseTimeStamp),
        QString(),
        file,
        QString::number(static_cast<int>(item._instruction)),
        QString::number(static_cast<int>(item._direction)),
        QString::number(item._modtime),
        QString::fromUtf8(item._etag),
        QString::number(item._size),
        QString::fromUtf8(item._fileId),
        QString::number(static_cast<int>(item._status)),
        item._errorString,
        QString::number(item._httpErrorCode),
        QString::number(item._previousSize),
        QString::number(item._previousModtime),
        QString::fromUtf8(item._requestId),
    };
    QString line;
    for (const auto &field : fields)
        line += field + QLatin1Char('|');
    writeLine(line);
}

void SyncRunFileLog::logLap(const QString &name)
{
    const qint64 lap = _lapDuration.restart();
    writeLine(QStringLiteral("#=#=#=#=# %1 %2 (last step: %3 msec, total: %4 msec)")
                  .arg(name, dateTimeStr(QDateTime::currentDateTimeUtc()))
                  .arg(lap)
                  .arg(_totalDuration.elapsed()));
}

void SyncRunFileLog::finish()
{
    writeLine(QStringLiteral("#=#=#=# Syncrun finished %1 (last step: %2 msec, total: %3 msec)")
                  .arg(dateTimeStr(QDateTime::currentDateTimeUtc()))
                  .arg(_lapDuration.elapsed())
                  .arg(_totalDuration.elapsed()));
    _out.setDevice(nullptr);
    if (_file)
        _file->close();
}

void SyncRunFileLog::writeLine(const QString &line)
{
    // A run the folder did not start (the account's full sync goes straight to the engine).
    if (!_out.device())
        return;
    _out << line << QLatin1Char('\n');
    _out.flush();
}

} // namespace HVC
