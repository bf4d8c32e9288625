// The activity stream of one file, for the activity tab of the file-details window: the tray's
// activity model with its rows and parsing, narrowed to one file by the activity filter request.
#pragma once

#include "activitylistmodel.h"

namespace HVC {

// Loads once whichever of account state and path comes last; the file id comes from the sync
// journal. Only a positive file id is ever asked for. Main thread only.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] qint64 fileId() const { return _fileId; }

public slots:
    void setLocalPath(const QString &localPath);
    void load();

signals:
    void localPathChanged();

protected slots:
    void startFetchJob() override;

private:
    static constexpr qint64 unknownFileId = -1;

    QString _localPath;
    qint64 _fileId = unknownFileId;
};

} // namespace HVC
