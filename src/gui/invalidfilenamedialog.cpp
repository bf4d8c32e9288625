// The invalid-name dialog.
#include "invalidfilenamedialog.h"

#include "capabilities.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "filenamerules.h"
#include "filesystem.h"
#include "folder.h"
#include "resentrequestcheckjob.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"

#include "ui_invalidfilenamedialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>

namespace HVC {

// Lets the user rename a file whose name cannot be synced, or keep the name as it is. Opening the
// dialog starts a permission check, and the input stays disabled until allowRenaming is reached.
// Accepting starts a chain of asynchronous steps: is the new name free on the server, does the old
// one exist there, then a MOVE on the server or, for a file the server does not have, a local
// rename. Files in encrypted folders skip the server questions and are renamed locally. The dialog
// closes as accepted only when the last step succeeds; a failure leaves it open with a text in the
// error label.
Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "brevora.gui.invalidfilename", QtInfoMsg)

namespace {

    int httpStatus(const QNetworkReply *reply)
    {
        // Gives 0 for a null reply and for one without an HTTP answer, such as a lost connection.
        // As 0 is not 404, callers never take a network failure for "not found".
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

} // namespace

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
    FileLocation fileLocation, InvalidMode invalidMode, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::InvalidFilenameDialog>())
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _fileLocation(fileLocation)
{
    // New names are appended straight to this directory, so it has to end in a slash or be empty:
    // for "docs/ a.txt" it is "docs/" and the full relative name is "docs/ a.txt" again.
    _relativeFilePath = FilenameRules::folderRelativeDirectory(filePath, folder ? folder->path() : QString());
    _originalFileName = _relativeFilePath + QFileInfo(filePath).fileName();
    // Judged by every recorded ancestor: a new subfolder of an encrypted folder has no record.
    _inEncryptedFolder = folder && folder->isInsideEncryptedFolder(_originalFileName);

    _ui->setupUi(this);
    setObjectName(QStringLiteral("invalidFilenameDialog"));
    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Rename file"));
    // File names and server lists are shown in these labels; as plain text, a name containing
    // "<b>" appears literally instead of being rendered as markup.
    _ui->descriptionLabel->setTextFormat(Qt::PlainText);
    _ui->errorLabel->setTextFormat(Qt::PlainText);

    if (invalidMode == InvalidOnThisSystem) {
        _ui->descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains "
                                          "characters which are not allowed on this system.")
                                           .arg(_originalFileName));
        _ui->explanationLabel->setText(
            tr("The following characters are not allowed on the system: \\ / : ? * "
               "\"  < > | leading/trailing spaces"));
    } else {
        _ui->descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains "
                                          "characters which are not allowed on the server.")
                                           .arg(_originalFileName));
        const Capabilities capabilities = _account->capabilities();
        QStringList lines;
        // A category the server does not restrict gets no line, so the explanation never shows a
        // heading with nothing after it.
        auto addLine = [&lines](const QStringList &entries, const QString &text) {
            if (!entries.isEmpty())
                lines.append(text.arg(entries.join(QLatin1Char(' '))));
        };
        addLine(
            capabilities.forbiddenFilenameCharacters(), tr("The following characters are not allowed: %1"));
        addLine(capabilities.forbiddenFilenameBasenames(), tr("The following basenames are not allowed: %1"));
        addLine(capabilities.forbiddenFilenames(), tr("The following filenames are not allowed: %1"));
        addLine(capabilities.forbiddenFilenameExtensions(),
            tr("The following file extensions are not allowed: %1"));
        _ui->explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }

    // Filled in before textChanged is connected. The other way round, this call would run the name
    // check, which can enable the OK button before the permission is known.
    _ui->filenameLineEdit->setText(QFileInfo(filePath).fileName());
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    _ui->errorLabel->setText(tr("Checking rename permissions …"));
    ok->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this,
        &InvalidFilenameDialog::onFilenameLineEditTextChanged);

    // A local-only file has no server permissions to ask for. Without a server path nothing can be
    // asked, so the input stays disabled and the dialog can only be dismissed. An encrypted item
    // is judged by the journal, and anything else by a request to the server.
    if (_fileLocation == LocalOnly)
        allowRenaming();
    else if (!_inEncryptedFolder && serverPath(_originalFileName).isEmpty())
        _ui->errorLabel->setText(
            tr("Could not rename file. Please make sure you are connected to the server."));
    else if (_inEncryptedFolder)
        checkIfAllowedToRenameByTheJournal();
    else
        checkIfAllowedToRename();
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

