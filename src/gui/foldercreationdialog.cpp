// The folder creation dialog.
#include "foldercreationdialog.h"
#include "plaintextmessagebox.h"

#include "filesystembase.h"
#include "ui_foldercreationdialog.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <limits>

namespace HVC {

// Asks for the name of a sub-folder of _destination and creates it on disk. The edit field starts
// with a free name from freeFolderName, and each change to it runs
// slotNewFolderNameEditTextEdited, which only shows or hides the hint label. The refusals that
// count are made in accept: it checks the name again, creates the directory and emits
// folderCreated before the dialog closes.
Q_LOGGING_CATEGORY(lcFolderCreationDialog, "brevora.gui.foldercreationdialog", QtInfoMsg)

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::FolderCreationDialog>())
    , _destination(destination)
{
    _ui->setupUi(this);
    setObjectName(QStringLiteral("folderCreationDialog"));
    _ui->labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_ui->newFolderNameEdit, &QLineEdit::textChanged, this,
        &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    // The text is set after textChanged is connected, so the suggested name passes through the
    // same check as a typed one. Selecting it lets the first keystroke replace it.
    _ui->newFolderNameEdit->setText(freeFolderName(_destination, tr("New folder")));
    _ui->newFolderNameEdit->setFocus();
    _ui->newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog() = default;

QString FolderCreationDialog::freeFolderName(const QString &destination, const QString &suggestedName)
{
    const QString prefix = destination + QLatin1Char('/');
    if (!QDir(prefix + suggestedName).exists())
        return suggestedName;
    // With "New folder" and "New folder (2)" present, n = 3 gives "New folder (3)". If the numbers
    // run out, the suggestion itself comes back, which accept refuses as existing.
    for (quint32 n = 2; n < std::numeric_limits<quint32>::max(); ++n) {
        const QString candidate = suggestedName + QStringLiteral(" (%1)").arg(n);
        if (!QDir(prefix + candidate).exists())
            return candidate;
    }
    return suggestedName;
}

bool FolderCreationDialog::isOneSegment(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && name != QStringLiteral(".") && name != QStringLiteral("..");
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _ui->newFolderNameEdit->text();
    // With an empty name the path tested below would be the destination itself, so the label is
    // hidden early instead of reporting an existing folder.
    if (name.isEmpty()) {
        _ui->labelErrorMessage->setVisible(false);
        return;
    }
    if (!isOneSegment(name)) {
        showError(tr("A folder name cannot contain \"/\" or be \".\" or \"..\""));
        return;
    }
    _ui->labelErrorMessage->setText(tr("Folder already exists"));
    _ui->labelErrorMessage->setVisible(QDir(_destination + QLatin1Char('/') + name).exists());
}

void FolderCreationDialog::showError(const QString &text)
{
    _ui->labelErrorMessage->setText(text);
    _ui->labelErrorMessage->setVisible(true);
}

void FolderCreationDialog::accept()
{
    const QString name = _ui->newFolderNameEdit->text();
    const QString fullPath = _destination + QLatin1Char('/') + name;
    if (QDir(fullPath).exists()) {
        showError(tr("Folder already exists"));
        return;
    }
    // The name is created inside the destination only, never a path elsewhere.
    if (!isOneSegment(name)) {
        showError(tr("A folder name cannot contain \"/\" or be \".\" or \"..\""));
        return;
    }

    const QString root = _syncFolder.isEmpty() ? _destination : _syncFolder;
    const auto relative = FileSystem::relativeBelow(root, fullPath);
    QString error;
    // When relative is missing or empty, makeDirectoryBelow is not called, so the warning below is
    // logged with an empty error text.
    if (relative && !relative->isEmpty()
        && FileSystem::makeDirectoryBelow(root, *relative, false, 0777, &error)) {
        emit folderCreated(fullPath);
    } else {
        qCWarning(lcFolderCreationDialog) << "could not create" << fullPath << ":" << error;
        PlainTextMessageBox::critical(
            this, tr("Error"), tr("Could not create a folder! Check your write permissions."));
    }
    QDialog::accept();
}

} // namespace HVC
