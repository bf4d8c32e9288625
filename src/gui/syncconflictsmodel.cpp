// The sync conflicts model.
#include "syncconflictsmodel.h"

#include "folder.h"
#include "folderman.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace HVC {

// Holds the rows behind the conflicts window and carries out the choices made there. Setting the
// activities rebuilds every row from the sync journal and the file system; after that only the two
// ticks of a row change, through setData() for one row or the select-all slots for a whole side.
// Both routes also update the all-selected flag of their side and announce its changes.
// applySolution() finally runs one solver for each row with a tick and leaves the rows as they
// are.
Q_LOGGING_CATEGORY(lcSyncConflictsModel, "brevora.syncconflictsmodel", QtInfoMsg)

namespace {

    // A scoped enum does not convert to int by itself, while Qt's role arguments and the role name
    // hash need one.
    int roleValue(SyncConflictsModel::SyncConflictRoles role)
    {
        return static_cast<int>(role);
    }

    QUrl previewUrl(const QString &path)
    {
        // The path is appended as it is: "/home/u/a.txt" gives an address ending in
        // ":/fileicon/home/u/a.txt".
        return QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + path);
    }

} // namespace

// Both ticks are tested first, since either one alone would match a later case. A row with no tick
// would fall through to KeepLocalVersion, so callers must check isValid() before they ask.
ConflictSolver::Solution SyncConflictsModel::ConflictInfo::solution() const
{
    if (existingSelected && conflictSelected)
        return ConflictSolver::KeepBothVersions;
    if (existingSelected)
        return ConflictSolver::KeepRemoteVersion;
    return ConflictSolver::KeepLocalVersion;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
    , _locale(QLocale())
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so any valid parent gets zero rows.
    return parent.isValid() ? 0 : int(_data.size());
}

// Guards the unchecked row access in data() and setSide(): an index of another model, a child
// index or a row past the end is turned away.
bool SyncConflictsModel::isOwnRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && !index.parent().isValid() && index.column() == 0
        && index.row() >= 0 && index.row() < _data.size();
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!isOwnRow(index))
        return {};
    const ConflictInfo &row = _data.at(index.row());
    // The enum has int as its fixed type, so casting a foreign role such as Qt::DisplayRole is
    // well defined; it matches no case and yields an empty variant.
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return row.existingFileName;
    case SyncConflictRoles::ExistingSize:
        return row.existingSize;
    case SyncConflictRoles::ConflictSize:
        return row.conflictSize;
    case SyncConflictRoles::ExistingDate:
        return row.existingDate;
    case SyncConflictRoles::ConflictDate:
        return row.conflictDate;
    case SyncConflictRoles::ExistingSelected:
        return row.existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return row.conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return row.existingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return row.conflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isOwnRow(index))
        return false;
    if (role == roleValue(SyncConflictRoles::ConflictSelected)) {
        setSide(index.row(), false, value.toBool());
        return true;
    }
    if (role == roleValue(SyncConflictRoles::ExistingSelected)) {
        setSide(index.row(), true, value.toBool());
        return true;
    }
    return false;
}

