// The case-clash dialog.
#include "caseclashfilenamedialog.h"

#include "filenamerules.h"
#include "filesystem.h"
#include "folder.h"
#include "guiutility.h"
#include "utility.h"

#include "ui_caseclashfilenamedialog.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>

namespace HVC {

Q_LOGGING_CATEGORY(lcCaseClashConflictDialog, "brevora.sync.caseclash.dialog", QtInfoMsg)

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
    const QString &conflictFilePath, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::CaseClashFilenameDialog>())
    , _conflictSolver(
          filePath, conflictFilePath,
          [guarded = QPointer<Folder>(folder)](const QString &relativePath) -> std::optional<QString> {
              if (!guarded)
                  return std::nullopt;
              return guarded->serverPathOf(relativePath);
          },
          folder->path(), account, &folder->journalDb())
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _conflictFilePath(conflictFilePath)
{
    _relativeFilePath = FilenameRules::folderRelativeDirectory(filePath, folder->path());
    _originalFileName = _relativeFilePath + QFileInfo(filePath).fileName();

    _ui->setupUi(this);
    setObjectName(QStringLiteral("caseClashFilenameDialog"));
    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Rename file"));
    for (QLabel *label : {_ui->descriptionLabel, _ui->explanationLabel, _ui->errorLabel})
        label->setTextFormat(Qt::PlainText);

    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with "
           "an existing file on this system.")
            .arg(_originalFileName));
    _ui->explanationLabel->setText(
        tr("%1 does not support equal file names with only letter casing differences.")
            .arg(QSysInfo::prettyProductName()));
    _ui->filenameLineEdit->setText(QFileInfo(filePath).fileName());

    const QString existingFile = caseClashConflictFile(filePath);
    updateFileWidgetGroup(existingFile, tr("Open existing file"), _ui->localVersionFilename,
        _ui->localVersionLink, _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateFileWidgetGroup(conflictFilePath, tr("Open clashing file"), _ui->remoteVersionFilename,
        _ui->remoteVersionLink, _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionButton);
    // The clash copy is shown under the name the file has on the server.
    _ui->remoteVersionFilename->setText(QFileInfo(filePath).fileName());
    adjustSize();

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_ui->localVersionButton, &QToolButton::clicked, this, [this, existingFile] {
        if (!existingFile.isEmpty())
            Utility::openLocalPath(existingFile, this);
    });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
        [this, conflictFilePath] { Utility::openLocalPath(conflictFilePath, this); });

    _ui->errorLabel->setText(QString());
    ok->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this,
        &CaseClashFilenameDialog::onFilenameLineEditTextChanged);

    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
        [this] { _ui->errorLabel->setText(_conflictSolver.errorString()); });
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this, [this] {
        removeNoButton();
        if (_conflictSolver.allowedToRename()) {
            _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
            _ui->filenameLineEdit->setEnabled(true);
            _ui->filenameLineEdit->selectAll();
        } else {
            // The No role makes the box emit rejected, which closes the dialog.
            _ui->buttonBox->addButton(QDialogButtonBox::No);
        }
    });
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this,
        [this] { _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        const auto serverPath = _folder ? _folder->serverPathOf(_newFilename) : std::nullopt;
        emit successfulRename(serverPath.value_or(_newFilename));
        QDialog::accept();
    });

    checkIfAllowedToRename();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

void CaseClashFilenameDialog::checkIfAllowedToRename()
{
    _conflictSolver.checkIfAllowedToRename();
}

void CaseClashFilenameDialog::accept()
{
    _newFilename = _relativeFilePath + _ui->filenameLineEdit->text().trimmed();
    _conflictSolver.solveConflict(_newFilename);
}

QString CaseClashFilenameDialog::caseClashConflictFile(const QString &conflictFilePath)
{
    const QFileInfo info(conflictFilePath);
    const bool isDirectory = FileSystem::isDir(info.absoluteFilePath());
    const QString name = info.fileName();

    QDirIterator it(info.path(), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo entryInfo = it.fileInfo();
        qCDebug(lcCaseClashConflictDialog) << "candidate" << entry;
        if (entryInfo.isDir() && !isDirectory)
            continue;
        const QString entryName = entryInfo.fileName();
        if (entryName.compare(name, Qt::CaseInsensitive) == 0 && entryName != name)
            return entry;
    }
    return {};
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText,
    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel,
    QToolButton *button) const
{
    const QFileInfo info(filePath);
    const QString name = info.fileName();
    const QString mtime = info.exists() ? info.lastModified().toString(Qt::TextDate) : QString();
    const QString size =
        locale().formattedDataSize(info.exists() ? info.size() : 0, 2, QLocale::DataSizeIecFormat);
    const QString url = filePath.isEmpty() ? QString() : QUrl::fromLocalFile(filePath).toString();
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url), linkText);
    // Both columns show the icon of the server name's type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(_filePath, QMimeDatabase::MatchExtension);
    const QIcon icon = QIcon::hasThemeIcon(type.iconName())
        ? QIcon::fromTheme(type.iconName())
        : QIcon(style()->standardIcon(QStyle::SP_FileIcon).pixmap(128));
    qCDebug(lcCaseClashConflictDialog)
        << filePath << info.exists() << name << mtime << size << url << link << type.name();

    filenameLabel->setText(name);
    mtimeLabel->setText(mtime);
    sizeLabel->setText(size);
    linkLabel->setTextFormat(Qt::RichText);
    linkLabel->setText(link);
    linkLabel->setOpenExternalLinks(!url.isEmpty());
    button->setIcon(icon);
}

void CaseClashFilenameDialog::removeNoButton()
{
    if (QPushButton *no = _ui->buttonBox->button(QDialogButtonBox::No)) {
        _ui->buttonBox->removeButton(no);
        delete no;
    }
}

bool CaseClashFilenameDialog::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    removeNoButton();
    switch (FilenameRules::spaceFault(fileName)) {
    case FilenameRules::SpaceFault::None:
        return false;
    case FilenameRules::SpaceFault::LeadingAndTrailing:
        _ui->errorLabel->setText(tr("Filename contains leading and trailing spaces."));
        break;
    case FilenameRules::SpaceFault::Leading:
        _ui->errorLabel->setText(tr("Filename contains leading spaces."));
        break;
    case FilenameRules::SpaceFault::Trailing:
        _ui->errorLabel->setText(tr("Filename contains trailing spaces."));
        break;
    }
    // Closes the dialog through the box's no role only: the name is not kept.
    _ui->buttonBox->addButton(QDialogButtonBox::No)->setText(tr("Use invalid name"));
    return true;
}

void CaseClashFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    const auto check = FilenameRules::checkTypedName(text, _originalFileName);
    _ui->errorLabel->setText(QString());
    const bool spaces = processLeadingOrTrailingSpacesError(text);
    if (!spaces && !check.valid)
        _ui->errorLabel->setText(tr("Filename contains illegal characters: %1").arg(check.illegalCharacters));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(check.valid);
}

} // namespace HVC
