// The case-clash conflict solver.
#include "caseclashconflictsolver.h"

#include "account.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "resentrequestcheckjob.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QNetworkReply>

#include <sys/stat.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "brevora.sync.caseclash.solver", QtInfoMsg)

namespace {

    // Gives 0 both for a null reply and for one that never got an HTTP status, because an unset
    // attribute converts to 0. A lost connection therefore never matches the 404 and 412 tests
    // below and counts as a plain failure.
    int httpStatus(const QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

} // namespace

// Stores its arguments and sends nothing; requests begin with checkIfAllowedToRename or
// solveConflict. Relative paths are later cut by length alone, so both file paths must start with
// localPath: with "/home/u/Sync/" the target "/home/u/Sync/a/B.txt" becomes "a/B.txt".
CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath,
    const QString &conflictFilePath, ServerPathOf serverPathOf, const QString &localPath, AccountPtr account,
    SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _serverPathOf(std::move(serverPathOf))
    , _localPath(localPath)
    , _journal(journal)
{
}

QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    // Calling an empty std::function would throw, so an unset callback is treated like one that
    // finds no path. Both give an empty string, which callers take as the sign to work without the
    // server.
    const auto path = _serverPathOf ? _serverPathOf(targetRelativePath()) : std::nullopt;
    return path ? QDir::cleanPath(*path) : QString();
}

// Depends on _newFilename, so the answer has meaning once solveConflict has stored the name. The
// callback is asked again on each call.
QString CaseClashConflictSolver::remoteNewFilename() const
{
    const auto path = _serverPathOf ? _serverPathOf(_newFilename) : std::nullopt;
    qCDebug(lcCaseClashConflictSolver) << "new name on the server" << path.value_or(QString());
    return path ? QDir::cleanPath(*path) : QString();
}

// The text is set before the signal, so a slot run by failed() already reads the matching
// errorString.
void CaseClashConflictSolver::fail(const QString &errorString)
{
    setErrorString(errorString);
    emit failed();
}

void CaseClashConflictSolver::setErrorString(const QString &errorString)
{
    _errorString = errorString;
    emit errorStringChanged();
}