QString InvalidFilenameDialog::serverPath(const QString &relativeName) const
{
    if (!_folder)
        return {};
    // Empty stands both for a missing folder and for a name without a server path; callers treat
    // the two alike, as not being able to reach the server.
    const auto path = _folder->serverPathOf(relativeName);
    return path ? QDir::cleanPath(*path) : QString();
}

QString InvalidFilenameDialog::localPath(const QString &relativeName) const
{
    return QDir::cleanPath((_folder ? _folder->path() : QString()) + relativeName);
}

void InvalidFilenameDialog::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_account, serverPath(_originalFileName));
    job->setProperties(
        {QByteArray(hvNamespaceC) + ":permissions", QByteArray(bvNamespaceC) + ":is-mount-root"});
    // Both outcomes go to one handler, told apart by the reply: null for an answer, set for an
    // error. With the dialog as context object, the lambdas are not called once it is destroyed.
    connect(job, &PropfindJob::result, this,
        [this](const QVariantMap &values) { onCheckIfAllowedToRenameComplete(values, nullptr); });
    connect(job, &PropfindJob::finishedWithError, this,
        [this](QNetworkReply *reply) { onCheckIfAllowedToRenameComplete({}, reply); });
    job->start();
}

// Refuses only on evidence: a valid record with known permissions that lack renaming or moving.
// With no record, a failed lookup or unknown permissions the rename is allowed.
void InvalidFilenameDialog::checkIfAllowedToRenameByTheJournal()
{
    // The permissions the last sync listed, under the file's server name.
    SyncJournalFileRecord record;
    if (_folder && _folder->journalDb().getFileRecord(_originalFileName.toUtf8(), &record) && record.isValid()
        && !record._remotePerm.isNull()
        && (!record._remotePerm.testPermission(RemotePermissions::CanRename)
            || !record._remotePerm.testPermission(RemotePermissions::CanMove))) {
        refuseRenaming();
        return;
    }
    allowRenaming();
}

void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    // Both permissions are needed, as the rename is carried out as a MOVE. An answer without
    // permissions and a 404 both fall through to allowRenaming, since neither forbids anything.
    // Any other error leaves the input disabled, with its status in the label.
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions =
            RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
                RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, QVariantMap());
        if (!permissions.testPermission(RemotePermissions::CanRename)
            || !permissions.testPermission(RemotePermissions::CanMove)) {
            refuseRenaming();
            return;
        }
    } else if (reply && httpStatus(reply) != 404) {
        _ui->errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }
    allowRenaming();
}

void InvalidFilenameDialog::refuseRenaming()
{
    // The OK button and the name field are still disabled from the constructor, so setting the
    // text is enough to block the rename.
    _ui->errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the "
                                "author of the file to rename it."));
}

void InvalidFilenameDialog::allowRenaming()
{
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    _ui->filenameLineEdit->setEnabled(true);
    _ui->filenameLineEdit->selectAll();
    // Clears the "checking" text first; the next call may write a message about spaces into the
    // same label, which clearing afterwards would wipe out.
    _ui->errorLabel->setText(QString());
    processLeadingOrTrailingSpacesError(QFileInfo(_filePath).fileName());
}

