// The rows of the resolve-conflicts window: one per conflict activity, with the names, sizes,
// dates and icons of both versions and the user's ticks, applied through one ConflictSolver
// per row.
#pragma once

#include "activity.h"
#include "conflictsolver.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QUrl>

class QWindow;

namespace HVC {

// "Conflict" is the conflict copy (the local version), "existing" the base file (the server
// version). The rows are a snapshot taken when the activities are set. Main thread only.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(HVC::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY
            conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    struct ConflictInfo
    {
        QString existingFileName;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictFilePath;
        // The sync folder of both: the solver changes nothing through a link below it.
        QString folderPath;

        // At least one side is ticked.
        [[nodiscard]] bool isValid() const { return existingSelected || conflictSelected; }
        [[nodiscard]] ConflictSolver::Solution solution() const;
    };

    enum class SyncConflictRoles : int {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] ActivityList conflictActivities() const { return _conflictActivities; }
    [[nodiscard]] bool allExistingsSelected() const { return _allExistingsSelected; }
    [[nodiscard]] bool allConflictingSelected() const { return _allConflictingSelected; }
    [[nodiscard]] const QList<ConflictInfo> &rows() const { return _data; }

public slots:
    void setConflictActivities(const HVC::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    // Blocks while a question or error box is open; the boxes stand above the window given (the
    // conflicts window, which is no widget).
    void applySolution(QWindow *askingWindow = nullptr);

signals:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    void updateConflictsData();
    [[nodiscard]] ConflictInfo rowFor(const Activity &activity) const;
    [[nodiscard]] bool isOwnRow(const QModelIndex &index) const;
    void setSide(int row, bool existing, bool selected);

    ActivityList _conflictActivities;
    QList<ConflictInfo> _data;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace HVC
