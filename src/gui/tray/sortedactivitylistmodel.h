// The order in which the tray shows an account's activities: rows asking for an action first,
// then problems, then the rest by kind and newest first. Filters and changes nothing.
#pragma once

#include "activity.h"

#include <QList>
#include <QSortFilterProxyModel>

namespace HVC {

// Sorts column 0 ascending from construction on, and keeps the order while the source changes.
// The sort keys of the source rows are computed once per row and kept in step with the source's
// insertions, removals and changes. Main thread only.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *sourceModel) override;

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;

private:
    struct SortKey
    {
        Activity::Type type = Activity::ActivityType;
        bool hasPost = false;
        bool hasReply = false;
        bool hasWeb = false;
        bool hasDelete = false;
        bool isSecurity = false;
        bool resultHasProblem = false;
        bool itemNotSuccess = false;
        int syncResultStatus = 0;
        int syncFileItemStatus = 0;
        QDateTime dateTime;
        qint64 id = 0;
    };

    static SortKey keyOf(const Activity &activity);
    [[nodiscard]] SortKey keyAt(const QModelIndex &sourceIndex) const;
    void rebuildKeys();
    void insertKeys(int first, int last);
    void removeKeys(int first, int last);
    void updateKeys(int first, int last);

    QList<SortKey> _keys; // one per source row, in source order
    bool _keysValid = false;
    QList<QMetaObject::Connection> _sourceConnections;
};

} // namespace HVC