// Reports through the two properties and does not emit failed(). The flag changes first, so a slot
// directly connected to allowedToRenameChanged still sees the previous text; the new one follows
// with errorStringChanged.
void CaseClashConflictSolver::refuse(const QString &errorString)
{
    _allowedToRename = false;
    emit allowedToRenameChanged();
    setErrorString(errorString);
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    if (remoteTargetFilePath().isEmpty()) {
        checkIfAllowedToRenameByTheJournal();
        return;
    }
    auto *job = new PropfindJob(_account, remoteTargetFilePath(), this);
    // The mount property is requested along with the permissions because the whole result map is
    // handed to RemotePermissions::fromServerString.
    job->setProperties(
        {QByteArray(hvNamespaceC) + ":permissions", QByteArray(bvNamespaceC) + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    job->start();
}

void CaseClashConflictSolver::checkIfAllowedToRenameByTheJournal()
{
    // The permissions the last sync recorded for the file, where the server may not be asked.
    SyncJournalFileRecord record;
    // A read that fails refuses the rename. A read that succeeds but leaves the record invalid, or
    // without permissions, passes the next test and allows it.
    if (!_journal || !_journal->getFileRecord(targetRelativePath().toUtf8(), &record)) {
        refuse(tr("Could not read the permissions of this file."));
        return;
    }
    // A rename needs both permissions: a record that grants CanRename but not CanMove is refused
    // too.
    if (record.isValid() && !record._remotePerm.isNull()
        && (!record._remotePerm.testPermission(RemotePermissions::CanRename)
            || !record._remotePerm.testPermission(RemotePermissions::CanMove))) {
        refuse(tr("You don't have the permission to rename this file. Please ask the author of the file to "
                  "rename it."));
        return;
    }
    _allowedToRename = true;
    emit allowedToRenameChanged();
    processLeadingOrTrailingSpacesError(_newFilename.section(QLatin1Char('/'), -1));
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

// Passes an empty map, so the permissions branch is skipped and the HTTP status alone decides.
void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

// Both outcomes of the permission request meet here. Listed permissions decide first; without them
// the reply's status does. A 403 refuses, a lost connection refuses with "error 0", and a 404, or
// a result that lacks the property and so has no reply, goes on to the name check.
void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(
    const QVariantMap &values, QNetworkReply *reply)
{
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions =
            RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
                RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, values);
        if (!permissions.testPermission(RemotePermissions::CanRename)
            || !permissions.testPermission(RemotePermissions::CanMove)) {
            refuse(
                tr("You don't have the permission to rename this file. Please ask the author of the file to "
                   "rename it."));
            return;
        }
    } else if (reply && httpStatus(reply) != 404) {
        // A 404 (the file is gone from the server) does not refuse; any other failure does.
        refuse(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }

    // Permission is granted before the name is checked, so listeners may see true and then false
    // when the name has outer spaces. The last path section is what gets checked: "docs/ a.txt" is
    // tested as " a.txt". Before solveConflict has stored a name the section is empty and passes.
    _allowedToRename = true;
    emit allowedToRenameChanged();
    processLeadingOrTrailingSpacesError(_newFilename.section(QLatin1Char('/'), -1));
}

// Looks at the plain space character at either end of the name. " a.txt" and "a.txt " are turned
// down, while "a .txt" passes because its space is inside.
void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (!leading && !trailing) {
        _allowedToRename = true;
        emit allowedToRenameChanged();
        return;
    }
    // The combined case has to come first, or a name with spaces at both ends would be reported as
    // having leading ones only.
    if (leading && trailing)
        setErrorString(tr("Filename contains leading and trailing spaces."));
    else if (leading)
        setErrorString(tr("Filename contains leading spaces."));
    else
        setErrorString(tr("Filename contains trailing spaces."));
    // Here the text is already set when the flag changes, the reverse of refuse(), so a listener
    // on the flag can read the reason at once.
    _allowedToRename = false;
    emit allowedToRenameChanged();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Must be stored before the test below, since remoteNewFilename() reads it.
    _newFilename = newFilename;
    if (remoteTargetFilePath().isEmpty() || remoteNewFilename().isEmpty()) {
        renameLocally();
        return;
    }
    // The first of three requests: is the new name free, what is the source like, then the MOVE.
    // Any successful answer means the name is taken, whatever properties it carries.
    auto *job = new PropfindJob(_account, remoteNewFilename(), this);
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Only the server's "not found" makes the name free: a failed check proves nothing.
        if (httpStatus(reply) == 404) {
            onRemoteDestinationFileDoesNotExist();
            return;
        }
        qCWarning(lcCaseClashConflictSolver)
            << "could not check whether" << remoteNewFilename() << "is free:" << httpStatus(reply)
            << (reply ? reply->errorString() : QString());
        fail(tr("Could not rename file. Please make sure you are connected to the server."));
    });
    job->start();
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    refuse(
        tr("Cannot rename file because a file with the same name already exists on the server. Please pick "
           "another name."));
}

