// The folder list's tree view.
#include "folderstatusview.h"

#include "folderstatusdelegate.h"

namespace HVC {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

// A point on the add-folder row beside its button counts as empty space. Elsewhere the base result
// stands, including the invalid index.
QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const auto index = QTreeView::indexAt(point);
    if (index.data(FolderStatusDelegate::AddFolderRowRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    // The base version is named explicitly, since a plain call would recurse. The layout direction
    // lets the button be placed for right-to-left.
    const auto rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusDelegate::AddFolderRowRole).toBool())
        return FolderStatusDelegate::addButtonRect(rect, layoutDirection());
    return rect;
}

} // namespace HVC
