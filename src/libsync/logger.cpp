// The logger: message handler, log files, rotation with gzip compression, deletion and crash logs.
#include "logger.h"

#include "addressuserinfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>

#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcPermanentLog, "brevora.log.permanent", QtDebugMsg)

namespace {

    Q_LOGGING_CATEGORY(lcLogger, "brevora.sync.logger", QtInfoMsg)

    const char messagePattern[] =
        "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}";

    constexpr int crashLogSize = 20;
    constexpr qint64 linesPerLogFile = 50000;
    constexpr qint64 maxDeleteLogSize = 10 * 1024;
    constexpr qint64 compressionChunkSize = 1024 * 1024;
    const QString mainLogBase = QStringLiteral("brevora.log");
    const QString deleteLogBase = QStringLiteral("permanent_delete.log");
    const QString debugRule = QStringLiteral("brevora.*.debug=true");

    // The UTF-8 length of one UTF-16 unit of a text; a surrogate pair counts two for each half.
    qsizetype utf8Bytes(char16_t unit)
    {
        if (unit < 0x80)
            return 1;
        if (unit < 0x800 || QChar::isSurrogate(unit))
            return 2;
        return 3;
    }

    // What of a message is read for secrets: the cut keeps at most a third of it.
    constexpr qsizetype maskedPrefixUnits = 3 * Logger::maxMessageLength;

    // Keeps the start of a message whose written (UTF-8) form is past the bound and says how many
    // bytes of it were cut; moreBytes were cut from its end already.
    QString boundedMessage(const QString &message, qsizetype moreBytes = 0)
    {
        // Three bytes at most for each unit: most messages are plainly within the bound.
        if (moreBytes == 0 && message.size() <= Logger::maxMessageLength / 3)
            return message;
        qsizetype kept = 0;
        qsizetype keptBytes = 0;
        qsizetype totalBytes = 0;
        for (qsizetype i = 0; i < message.size(); ++i) {
            const char16_t unit = message.at(i).unicode();
            totalBytes += utf8Bytes(unit);
            // Never half of a surrogate pair: the pair is kept or cut whole.
            if (totalBytes <= Logger::maxMessageLength && !QChar::isHighSurrogate(unit)) {
                kept = i + 1;
                keptBytes = totalBytes;
            }
        }
        if (totalBytes <= Logger::maxMessageLength && moreBytes == 0)
            return message;
        return message.left(kept)
            + QStringLiteral(" [... %1 more bytes cut]").arg(totalBytes + moreBytes - keptBytes);
    }

