// Carries out the user's decision on one conflict on the local disk: keep the conflict copy (the
// local version), the base file (the server version) or both. The next sync run takes it to the
// server.
#pragma once

#include "filesystembase.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

class QWidget;

namespace HVC {

// One solver per conflict pair; a series passes yesToAllRequested on from one to the next. exec
// blocks while its question or error box is open. The parent widget is also the QObject parent
// and the parent of every box shown; it may be null. Main thread only.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY
            localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY
            remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY
            yesToAllRequestedChanged)

public:
    enum Solution {
        // The conflict copy replaces the base file under the base file's name.
        KeepLocalVersion = 0,
        // The conflict copy is deleted, after the user confirmed it.
        KeepRemoteVersion = 1,
        // The conflict copy moves to a free numbered name beside the base file.
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    [[nodiscard]] QString localVersionFilename() const { return _localVersionFilename; }
    [[nodiscard]] QString remoteVersionFilename() const { return _remoteVersionFilename; }
    [[nodiscard]] bool isBulkSolution() const { return _isBulkSolution; }
    [[nodiscard]] bool yesToAllRequested() const { return _yesToAllRequested; }

    // The sync folder the versions lie in, as its engine registered it. Every change goes through
    // directory handles beneath that folder's root, however a version's path is spelled, and
    // never through a link below it, also one swapped in after the checks. A version that is not
    // inside this folder when the change is made (in another folder, outside every one, or its
    // root's name leading elsewhere at that instant) is refused, as is everything without a folder.
    [[nodiscard]] QString folderPath() const { return _folderPath; }
    // Without a parent widget, the window the boxes stand above (a Qt Quick window that asked).
    void setAskingWindow(QWindow *window) { _askingWindow = window; }

    void setFolderPath(const QString &folderPath) { _folderPath = folderPath; }
    // Whether a version may be handed to another program, which opens it by its path: one inside
    // the folder only, while no link lies on its way.
    [[nodiscard]] bool isReachableWithoutLink(const QString &path) const;

    // True when the file operation was done; false when a name or the local version is missing,
    // the user declined, no numbered name can be derived or the operation failed. Nothing the
    // user did not choose to give up is removed on any of these paths.
    bool exec(Solution solution);

    // The free name keep-both moves a conflict copy to ("report_1.txt" beside "report.txt");
    // empty when the name carries no conflict tag to remove.
    [[nodiscard]] static QString numberedBothVersionsName(const QString &conflictCopyPath);

    // Runs after every check, right before the file operation; for tests that race it.
    static void setBeforeChangeHookForTesting(std::function<void()> hook);

public slots:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

signals:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

private:
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool overwriteRemoteVersion();
    bool confirmDeletion();
    bool renameTo(const QString &target, FileSystem::RenameTarget onTaken);
    void showRenameError(const QString &error);

    QWidget *_parentWidget;
    QPointer<QWindow> _askingWindow;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    QString _folderPath;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace HVC
