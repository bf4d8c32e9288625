// Log capture for tests.
#include "logcapture.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

namespace TestSupport {

namespace {
    // Guards both variables below. They live outside the class because the message handler is a
    // static function without an object, and it may run on any thread.
    QMutex mutex;
    QList<LogCapture::Entry> captured;
    bool active = false;
}

LogCapture::LogCapture(const QString &filterRules)
{
    {
        QMutexLocker lock(&mutex);
        Q_ASSERT(!active);
        active = true;
        captured.clear();
    }
    // Installed after the block above has released the mutex and emptied the list, so a new
    // capture starts without entries of an earlier one.
    _previous = qInstallMessageHandler(&LogCapture::handler);
    if (!filterRules.isEmpty())
        QLoggingCategory::setFilterRules(filterRules);
}

LogCapture::~LogCapture()
{
    QLoggingCategory::setFilterRules(QString());
    // The previous handler returns before the list is emptied, so later messages go there and not
    // into the list.
    qInstallMessageHandler(_previous);
    QMutexLocker lock(&mutex);
    active = false;
    captured.clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&mutex);
    // The category is copied, because the context belongs to the logging call. Messages are only
    // recorded, not passed on to the previous handler.
    captured.append({type, QByteArray(context.category), message});
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&mutex);
    // Returns a copy made under the lock, so callers can walk it while other threads go on
    // logging.
    return captured;
}

QStringList LogCapture::messages(const QByteArray &category) const
{
    QStringList result;
    for (const auto &entry : entries()) {
        if (category.isEmpty() || entry.category == category)
            result.append(entry.message);
    }
    return result;
}

int LogCapture::count(const QString &needle, const QByteArray &category) const
{
    int n = 0;
    for (const auto &message : messages(category))
        n += message.contains(needle) ? 1 : 0;
    return n;
}

int LogCapture::count(const QString &needle, QtMsgType type) const
{
    int n = 0;
    for (const auto &entry : entries())
        n += (entry.type == type && entry.message.contains(needle)) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

bool dropCallerLoggingRules()
{
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_CONF");
    return true;
}

} // namespace TestSupport
