// A public link for one item on the server: the item's link share named "Context menu share"
// when there is one, else a new one, with a password asked from the user when the server
// requires it.
#pragma once

#include "account.h"
#include "filedetails/sharemanager.h"

#include <QObject>
#include <QString>

namespace HVC {

// Configure, connect, run(). Emits exactly one of done or error and then deletes itself (also when
// the user cancels the password prompt). Main thread only.
class GetOrCreatePublicLinkShare : public QObject
{
    Q_OBJECT
public:
    // serverPath is the item's path below the user's root, with a leading "/".
    GetOrCreatePublicLinkShare(
        const AccountPtr &account, const QString &serverPath, bool secureFileDrop, QObject *parent = nullptr);

    // Lists the item's shares; the rest follows from the replies.
    void run();

signals:
    void done(const QString &link);
    void error(const QString &message);

private slots:
    void sharesFetched(const QList<HVC::SharePtr> &shares);
    void linkShareCreated(const QSharedPointer<HVC::LinkShare> &share);
    void passwordRequired();
    void linkShareRequiresPassword(const QString &message);
    void serverError(int code, const QString &message);

private:
    void createShare(const QString &password);
    void finishWithError(const QString &message);

    AccountPtr _account;
    ShareManager _shareManager;
    QString _localFile;
    bool _secureFileDrop = false;
    // The server refused a share without password once: a second refusal ends the request.
    bool _passwordAsked = false;
    QString _passwordMessage;
    bool _finished = false;
};

} // namespace HVC
