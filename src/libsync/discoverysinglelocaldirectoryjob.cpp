// The local listing of one directory for discovery.
#include "discoverysinglelocaldirectoryjob.h"

#include "rezod_vio_local.h"
#include "syncfileitem.h"

#include <QLoggingCategory>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

namespace {

    // The entry's name, or a null string when its bytes are not valid UTF-8: such a name could not
    // be written back to the disk from its decoded form, so nothing may be planned for it.
    QString decodedName(const QByteArray &bytes, QString *shown)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString name = decoder.decode(bytes);
        if (!decoder.hasError())
            return name;
        *shown = std::move(name);
        return {};
    }

} // namespace

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const AccountPtr &account,
    const QString &localPath, const QSharedPointer<Vfs> &vfs, bool reportOthersWritable, QObject *parent)
    : QObject(parent)
    , _directoryPath(localPath)
    , _account(account)
    , _vfs(vfs)
    , _reportOthersWritable(reportOthersWritable)
{
    qRegisterMetaType<QList<LocalInfo>>("QVector<HVC::LocalInfo>");
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString localPath = _directoryPath;
    if (localPath.endsWith(QLatin1Char('/')))
        localPath.chop(1);

    rezod_vio_handle_t *handle = rezod_vio_local_opendir(localPath, _syncRoot);
    if (!handle) {
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << localPath << error;
        switch (error) {
        case EACCES:
            emit finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
            return;
        case ENOENT:
            emit finishedFatalError(tr("Directory not found: %1").arg(localPath));
            return;
        case ELOOP:
            // A folder on the way, or this one, replaced by a link: what it leads to is no part of
            // the sync folder, and this directory's entries are not taken for gone.
            emit finishedNonFatalError(
                tr("The folder %1 was replaced by a link; it is not synced through it.").arg(localPath));
            return;
        case ENOTDIR:
            // Replaced by a file since its parent was read: only this directory is affected,
            // and the next run sees the new type.
            emit finishedNonFatalError(tr("Directory %1 is no longer a directory").arg(localPath));
            return;
        default:
            emit finishedFatalError(tr("Error while opening directory %1").arg(localPath));
            return;
        }
    }

    QList<LocalInfo> results;
    for (;;) {
        errno = 0;
        const std::unique_ptr<rezod_file_stat_t> entry =
            rezod_vio_local_readdir(handle, _vfs.data(), _reportOthersWritable);
        if (!entry)
            break;
        // Gone between listing and examination, or a pipe or device: nothing to sync. One that
        // exists but could not be examined goes on, marked, so that it is not taken for deleted.
        if (entry->type == ItemTypeSkip && (entry->statError == 0 || entry->statError == ENOENT))
            continue;

        QString shownName;
        QString name = decodedName(entry->path, &shownName);
        if (name.isNull()) {
            qCWarning(lcDiscovery) << "Filename encoding is not valid:" << entry->path.toPercentEncoding("/")
                                   << "in" << localPath;
            auto item = SyncFileItemPtr::create();
            item->_file = _relativePath.isEmpty() ? shownName : _relativePath + QLatin1Char('/') + shownName;
            item->_originalFile = item->_file;
            item->_instruction = REZOD_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            emit childIgnored(true);
            emit itemDiscovered(item);
            continue;
        }

        LocalInfo info;
        info.name = std::move(name);
        info.modtime = entry->modtime;
        info.size = entry->size;
        info.inode = entry->inode;
        info.device = entry->device;
        info.type = entry->type;
        info.isDirectory = entry->type == ItemTypeDirectory || entry->type == ItemTypeVirtualDirectory;
        info.isHidden = entry->hidden;
        info.isVirtualFile = entry->type == ItemTypeVirtualFile || entry->type == ItemTypeVirtualFileDownload;
        info.isSymLink = entry->type == ItemTypeSoftLink;
        info.needsMetadata = entry->metadataMissing;
        info.hasInvalidPermissions = entry->permissionsInvalid;
        if (entry->type == ItemTypeSkip) {
            qCWarning(lcDiscovery) << "Could not examine" << info.name << "in" << localPath << ":"
                                   << strerror(entry->statError);
            info.examineError = entry->statError;
        }
        results.append(std::move(info));
    }

    if (errno != 0) {
        const int error = errno;
        rezod_vio_local_closedir(handle);
        qCWarning(lcDiscovery) << "readdir failed for file in" << localPath << " - errno:" << error;
        emit finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        return;
    }

    errno = 0;
    if (rezod_vio_local_closedir(handle) != 0 || errno != 0)
        qCWarning(lcDiscovery) << "closedir failed for file in" << localPath << " - errno:" << errno;
    emit finished(results);
}

} // namespace HVC
