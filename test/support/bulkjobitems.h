// Items for the bulk jobs, which no sync run builds: tests make them and run the jobs directly.
#pragma once

#include "propagationfixture.h"

#include "halvanepropagator.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QString>

namespace TestSupport {

// A new file to upload: written below the run's folder with content and mtime.
HVC::SyncFileItemPtr bulkUploadItem(
    PropagationFixture &run, const QString &file, const QByteArray &content, qint64 mtime);

// A new placeholder to create, with the server's permission letters (empty: none reported) and
// a lock held by lockOwner (empty: no lock).
HVC::SyncFileItemPtr placeholderItem(
    const QString &file, const QByteArray &permissions, const QString &lockOwner, qint64 mtime);

// Schedules the job and waits for its finished signal; false when it never came. The count of
// finished signals goes to finishedCount.
bool runBulkJob(HVC::PropagatorJob &job, int *finishedCount = nullptr);

} // namespace TestSupport
