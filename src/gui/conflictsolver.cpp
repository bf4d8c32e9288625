// The conflict solver.
#include "conflictsolver.h"

#include "filesystem.h"
#include "plaintextmessagebox.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>

namespace HVC {

Q_LOGGING_CATEGORY(lcConflictSolver, "brevora.gui.conflictsolver", QtInfoMsg)

namespace {

    std::function<void()> beforeChangeHook;

    // Where a change of one path starts: beneath the root of the sync folder the versions lie in,
    // decided by the file system at this instant, however the path is spelled. A path that is not
    // inside that folder now, a folder not given or one no engine holds, is refused: never acted
    // on beneath another folder or "/".
    std::optional<FileSystem::Place> placed(const QString &path, const QString &folderPath, QString *error)
    {
        if (folderPath.isEmpty()) {
            const QString message =
                ConflictSolver::tr("No sync folder is known for \"%1\": nothing is changed.").arg(path);
            qCWarning(lcConflictSolver) << message;
            if (error)
                *error = message;
            return std::nullopt;
        }
        return FileSystem::placeInSyncFolder(folderPath, path, FileSystem::PlaceKind::Entry, error);
    }

    void runBeforeChangeHook()
    {
        if (beforeChangeHook)
            beforeChangeHook();
    }

} // namespace

void ConflictSolver::setBeforeChangeHookForTesting(std::function<void()> hook)
{
    beforeChangeHook = std::move(hook);
}

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename)
        return;
    _localVersionFilename = localVersionFilename;
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename)
        return;
    _remoteVersionFilename = remoteVersionFilename;
    emit remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution)
        return;
    _isBulkSolution = isBulkSolution;
    emit isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested)
        return;
    _yesToAllRequested = yesToAllRequested;
    emit yesToAllRequestedChanged();
}

bool ConflictSolver::isReachableWithoutLink(const QString &path) const
{
    const auto place = placed(path, _folderPath, nullptr);
    return place && FileSystem::existsBelowWithoutLink(place->root, place->relative);
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepBothVersions:
        return renameLocalVersion();
    case KeepRemoteVersion:
        return deleteLocalVersion();
    case KeepLocalVersion:
        break;
    }
    return overwriteRemoteVersion();
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()
        || !FileSystem::fileExists(_localVersionFilename))
        return false;

    // One rename(2): until it succeeds the server version stays whole under its name, so a
    // failure leaves both files as they were.
    return renameTo(_remoteVersionFilename, FileSystem::RenameTarget::Replace);
}

bool ConflictSolver::renameTo(const QString &target, FileSystem::RenameTarget onTaken)
{
    QString error;
    const auto from = placed(_localVersionFilename, _folderPath, &error);
    const auto to = from ? placed(target, _folderPath, &error) : std::nullopt;
    if (!from || !to) {
        showRenameError(error);
        return false;
    }
    runBeforeChangeHook();
    if (!FileSystem::renameBelow(from->root, from->relative, to->root, to->relative, &error, onTaken)) {
        showRenameError(error);
        return false;
    }
    return true;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename))
        return false;
    if (!confirmDeletion())
        return false;

    // A read-only parent is opened for the deletion only and closed again whatever happens; a
    // directory goes with everything in it, links inside removed as links.
    const auto local = placed(_localVersionFilename, _folderPath, nullptr);
    if (!local)
        return false;
    runBeforeChangeHook();
    return FileSystem::removeBelow(local->root, local->relative);
}

bool ConflictSolver::confirmDeletion()
{
    if (_yesToAllRequested)
        return true;

    const QFileInfo info(_localVersionFilename);
    const QString name = Utility::escape(info.fileName());
    const QString text = FileSystem::isDir(_localVersionFilename)
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution)
        buttons |= QMessageBox::YesToAll;

    const auto answer = PlainTextMessageBox::ask({_parentWidget, _askingWindow}, QMessageBox::Question,
        tr("Confirm deletion"), text, buttons, QMessageBox::NoButton, Qt::RichText);
    if (answer == QMessageBox::YesToAll) {
        setYesToAllRequested(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}

QString ConflictSolver::numberedBothVersionsName(const QString &conflictCopyPath)
{
    // A case-clash copy has no tag to take off: its partner differs by case only, which is what
    // the case-clash dialog settles.
    if (Utility::isCaseClashConflictFile(conflictCopyPath))
        return {};
    const QString basePath =
        QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(conflictCopyPath.toUtf8()));
    const QFileInfo base(basePath);
    if (basePath.isEmpty() || base.fileName().isEmpty() || base.path() != QFileInfo(conflictCopyPath).path())
        return {};

    const QString fileName = base.fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const QString extension = dot < 0 ? QString() : fileName.mid(dot);
    const QString directory = basePath.left(basePath.size() - fileName.size());
    for (quint64 n = 1;; ++n) {
        const QString candidate = directory + stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!FileSystem::fileExists(candidate))
            return candidate;
    }
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename))
        return false;

    const QString target = numberedBothVersionsName(_localVersionFilename);
    if (target.isEmpty()) {
        qCWarning(lcConflictSolver) << "no numbered name for" << _localVersionFilename
                                    << ": it carries no conflict tag";
        return false;
    }
    // The free name was looked for by its path: a file that stands there now, made since or not
    // seen by the look, is kept and the move fails.
    return renameTo(target, FileSystem::RenameTarget::KeepExisting);
}

void ConflictSolver::showRenameError(const QString &error)
{
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    PlainTextMessageBox::ask({_parentWidget, _askingWindow}, QMessageBox::Warning, tr("Error"),
        tr("Moving file failed:\n\n%1").arg(error), QMessageBox::Ok, QMessageBox::NoButton);
}

} // namespace HVC
