// Captures the log messages written while it is alive, so tests can check what was logged.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace TestSupport {

// Installs itself as the message handler for its lifetime (one at a time) and applies the
// given logging rules ("sync.httplogger.info=true"), restoring both when destroyed.
// Messages from any thread are recorded.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QByteArray category;
        QString message;
    };

    explicit LogCapture(const QString &filterRules = QString());
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] QList<Entry> entries() const;
    // Messages of one category (all categories when empty), in order.
    [[nodiscard]] QStringList messages(const QByteArray &category = QByteArray()) const;
    // How many messages contain the text, optionally only of one type.
    [[nodiscard]] int count(const QString &needle, const QByteArray &category = QByteArray()) const;
    [[nodiscard]] int count(const QString &needle, QtMsgType type) const;
    [[nodiscard]] bool contains(const QString &needle, const QByteArray &category = QByteArray()) const
    {
        return count(needle, category) > 0;
    }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QtMessageHandler _previous;
};

// The caller's QT_LOGGING_RULES and QT_LOGGING_CONF win over every rule a test sets, so a test
// whose checks depend on its own rules drops them before its application reads them (and before
// its child processes inherit them): at namespace scope,
//     [[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();
bool dropCallerLoggingRules();

} // namespace TestSupport
