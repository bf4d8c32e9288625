// The dialog that renames a file a sync run refused for its name: on the server when the file is
// there, else on the local disk. It can also keep a name whose only fault is a blank at an end.
#pragma once

#include "account.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

class QNetworkReply;

namespace HVC {

namespace Ui {
    class InvalidFilenameDialog;
}

class Folder;

// Closes as accepted only after a rename succeeded; Cancel and "Use invalid name" close it as
// rejected, the latter after acceptedInvalidName. It writes no journal entry and starts no sync:
// its opener does. A name counts as free on the server only when the server answers 404 for it,
// and the MOVE never replaces what stands at the new name. Main thread only.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    enum FileLocation {
        // The file may exist on the server: the rename permission is asked for first.
        KnownToServer = 0,
        // A new local file: editing is allowed at once.
        LocalOnly = 1,
    };
    enum InvalidMode {
        InvalidOnThisSystem = 0,
        InvalidOnServer = 1,
    };

    // filePath: absolute local path of the file, inside the folder.
    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
        FileLocation fileLocation, InvalidMode invalidMode, QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    [[nodiscard]] QString filePath() const { return _filePath; }
    // Folder-relative: the name before and, after OK, the chosen one.
    [[nodiscard]] QString originalFileName() const { return _originalFileName; }
    [[nodiscard]] QString newFilename() const { return _newFilename; }

public slots:
    // Starts the checks and the rename; the dialog closes only once the rename succeeded.
    void accept() override;

signals:
    // The user keeps the name as it is; filePath as given to the constructor.
    void acceptedInvalidName(const QString &filePath);

private slots:
    void useInvalidName();

private:
    void checkIfAllowedToRename();
    void checkIfAllowedToRenameByTheJournal();
    void refuseRenaming();
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply);
    void allowRenaming();
    void onFilenameLineEditTextChanged(const QString &text);
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationCheckFailed(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists(const QVariantMap &values);
    void onRemoteSourceCheckFailed(QNetworkReply *reply);
    void onMoveJobFinished();
    void onMoveFailed(int httpStatus);
    void renameLocally();

    // Through the folder's one place; empty where the server has no path for the name.
    [[nodiscard]] QString serverPath(const QString &relativeName) const;
    [[nodiscard]] QString localPath(const QString &relativeName) const;

    std::unique_ptr<Ui::InvalidFilenameDialog> _ui;
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
    // The server's id of the file being renamed, as the check before the MOVE read it.
    QByteArray _sourceFileId;
    // The best checksum the server listed for the source, as a header; empty when none.
    QByteArray _sourceChecksum;
    FileLocation _fileLocation;
    // Inside an encrypted folder the server knows the file by another name only: nothing is
    // asked of it by this one, and the rename is a local one the next sync takes up.
    bool _inEncryptedFolder = false;
};

} // namespace HVC