// Reads the source just before moving it. Its ETag and size later tell whether the local copy is
// still the downloaded content; its id and checksum help recognise a MOVE whose answer was lost.
void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist()
{
    auto *job = new PropfindJob(_account, remoteTargetFilePath(), this);
    job->setProperties({"getetag", "getcontentlength", QByteArray(hvNamespaceC) + ":id",
        QByteArray(hvNamespaceC) + ":checksums"});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(
        job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    job->start();
}

// Either way the chain ends before a MOVE is sent, so the journal and the local copy stay as they
// were.
void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist(QNetworkReply *reply)
{
    qCWarning(lcCaseClashConflictSolver)
        << "could not read" << remoteTargetFilePath() << "before the rename:" << httpStatus(reply)
        << (reply ? reply->errorString() : QString());
    if (httpStatus(reply) == 404)
        fail(tr("Could not rename file because it is no longer on the server."));
    else
        fail(tr("Could not rename file. Please make sure you are connected to the server."));
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists(const QVariantMap &values)
{
    _sourceEtag = Utility::normalizeEtag(values.value(QStringLiteral("getetag")).toByteArray());
    // A missing length would convert to 0 and look like an empty file. The value -1 marks it as
    // unknown, and settleExtraCopy then keeps the copy instead of deleting it.
    bool sizeKnown = false;
    _sourceSize = values.value(QStringLiteral("getcontentlength")).toLongLong(&sizeKnown);
    if (!sizeKnown)
        _sourceSize = -1;
    _sourceFileId = values.value(QStringLiteral("id")).toByteArray();
    _sourceChecksum = findBestChecksum(values.value(QStringLiteral("checksums")).toByteArray());
    const QString source = remoteTargetFilePath();
    const QString destination = QDir::cleanPath(_account->davUrl().path() + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;
    // The path form never replaces what stands at the destination ("Overwrite: F").
    auto *job = new MoveJob(_account, source, destination, this);
    connect(job, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    job->start();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    // sender() identifies the job, so this slot works only when run by the job's signal.
    auto *job = qobject_cast<MoveJob *>(sender());
    QNetworkReply *reply = job ? job->reply() : nullptr;
    const int status = httpStatus(reply);
    // This must come before the general error test, which would report a 404 or 412 as a failure
    // straight away. Without a known id the check is skipped, because an empty id would equal that
    // of an answer listing none.
    if ((status == 404 || status == 412) && !_sourceFileId.isEmpty()) {
        // Sent again after its answer was lost, the MOVE finds no source, or the destination the
        // first try made: the file's own id and checksum there and no source left tell that it
        // stood.
        const QByteArray fileId = _sourceFileId;
        auto *check = new ResentRequestCheckJob(
            _account, ResentRequestCheckJob::davUrl(_account, remoteNewFilename()),
            {QByteArray(hvNamespaceC) + ":id"}, _sourceChecksum,
            [fileId](const QVariantMap &values) {
                return values.value(QStringLiteral("id")).toByteArray() == fileId;
            },
            ResentRequestCheckJob::davUrl(_account, remoteTargetFilePath()), this);
        // The MOVE's own status is captured, so when the check finds no completed rename a 412 is
        // still reported as a taken name and a 404 as a general failure.
        connect(check, &ResentRequestCheckJob::finished, this, [this, status](bool done) {
            if (done)
                onMoveDone();
            else
                onMoveFailed(status);
        });
        check->start();
        return;
    }
    if (!reply || reply->error() != QNetworkReply::NoError) {
        onMoveFailed(status);
        return;
    }
    onMoveDone();
}

void CaseClashConflictSolver::onMoveFailed(int status)
{
    if (status == 412) {
        // The name was taken between the check and the move.
        onRemoteDestinationFileAlreadyExists();
        return;
    }
    fail(tr("Could not rename file. Please make sure you are connected to the server."));
}

void CaseClashConflictSolver::renameLocally()
{
    // Inside an encrypted folder the server knows the file by another name only: the copy of
    // its content takes the new name here, through handles from the sync folder and never onto a
    // taken name, and the next run takes it up.
    const auto copy = FileSystem::relativeBelow(_localPath, _conflictFilePath);
    const auto kept = FileSystem::relativeBelow(_localPath, QDir::cleanPath(_localPath + _newFilename));
    QString error;
    // The order matters: both paths are tested before they are dereferenced. A path outside the
    // sync folder fails here with an empty error text, and an existing file under the new name
    // makes the rename fail.
    if (!copy || !kept
        || !FileSystem::renameBelow(
            _localPath, *copy, _localPath, *kept, &error, FileSystem::RenameTarget::KeepExisting)) {
        qCWarning(lcCaseClashConflictSolver)
            << "could not rename" << _conflictFilePath << "to" << _newFilename << "here:" << error;
        fail(tr("Could not rename local file. %1").arg(error));
        return;
    }
    const QString recordPath = _conflictFilePath.mid(_localPath.size());
    qCInfo(lcCaseClashConflictSolver)
        << "renamed the case clash copy" << recordPath << "to" << _newFilename << "here";
    // Dropped only after the rename succeeded, so a failed attempt leaves the clash recorded.
    _journal->deleteCaseClashConflictByPathRecord(recordPath);
    emit done();
}

void CaseClashConflictSolver::onMoveDone()
{
    // The journal keys the clash by the folder-relative path of its extra copy.
    const QString recordPath = _conflictFilePath.mid(_localPath.size());
    qCInfo(lcCaseClashConflictSolver)
        << "going to delete case clash conflict record" << _targetFilePath << recordPath;
    // The record is read before it is deleted, because settleExtraCopy needs its ETag and
    // modification time. done() follows even if the copy could not be settled, since the rename on
    // the server already stands.
    const ConflictRecord record = _journal->caseConflictRecordByPath(recordPath);
    _journal->deleteCaseClashConflictByPathRecord(recordPath);
    settleExtraCopy(record);
    emit done();
}

void CaseClashConflictSolver::settleExtraCopy(const ConflictRecord &record)
{
    // The look at the copy, its removal and its rename all go through handles from the sync
    // folder: a folder on the way swapped for a link leaves the copy where it is, and whatever
    // the link leads to untouched.
    const QString keptPath = QDir::cleanPath(_localPath + QLatin1Char('/') + _newFilename);
    const auto copy = FileSystem::relativeBelow(_localPath, _conflictFilePath);
    const auto kept = FileSystem::relativeBelow(_localPath, keptPath);
    if (!copy || !kept) {
        qCWarning(lcCaseClashConflictSolver)
            << "the copy" << _conflictFilePath << "or its new name" << _newFilename << "is outside of"
            << _localPath << "; it stays where it is";
        return;
    }
    QString error;
    struct stat info;
    // The size, time and file type compared below come from this one look. If it fails, nothing is
    // known about the content, so the copy is neither removed nor renamed.
    if (!FileSystem::statBelow(_localPath, *copy, &info, &error)) {
        qCWarning(lcCaseClashConflictSolver)
            << "the copy" << _conflictFilePath << "stays where it is:" << error;
        return;
    }
    // The copy holds the server file's content as downloaded while its time is the one written
    // then and the server still has that version, of the copy's size.
    const bool unchanged = record.isValid() && record.baseModtime > 0 && !record.baseEtag.isEmpty()
        && record.baseEtag == _sourceEtag && _sourceSize >= 0 && S_ISREG(info.st_mode)
        && qint64(info.st_size) == _sourceSize && qint64(info.st_mtime) == record.baseModtime;
    // With a recorded time of 1700000000, a matching ETag and a server size of 120, a regular file
    // of 120 bytes and that time is deleted. At 121 bytes, with a later time or with any value
    // missing, it counts as changed and is kept.
    if (unchanged) {
        qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictFilePath;
        if (!FileSystem::removeFileBelow(_localPath, *copy, &error))
            qCWarning(lcCaseClashConflictSolver) << "could not delete" << _conflictFilePath << ":" << error;
        return;
    }
    // KeepExisting means a file already standing under the new name is not replaced; the changed
    // copy then keeps its present name and only a warning is logged.
    if (FileSystem::renameBelow(
            _localPath, *copy, _localPath, *kept, &error, FileSystem::RenameTarget::KeepExisting)) {
        qCInfo(lcCaseClashConflictSolver)
            << "the copy" << _conflictFilePath << "changed since it was written,"
            << "kept as" << keptPath;
    } else {
        qCWarning(lcCaseClashConflictSolver)
            << "the copy" << _conflictFilePath << "changed since it was written"
            << "and stays where it is:" << error;
    }
}

} // namespace HVC
