// The share requests.
#include "ocssharejob.h"

namespace HVC {

namespace {
    // Each operation sets the verb and parameters on the inherited job and then starts it. Listing
    // and creating use the common shares path as it is, while changing and deleting first append
    // the share id. The field setters all go through putField, which keeps the sent value in
    // _value until jobDone returns it with the reply. For the other operations that value stays an
    // invalid QVariant.
    const QString sharesPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

    // Gives only the text for the request; the setters pass the bool itself as the value to be
    // returned.
    QString boolText(bool value)
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
} // namespace

OcsShareJob::OcsShareJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(sharesPath);
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    // Extra parameters follow the fixed ones, in key order because QMap is sorted.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        addParam(it.key(), it.value());
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    // Unlike getShares, this adds no pass code of its own.
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

// Leaves the job unstarted, so that a caller can still add parameters before it calls start(). An
// empty name or password is left out of the request altogether.
void OcsShareJob::addLinkFields(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    if (!name.isEmpty())
        addParam(QStringLiteral("name"), name);
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    addPassStatusCode(403);
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    addLinkFields(path, name, password);
    start();
}

void OcsShareJob::createSecureFileDropLinkShare(
    const QString &path, const QString &name, const QString &password)
{
    addLinkFields(path, name, password);
    // The one difference from createLinkShare: create is the only permission sent. It must be
    // added before start().
    addParam(QStringLiteral("permissions"), QString::number(SharePermissionCreate));
    start();
}

// Unlike the two link operations, this does not add 403 as a pass code.
void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    SharePermissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    // The share manager narrows the set to what the item was shared with us; without it the
    // server would grant its default set.
    addParam(QStringLiteral("permissions"), QString::number(permissions.toInt()));
    if (!password.isEmpty())
        addParam(QStringLiteral("password"), password);
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

// Takes the new value twice: text is the form the server reads, value the typed form the caller
// gets back. For permissions of 17 these are the string "17" and the integer 17.
void OcsShareJob::putField(
    const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, text);
    // Stored before start(), since jobDone reads it when the reply comes.
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // The fixed pattern keeps the text independent of the locale. An invalid date is sent as empty
    // text, and the invalid QDate itself comes back with the reply.
    putField(shareId, QStringLiteral("expireDate"),
        date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    // The password also returns as the value, from which Share::setPassword tells whether the
    // share now has one.
    putField(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    putField(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPublicUpload(const QString &shareId, bool publicUpload)
{
    putField(shareId, QStringLiteral("publicUpload"), boolText(publicUpload), publicUpload);
}

void OcsShareJob::setName(const QString &shareId, const QString &name)
{
    putField(shareId, QStringLiteral("name"), name, name);
}

void OcsShareJob::setPermissions(const QString &shareId, SharePermissions permissions)
{
    // The value is a plain integer, which Share::setPermissions turns back into a permission set.
    putField(
        shareId, QStringLiteral("permissions"), QString::number(permissions.toInt()), permissions.toInt());
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    putField(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    putField(shareId, QStringLiteral("hideDownload"), boolText(hideDownload), hideDownload);
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    emit shareJobFinished(reply, _value);
}

} // namespace HVC
