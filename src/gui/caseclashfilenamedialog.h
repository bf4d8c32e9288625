// The dialog that gives the second of two server files whose names differ only in case a new
// name on the server, through the case-clash solver, which then drops the local clash copy.
#pragma once

#include "account.h"
#include "caseclashconflictsolver.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QToolButton;

namespace HVC {

namespace Ui {
    class CaseClashFilenameDialog;
}

class Folder;

// Closes as accepted right after successfulRename; Cancel and the extra No button close it as
// rejected. The folder must outlive the dialog (its journal is the solver's). Main thread only.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    // filePath: the clashing file's absolute local path under its server name; conflictFilePath:
    // the absolute path of the local clash copy.
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
        const QString &conflictFilePath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    [[nodiscard]] QString filePath() const { return _filePath; }
    [[nodiscard]] QString conflictFilePath() const { return _conflictFilePath; }

    // The first entry below the path's directory (sub-directories included) whose name equals
    // the path's name except for letter case; a directory only for a directory. Empty when none.
    static QString caseClashConflictFile(const QString &conflictFilePath);

public slots:
    void accept() override;
    void checkIfAllowedToRename();

signals:
    // The new name's server path, or its folder-relative name where the server has no path for
    // it (inside an encrypted folder).
    void successfulRename(const QString &filePath);

private slots:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
        QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    void onFilenameLineEditTextChanged(const QString &text);
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    void removeNoButton();

    std::unique_ptr<Ui::CaseClashFilenameDialog> _ui;
    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _conflictFilePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
};

} // namespace HVC
