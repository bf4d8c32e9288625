// The tool-tip updater of the folder list.
#include "tooltipupdater.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace HVC {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject * /*watched*/, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    return false;
}

void ToolTipUpdater::dataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull())
        return;

    // The tool tip stays where it appeared; the text is that of the row under the cursor.
    const auto index = _treeView->indexAt(_treeView->mapFromGlobal(QCursor::pos()));
    if (topLeft == bottomRight && index != topLeft)
        return;

    QToolTip::showText(_toolTipPos, _treeView->model()->data(index, Qt::ToolTipRole).toString());
}

} // namespace HVC