    // Messages since start or since the main log last rotated.
    qint64 rotationCounter = 0;
    QtMessageHandler previousHandler = nullptr;

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Logger::instance()->doLog(type, context, message);
    }

    // The user's own folder for logs that must not sit in the shared temporary directory: created
    // owner-only, and refused when someone else owns it. Empty when it cannot be had.
    QString privateLogBaseDir()
    {
        const auto base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty())
            return {};
        const QString dir = base + QStringLiteral("/Tolvary");
        QDir().mkpath(base);
        const auto encoded = QFile::encodeName(dir);
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            return {};
        struct stat info;
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            return {};
        if ((info.st_mode & 077) != 0 && ::chmod(encoded.constData(), 0700) != 0)
            return {};
        return dir;
    }

    // Opens path for writing from its start, as every file the logger writes: they name the user's
    // files and servers, so they are created owner-only (an existing one is made so) and never
    // opened through a link planted in their place. -1 on failure.
    int openPrivateFile(const QString &path)
    {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
        if (fd < 0)
            return -1;
        struct stat info;
        if (::fstat(fd, &info) != 0 || ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Gzips previous into previous + ".gz" and removes previous; on failure the original stays.
    void compressLog(const QString &previous)
    {
        const QString compressed = previous + QStringLiteral(".gz");
        QFile source(previous);
        if (!source.open(QIODevice::ReadOnly)) {
            QFile::remove(compressed);
            return;
        }
        const int fd = openPrivateFile(compressed);
        gzFile target = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
        if (!target) {
            if (fd >= 0)
                ::close(fd);
            QFile::remove(compressed);
            return;
        }
        QByteArray buffer(compressionChunkSize, Qt::Uninitialized);
        bool ok = true;
        while (true) {
            const auto read = source.read(buffer.data(), buffer.size());
            if (read < 0) {
                ok = false;
                break;
            }
            if (read == 0)
                break;
            if (gzwrite(target, buffer.constData(), static_cast<unsigned>(read)) != read) {
                ok = false;
                break;
            }
        }
        if (gzclose(target) != Z_OK)
            ok = false;
        source.close();
        if (ok) {
            QFile::remove(previous);
        } else {
            QFile::remove(compressed);
        }
    }

} // namespace

Logger *Logger::instance()
{
    static Logger logger;
    return &logger;
}

Logger::Logger()
    : QObject(nullptr)
{
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    for (int i = 0; i < crashLogSize; ++i)
        _crashLog.append(QString());
    _compressor.setMaxThreadCount(1);
    previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    qInstallMessageHandler(nullptr);
    _compressor.waitForDone();
    QMutexLocker lock(&_mutex);
    if (_logstream)
        _logstream->flush();
    closeNoLock();
    _permanentDeleteLogStream.reset();
    _permanentDeleteLogFile.close();
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    emit guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    emit guiMessage(title, message);
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Every line passes here: secrets in it (an address's user information or secret query
    // value, a password pair, an authorization header) are masked before the line is cut, so
    // that no cut leaves the start of one unrecognised. Only the start of a huge message is looked
    // at, far past where the cut falls.
    const bool huge = message.size() > maskedPrefixUnits;
    const QString bounded = huge ? boundedMessage(maskedSecrets(message.left(maskedPrefixUnits)),
                                QStringView(message).mid(maskedPrefixUnits).toUtf8().size())
                                 : boundedMessage(maskedSecrets(message));
    const auto line = qFormatLogMessage(type, context, bounded);
    {
        QMutexLocker lock(&_mutex);

        if (!_logFileName.isEmpty() && (rotationCounter >= linesPerLogFile || _logFileFull))
            rotateMainLogNoLock();
        ++rotationCounter;

        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        _crashLog[_crashLogIndex] = line;

        if (_logstream) {
            (*_logstream) << line << '\n';
            const bool flushNow = _doFileFlush || type == QtWarningMsg || type == QtCriticalMsg
                || type == QtFatalMsg || _linesCounter >= 9;
            ++_linesCounter;
            if (flushNow) {
                _logstream->flush();
                _linesCounter = 0;
                // Standard output may be a terminal or another program's pipe: never rotated.
                _logFileFull = _logFileName != QLatin1String("-") && _logFile.size() >= maxLogFileBytes;
            }
        }

        if (_permanentDeleteLogStream && context.category
            && qstrcmp(context.category, lcPermanentLog().categoryName()) == 0) {
            (*_permanentDeleteLogStream) << line << '\n';
            _permanentDeleteLogStream->flush();
            if (_permanentDeleteLogFile.size() > maxDeleteLogSize)
                enterNextLogFileNoLock(deleteLogBase, LogType::DeleteLog);
        }

        if (type == QtFatalMsg) {
            dumpCrashLog();
            if (_logstream)
                _logstream->flush();
            closeNoLock();
            if (previousHandler)
                previousHandler(type, context, bounded);
        }
    }
    emit logWindowLog(line);
}

void Logger::rotateMainLogNoLock()
{
    const bool bySize = _logFileFull;
    rotationCounter = 0;
    _logFileFull = false;
    if (!_logDirectory.isEmpty()) {
        closeNoLock();
        enterNextLogFileNoLock(mainLogBase, LogType::Log);
        return;
    }
    // A file named without a directory keeps its name and every line: only its size moves it
    // aside, so a flood of lines fills at most two files of it.
    if (!bySize || !_logstream)
        return;
    closeNoLock();
    const QString previous = _logFileName + QStringLiteral(".1");
    const bool moved =
        ::rename(QFile::encodeName(_logFileName).constData(), QFile::encodeName(previous).constData()) == 0;
    const int error = errno;
    // Started again even when it could not be moved: the bound on the disk comes first.
    setLogFileNoLock(_logFileName);
    if (!moved)
        qCWarning(lcLogger) << "Could not move the full log file" << _logFileName << "aside to" << previous
                            << "; its lines are lost:" << qt_error_string(error);
}

void Logger::closeNoLock()
{
    if (_logstream) {
        _logstream->flush();
        _logFile.close();
        _logstream.reset();
    }
}

QString Logger::logFile() const
{
    QMutexLocker lock(&_mutex);
    return _logFileName;
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker lock(&_mutex);
    return _logstream != nullptr;
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker lock(&_mutex);
    setLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker lock(&_mutex);
    setPermanentDeleteLogFileNoLock(name);
}

void Logger::setLogFileNoLock(const QString &name)
{
    _logFileFull = false;
    openLogFileNoLock(_logFile, _logFileName, _logstream, name);
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_permanentDeleteLogFile, _permanentDeleteLogFileName, _permanentDeleteLogStream, name);
}

void Logger::openLogFileNoLock(
    QFile &file, QString &fileName, std::unique_ptr<QTextStream> &stream, const QString &name)
{
    if (stream) {
        stream.reset();
        file.close();
    }
    if (name.isEmpty())
        return;

    fileName = name;
    bool openSucceeded = false;
    if (name == QLatin1String("-")) {
        openSucceeded = file.open(stdout, QIODevice::WriteOnly);
    } else {
        const int fd = openPrivateFile(name);
        openSucceeded = fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        if (fd >= 0 && !openSucceeded)
            ::close(fd);
    }

    if (!openSucceeded) {
        if (!_showedOpenError) {
            _showedOpenError = true;
            emit guiMessage(tr("Error"),
                tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                   "The log output <b>cannot</b> be saved!</nobr>")
                    .arg(name));
        }
        return;
    }
    _showedOpenError = false;
    stream = std::make_unique<QTextStream>(&file);
}

