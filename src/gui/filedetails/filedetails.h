// What the header of the file-details window shows of one local file of a sync folder: name,
// size, age, icon, lock and tags, and whether its server offers sharing or knows it at all.
#pragma once

#include "filetagmodel.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace HVC {

class Folder;

// Made by QML per window. The journal record, the lock and the tags are read when a path is set;
// the watcher only refreshes the file information. Ages and lock minutes follow TrayClock, so
// tests move time. Main thread only.
class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(HVC::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)
    Q_PROPERTY(QString notOnServerString READ notOnServerString NOTIFY fileChanged)

public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString name() const { return _fileInfo.fileName(); }
    [[nodiscard]] QString sizeString() const;
    [[nodiscard]] QString lastChangedString() const;
    [[nodiscard]] QString iconUrl() const;
    [[nodiscard]] QString lockExpireString() const { return _lockExpireString; }
    [[nodiscard]] bool isFolder() const { return _fileInfo.isDir(); }
    [[nodiscard]] FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    [[nodiscard]] bool sharingAvailable() const { return _sharingAvailable; }
    // Why nothing is asked of the server for the item, empty when it has a server path.
    [[nodiscard]] QString notOnServerString() const { return _notOnServerString; }

    void setLocaleForTesting(const QLocale &locale) { _locale = locale; }

public slots:
    void setLocalPath(const QString &localPath);

signals:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

private slots:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

private:
    QString _localPath;
    QString _lockExpireString;
    QString _notOnServerString;
    // Empty when the item has no server path.
    QString _serverPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    QPointer<Folder> _folder;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _filelockState;
    QTimer _filelockStateUpdateTimer;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
};

} // namespace HVC
