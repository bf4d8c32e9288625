// The sorted activity list.
#include "sortedactivitylistmodel.h"

#include "activitylistmodel.h"

namespace HVC {

// Each source row's Activity is reduced once to a small SortKey, and the comparisons of the
// proxy's sort read those keys instead of copying whole activities out of the source. _keys runs
// parallel to the source rows: inserted, removed and changed rows are patched in place while
// _keysValid holds. Resets, moves and layout changes merely clear that flag, and the next keyAt()
// rebuilds the list. The sort() call here fixes column and direction, after which the base class's
// dynamic sorting places new and changed rows by lessThan().
SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    sort(0, Qt::AscendingOrder);
}

void SortedActivityListModel::setSourceModel(QAbstractItemModel *source)
{
    // Without this, a replaced source would go on patching keys that by then describe the rows of
    // another model.
    for (const auto &connection : std::as_const(_sourceConnections))
        disconnect(connection);
    _sourceConnections.clear();
    _keysValid = false;
    // Connected before the base class connects its own handlers, so the keys are up to date
    // when it sorts the changed rows.
    if (source) {
        _sourceConnections << connect(source, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    insertKeys(first, last);
            });
        _sourceConnections << connect(source, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    removeKeys(first, last);
            });
        _sourceConnections << connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                updateKeys(topLeft.row(), bottomRight.row());
            });
        // A reset, a move or a new layout can renumber many rows at once, so nothing is patched;
        // the first comparison afterwards rebuilds all keys.
        _sourceConnections << connect(
            source, &QAbstractItemModel::modelReset, this, [this] { _keysValid = false; });
        _sourceConnections << connect(
            source, &QAbstractItemModel::rowsMoved, this, [this] { _keysValid = false; });
        _sourceConnections << connect(
            source, &QAbstractItemModel::layoutChanged, this, [this] { _keysValid = false; });
    }
    QSortFilterProxyModel::setSourceModel(source);
}

SortedActivityListModel::SortKey SortedActivityListModel::keyOf(const Activity &activity)
{
    SortKey key;
    key.type = activity.type;
    // The flags add up over all links, so an activity with a REPLY and a WEB link sets both. The
    // match is exact and case-sensitive, and a verb outside these four sets nothing.
    for (const ActivityLink &link : activity.links) {
        key.hasPost |= link.verb == "POST";
        key.hasReply |= link.verb == "REPLY";
        key.hasWeb |= link.verb == "WEB";
        key.hasDelete |= link.verb == "DELETE";
    }
    key.isSecurity = activity.eventType == QLatin1String("security");
    key.resultHasProblem = activity.syncResultStatus == SyncResult::Problem
        || activity.syncResultStatus == SyncResult::Error
        || activity.syncResultStatus == SyncResult::SetupError;
    // NoStatus means there is no file result to judge, so it must not rank the row among the
    // failed items.
    key.itemNotSuccess = activity.syncFileItemStatus != SyncFileItem::NoStatus
        && activity.syncFileItemStatus != SyncFileItem::Success;
    key.syncResultStatus = int(activity.syncResultStatus);
    key.syncFileItemStatus = int(activity.syncFileItemStatus);
    key.dateTime = activity.dateTime;
    key.id = activity.id;
    return key;
}

void SortedActivityListModel::rebuildKeys()
{
    _keys.clear();
    if (const QAbstractItemModel *source = sourceModel()) {
        const int rows = source->rowCount();
        _keys.reserve(rows);
        for (int row = 0; row < rows; ++row)
            _keys.append(
                keyOf(source->index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>()));
    }
    _keysValid = true;
}

// Runs after the source has grown, so first and last already name the new rows. If the keys are
// stale or first leaves a gap behind their end, everything is read again; first equal to the size
// is a plain append.
void SortedActivityListModel::insertKeys(int first, int last)
{
    if (!_keysValid || first > _keys.size())
        return rebuildKeys();
    QList<SortKey> added;
    for (int row = first; row <= last; ++row)
        added.append(
            keyOf(sourceModel()->index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>()));
    // Opens the gap in one step so that the tail shifts once. With 5 keys and new rows 2 to 3 the
    // list grows to 7, the old key 2 moves to 4, and the copy fills 2 and 3.
    _keys.insert(first, added.size(), SortKey());
    std::copy(added.cbegin(), added.cend(), _keys.begin() + first);
}

// The source rows are already gone here, but _keys still has the old numbering that first and last
// refer to. Removing rows 2 to 4 drops three keys.
void SortedActivityListModel::removeKeys(int first, int last)
{
    if (!_keysValid || last >= _keys.size())
        return rebuildKeys();
    _keys.remove(first, last - first + 1);
}

void SortedActivityListModel::updateKeys(int first, int last)
{
    if (!_keysValid || last >= _keys.size())
        return rebuildKeys();
    for (int row = first; row <= last; ++row)
        _keys[row] =
            keyOf(sourceModel()->index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>());
}

// Rebuilds lazily, hence the const_cast in a const method. A row beyond the list yields a default
// key rather than an out-of-range access.
SortedActivityListModel::SortKey SortedActivityListModel::keyAt(const QModelIndex &sourceIndex) const
{
    if (!_keysValid)
        const_cast<SortedActivityListModel *>(this)->rebuildKeys();
    return _keys.value(sourceIndex.row());
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (sourceLeft.row() < 0 || sourceLeft.column() < 0 || sourceRight.row() < 0 || sourceRight.column() < 0
        || !sourceLeft.model() || !sourceRight.model())
        return false;
    const SortKey left = keyAt(sourceLeft);
    const SortKey right = keyAt(sourceRight);

    if (left.type == Activity::DummyFetchingActivityType)
        return true;
    if (left.type == Activity::DummyMoreActivitiesAvailableType)
        return false;

    // The first rule on which the two differ decides; true puts the left row first.
    const std::pair<bool, bool> shownFirst[] = {
        {left.hasPost, right.hasPost},
        {left.hasReply, right.hasReply},
        {left.hasWeb, right.hasWeb},
        {left.hasDelete, right.hasDelete},
        {left.isSecurity, right.isSecurity},
        {left.resultHasProblem, right.resultHasProblem},
        {left.itemNotSuccess, right.itemNotSuccess},
    };
    // Example: left has only a REPLY link, right only a WEB link. The POST flags are equal, the
    // REPLY flags differ, and l is true, so left goes first and the WEB rule is not reached.
    for (const auto &[l, r] : shownFirst) {
        if (l != r)
            return l;
    }
    // Types and both statuses are ranked by their enumerator values, so renumbering one of those
    // enums reorders the list.
    if (left.type != right.type)
        return left.type < right.type;
    if (left.syncResultStatus != right.syncResultStatus)
        return left.syncResultStatus < right.syncResultStatus;
    if (left.syncFileItemStatus != right.syncFileItemStatus)
        return left.syncFileItemStatus < right.syncFileItemStatus;
    // The comparison is reversed because the sort is ascending: the later time has to count as the
    // smaller row.
    if (left.dateTime != right.dateTime)
        return left.dateTime > right.dateTime;
    // Server times are whole seconds. The server numbers its activities and notifications in
    // the order they happened; rows of the program's own are numbered by hashes, if at all, and
    // come in the order they happened, so a later source row is the newer one.
    if (left.id > 0 && right.id > 0 && left.id != right.id)
        return left.id > right.id;
    // Reached when an id is 0 or negative, or both are equal. Of source rows 3 and 7, row 7 is
    // then shown first.
    return sourceLeft.row() > sourceRight.row();
}

} // namespace HVC
