// The tree view of an account page's folder list: the add-folder row answers on its button only.
#pragma once

#include <QTreeView>

namespace HVC {

// Main thread only.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;
    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
};

} // namespace HVC
