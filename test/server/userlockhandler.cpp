// User locks of the test server: LOCK and UNLOCK with "X-User-Lock".
#include "userlockhandler.h"

#include "davhandler.h"
#include "davnamespaces.h"
#include "fileserver.h"

#include <QDateTime>
#include <QUuid>

namespace HVC::TestServer {

namespace {
    // Keeps user locks as plain properties on the file's node, so the lock state lives in the tree
    // and this handler stores nothing itself. handle() finds the file and passes it to lock() or
    // unlock(), which read the present state with lockOf(), decide, and write with setLock() or
    // clearLock(). Replies about an existing file's lock, refusals included, are built by
    // answerWithLock() from the node as it then stands, so any change has to be written first.
    const QByteArray lockProperty = "lock";
    const QByteArray ownerTypeProperty = "lock-owner-type";
    const QByteArray ownerProperty = "lock-owner";
    const QByteArray displayNameProperty = "lock-owner-displayname";
    const QByteArray editorProperty = "lock-owner-editor";
    const QByteArray timeProperty = "lock-time";
    const QByteArray timeoutProperty = "lock-timeout";
    const QByteArray tokenProperty = "lock-token";

    QByteArray key(const QByteArray &name)
    {
        return ServerTree::propertyKey(bvNamespaceC, name);
    }

    // The properties hold escaped XML.
    QString text(const ServerNode *node, const QByteArray &name)
    {
        QByteArray value = node->properties.value(key(name));
        // The ampersand has to come last. A stored "&amp;lt;" stands for the text "&lt;";
        // replacing "&amp;" first would make it "&lt;" and the next step would turn that into "<".
        value.replace("&lt;", "<")
            .replace("&gt;", ">")
            .replace("&quot;", "\"")
            .replace("&apos;", "'")
            .replace("&amp;", "&");
        return QString::fromUtf8(value);
    }

    // Whether the requesting user may lock or unlock over this lock: only its own user or token lock.
    bool heldByOther(const UserLock &lock, const QString &user)
    {
        return lock.ownerType == UserLock::App || lock.ownerId != user;
    }

    QByteArray element(const QByteArray &name, const QByteArray &value)
    {
        return "  <bv:" + name + '>' + value + "</bv:" + name + ">\n";
    }

    // The lock state of the file as the reply body (the properties of a locked or unlocked file).
    void answerWithLock(HttpResponse &response, int status, const ServerNode *node)
    {
        QByteArray body = QByteArray("<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:bv=\"")
            + bvNamespaceC + "\">\n";
        // Read back from the node rather than passed in, so a 423 shows the lock that stands in
        // the way and a 200 shows the new state.
        const std::optional<UserLock> lock = UserLockHandler::lockOf(node);
        body += element(lockProperty, lock ? "1" : "0");
        if (lock) {
            body += element(ownerTypeProperty, QByteArray::number(int(lock->ownerType)));
            body += element(ownerProperty, ServerTree::escapeXml(lock->ownerId.toUtf8()));
            body += element(displayNameProperty, ServerTree::escapeXml(lock->ownerDisplayName.toUtf8()));
            body += element(editorProperty, ServerTree::escapeXml(lock->editor.toUtf8()));
            body += element(timeProperty, QByteArray::number(lock->time));
            body += element(timeoutProperty, QByteArray::number(lock->timeout));
            body += element(tokenProperty, ServerTree::escapeXml(lock->token.toUtf8()));
        }
        body += "  <d:getetag>\"" + node->etag + "\"</d:getetag>\n</d:prop>\n";
        // Starts from an empty response, so nothing set on it earlier remains. The body is
        // complete by then and needs only the node.
        response = HttpResponse();
        response.status = status;
        response.setBody(body, "application/xml; charset=utf-8");
    }
}

void UserLockHandler::setLock(ServerTree &tree, ServerNode *node, const UserLock &lock)
{
    // Text values are escaped because the properties hold XML; text() undoes this when lockOf()
    // reads them. Numbers need no escaping. The tree is told last, when all eight properties are
    // in place.
    node->properties.insert(key(lockProperty), "1");
    node->properties.insert(key(ownerTypeProperty), QByteArray::number(int(lock.ownerType)));
    node->properties.insert(key(ownerProperty), ServerTree::escapeXml(lock.ownerId.toUtf8()));
    node->properties.insert(key(displayNameProperty), ServerTree::escapeXml(lock.ownerDisplayName.toUtf8()));
    node->properties.insert(key(editorProperty), ServerTree::escapeXml(lock.editor.toUtf8()));
    node->properties.insert(key(timeProperty), QByteArray::number(lock.time));
    node->properties.insert(key(timeoutProperty), QByteArray::number(lock.timeout));
    node->properties.insert(key(tokenProperty), ServerTree::escapeXml(lock.token.toUtf8()));
    tree.metadataChanged(node);
}

void UserLockHandler::clearLock(ServerTree &tree, ServerNode *node)
{
    for (const QByteArray &name : {ownerTypeProperty, ownerProperty, displayNameProperty, editorProperty,
             timeProperty, timeoutProperty, tokenProperty})
        node->properties.remove(key(name));
    // The flag is set to "0" rather than removed with the others. lockOf() takes both for
    // unlocked, since it accepts nothing but "1".
    node->properties.insert(key(lockProperty), "0");
    tree.metadataChanged(node);
}

std::optional<UserLock> UserLockHandler::lockOf(const ServerNode *node)
{
    // A null node counts as unlocked, so callers may pass the result of a failed search.
    if (!node || node->properties.value(key(lockProperty)) != "1")
        return std::nullopt;
    UserLock lock;
    lock.ownerType = UserLock::OwnerType(node->properties.value(key(ownerTypeProperty)).toInt());
    lock.ownerId = text(node, ownerProperty);
    lock.ownerDisplayName = text(node, displayNameProperty);
    lock.editor = text(node, editorProperty);
    lock.time = node->properties.value(key(timeProperty)).toLongLong();
    lock.timeout = node->properties.value(key(timeoutProperty)).toLongLong();
    lock.token = text(node, tokenProperty);
    return lock;
}

bool UserLockHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const QByteArray &method = request.method;
    // False leaves the request to the next handler, so a LOCK or UNLOCK without the header
    // "X-User-Lock: 1" is not treated as a user lock.
    if ((method != "LOCK" && method != "UNLOCK") || request.headers.value("X-User-Lock") != "1")
        return false;
    const auto auth = server.authenticate(request);
    QString user;
    QByteArray relPath;
    // The login alone is not enough: the path must also lie in the files of the same user, because
    // the tree below is chosen by that name.
    if (!auth || !DavHandler::splitUserPath(request.path, auth->user, &user, &relPath) || user != auth->user)
        return false; // the WebDAV handler refuses it as it refuses every such request
    ServerTree &tree = server.tree(user);
    ServerNode *node = tree.find(relPath);
    if (!node) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such file"));
        return true;
    }
    if (node->isDirectory) {
        server.davError(
            response, 405, "DAV\\Exception\\MethodNotAllowed", QStringLiteral("Folders cannot be locked"));
        return true;
    }
    if (method == "LOCK")
        lock(request, response, server, tree, node, user);
    else
        unlock(request, response, server, tree, node, user);
    return true;
}

