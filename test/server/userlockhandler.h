// User locks of the test server: WebDAV LOCK and UNLOCK with "X-User-Lock" and the lock
// properties they answer with and PROPFIND reports.
#pragma once

#include "requesthandler.h"

#include <QString>

#include <optional>

namespace HVC::TestServer {

class ServerTree;
struct ServerNode;

// One lock on a file, as the "lock-*" properties (product namespace) carry it.
struct UserLock
{
    enum OwnerType { User = 0, App = 1, Token = 2 };
    OwnerType ownerType = User;
    QString ownerId;
    QString ownerDisplayName;
    QString editor; // the application holding an app lock
    qint64 time = 0;
    qint64 timeout = 1800;
    QString token;
};

// Placed before the WebDAV handler. LOCK or UNLOCK with "X-User-Lock: 1" on a file of the
// authenticated user: LOCK takes the lock for the user ("X-User-Lock-Type" 0 or absent: a user
// lock, 2: a token lock), answers 412 when "If-Match" names another ETag and 423 when someone
// else holds it; UNLOCK releases the user's own lock, answers 412 for a file that is not locked
// and 423 for someone else's lock. Every answer carries the lock properties of the file. Plain
// LOCK and UNLOCK are left to the WebDAV handler (405); writes to locked files to
// LockTokenHandler. Stateless: the lock lives in the node's properties, with its token.
class UserLockHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

    // For tests: a lock someone else (another user, an app) holds.
    static void setLock(ServerTree &tree, ServerNode *node, const UserLock &lock);
    static void clearLock(ServerTree &tree, ServerNode *node);
    static std::optional<UserLock> lockOf(const ServerNode *node);

private:
    void lock(const HttpRequest &request, HttpResponse &response, FileServer &server, ServerTree &tree,
        ServerNode *node, const QString &user);
    void unlock(const HttpRequest &request, HttpResponse &response, FileServer &server, ServerTree &tree,
        ServerNode *node, const QString &user);
};

} // namespace HVC::TestServer
