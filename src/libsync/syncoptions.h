// The settings one sync run works with: confirmation rules for new folders, trash use, the
// folder's virtual files, upload chunk sizes and parallelism, and the propagation file filter.
#pragma once

#include "tolvarysynclib.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace HVC {

class Vfs;

// A plain value, built afresh for every run and copied into discovery and propagation. Every
// copy shares the one Vfs object. After verifyChunkSizes():
// 0 < minChunkSize() <= _initialChunkSize <= maxChunkSize().
class TOLVARYSYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    ~SyncOptions();
    SyncOptions(const SyncOptions &) = default;
    SyncOptions &operator=(const SyncOptions &) = default;
    SyncOptions(SyncOptions &&) = default;
    SyncOptions &operator=(SyncOptions &&) = default;

    // A new remote folder larger than this (bytes) waits for the user's confirmation; -1: no limit.
    qint64 _newBigFolderSizeLimit = -1;
    // A new remote folder on external storage waits for the user's confirmation.
    bool _confirmExternalStorage = false;
    // Local deletions go to the trash.
    bool _moveFilesToTrash = false;
    // Defaults to a VfsOff owned by the pointer.
    QSharedPointer<Vfs> _vfs;

    // Bytes; a larger file is uploaded in chunks, the first of this size.
    qint64 _initialChunkSize = 100 * 1024 * 1024;
    // What one chunk upload should take; the chunk size adapts towards it.
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
    int _parallelNetworkJobs = 6;
    // The propagation filter; invalid (the default) means none.
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));

    qint64 minChunkSize() const { return _minChunkSize; }
    qint64 maxChunkSize() const { return _maxChunkSize; }
    // Each may only narrow the range: the value is bounded by the current minimum and maximum.
    void setMinChunkSize(qint64 value);
    void setMaxChunkSize(qint64 value);

    // HALVANE_CHUNK_SIZE, HALVANE_MIN_CHUNK_SIZE, HALVANE_MAX_CHUNK_SIZE,
    // HALVANE_TARGET_CHUNK_UPLOAD_DURATION and HALVANE_MAX_PARALLEL, when set. Sizes are taken as
    // given (at least 1 byte); call verifyChunkSizes() afterwards.
    void fillFromEnvironmentVariables();
    // Widens the minimum and maximum to include _initialChunkSize.
    void verifyChunkSizes();

    QRegularExpression fileRegex() const { return _fileRegex; }
    // Matches a file name at the end of a path ("/" or "\" before it); case-insensitive when the
    // local file system preserves case.
    void setFilePattern(const QString &pattern);
    void setPathPattern(const QString &pattern);

    // The run has no user interface: no prompts.
    void setIsCmd(bool isCmd) { _isCmd = isCmd; }
    bool isCmd() const { return _isCmd; }

private:
    qint64 _minChunkSize = 5 * 1000 * 1000;
    qint64 _maxChunkSize = 5LL * 1000 * 1000 * 1000;
    bool _isCmd = false;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncOptions)
