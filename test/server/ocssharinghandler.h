// The sharing OCS endpoints of the test server: the shares of a path (list, create, change,
// delete), the shares made with the user, and the sharee search over a directory of recipients.
#pragma once

#include "ocshandler.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QMutex>

#include <optional>

namespace HVC::TestServer {

// Below "apps/files_sharing/api/v1": "shares" (GET with path, reshares and shared_with_me;
// POST), "shares/<id>" (PUT, DELETE) and "sharees" (GET). Shares live in memory, one list for
// all users: a user's own shares are those it owns, the shares made with it are the user shares
// whose recipient it is. Its state is guarded: any thread may call it.
class OcsSharingHandler : public OcsHandler
{
public:
    struct ShareRecord
    {
        int id = 0; // given by addShare
        int shareType = 0;
        QString owner{};
        QString ownerDisplayName{};
        QString fileOwner{}; // the owner when empty
        QString path{};      // "/A/b.txt", as the owner sees it
        bool isFolder = false;
        int permissions = 31;
        QString shareWith{};
        QString shareWithDisplayName{};
        QString password{};
        QString name{};
        QString token{};
        QString note{};
        QString label{};
        QDate expiration{};
        bool hideDownload = false;
        QString fileTarget{}; // the path in the recipient's tree; "/" + the name when empty
    };

    struct ShareeEntry
    {
        QString label{};
        QString shareWith{};
        int shareType = 0;
        QString additionalInfo{};
        // Found only by a search with "lookup" = "true", in the "lookup" group.
        bool lookupOnly = false;
    };

    // The "files_sharing" capability of a server with sharing and public links on.
    static QJsonObject capabilities();
    // The share permissions a PROPFIND reports for the node ("share-permissions").
    static void setSharePermissions(ServerTree &tree, ServerNode *node, int permissions);

    // Stores the share as it is (the id is given here) and returns its id.
    int addShare(ShareRecord share);
    [[nodiscard]] QList<ShareRecord> shares() const;
    [[nodiscard]] std::optional<ShareRecord> share(int id) const;

    // A link share without a password is refused with OCS 403 and the server's message.
    void setLinkPasswordEnforced(bool enforced);
    // Share ids as JSON strings instead of numbers.
    void setIdsAsStrings(bool asStrings);
    // Link shares without "url", as old servers send them.
    void setOmitUrl(bool omit);

    void setShareeDirectory(const QList<ShareeEntry> &entries);
    // Served as the data of every sharee search instead of the directory's matches.
    void setShareeData(const std::optional<QJsonObject> &data);

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    void listShares(const OcsCall &call, OcsReply &reply, FileServer &server);
    void createShare(const OcsCall &call, OcsReply &reply, FileServer &server);
    void updateShare(int id, const OcsCall &call, OcsReply &reply, FileServer &server);
    void deleteShare(int id, const OcsCall &call, OcsReply &reply);
    void searchSharees(const OcsCall &call, OcsReply &reply) const;
    QJsonObject shareJson(const ShareRecord &share, FileServer &server) const;
    ShareRecord *ownShare(int id, const QString &user);

    mutable QMutex _mutex;
    QList<ShareRecord> _shares;
    int _nextId = 1;
    bool _linkPasswordEnforced = false;
    bool _idsAsStrings = false;
    bool _omitUrl = false;
    QList<ShareeEntry> _directory;
    std::optional<QJsonObject> _shareeData;
};

} // namespace HVC::TestServer
