// The item model behind an account page's folder list: until the account page brings its
// records, the row kinds and the classification every folder-list model shares.
#pragma once

#include <QAbstractItemModel>

namespace HVC {

// Abstract here; the account page's model fills in the rows. Main thread only.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum RowKind {
        RootFolderRow = 0,
        SubFolderRow = 1,
        AddFolderRow = 2,
        FetchStatusRow = 3,
    };
    Q_ENUM(RowKind)

    using QAbstractItemModel::QAbstractItemModel;

    // A top-level row is a folder unless it answers the add-folder role; a child row is a
    // sub-folder unless the model says it is the fetch-status line.
    [[nodiscard]] virtual RowKind classify(const QModelIndex &index) const;
    // The same for an index of any model, so that the delegate paints plain models too.
    [[nodiscard]] static RowKind classifyIndex(const QModelIndex &index);
};

} // namespace HVC