// Returns true when it has put a message about spaces into the label, so the caller does not
// overwrite it. The caller has to clear the label beforehand, since nothing is written when there
// is no such fault.
bool InvalidFilenameDialog::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    // Runs on each edit, so the button of the previous run goes first; otherwise they would pile
    // up. removeButton only takes it out of the box and leaves ownership to the caller, hence the
    // delete.
    if (QPushButton *no = _ui->buttonBox->button(QDialogButtonBox::No)) {
        _ui->buttonBox->removeButton(no);
        delete no;
    }

    const auto fault = FilenameRules::spaceFault(fileName);
    switch (fault) {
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
    // The No role also makes the box emit rejected, which closes the dialog.
    QPushButton *useInvalid = _ui->buttonBox->addButton(QDialogButtonBox::No);
    useInvalid->setText(tr("Use invalid name"));
    connect(useInvalid, &QPushButton::clicked, this, &InvalidFilenameDialog::useInvalidName);
    return true;
}

void InvalidFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    const auto check = FilenameRules::checkTypedName(text, _originalFileName);
    // Cleared on each edit, which also removes the message of an earlier failed attempt. A fault
    // with spaces takes precedence in the label over illegal characters, but the OK button follows
    // the name check alone.
    _ui->errorLabel->setText(QString());
    const bool spaces = processLeadingOrTrailingSpacesError(text);
    if (!spaces && !check.valid)
        _ui->errorLabel->setText(tr("Filename contains illegal characters: %1").arg(check.illegalCharacters));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(check.valid);
}

void InvalidFilenameDialog::useInvalidName()
{
    // Renames nothing: it reports the file path exactly as the constructor received it, and the
    // button's role closes the dialog.
    emit acceptedInvalidName(_filePath);
}

