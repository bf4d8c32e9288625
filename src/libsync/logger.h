// The process-wide sink of every Qt log message: log files with rotation and gzip compression,
// the deletion log, the crash log of the last lines, and the logging filter rules.
#pragma once

#include "tolvarysynclib.h"

#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <QThreadPool>

#include <memory>

namespace HVC {

// Lines of this category (every level) also go to the deletion log.
TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

    // Exactly one per process (instance()), alive until exit. Any thread may log: one recursive mutex
    // guards the files, streams, ring, rotation and settings, so a message logged while rotating is
    // fine. Compressing a rotated file runs on a worker thread of the logger's own, so no log call
    // waits for it. logWindowLog is emitted after the mutex is released, from the logging thread.
    class TOLVARYSYNC_EXPORT Logger : public QObject
{
    Q_OBJECT

public:
    enum class LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    // A message longer than this many bytes as written (UTF-8) is cut to it, never inside a
    // character, with a note of how many bytes were cut, so that no line (nor the crash ring)
    // holds more than a few KiB whatever was logged.
    static constexpr qsizetype maxMessageLength = 8 * 1024;
    // A main log file that has grown to this size rotates, as it does after 50,000 lines.
    static constexpr qint64 maxLogFileBytes = qint64(32) * 1024 * 1024;

    static Logger *instance();
    ~Logger() override;

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // "-" writes to standard output; an empty name turns that log off.
    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);
    QString logFile() const;
    bool isLoggingToFile() const;

    // Rotation into numbered, compressed files happens only with a log directory. Without one, a
    // named file that reaches maxLogFileBytes is moved aside to its name plus ".1" (one such file
    // is kept) and started again.
    void setLogDir(const QString &dir);
    QString logDir() const;
    // Hours; 0 or less keeps old logs forever.
    void setLogExpire(int hours);
    void setLogFlush(bool flush);
    void setLogDebug(bool debug);
    void addLogRule(const QSet<QString> &rules);
    void setLogRules(const QSet<QString> &rules);

    // "Tolvary-logdir" in the user's private cache folder (owner-only), never in the shared /tmp.
    QString temporaryFolderLogDirPath() const;
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    // "Tolvary-crash.log" beside it.
    static QString crashLogPath();

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    // Blocks until every rotated file handed to the compressor is done.
    void waitForCompression();

public slots:
    void enterNextLogFile(const QString &baseFileName, HVC::Logger::LogType type);

signals:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

private:
    Logger();

    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void closeNoLock();
    void rotateMainLogNoLock();
    void dumpCrashLog();
    // Opens name into file and stream; reports the first failure to the user.
    void openLogFileNoLock(
        QFile &file, QString &fileName, std::unique_ptr<QTextStream> &stream, const QString &name);

    QFile _logFile;
    // The name last given; "-" for standard output. Stays when the log is turned off.
    QString _logFileName;
    bool _doFileFlush = false;
    int _linesCounter = 0;
    // The main log file reached maxLogFileBytes at its last flush; it rotates before the next line.
    bool _logFileFull = false;
    int _logExpire = 0;
    std::unique_ptr<QTextStream> _logstream;
    mutable QRecursiveMutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QStringList _crashLog;
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    QString _permanentDeleteLogFileName;
    std::unique_ptr<QTextStream> _permanentDeleteLogStream;
    bool _showedOpenError = false;
    // One thread, so rotated files are compressed in order.
    QThreadPool _compressor;
};

} // namespace HVC
