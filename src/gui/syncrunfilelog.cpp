// The per-folder sync run log.
#include "syncrunfilelog.h"

#include "filesystem.h"
#include "owneronly.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcSyncRunFileLog, "brevora.gui.syncrunfilelog", QtInfoMsg)

namespace {
    const auto logSuffixC = QStringLiteral("_sync.log");
    const auto headerC =
        QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | "
                       "fileId | status | errorString | http result code | other size | other "
                       "modtime | X-Request-ID");

    // The first line of an existing log file; empty when it cannot be read.
    QString firstLine(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
            return {};
        }
        QTextStream in(&file);
        return in.readLine();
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
    const QStringList parts = folderPath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    const auto n = parts.size();
    QString name = parts.value(n - 2);
    QString candidate = directory + QLatin1Char('/') + name + logSuffixC;
    for (qsizetype i = 2; QFile::exists(candidate); ++i) {
        if (firstLine(candidate) == folderPath)
            break;
        if (i < n)
            name = parts.at(n - i - 1) + QLatin1Char('_') + name;
        else
            name += QStringLiteral("_1");
        candidate = directory + QLatin1Char('/') + name + logSuffixC;
    }
    return candidate;
}

void SyncRunFileLog::start(const QString &folderPath)
{
    // The data folder of a fresh account may not exist yet, nor its parents. The log names
    // every synced file: the folder and the file are the user's alone, older ones made so.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    OwnerOnly::makeFolder(directory);

    const QString fileName = fileNameFor(directory, folderPath);
    bool exists = QFile::exists(fileName);
    if (exists && FileSystem::getSize(fileName) > maxFileSize) {
        const QString rotated = fileName + QStringLiteral(".1");
        QFile::remove(rotated);
        QFile::rename(fileName, rotated);
        exists = false;
    }

    _file = std::make_unique<QFile>(fileName);
    const int fd = OwnerOnly::openForAppend(fileName);
    if (fd < 0
        || !_file->open(
            fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
    }
    _out.setDevice(_file.get());
    _out.setEncoding(QStringConverter::Utf8);

    if (!exists) {
        writeLine(folderPath);
        writeLine(headerC);
    }

    _totalDuration.start();
    _lapDuration.start();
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
