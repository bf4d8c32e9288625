// Runs the automatic update checks (shortly after start, then at the configured interval) and
// relays the updater's announcements to the rest of the program.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

namespace HVC {

// A child of the application. Every step reads the configuration afresh, so a changed interval
// or switch takes effect at the next step. Main thread only.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    using IntervalSource = std::function<std::chrono::milliseconds()>;

    explicit UpdaterScheduler(QObject *parent = nullptr);
    // Tests choose the first check's delay (3 s) and where the interval comes from (the
    // configuration's "updateCheckInterval").
    UpdaterScheduler(QObject *parent, std::chrono::milliseconds firstCheckDelay, IntervalSource interval);

    // What the check timer runs on: the configured interval, within the timer's 32-bit range.
    std::chrono::milliseconds checkInterval() const { return _updateCheckTimer.intervalAsDuration(); }

signals:
    void updaterAnnouncement(const QString &title, const QString &message, const QUrl &webUrl);
    void requestRestart();

private slots:
    void slotTimerFired();

private:
    int timerInterval();

    IntervalSource _intervalSource;
    QTimer _updateCheckTimer;
    qint64 _clampWarnedFor = 0;
};

} // namespace HVC
