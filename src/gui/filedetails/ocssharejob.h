// The requests of the server's sharing interface: list, create, change and delete shares.
#pragma once

#include "ocsjob.h"
#include "share.h"

#include <QDate>
#include <QVariant>

namespace HVC {

// See OcsJob. One operation per job; the operation starts it. shareJobFinished carries the
// reply and the value the operation sent (a date, text, flag or permission number), so a share
// object stores exactly what the server accepted.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(AccountPtr account);

    // With reshares; OCS 404 (no shares on the path) counts as success.
    void getShares(const QString &path, const QMap<QString, QString> &params = {});
    void getSharedWithMe(const QString &path);
    // OCS 403 (a password is required) counts as success: the caller reads the message.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        SharePermissions permissions, const QString &password = {});
    void deleteShare(const QString &shareId);

    // An invalid date removes the expiry.
    void setExpireDate(const QString &shareId, const QDate &date);
    // An empty password removes it.
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setPublicUpload(const QString &shareId, bool publicUpload);
    void setName(const QString &shareId, const QString &name);
    void setPermissions(const QString &shareId, SharePermissions permissions);
    void setLabel(const QString &shareId, const QString &label);
    void setHideDownload(const QString &shareId, bool hideDownload);

signals:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private slots:
    void jobDone(const QJsonDocument &reply);

private:
    void putField(const QString &shareId, const QString &name, const QString &text, const QVariant &value);
    void addLinkFields(const QString &path, const QString &name, const QString &password);

    QVariant _value;
};

} // namespace HVC
