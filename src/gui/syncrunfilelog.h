// The per-folder log of sync runs in the application data folder: one line per completed item,
// between start, lap and finish lines with their durations.
#pragma once

#include "syncfileitem.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <memory>

namespace HVC {

// Owned by its folder, which calls start() before any other operation. The file's first line
// is the folder's path: that is how a folder finds its own file again among others of the same
// name. Every line is flushed at once. Main thread only.
class SyncRunFileLog
{
public:
    // Above this size the file is moved to ".1" at the next start.
    static constexpr qint64 maxFileSize = 10 * 1024 * 1024;

    SyncRunFileLog();
    ~SyncRunFileLog();

    // folderPath ends with "/".
    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logLap(const QString &name);
    void finish();

    static QString dateTimeStr(const QDateTime &dateTime);
    // The log's file for a folder in a directory, found by the first line of candidates.
    static QString fileNameFor(const QString &directory, const QString &folderPath);

private:
    void writeLine(const QString &line);

    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace HVC