// Replaces the default accept, so pressing OK does not close the dialog; the later steps call
// QDialog::accept themselves. The file location plays no part here: a local-only file takes the
// same route and ends in renameLocally when the server answers 404 for its old name.
void InvalidFilenameDialog::accept()
{
    // Spaces at either end are dropped here, whatever was typed: " a.txt " in "docs/" becomes
    // "docs/a.txt".
    _newFilename = _relativeFilePath + _ui->filenameLineEdit->text().trimmed();
    if (_inEncryptedFolder) {
        renameLocally();
        return;
    }
    if (serverPath(_newFilename).isEmpty()) {
        _ui->errorLabel->setText(
            tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // The sense is inverted: a successful answer means the name is taken, and the error path with
    // a 404 is the way forward.
    auto *job = new PropfindJob(_account, serverPath(_newFilename));
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists);
    connect(
        job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteDestinationCheckFailed);
    job->start();
}

void InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists()
{
    _ui->errorLabel->setText(
        tr("Cannot rename file because a file with the same name does already exist on the "
           "server. Please pick another name."));
    // Stays disabled until the text is edited, as the same name would meet the same file again.
    // The edit handler then judges the button anew.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void InvalidFilenameDialog::onRemoteDestinationCheckFailed(QNetworkReply *reply)
{
    // Only the server's "not found" makes the name free: a failed check proves nothing.
    if (httpStatus(reply) != 404) {
        qCWarning(lcInvalidFilenameDialog)
            << "could not check whether" << serverPath(_newFilename) << "is free:" << httpStatus(reply)
            << (reply ? reply->errorString() : QString());
        _ui->errorLabel->setText(
            tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // Now the old name is looked up, to choose between a move on the server and a local rename.
    // The id and checksums asked for here let onMoveJobFinished recognise the file at its new
    // place.
    auto *job = new PropfindJob(_account, serverPath(_originalFileName));
    job->setProperties({QByteArray(hvNamespaceC) + ":id", QByteArray(hvNamespaceC) + ":checksums"});
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteSourceCheckFailed);
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileAlreadyExists(const QVariantMap &values)
{
    // Stored before the move starts, because afterwards the old name can no longer be asked for
    // them.
    _sourceFileId = values.value(QStringLiteral("id")).toByteArray();
    _sourceChecksum = findBestChecksum(values.value(QStringLiteral("checksums")).toByteArray());
    // The destination is the full decoded path from the server's root, while the source stays
    // relative to the account's files: "/dav/u/" and "/docs/a.txt" give "/dav/u/docs/a.txt".
    // cleanPath folds the doubled slash at the joint.
    const QString destination =
        QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + serverPath(_newFilename));
    qCInfo(lcInvalidFilenameDialog) << "renaming on the server" << serverPath(_originalFileName) << "to"
                                    << destination;
    // The path form never replaces what stands at the destination ("Overwrite: F").
    auto *job = new MoveJob(_account, serverPath(_originalFileName), destination, this);
    connect(job, &MoveJob::finishedSignal, this, &InvalidFilenameDialog::onMoveJobFinished);
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceCheckFailed(QNetworkReply *reply)
{
    // Not on the server: the file is a local one. Anything but 404 leaves the question open.
    if (httpStatus(reply) != 404) {
        qCWarning(lcInvalidFilenameDialog) << "could not check whether" << serverPath(_originalFileName)
                                           << "is on the server:" << httpStatus(reply);
        _ui->errorLabel->setText(
            tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    // Reached for a 404 only, so a file that the server does have is never renamed behind its back
    // because a check failed.
    renameLocally();
}

void InvalidFilenameDialog::onMoveJobFinished()
{
    auto *job = qobject_cast<MoveJob *>(sender());
    QNetworkReply *reply = job ? job->reply() : nullptr;
    const int status = httpStatus(reply);
    // The id must be known: two missing ids would compare as equal in the check below, and a
    // stranger's file could pass for this one. Without an id, 404 and 412 are handled as plain
    // failures further down.
    if ((status == 404 || status == 412) && !_sourceFileId.isEmpty()) {
        // Sent again after its answer was lost, the MOVE finds no source, or the destination the
        // first try made: the file's own id and checksum there and no source left tell that it
        // stood.
        const QByteArray fileId = _sourceFileId;
        auto *check = new ResentRequestCheckJob(
            _account, ResentRequestCheckJob::davUrl(_account, serverPath(_newFilename)),
            {QByteArray(hvNamespaceC) + ":id"}, _sourceChecksum,
            [fileId](const QVariantMap &values) {
                return values.value(QStringLiteral("id")).toByteArray() == fileId;
            },
            ResentRequestCheckJob::davUrl(_account, serverPath(_originalFileName)), this);
        // The first status is carried along: if the check does not confirm the move, a 412 still
        // ends as "name taken" and a 404 as the general error.
        connect(check, &ResentRequestCheckJob::finished, this, [this, status](bool done) {
            if (done)
                QDialog::accept();
            else
                onMoveFailed(status);
        });
        check->start();
        return;
    }
    // A sender that is no MoveJob, or a job without a reply, counts as a failure too, with status
    // 0.
    if (!reply || reply->error() != QNetworkReply::NoError) {
        onMoveFailed(status);
        return;
    }
    QDialog::accept();
}

void InvalidFilenameDialog::onMoveFailed(int status)
{
    if (status == 412) {
        // The name was taken between the check and the move.
        onRemoteDestinationFileAlreadyExists();
        return;
    }
    // The OK button is left as it is, so the user can try the same name again, for instance once
    // the connection is back.
    _ui->errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::renameLocally()
{
    // Through handles from the sync folder and never onto a taken name: a folder swapped for a
    // link takes the file neither out of the folder nor an outside file into it.
    const QString root = _folder ? _folder->path() : QString();
    // Both names are turned into paths relative to the sync folder's root; a name that does not
    // lie below it gives no value, and the rename is then not attempted. The error text is still
    // empty in that case, so the message carries no detail.
    const auto from = FileSystem::relativeBelow(root, localPath(_originalFileName));
    const auto to = FileSystem::relativeBelow(root, localPath(_newFilename));
    QString error;
    if (!from || !to
        || !FileSystem::renameBelow(root, *from, root, *to, &error, FileSystem::RenameTarget::KeepExisting)) {
        _ui->errorLabel->setText(tr("Could not rename local file. %1").arg(error));
        return;
    }
    // Calls the base class on purpose: the dialog's own accept would start the whole chain again.
    QDialog::accept();
}

} // namespace HVC
