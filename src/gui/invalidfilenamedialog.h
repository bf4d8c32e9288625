// The "Rename file" dialog for a name that is invalid locally or on the server. Until the
// rename exists it only names the file and renames nothing.
#pragma once

#include "account.h"

#include <QDialog>
#include <QPointer>
#include <QString>

namespace HVC {

class Folder;

// Emits accepted() after a rename and acceptedInvalidName(filePath) when the user keeps the
// name; the placeholder does neither. Main thread only.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    enum class FileLocation {
        Default = 0,
        NewLocalFile = 1,
    };
    enum class InvalidMode {
        SystemInvalid = 0,
        ServerInvalid = 1,
    };

    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileLocation location,
        InvalidMode mode, QWidget *parent = nullptr);

    [[nodiscard]] QString filePath() const { return _filePath; }
    [[nodiscard]] FileLocation location() const { return _location; }
    [[nodiscard]] InvalidMode mode() const { return _mode; }

signals:
    void acceptedInvalidName(const QString &filePath);

private:
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    FileLocation _location;
    InvalidMode _mode;
};

} // namespace HVC