void UserLockHandler::lock(const HttpRequest &request, HttpResponse &response, FileServer &server,
    ServerTree &tree, ServerNode *node, const QString &user)
{
    // Without the header the lock is a plain user lock. "0" and "2" can be asked for; any other
    // value, "1" included, gets 400 before the file's state is looked at.
    const QByteArray type = request.headers.value("X-User-Lock-Type", "0");
    if (type != "0" && type != "2") {
        server.davError(response, 400, "DAV\\Exception\\BadRequest", QStringLiteral("Unknown lock type"));
        return;
    }
    const QByteArray ifMatch = request.headers.value("If-Match");
    // The node holds its etag without quotes, so they are added for the comparison. This comes
    // before the lock check, so a stale etag gives 412 even if someone else holds the lock.
    if (!ifMatch.isEmpty() && ifMatch != '"' + node->etag + '"') {
        answerWithLock(response, 412, node);
        return;
    }
    const std::optional<UserLock> held = lockOf(node);
    // A lock of the user's own does not stop the request; it goes on to be renewed below.
    if (held && heldByOther(*held, user)) {
        answerWithLock(response, 423, node);
        return;
    }
    UserLock lock;
    lock.ownerType = type == "2" ? UserLock::Token : UserLock::User;
    lock.ownerId = user;
    lock.ownerDisplayName = server.user(user)->displayName;
    // Locking again renews the time and takes the type now asked for, but keeps the token, so a
    // client that already has it can go on using it. Only a file without a lock gets a new one.
    lock.time = QDateTime::currentSecsSinceEpoch();
    // Bare, as LockTokenHandler expects it inside "<opaquelocktoken:...>".
    lock.token = held ? held->token : QUuid::createUuid().toString(QUuid::WithoutBraces);
    setLock(tree, node, lock);
    answerWithLock(response, 200, node);
}

void UserLockHandler::unlock(const HttpRequest &, HttpResponse &response, FileServer &, ServerTree &tree,
    ServerNode *node, const QString &user)
{
    const std::optional<UserLock> held = lockOf(node);
    // Unlocking a file that is not locked is answered with 412 and the state "0", not with
    // success, so a client can tell that its lock was already gone.
    if (!held) {
        answerWithLock(response, 412, node);
        return;
    }
    // The test is the same as in lock(): an app lock cannot be removed here, even if its owner id
    // is the user's own.
    if (heldByOther(*held, user)) {
        answerWithLock(response, 423, node);
        return;
    }
    // Cleared before the reply is built, so the body reports the file as unlocked.
    clearLock(tree, node);
    answerWithLock(response, 200, node);
}

} // namespace HVC::TestServer
