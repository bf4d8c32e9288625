// The dialog that renames a file whose local copy clashed with another by case. Until the
// rename exists it only names the two files and renames nothing.
#pragma once

#include "account.h"

#include <QDialog>
#include <QPointer>
#include <QString>

namespace HVC {

class Folder;

// Emits successfulRename(filePath) only after a rename on the server succeeded, which the
// placeholder never does. Main thread only.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
        const QString &conflictFilePath, QWidget *parent = nullptr);

    [[nodiscard]] QString filePath() const { return _filePath; }
    [[nodiscard]] QString conflictFilePath() const { return _conflictFilePath; }

signals:
    void successfulRename(const QString &filePath);

private:
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _conflictFilePath;
};

} // namespace HVC
