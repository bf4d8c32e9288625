// The update checker: fetches the update document, keeps the answer as a state with texts for
// the settings page, and announces a newer release; and the passive notifier built on it.
#pragma once

#include "accessmanager.h"
#include "updateinfo.h"
#include "updater.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QNetworkReply;

namespace HVC {

// Has no parent and lives until the process ends (Updater::instance). Owns its access manager
// and each check's watchdog. Checks may overlap: every reply is handled in full and the last
// one to finish decides the state. Main thread only.
class HVUpdater : public Updater
{
    Q_OBJECT
public:
    enum DownloadState {
        Unknown = 0,
        CheckingServer,
        UpToDate,
        // The three download states belong to an installer, which this platform has not:
        // they are never entered here.
        Downloading,
        DownloadComplete,
        DownloadFailed,
        CheckFailed,
        UpdateOnlyAvailableThroughSystem,
    };
    Q_ENUM(DownloadState)

    enum UpdateStatusStringFormat {
        PlainText,
        Html,
    };
    Q_ENUM(UpdateStatusStringFormat)

    explicit HVUpdater(const QUrl &url);

    // Later checks ask this address; a check in flight keeps its own.
    void setUpdateUrl(const QUrl &url);
    // How long a check may wait for its reply before it is aborted (30 s).
    void setCheckTimeout(std::chrono::milliseconds timeout);

    void checkForUpdate() override;

    DownloadState downloadState() const { return _state; }
    // Html escapes the server's values and turns the web address into a link.
    QString statusString(UpdateStatusStringFormat format = PlainText) const;
    UpdateInfo updateInfo() const { return _updateInfo; }

    // The installer's steps: there is no installer on this platform, so each logs and refuses.
    bool performUpdate();
    bool updateSucceeded() const;

signals:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    // For updaters that need the application restarted; none here emits it.
    void requestRestart();

public slots:
    bool slotStartInstaller();

protected slots:
    void backgroundCheckForUpdate() override;
    // Opens the release's web page, through the one checked way of opening addresses.
    void slotOpenUpdateUrl();

protected:
    // Stores the state (signalling also when it does not change) and announces a newer
    // release on entering DownloadComplete, or UpdateOnlyAvailableThroughSystem from another
    // state.
    void setDownloadState(DownloadState state);
    // Enters CheckFailed with why, in words for the user: the status text names it.
    void setCheckFailed(const QString &reason);
    // The subclass's reaction to a reply that parsed and named a usable web address.
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;

private slots:
    void slotVersionInfoArrived();
    void slotTimedOut(QNetworkReply *reply);

private:
    QUrl _updateUrl;
    DownloadState _state = Unknown;
    QString _failureReason;
    AccessManager _accessManager;
    std::chrono::milliseconds _checkTimeout;
    UpdateInfo _updateInfo;
};

// Compares the offered version with the built-in one and tells the user; the system's package
// manager installs. Never takes over the start.
class PassiveUpdateNotifier : public HVUpdater
{
    Q_OBJECT
public:
    explicit PassiveUpdateNotifier(const QUrl &url);

    bool handleStartup() override;

protected:
    void versionInfoArrived(const UpdateInfo &info) override;
};

} // namespace HVC