void Logger::setLogDir(const QString &dir)
{
    QMutexLocker lock(&_mutex);
    _logDirectory = dir;
}

QString Logger::logDir() const
{
    QMutexLocker lock(&_mutex);
    return _logDirectory;
}

void Logger::setLogExpire(int hours)
{
    QMutexLocker lock(&_mutex);
    _logExpire = hours;
}

void Logger::setLogFlush(bool flush)
{
    QMutexLocker lock(&_mutex);
    _doFileFlush = flush;
}

void Logger::setLogDebug(bool debug)
{
    QMutexLocker lock(&_mutex);
    if (debug) {
        addLogRule({debugRule});
    } else {
        auto rules = _logRules;
        rules.remove(debugRule);
        setLogRules(rules);
    }
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    QMutexLocker lock(&_mutex);
    setLogRules(_logRules + rules);
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    QMutexLocker lock(&_mutex);
    _logRules = rules;
    QString filterRules;
    for (const auto &rule : rules)
        filterRules += rule + QLatin1Char('\n');
    qCDebug(lcLogger) << filterRules;
    QLoggingCategory::setFilterRules(filterRules);
}

QString Logger::temporaryFolderLogDirPath() const
{
    const auto base = privateLogBaseDir();
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/Tolvary-logdir");
}

QString Logger::crashLogPath()
{
    const auto base = privateLogBaseDir();
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/Tolvary-crash.log");
}

void Logger::setupTemporaryFolderLogDir()
{
    const auto dir = temporaryFolderLogDirPath();
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QMutexLocker lock(&_mutex);
    setLogDebug(true);
    setLogExpire(4);
    setLogDir(dir);
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    QMutexLocker lock(&_mutex);
    if (!_temporaryFolderLogDir)
        return;
    enterNextLogFileNoLock(mainLogBase, LogType::Log);
    _logDirectory.clear();
    _temporaryFolderLogDir = false;
}

void Logger::waitForCompression()
{
    _compressor.waitForDone();
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker lock(&_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty())
        return;

    QDir dir(_logDirectory);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));

    const auto now = QDateTime::currentDateTime();
    QString newLogName =
        QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm")) + QLatin1Char('_') + baseFileName;

    const auto files = dir.entryList(
        {QStringLiteral("*halvane.log.*"), QLatin1Char('*') + baseFileName + QStringLiteral(".*")},
        QDir::Files, QDir::Name);

    if (_logExpire > 0) {
        const auto threshold = now.addSecs(-qint64(_logExpire) * 3600);
        for (const auto &name : files) {
            const QFileInfo info(dir.absoluteFilePath(name));
            if (info.lastModified() < threshold)
                QFile::remove(info.absoluteFilePath());
        }
    }

    // Numbers are never reused within one minute: compressed files count too.
    int newNumber = 0;
    const QRegularExpression numbered(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(newLogName) + QStringLiteral("\\.(\\d+).*")));
    for (const auto &name : dir.entryList({newLogName + QStringLiteral(".*")}, QDir::Files, QDir::Name)) {
        const auto match = numbered.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        int number = match.captured(1).toInt(&ok);
        if (!ok)
            number = 0;
        newNumber = std::max(newNumber, number + 1);
    }
    newLogName += QLatin1Char('.') + QString::number(newNumber);

    QString previousLog;
    switch (type) {
    case LogType::Log:
        previousLog = _logFileName;
        setLogFileNoLock(dir.filePath(newLogName));
        break;
    case LogType::DeleteLog:
        previousLog = _permanentDeleteLogFileName;
        setPermanentDeleteLogFileNoLock(dir.filePath(newLogName));
        break;
    }

    // The first file of its kind in this process: compress what a former run left behind.
    if (previousLog.isEmpty() && !files.isEmpty() && !files.constLast().endsWith(QLatin1String(".gz")))
        previousLog = dir.absoluteFilePath(files.constLast());

    // Standard output has nothing to compress.
    if (!previousLog.isEmpty() && previousLog != QLatin1String("-") && QFileInfo(previousLog).isFile())
        _compressor.start([previousLog] { compressLog(previousLog); });
}

void Logger::dumpCrashLog()
{
    const auto path = crashLogPath();
    if (path.isEmpty())
        return;
    const int fd = openPrivateFile(path);
    if (fd < 0)
        return;
    QFile file;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        QTextStream out(&file);
        for (int i = 1; i <= crashLogSize; ++i)
            out << _crashLog[(_crashLogIndex + i) % crashLogSize] << '\n';
        out.flush();
        file.close();
        qCDebug(lcLogger) << "crash log written in" << path;
    } else {
        ::close(fd);
    }
}

} // namespace HVC
