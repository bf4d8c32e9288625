// WebDAV (RFC 4918, class 1) on the users' files under "remote.php/dav/files/<user>/" and the
// older "remote.php/webdav/".
#pragma once

#include "requesthandler.h"

#include <QList>

class QXmlStreamReader;

namespace HVC::TestServer {

class ServerTree;
struct ServerNode;
struct UserAccount;

// OPTIONS, PROPFIND, PROPPATCH, GET/HEAD (with single ranges), PUT, MKCOL, DELETE, MOVE, COPY and
// PATCH with "X-Recalculate-Hash". Properties come from the node's fields and its property map;
// names of the DAV namespace and the product namespaces are written with their fixed prefixes.
// LOCK and UNLOCK are left to a handler placed before this one. Stateless.
class DavHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

    // Computes "TYPE:hex" checksums as uploads and "X-Recalculate-Hash" name them (SHA1, MD5,
    // SHA256, SHA3-256, ADLER32); empty for an unknown type.
    static QByteArray checksum(const QByteArray &type, const QByteArray &data);
    // The user and the folder-relative path of a decoded path below "remote.php/dav/files/<user>"
    // or "remote.php/webdav" (the authenticated user's); false for any other path.
    static bool splitUserPath(
        const QByteArray &path, const QString &authUser, QString *user, QByteArray *relPath);

private:
    struct Context;
    struct PropertyName
    {
        QByteArray ns;
        QByteArray name;
    };

    void options(Context &c);
    void propfind(Context &c);
    void proppatch(Context &c);
    void get(Context &c, bool head);
    void put(Context &c);
    void mkcol(Context &c);
    void remove(Context &c);
    void moveOrCopy(Context &c, bool move);
    void patch(Context &c);

    bool propertyValue(Context &c, const ServerNode *node, const PropertyName &p, QByteArray *value) const;
    QList<PropertyName> allProperties(const ServerNode *node) const;
    struct Scratch
    {
        QByteArray found;
        QByteArray missing;
        QByteArray value;
    };
    void writeResponse(Context &c, const ServerNode *node, const QByteArray &href, int mode,
        const QList<PropertyName> &names, Scratch &scratch, QByteArray &out) const;
    QByteArray hrefOf(const Context &c, const ServerNode *node) const;
    void addFileHeaders(HttpResponse &response, const ServerNode *node) const;
    // 404 when the file is gone from the disk, 500 for any other read failure.
    void readFailed(Context &c, int error) const;
};

} // namespace HVC::TestServer
