// The conflict dialog.
#include "conflictdialog.h"

#include "conflictsolver.h"
#include "guiutility.h"
#include "localmimetype.h"
#include "utility.h"

#include "ui_conflictdialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>

namespace HVC {

Q_LOGGING_CATEGORY(lcConflictDialog, "brevora.gui.conflictdialog", QtInfoMsg)

namespace {

    QIcon fileIcon(const QString &path, const QStyle *style)
    {
        const QMimeType type = path.isEmpty() ? QMimeType() : localMimeType(path);
        if (type.isValid() && QIcon::hasThemeIcon(type.iconName()))
            return QIcon::fromTheme(type.iconName());
        return QIcon(style->standardIcon(QStyle::SP_FileIcon).pixmap(128));
    }

} // namespace

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::ConflictDialog>())
    , _solver(new ConflictSolver(this))
{
    _ui->setupUi(this);
    setObjectName(QStringLiteral("conflictDialog"));

    QFont font = _ui->conflictMessage->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _ui->conflictMessage->setFont(font);
    // A file name is never read as markup.
    _ui->conflictMessage->setTextFormat(Qt::PlainText);

    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_ui->localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonStates);
    connect(_ui->remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonStates);
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
        [this] { openVersion(_solver->localVersionFilename()); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
        [this] { openVersion(_solver->remoteVersionFilename()); });
    // The links open what the buttons open, through the same check.
    _ui->localVersionLink->setOpenExternalLinks(false);
    _ui->remoteVersionLink->setOpenExternalLinks(false);
    connect(_ui->localVersionLink, &QLabel::linkActivated, this,
        [this] { openVersion(_solver->localVersionFilename()); });
    connect(_ui->remoteVersionLink, &QLabel::linkActivated, this,
        [this] { openVersion(_solver->remoteVersionFilename()); });
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
}

ConflictDialog::~ConflictDialog() = default;

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename)
        return;
    _baseFilename = baseFilename;
    _ui->conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::openVersion(const QString &path)
{
    // A link made since the dialog opened would lead the desktop's program outside the folder.
    if (!_solver->isReachableWithoutLink(path)) {
        qCWarning(lcConflictDialog) << "Not opening" << path << ": a link lies on its way";
        return;
    }
    Utility::openLocalPath(path, this);
}

void ConflictDialog::setFolderPath(const QString &folderPath)
{
    _solver->setFolderPath(folderPath);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    if (!keepLocal && !keepRemote)
        return;
    const auto solution = keepLocal && keepRemote ? ConflictSolver::KeepBothVersions
        : keepLocal                               ? ConflictSolver::KeepLocalVersion
                                                  : ConflictSolver::KeepRemoteVersion;
    if (_solver->exec(solution))
        QDialog::accept();
}

void ConflictDialog::updateWidgets()
{
    updateGroup(_solver->localVersionFilename(), tr("Open local version"), _ui->localVersionLink,
        _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateGroup(_solver->remoteVersionFilename(), tr("Open server version"), _ui->remoteVersionLink,
        _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionButton);

    auto mtimeOf = [](const QString &path) {
        return path.isEmpty() ? QDateTime() : QFileInfo(path).lastModified();
    };
    const QDateTime localMtime = mtimeOf(_solver->localVersionFilename());
    const QDateTime remoteMtime = mtimeOf(_solver->remoteVersionFilename());
    auto setBold = [](QLabel *label, bool bold) {
        QFont font = label->font();
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        label->setFont(font);
    };
    setBold(_ui->localVersionMtime, localMtime > remoteMtime);
    setBold(_ui->remoteVersionMtime, remoteMtime > localMtime);
}

void ConflictDialog::updateGroup(const QString &filename, const QString &linkText, QLabel *linkLabel,
    QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    const QString fileUrl = QUrl::fromLocalFile(filename).toString();
    linkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(fileUrl), linkText));

    const QFileInfo info = filename.isEmpty() ? QFileInfo() : QFileInfo(filename);
    mtimeLabel->setText(
        info.exists() ? locale().toString(info.lastModified(), QLocale::ShortFormat) : QString());
    sizeLabel->setText(
        locale().formattedDataSize(info.exists() ? info.size() : 0, 2, QLocale::DataSizeIecFormat));
    button->setIcon(fileIcon(filename, style()));
}

void ConflictDialog::updateButtonStates()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(keepLocal || keepRemote);
    if (keepLocal && keepRemote)
        ok->setText(tr("Keep both versions"));
    else if (keepLocal)
        ok->setText(tr("Keep local version"));
    else if (keepRemote)
        ok->setText(tr("Keep server version"));
    else
        ok->setText(tr("Keep selected version"));
}

} // namespace HVC
