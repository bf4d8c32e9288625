// The leaf job that creates on the server a folder that is new here.
#pragma once

#include "propagateitemjob.h"

#include <QNetworkReply>
#include <QPointer>

namespace HVC {

class AbstractNetworkJob;

// Optionally deletes the server file the folder replaces, sends MKCOL, reads the new folder's
// permissions and share state with a PROPFIND and writes its journal record without an ETag (the
// directory job writes it again after the contents). A folder that already exists (405) counts
// only once a PROPFIND confirms it is a folder. Listed in the propagator's active jobs while a
// request runs.
class TOLVARYSYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    bool isLikelyFinishedQuickly() override { return true; }
    // Set by the propagator for a type change: the server's file at the path is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

public slots:
    void start() override;
    void abort(HVC::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteJobFinished();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotMkcolJobFinished();

private:
    void finalizeMkColJob(
        QNetworkReply::NetworkError error, const QString &reasonPhrase, const QString &requestPath);
    void readFolderProperties(const QString &requestPath, bool confirmFolder);
    void propertiesReceived(const QVariantMap &properties, bool confirmFolder);
    void success();
    // Leaves the active job list, then ends the item.
    void finish(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
};

} // namespace HVC
