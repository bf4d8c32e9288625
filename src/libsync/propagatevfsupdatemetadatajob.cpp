// The placeholder metadata job.
#include "propagatevfsupdatemetadatajob.h"

#include "filesystem.h"
#include "halvanepropagator.h"

#include <QDir>

namespace HVC {

void PropagateVfsUpdateMetadataJob::start()
{
    HalvanePropagator *const p = propagator();
    const QString nativePath = QDir::fromNativeSeparators(FileSystem::joinPath(p->localPath(), _item->_file));
    const auto result = p->syncOptions()._vfs->updatePlaceholderMarkInSync(nativePath, *_item);
    emit p->touchedFile(nativePath);

    if (!result) {
        qCWarning(lcPropagator) << "error when updating VFS metadata" << nativePath << result.error();
        if (!result.error().isEmpty()) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::GenericError);
            return;
        }
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace HVC
