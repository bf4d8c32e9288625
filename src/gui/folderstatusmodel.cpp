// The folder-list model's row classification.
#include "folderstatusmodel.h"

#include "folderstatusdelegate.h"

namespace HVC {

FolderStatusModel::RowKind FolderStatusModel::classify(const QModelIndex &index) const
{
    if (!index.parent().isValid()) {
        return index.data(FolderStatusDelegate::AddFolderRowRole).toBool() ? AddFolderRow : RootFolderRow;
    }
    return SubFolderRow;
}

FolderStatusModel::RowKind FolderStatusModel::classifyIndex(const QModelIndex &index)
{
    if (const auto *model = qobject_cast<const FolderStatusModel *>(index.model()))
        return model->classify(index);
    if (!index.parent().isValid()) {
        return index.data(FolderStatusDelegate::AddFolderRowRole).toBool() ? AddFolderRow : RootFolderRow;
    }
    return SubFolderRow;
}

} // namespace HVC
