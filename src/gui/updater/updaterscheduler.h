// Runs the periodic update checks and announces what they find.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace HVC {

// A child of the application. Main thread only.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    explicit UpdaterScheduler(QObject *parent = nullptr);

signals:
    void updaterAnnouncement(const QString &title, const QString &message, const QUrl &webUrl);
    void requestRestart();
};

} // namespace HVC
