// The shares of one item in the order the sharing view shows them: the link placeholder, links by
// label, the other shares by kind and recipient name, the internal link last.
#pragma once

#include <QSortFilterProxyModel>

namespace HVC {

// Sorts from construction and, as a dynamic proxy, again on every change of its source (a
// ShareModel). Main thread only.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace HVC
