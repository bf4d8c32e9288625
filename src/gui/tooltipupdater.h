// Keeps an open tool tip of a tree view current when the model changes its text.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>

class QAbstractItemModel;
class QModelIndex;
class QTreeView;

namespace HVC {

// A child of its view; follows the model the view has when it is made. Main thread only.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    // Where the shown tool tip was asked for, in global coordinates; (0, 0) before any.
    QPoint _toolTipPos;
};

} // namespace HVC