void SyncConflictsModel::setSide(int row, bool existing, bool selected)
{
    ConflictInfo &info = _data[row];
    (existing ? info.existingSelected : info.conflictSelected) = selected;
    const int role =
        roleValue(existing ? SyncConflictRoles::ExistingSelected : SyncConflictRoles::ConflictSelected);
    emit dataChanged(index(row), index(row), {role});

    bool &allSelected = existing ? _allExistingsSelected : _allConflictingSelected;
    auto announce = [this, existing] {
        if (existing)
            emit allExistingsSelectedChanged();
        else
            emit allConflictingSelectedChanged();
    };
    // Unticking one row is enough to clear the flag, but ticking one needs a look at all rows.
    // With three rows and two ticked, ticking the third sets the flag; unticking any of them
    // clears it without a scan.
    if (!selected && allSelected) {
        allSelected = false;
        announce();
    } else if (selected && !allSelected) {
        const bool every = std::all_of(_data.cbegin(), _data.cend(), [existing](const ConflictInfo &each) {
            return existing ? each.existingSelected : each.conflictSelected;
        });
        if (every) {
            allSelected = true;
            announce();
        }
    }
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    // The base flags do not include ItemIsEditable. setData() does not look at the flags, so ticks
    // can still be written.
    return QAbstractListModel::flags(index);
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[roleValue(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    names[roleValue(SyncConflictRoles::ExistingSize)] = "existingSize";
    names[roleValue(SyncConflictRoles::ConflictSize)] = "conflictSize";
    names[roleValue(SyncConflictRoles::ExistingDate)] = "existingDate";
    names[roleValue(SyncConflictRoles::ConflictDate)] = "conflictDate";
    names[roleValue(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    names[roleValue(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    names[roleValue(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[roleValue(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    return names;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // Setting an equal list again changes nothing, which keeps the user's ticks; a rebuild would
    // drop them.
    if (conflicts == _conflictActivities)
        return;
    beginResetModel();
    _conflictActivities = conflicts;
    emit conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

SyncConflictsModel::ConflictInfo SyncConflictsModel::rowFor(const Activity &activity) const
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity.folderAlias) : nullptr;
    if (!folder) {
        qCWarning(lcSyncConflictsModel) << "no Folder instance for" << activity.folderAlias;
        // An empty row instead of none keeps row n standing for activity n.
        return {};
    }
    const QString conflictPath = activity.filePath;
    // The journal is asked with the path relative to the sync folder, in UTF-8; the absolute paths
    // are made below from the folder's root.
    const QString basePath =
        QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictPath.toUtf8()));
    const QDir root(folder->path());

    ConflictInfo info;
    // Without a base name there is nothing to overwrite: an empty path makes the solver refuse.
    info.existingFilePath = basePath.isEmpty() ? QString() : root.filePath(basePath);
    info.conflictFilePath = root.filePath(conflictPath);
    info.folderPath = folder->cleanPath();
    const QFileInfo existing(info.existingFilePath);
    const QFileInfo conflict(info.conflictFilePath);
    info.existingFileName = existing.fileName();
    // Formatted once, so later changes on disk do not show. In an English locale 1536 bytes read
    // "1.50 KiB"; a file that does not exist counts as 0 bytes.
    info.existingSize = _locale.formattedDataSize(existing.size(), 2, QLocale::DataSizeIecFormat);
    info.conflictSize = _locale.formattedDataSize(conflict.size(), 2, QLocale::DataSizeIecFormat);
    // The short form keeps the year in the window's narrow columns.
    info.existingDate = _locale.toString(existing.lastModified(), QLocale::ShortFormat);
    info.conflictDate = _locale.toString(conflict.lastModified(), QLocale::ShortFormat);
    info.existingPreviewUrl = previewUrl(info.existingFilePath);
    info.conflictPreviewUrl = previewUrl(info.conflictFilePath);
    return info;
}

void SyncConflictsModel::updateConflictsData()
{
    _data.clear();
    _data.reserve(_conflictActivities.size());
    for (const Activity &activity : std::as_const(_conflictActivities))
        _data.append(rowFor(activity));
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    for (ConflictInfo &info : _data)
        info.existingSelected = selected;
    // One signal covers the whole range. An empty model has no valid first or last index, so it
    // sends none.
    if (!_data.isEmpty())
        emit dataChanged(
            index(0), index(int(_data.size()) - 1), {roleValue(SyncConflictRoles::ExistingSelected)});
    if (_allExistingsSelected != selected) {
        _allExistingsSelected = selected;
        emit allExistingsSelectedChanged();
    }
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    for (ConflictInfo &info : _data)
        info.conflictSelected = selected;
    if (!_data.isEmpty())
        emit dataChanged(
            index(0), index(int(_data.size()) - 1), {roleValue(SyncConflictRoles::ConflictSelected)});
    if (_allConflictingSelected != selected) {
        _allConflictingSelected = selected;
        emit allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::applySolution(QWindow *askingWindow)
{
    // Counts all rows, ticked or not: two rows with one ticked still make a bulk run.
    const bool bulk = _data.size() > 1;
    bool yesToAll = false;
    for (const ConflictInfo &info : std::as_const(_data)) {
        if (!info.isValid())
            continue;
        qCInfo(lcSyncConflictsModel) << info.existingFilePath << info.conflictFilePath << info.solution();
        ConflictSolver solver;
        solver.setFolderPath(info.folderPath);
        solver.setAskingWindow(askingWindow);
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        // The conflict copy is the local version and the base file the remote one; swapping them
        // would keep the wrong side.
        solver.setLocalVersionFilename(info.conflictFilePath);
        solver.setRemoteVersionFilename(info.existingFilePath);
        solver.exec(info.solution());
        // Each row has a new solver, so a "yes to all" answer must be carried over to the next one
        // here.
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace HVC
