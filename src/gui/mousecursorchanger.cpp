// The folder tree's cursor: a pointing hand where a click does something of its own.
#include "mousecursorchanger.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"

#include <QCursor>
#include <QEvent>
#include <QHoverEvent>
#include <QWidget>

namespace HVC {

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove && folderList && model) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        // The event's own position: the same point as the pointer's, also for synthetic moves.
        auto *widget = qobject_cast<QWidget *>(watched);
        const QPoint local = static_cast<QHoverEvent *>(event)->position().toPoint();
        const QPoint pos = widget ? folderList->viewport()->mapFromGlobal(widget->mapToGlobal(local))
                                  : folderList->viewport()->mapFromGlobal(QCursor::pos());
        const QModelIndex index = folderList->indexAt(pos);
        if (index.isValid() && model->classify(index) == FolderStatusModel::RootFolderRow) {
            const QRect rect = folderList->visualRect(index);
            if (FolderStatusDelegate::errorsListRect(rect).contains(pos)
                || FolderStatusDelegate::optionsButtonRect(rect, folderList->layoutDirection())
                       .contains(pos)) {
                shape = Qt::PointingHandCursor;
            }
        }
        folderList->setCursor(QCursor(shape));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace HVC
