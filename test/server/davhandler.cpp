// WebDAV (RFC 4918, class 1) on the users' files under "remote.php/dav/files/<user>/" and the
// older "remote.php/webdav/".
#include "davhandler.h"
#include "davnamespaces.h"
#include "fileserver.h"

#include <QCryptographicHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>

namespace HVC::TestServer {

namespace {
    // This prefix has no closing slash because the bare path is valid too and names the root. The
    // files prefix ends in one, since a user name must follow it.
    const QByteArray webdavPrefix = "/remote.php/webdav";
    const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray xmlNamespace = "http://www.w3.org/XML/1998/namespace";

    // The slash is added before comparing so that a longer first name such as
    // "/remote.php/webdavx" is not taken for a DAV path.
    bool isDavPath(const QByteArray &path)
    {
        return path == webdavPrefix || path.startsWith(QByteArray(webdavPrefix + '/'))
            || path.startsWith(filesPrefix);
    }

    // Splits a decoded server path (below the base path) into user, folder-relative path and the
    // encoded href prefix of that user's root.
    bool splitDavPath(
        const QByteArray &path, const QString &authUser, QString *user, QByteArray *rel, QByteArray *hrefBase)
    {
        // On a false return the out parameters keep their old values, as both failing branches
        // leave before writing to them.
        QByteArray rest;
        if (path == webdavPrefix || path.startsWith(QByteArray(webdavPrefix + '/'))) {
            *user = authUser;
            // This form names no user, so the signed-in one is meant: "/remote.php/webdav/a/b"
            // leaves "/a/b".
            rest = path.mid(webdavPrefix.size());
            *hrefBase = webdavPrefix;
        } else if (path.startsWith(filesPrefix)) {
            // For "/remote.php/dav/files/ann/Docs/a.txt" the rest is "ann/Docs/a.txt" and the
            // slash is at 3. That gives the user "ann", the relative path "Docs/a.txt" and an href
            // base ending in "/files/ann".
            rest = path.mid(filesPrefix.size());
            const qsizetype slash = rest.indexOf('/');
            const QByteArray userBytes = slash < 0 ? rest : rest.left(slash);
            if (userBytes.isEmpty())
                return false;
            *user = QString::fromUtf8(userBytes);
            *hrefBase = filesPrefix + encodePath(userBytes);
            rest = slash < 0 ? QByteArray() : rest.mid(slash);
        } else {
            return false;
        }
        *rel = pathSegments(rest).join('/');
        return true;
    }

    // The prefixes must agree with those declared in multistatusStart(). An empty result means the
    // namespace has none, and the caller then declares one or writes the bare name.
    QByteArray prefixOf(const QByteArray &ns)
    {
        static const QByteArray d("d"), hv("hv"), bv("bv"), ocs("ocs");
        if (ns == davNamespaceC)
            return d;
        if (ns == hvNamespaceC)
            return hv;
        if (ns == bvNamespaceC)
            return bv;
        if (ns == ocsNamespaceC)
            return ocs;
        return {};
    }

    // Appends "<name" with its prefix (or namespace declaration); the caller closes the tag.
    void appendOpen(QByteArray &out, const QByteArray &ns, const QByteArray &name)
    {
        out += '<';
        const QByteArray prefix = prefixOf(ns);
        if (!prefix.isEmpty()) {
            out += prefix;
            out += ':';
            out += name;
        } else if (ns.isEmpty()) {
            // The document declares no default namespace, so a bare name stays in no namespace.
            out += name;
        } else {
            // The prefix "x" can serve any number of foreign namespaces, because its declaration
            // holds only within the element that carries it. The namespace "urn:a" with the name
            // "b" gives <x:b xmlns:x="urn:a".
            out += "x:";
            out += name;
            out += " xmlns:x=\"";
            out += ServerTree::escapeXml(ns);
            out += '"';
        }
    }

    // Has to choose the prefix by the same cases as appendOpen(), or the start and end tags would
    // not match.
    void appendClose(QByteArray &out, const QByteArray &ns, const QByteArray &name)
    {
        out += "</";
        const QByteArray prefix = prefixOf(ns);
        if (!prefix.isEmpty()) {
            out += prefix;
            out += ':';
        } else if (!ns.isEmpty()) {
            out += "x:";
        }
        out += name;
        out += '>';
    }

    // Judges by the text after the last dot, in lower case: "A.TXT" is text/plain, while
    // "a.tar.gz" is looked up as "gz" and falls back to the general type.
    QByteArray mimeTypeOf(const QByteArray &name)
    {
        const QByteArray ext = name.mid(name.lastIndexOf('.') + 1).toLower();
        static const QHash<QByteArray, QByteArray> types = {
            {"txt", "text/plain"},
            {"md", "text/markdown"},
            {"html", "text/html"},
            {"xml", "application/xml"},
            {"json", "application/json"},
            {"png", "image/png"},
            {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"},
            {"gif", "image/gif"},
            {"pdf", "application/pdf"},
            {"odt", "application/vnd.oasis.opendocument.text"},
        };
        // Without this test a file named just "txt" would count as text, since lastIndexOf()
        // returns -1 and the extension then becomes the whole name.
        return name.contains('.') ? types.value(ext, "application/octet-stream")
                                  : QByteArray("application/octet-stream");
    }

    // A strong entity tag list as If-Match and If-None-Match carry it.
    bool etagListMatches(const QByteArray &list, const ServerNode *node)
    {
        // The node may be null when nothing exists at the path yet. Then no tag matches, "*"
        // included, which lets put() use the same test for new files.
        for (QByteArray tag : list.split(',')) {
            tag = tag.trimmed();
            if (tag == "*")
                return node != nullptr;
            // The weak mark is dropped, so a weak tag compares equal to the strong one with the
            // same text.
            if (tag.startsWith("W/"))
                tag = tag.mid(2);
            // The node's tag is kept without quotes, so they are removed here; an unquoted tag is
            // accepted as well. The size test keeps a lone quote from counting as both the opening
            // and the closing one.
            if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
                tag = tag.mid(1, tag.size() - 2);
            if (node && tag == node->etag)
                return true;
        }
        return false;
    }

    // Whether an absolute Destination names the scheme, host and port the request came to.
    bool isThisServer(const QByteArray &destination, const HttpRequest &request)
    {
        const QUrl dest(QString::fromLatin1(destination), QUrl::StrictMode);
        const QString scheme = request.tls ? QStringLiteral("https") : QStringLiteral("http");
        const int defaultPort = request.tls ? 443 : 80;
        const QUrl self(scheme + QStringLiteral("://") + QString::fromLatin1(request.headers.value("Host")),
            QUrl::StrictMode);
        return dest.isValid() && self.isValid() && !self.host().isEmpty() && dest.scheme() == scheme
            && dest.host().compare(self.host(), Qt::CaseInsensitive) == 0
            && dest.port(defaultPort) == self.port(defaultPort);
    }

    // Reads the content of the current element as a self-contained XML fragment.
    QByteArray innerXml(QXmlStreamReader &r)
    {
        // Expects the reader on the start tag of the element and leaves it on the matching end
        // tag. For <p><b>x</b></p> read at p the result is <b>x</b>. Comments and processing
        // instructions are dropped.
        QString out;
        QXmlStreamWriter w(&out);
        int depth = 0;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                ++depth;
                // Elements are written by namespace rather than by their old prefix. The writer
                // makes its own declarations, so the fragment stays valid inside another document,
                // where the client's prefixes are unknown.
                w.writeStartElement(r.namespaceUri().toString(), r.name().toString());
                for (const auto &a : r.attributes()) {
                    // The prefix "xml" is bound by the XML standard itself, so an attribute such
                    // as xml:lang is written with it directly and needs no declaration.
                    if (a.namespaceUri().toUtf8() == xmlNamespace)
                        w.writeAttribute(QStringLiteral("xml:") + a.name().toString(), a.value().toString());
                    else if (a.namespaceUri().isEmpty())
                        w.writeAttribute(a.name().toString(), a.value().toString());
                    else
                        w.writeAttribute(
                            a.namespaceUri().toString(), a.name().toString(), a.value().toString());
                }
            } else if (r.isEndElement()) {
                // At depth 0 this is the end tag of the element the caller stands on, not one of
                // its content, so it is not written.
                if (depth == 0)
                    break;
                --depth;
                w.writeEndElement();
            } else if (r.isCharacters()) {
                // The reader has resolved entities in the text; the writer escapes it again, so
                // "&amp;" survives the round trip.
                w.writeCharacters(r.text().toString());
            }
        }
        return out.toUtf8();
    }

    // Puts off the costly modulo to the end of a block instead of taking it for each byte, and
    // gives the same value as reducing every time.
    quint32 adler32(const QByteArray &data)
    {
        quint32 a = 1, b = 0;
        const auto *p = reinterpret_cast<const uchar *>(data.constData());
        qsizetype n = data.size();
        while (n > 0) {
            // With 5552 bytes of 255 and both sums starting at 65520, b reaches 4294690200, just
            // below 2^32. One more byte could overflow it.
            const qsizetype block = qMin<qsizetype>(n, 5552);
            n -= block;
            for (qsizetype i = 0; i < block; ++i) {
                a += *p++;
                b += a;
            }
            a %= 65521;
            b %= 65521;
        }
        return (b << 16) | a;
    }

    // The product namespaces get fixed prefixes; others are declared where they are used.
    QByteArray multistatusStart()
    {
        // Besides prefixOf(), the values made by propertyValue() rely on these declarations: they
        // contain <d:collection/> and <hv:checksum> without declaring the prefixes.
        return QByteArray(
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hv=\"")
            + hvNamespaceC + "\" xmlns:bv=\"" + bvNamespaceC + "\" xmlns:ocs=\"" + ocsNamespaceC + "\">\n";
    }

    // Properties that proppatch() refuses to set or remove. Names not listed, getlastmodified for
    // one, can be stored on a node, and propertyValue() then returns the stored value.
    const QByteArray protectedDav[] = {"getetag", "getcontentlength", "resourcetype", "lockdiscovery",
        "supportedlock", "quota-available-bytes", "quota-used-bytes"};
    const QByteArray protectedHv[] = {"id", "fileid", "size", "permissions", "checksums", "privatelink"};
} // namespace

// State of one request, built on the stack in handle() and passed to the method that serves it.
// The references must not outlive that call.
struct DavHandler::Context
{
    const HttpRequest &request;
    HttpResponse &response;
    FileServer &server;
    // User and tree stay null until the login and the path have been checked, so options(), which
    // runs before that, must not use them.
    UserAccount *user = nullptr;
    ServerTree *tree = nullptr;
    QByteArray hrefBase; // encoded, with the server's base path, without trailing "/"
    QByteArray relPath;  // decoded, without leading or trailing "/"
};

// Returns the type in capitals, a colon and the hex digest, or an empty array for an unknown type,
// which callers use to tell whether a type is supported. Adler-32 is padded to eight digits: empty
// data gives "ADLER32:00000001".
QByteArray DavHandler::checksum(const QByteArray &type, const QByteArray &data)
{
    const QByteArray t = type.toUpper();
    QByteArray hex;
    if (t == "SHA1")
        hex = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    else if (t == "MD5")
        hex = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    else if (t == "SHA256")
        hex = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    else if (t == "SHA3-256")
        hex = QCryptographicHash::hash(data, QCryptographicHash::Sha3_256).toHex();
    else if (t == "ADLER32")
        hex = QByteArray::number(adler32(data), 16).rightJustified(8, '0');
    else
        return {};
    return t + ':' + hex;
}

// Lets other code take a path apart by the rules used here, without the href prefix. The path must
// already be decoded and without the server's base path.
bool DavHandler::splitUserPath(
    const QByteArray &path, const QString &authUser, QString *user, QByteArray *relPath)
{
    QByteArray hrefBase;
    return isDavPath(path) && splitDavPath(path, authUser, user, relPath, &hrefBase);
}

// Returns false only for paths outside the DAV prefixes. The steps build on each other: login,
// path, ownership, then the tree, and only after that is a method run, so these methods can rely
// on a filled context.
bool DavHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (!isDavPath(request.path))
        return false;
    Context c{request, response, server, nullptr, nullptr, {}, {}};
    // Answered before the login, so a client can ask for the abilities of the server without
    // credentials.
    if (request.method == "OPTIONS") {
        options(c);
        return true;
    }
    FileServer::Authentication auth;
    if (!server.requireUser(request, response, &auth))
        return true;
    QString userId;
    // As the prefix has been checked above, this fails only where the user name is missing, as in
    // "/remote.php/dav/files/".
    if (!splitDavPath(request.path, auth.user, &userId, &c.relPath, &c.hrefBase)) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such collection"));
        return true;
    }
    // Comes before the tree is fetched, so the tree of another user is not even asked for.
    if (userId != auth.user) {
        server.davError(response, 403, "DAV\\Exception\\Forbidden",
            QStringLiteral("The files of another user are not accessible"));
        return true;
    }
    c.user = server.user(userId);
    c.tree = &server.tree(userId);
    // The base path was absent from the request path, but hrefs sent to the client need it, or
    // they would not fit the URLs it uses.
    c.hrefBase = encodePath(server.basePath()) + c.hrefBase;

    const QByteArray &m = request.method;
    if (m == "PROPFIND")
        propfind(c);
    else if (m == "PROPPATCH")
        proppatch(c);
    else if (m == "GET" || m == "HEAD")
        get(c, m == "HEAD");
    else if (m == "PUT")
        put(c);
    else if (m == "MKCOL")
        mkcol(c);
    else if (m == "DELETE")
        remove(c);
    else if (m == "MOVE" || m == "COPY")
        moveOrCopy(c, m == "MOVE");
    else if (m == "PATCH")
        patch(c);
    else if (m == "POST" || m == "LOCK" || m == "UNLOCK") {
        // These methods are known but not offered, hence 405; names the server does not know at
        // all get 501 below.
        server.davError(
            response, 405, "DAV\\Exception\\MethodNotAllowed", QStringLiteral("Method not allowed here"));
    } else {
        server.davError(response, 501, "DAV\\Exception\\NotImplemented", QStringLiteral("Unknown method"));
    }
    return true;
}

void DavHandler::options(Context &c)
{
    c.response.status = 200;
    // Class 2, which stands for locking, is not announced, in line with the 405 that handle()
    // gives for LOCK and UNLOCK.
    c.response.headers.set("DAV", "1, 3");
    c.response.headers.set("MS-Author-Via", "DAV");
    // Keep this list in step with the methods handle() dispatches.
    c.response.headers.set(
        "Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, COPY, MOVE, MKCOL, PATCH");
    c.response.headers.set("Accept-Ranges", "bytes");
}

// A folder's href ends in "/", the root's included. propfind() depends on that when it appends the
// names of children directly.
QByteArray DavHandler::hrefOf(const Context &c, const ServerNode *node) const
{
    const QByteArray path = node->path();
    QByteArray href = c.hrefBase + '/';
    if (!path.isEmpty())
        href += encodePath(path) + (node->isDirectory ? "/" : "");
    return href;
}

// The value is XML ready to be put between tags, so text is escaped here. False sends the name to
// the 404 block and leaves the value buffer as it was, possibly with the previous property's
// content.
bool DavHandler::propertyValue(
    Context &c, const ServerNode *node, const PropertyName &p, QByteArray *value) const
{
    if (!node->properties.isEmpty()) {
        // Stored properties come first, so a value set through PROPPATCH hides the computed one of
        // the same name.
        const auto it = node->properties.constFind(ServerTree::propertyKey(p.ns, p.name));
        if (it != node->properties.constEnd()) {
            *value = *it;
            return true;
        }
    }
    const QByteArray &n = p.name;
    // Names that fit only one kind of node return false for the other: getcontentlength is missing
    // on a folder, and the quota figures are missing on a file.
    if (p.ns == davNamespaceC) {
        if (n == "resourcetype")
            *value = node->isDirectory ? "<d:collection/>" : "";
        else if (n == "getlastmodified")
            *value = httpDate(node->mtime);
        else if (n == "getetag")
            *value = '"' + node->etag + '"';
        else if (n == "getcontentlength" && !node->isDirectory)
            *value = QByteArray::number(node->fileSize);
        else if (n == "getcontenttype" && !node->isDirectory)
            *value = mimeTypeOf(node->name);
        else if (n == "quota-used-bytes" && node->isDirectory)
            *value = QByteArray::number(node->size());
        else if (n == "quota-available-bytes" && node->isDirectory) {
            // A negative quota is passed on unchanged. Otherwise the remaining space is reported
            // and never drops below 0: quota 100 with 130 used gives 0.
            const qint64 quota = c.user->quotaBytes;
            *value = QByteArray::number(quota < 0 ? quota : qMax<qint64>(0, quota - c.tree->root()->size()));
        } else
            return false;
        return true;
    }
    // A file without stored checksums reports the property as missing instead of empty. The
    // data-fingerprint exists on the root alone, recognised by its lack of a parent.
    if (p.ns == hvNamespaceC) {
        if (n == "id")
            *value = ServerTree::idOf(node);
        else if (n == "fileid")
            *value = QByteArray::number(node->fileId);
        else if (n == "size")
            *value = QByteArray::number(node->size());
        else if (n == "permissions")
            *value = ServerTree::escapeXml(node->permissions);
        else if (n == "checksums" && !node->isDirectory && !node->checksums.isEmpty())
            *value = "<hv:checksum>" + ServerTree::escapeXml(node->checksums) + "</hv:checksum>";
        else if (n == "share-types")
            *value = "";
        else if (n == "owner-id")
            *value = ServerTree::escapeXml(c.user->id.toUtf8());
        else if (n == "owner-display-name")
            *value = ServerTree::escapeXml(c.user->displayName.toUtf8());
        else if (n == "privatelink")
            *value = ServerTree::escapeXml(c.server.url().toEncoded() + encodePath(c.server.basePath())
                + "/f/" + QByteArray::number(node->fileId));
        else if (n == "data-fingerprint" && !node->parent)
            *value = "";
        else
            return false;
        return true;
    }
    if (p.ns == ocsNamespaceC && n == "share-permissions") {
        *value = node->isDirectory ? "31" : "19";
        return true;
    }
    return false;
}

// Names for the modes 1 and 2: a fixed set for the kind of node, then the ones stored on it.
// Computed properties outside the DAV namespace are left out, so a client has to name them to get
// them.
QList<DavHandler::PropertyName> DavHandler::allProperties(const ServerNode *node) const
{
    static const QList<PropertyName> folderNames{{davNamespaceC, "resourcetype"},
        {davNamespaceC, "getlastmodified"}, {davNamespaceC, "getetag"}, {davNamespaceC, "quota-used-bytes"},
        {davNamespaceC, "quota-available-bytes"}};
    static const QList<PropertyName> fileNames{{davNamespaceC, "resourcetype"},
        {davNamespaceC, "getlastmodified"}, {davNamespaceC, "getetag"}, {davNamespaceC, "getcontentlength"},
        {davNamespaceC, "getcontenttype"}};
    QList<PropertyName> names = node->isDirectory ? folderNames : fileNames;
    if (node->properties.isEmpty())
        return names;
    for (auto it = node->properties.constBegin(); it != node->properties.constEnd(); ++it) {
        const QByteArray &key = it.key();
        // The key has the form "{namespace}name". In "{urn:a}b" the brace closes at 6, so five
        // characters from 1 give "urn:a" and the rest from 7 gives "b".
        const qsizetype close = key.indexOf('}');
        const PropertyName p{key.mid(1, close - 1), key.mid(close + 1)};
        // A stored property can carry the name of a built-in one, such as getlastmodified, and
        // would otherwise be listed twice.
        const bool known = std::any_of(names.cbegin(), names.cend(),
            [&](const PropertyName &q) { return q.ns == p.ns && q.name == p.name; });
        if (!known)
            names.append(p);
    }
    return names;
}

// mode: 0 the named properties, 1 all properties, 2 property names only. `found`, `missing`
// and `value` are scratch buffers reused across the entries of one listing.
void DavHandler::writeResponse(Context &c, const ServerNode *node, const QByteArray &href, int mode,
    const QList<PropertyName> &names, Scratch &scratch, QByteArray &out) const
{
    out += "<d:response><d:href>";
    out += ServerTree::escapeXml(href);
    out += "</d:href>";
    QByteArray &found = scratch.found;
    QByteArray &missing = scratch.missing;
    QByteArray &value = scratch.value;
    // Truncating keeps the allocated memory for the next entry, which matters in long listings;
    // what the previous entry left must go, or it would appear in this one.
    found.truncate(0);
    missing.truncate(0);
    // The conditional yields a temporary list in both cases, and binding it to a const reference
    // keeps it alive for the loop.
    const QList<PropertyName> &wanted = mode == 0 ? names : allProperties(node);
    for (const auto &p : wanted) {
        // Only names are wanted here, so no value is looked up and nothing can be missing.
        if (mode == 2) {
            appendOpen(found, p.ns, p.name);
            found += "/>";
        } else if (propertyValue(c, node, p, &value)) {
            appendOpen(found, p.ns, p.name);
            if (value.isEmpty()) {
                found += "/>";
            } else {
                found += '>';
                found += value;
                appendClose(found, p.ns, p.name);
            }
        } else {
            appendOpen(missing, p.ns, p.name);
            missing += "/>";
        }
    }
    // A response needs at least one propstat. If no property was asked for, both buffers are empty
    // and an empty block with status 200 is written.
    if (!found.isEmpty() || missing.isEmpty()) {
        out += "<d:propstat><d:prop>";
        out += found;
        out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    }
    if (!missing.isEmpty()) {
        out += "<d:propstat><d:prop>";
        out += missing;
        out += "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
    }
    out += "</d:response>\n";
}

void DavHandler::propfind(Context &c)
{
    const ServerNode *node = c.tree->find(c.relPath);
    if (!node) {
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound", QStringLiteral("File not found"));
        return;
    }
    // A missing Depth header counts as infinity, as RFC 4918 lays down, so a plain PROPFIND lists
    // the whole subtree.
    const QByteArray depthHeader = c.request.headers.value("Depth", "infinity").trimmed().toLower();
    int depth = 0;
    if (depthHeader == "0")
        depth = 0;
    else if (depthHeader == "1")
        depth = 1;
    else if (depthHeader == "infinity")
        depth = -1;
    else {
        c.server.davError(
            c.response, 400, "DAV\\Exception\\BadRequest", QStringLiteral("Invalid Depth header"));
        return;
    }

    // An empty body asks for all properties, so this default stays in force when parsing is
    // skipped.
    int mode = 1;
    QList<PropertyName> names;
    if (!c.request.body.trimmed().isEmpty()) {
        QXmlStreamReader r(c.request.body);
        bool rootSeen = false;
        bool inProp = false;
        // Counts the nesting inside prop, so that only its direct children are taken as names. In
        // <prop><a><b/></a></prop> a is recorded at depth 0 and b, at depth 1, is not; the end tag
        // of prop is again met at depth 0.
        int propDepth = 0;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                const QByteArray ns = r.namespaceUri().toUtf8();
                const QByteArray name = r.name().toUtf8();
                if (!rootSeen) {
                    // Leaving the loop with rootSeen still false leads to the 400 below, so a
                    // foreign document is refused even if well-formed.
                    if (ns != davNamespaceC || name != "propfind")
                        break;
                    rootSeen = true;
                } else if (inProp) {
                    if (propDepth == 0)
                        names.append({ns, name});
                    ++propDepth;
                } else if (ns == davNamespaceC && name == "prop") {
                    mode = 0;
                    inProp = true;
                } else if (ns == davNamespaceC && name == "propname") {
                    mode = 2;
                } else if (ns == davNamespaceC && name == "allprop") {
                    mode = 1;
                }
            } else if (r.isEndElement() && inProp) {
                if (propDepth == 0)
                    inProp = false;
                else
                    --propDepth;
            }
        }
        // The reader also reports an error for a document that ends too early, so a truncated body
        // is refused here and not answered in part.
        if (r.hasError() || !rootSeen) {
            c.server.davError(c.response, 400, "DAV\\Exception\\BadRequest",
                QStringLiteral("The PROPFIND body is not a valid propfind document: %1")
                    .arg(r.errorString()));
            return;
        }
    }

    QByteArray out = multistatusStart();
    // A rough estimate of 512 bytes per entry that counts direct children only; a deeper listing
    // grows the buffer as it goes.
    out.reserve(qsizetype(512) * qsizetype(depth == 0 ? 1 : node->children.size() + 1));
    Scratch scratch;
    // Writes a folder before its content. It is a std::function because a lambda cannot call
    // itself by name. With depth 1 the children get 0 remaining and stop there; -1 is handed down
    // unchanged and means no limit.
    std::function<void(const ServerNode *, const QByteArray &, int)> walk =
        [&](const ServerNode *n, const QByteArray &href, int remaining) {
            writeResponse(c, n, href, mode, names, scratch, out);
            if (!n->isDirectory || remaining == 0)
                return;
            for (const auto &child : n->children) {
                const ServerNode *k = child.second.get();
                // The parent's href already ends in "/", so the encoded name can follow at once.
                // Children are reached only through folders.
                walk(k, href + encodePath(k->name) + (k->isDirectory ? "/" : ""),
                    remaining < 0 ? -1 : remaining - 1);
            }
        };
    walk(node, hrefOf(c, node), depth);
    out += "</d:multistatus>\n";
    c.response.status = 207;
    c.response.setBody(out, "application/xml; charset=utf-8");
}

// Works in three passes: read the whole body into a list, decide whether all of it may be applied,
// then apply it and report. Nothing is changed while the body may still turn out invalid.
void DavHandler::proppatch(Context &c)
{
    ServerNode *node = c.tree->find(c.relPath);
    if (!node) {
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound", QStringLiteral("File not found"));
        return;
    }
    struct Operation
    {
        bool set;
        PropertyName name;
        QByteArray value;
    };
    // Kept in document order, so if a property occurs twice the later operation decides what is
    // stored.
    QList<Operation> ops;
    QXmlStreamReader r(c.request.body);
    bool rootSeen = false;
    int mode = 0; // 1 set, 2 remove
    bool inProp = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QByteArray ns = r.namespaceUri().toUtf8();
            const QByteArray name = r.name().toUtf8();
            if (!rootSeen) {
                if (ns != davNamespaceC || name != "propertyupdate")
                    break;
                rootSeen = true;
            } else if (inProp) {
                // Both innerXml() and skipCurrentElement() read up to the end tag of the property.
                // The loop therefore does not see tags inside it, and a property that is itself
                // named "prop" or "set" cannot upset the state.
                if (mode == 1)
                    ops.append({true, {ns, name}, innerXml(r)});
                else {
                    r.skipCurrentElement();
                    ops.append({false, {ns, name}, {}});
                }
            } else if (ns == davNamespaceC && (name == "set" || name == "remove")) {
                mode = name == "set" ? 1 : 2;
            } else if (ns == davNamespaceC && name == "prop" && mode != 0) {
                inProp = true;
            }
        } else if (r.isEndElement()) {
            // The local name is enough here, since end tags of properties have already been
            // consumed.
            if (r.name() == QLatin1String("prop"))
                inProp = false;
            else if (r.name() == QLatin1String("set") || r.name() == QLatin1String("remove"))
                mode = 0;
        }
    }
    if (r.hasError() || !rootSeen) {
        c.server.davError(c.response, 400, "DAV\\Exception\\BadRequest",
            QStringLiteral("The PROPPATCH body is not a valid propertyupdate document: %1")
                .arg(r.errorString()));
        return;
    }

    // Properties in namespaces other than these two are free to be changed.
    auto isProtected = [](const PropertyName &p) {
        const QByteArray *begin = nullptr;
        const QByteArray *end = nullptr;
        if (p.ns == davNamespaceC) {
            begin = std::begin(protectedDav);
            end = std::end(protectedDav);
        } else if (p.ns == hvNamespaceC) {
            begin = std::begin(protectedHv);
            end = std::end(protectedHv);
        } else {
            return false;
        }
        return std::find(begin, end, p.name) != end;
    };
    const bool anyProtected =
        std::any_of(ops.cbegin(), ops.cend(), [&](const Operation &o) { return isProtected(o.name); });
    // All or nothing (RFC 4918, 9.2): one refused property fails the others with 424.
    if (!anyProtected) {
        for (const auto &o : ops) {
            const QByteArray key = ServerTree::propertyKey(o.name.ns, o.name.name);
            if (o.set)
                node->properties.insert(key, o.value);
            else
                node->properties.remove(key);
        }
        // The properties were edited directly on the node, so the tree has to be told. This is
        // done once, after the whole list.
        c.tree->metadataChanged(node);
    }
    QByteArray out = multistatusStart();
    out += "<d:response><d:href>" + ServerTree::escapeXml(hrefOf(c, node)) + "</d:href>";
    // Each operation gets a block of its own. If a client sets getetag together with a property of
    // its own, the first is answered 403 and the second 424, and neither is stored.
    for (const auto &o : ops) {
        const QByteArray status = !anyProtected ? "200 OK"
            : isProtected(o.name)               ? "403 Forbidden"
                                                : "424 Failed Dependency";
        out += "<d:propstat><d:prop>";
        appendOpen(out, o.name.ns, o.name.name);
        out += "/></d:prop><d:status>HTTP/1.1 " + status + "</d:status></d:propstat>";
    }
    out += "</d:response>\n</d:multistatus>\n";
    c.response.status = 207;
    c.response.setBody(out, "application/xml; charset=utf-8");
}

// Used for folders too, and after writes, so a client learns the new entity tag and id without a
// further PROPFIND. The quotes are added here because the node keeps its tag bare.
void DavHandler::addFileHeaders(HttpResponse &response, const ServerNode *node) const
{
    const QByteArray etag = '"' + node->etag + '"';
    response.headers.set("ETag", etag);
    response.headers.set("HV-ETag", etag);
    response.headers.set("HV-FileID", ServerTree::idOf(node));
}

void DavHandler::get(Context &c, bool head)
{
    const ServerNode *node = c.tree->find(c.relPath);
    if (!node) {
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound", QStringLiteral("File not found"));
        return;
    }
    if (node->isDirectory) {
        // A folder has no content to send, yet HEAD is answered so that a client can test for it
        // and read its tag.
        if (head) {
            c.response.status = 200;
            addFileHeaders(c.response, node);
            return;
        }
        c.server.davError(c.response, 405, "DAV\\Exception\\MethodNotAllowed",
            QStringLiteral("GET is not supported on a collection"));
        return;
    }
    const QByteArray ifNoneMatch = c.request.headers.value("If-None-Match");
    // A match means the client's copy is current. The 304 has no body but still carries the tag;
    // "*" matches too, since the node exists.
    if (!ifNoneMatch.isEmpty() && etagListMatches(ifNoneMatch, node)) {
        c.response.status = 304;
        addFileHeaders(c.response, node);
        return;
    }
    const QByteArray ifMatch = c.request.headers.value("If-Match");
    if (!ifMatch.isEmpty() && !etagListMatches(ifMatch, node)) {
        c.server.davError(
            c.response, 412, "DAV\\Exception\\PreconditionFailed", QStringLiteral("ETag does not match"));
        return;
    }

    const qint64 size = node->fileSize;
    qint64 first = 0;
    // First and last are both inclusive and start out as the whole file; a Range header that is
    // ignored leaves them so.
    qint64 last = size - 1;
    bool partial = false;
    const QByteArray range = c.request.headers.value("Range").trimmed();
    // Only a single byte range is honoured; anything else serves the whole file (RFC 9110 14.2).
    if (range.startsWith("bytes=") && !range.contains(',')) {
        const QByteArray byteRange = range.mid(6).trimmed();
        const qsizetype dash = byteRange.indexOf('-');
        bool okA = false, okB = false;
        const QByteArray a = byteRange.left(dash).trimmed();
        const QByteArray b = byteRange.mid(dash + 1).trimmed();
        const qint64 va = a.toLongLong(&okA);
        const qint64 vb = b.toLongLong(&okB);
        // Signs are ruled out separately because toLongLong() accepts them, and "+5" is not a
        // valid position in a range.
        const bool digitsOnly =
            !a.startsWith('-') && !a.startsWith('+') && !b.startsWith('-') && !b.startsWith('+');
        if (dash >= 0 && digitsOnly) {
            bool syntaxOk = true;
            bool satisfiable = true;
            if (a.isEmpty() && okB) { // suffix range: the last vb bytes
                // With size 10, "bytes=-3" gives 7 to 9. A suffix longer than the file starts at
                // 0, while "bytes=-0" or any suffix of an empty file cannot be satisfied.
                satisfiable = vb > 0 && size > 0;
                first = qMax<qint64>(0, size - vb);
            } else if (okA && (b.isEmpty() || (okB && vb >= va))) {
                // With size 10, "bytes=4-99" is cut to 4 to 9 and "bytes=4-" runs to 9 as well,
                // but "bytes=10-" starts past the end and gets 416.
                satisfiable = va < size;
                first = va;
                if (okB)
                    last = qMin(vb, size - 1);
            } else {
                // Reached for "bytes=-" and for a reversed range such as "bytes=5-2". Neither
                // bound has been changed yet, so the whole file goes out with 200.
                syntaxOk = false;
            }
            if (syntaxOk && !satisfiable) {
                c.server.davError(c.response, 416, "DAV\\Exception\\RequestedRangeNotSatisfiable",
                    QStringLiteral("The requested range is not satisfiable"));
                // The form with "*" tells the client the current size, so it can ask again with a
                // range that fits.
                c.response.headers.set("Content-Range", "bytes */" + QByteArray::number(size));
                return;
            }
            partial = syntaxOk;
        }
    }

    c.response.status = partial ? 206 : 200;
    addFileHeaders(c.response, node);
    c.response.headers.set("Content-Type", mimeTypeOf(node->name));
    c.response.headers.set("Last-Modified", httpDate(node->mtime));
    c.response.headers.set("Accept-Ranges", "bytes");
    // The checksum belongs to the whole file, also when only a range is sent, so it cannot be
    // compared with a partial body.
    if (!node->checksums.isEmpty())
        c.response.headers.set("HV-Checksum", node->checksums);
    if (partial)
        c.response.headers.set("Content-Range",
            "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(size));
    // Both ends count, so 4 to 9 is 6 bytes.
    const qint64 length = size == 0 ? 0 : last - first + 1;
    // The body stays empty for HEAD, so the length is set by hand. The content is not read, which
    // means a HEAD does not notice an unreadable file.
    if (head) {
        c.response.headers.set("Content-Length", QByteArray::number(length));
        return;
    }
    // Never an empty 200 for a file that cannot be read: the client would store it as the content.
    ContentRead content = c.tree->readRange(node, first, length);
    if (!content.ok())
        return readFailed(c, content.error);
    c.response.body = std::move(content.data);
}

// Shared by get() and patch(). The error is an errno value: ENOENT means the tree still lists a
// file that is no longer on disk, and anything else is reported as a server error with its text.
void DavHandler::readFailed(Context &c, int error) const
{
    if (error == ENOENT)
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound",
            QStringLiteral("The file is gone from the server's disk"));
    else
        c.server.davError(c.response, 500, "DAV\\Exception\\ServerError",
            QStringLiteral("The file could not be read: %1").arg(QString::fromLocal8Bit(strerror(error))));
}

// The checks run from path to preconditions, permission, checksum and quota, and the file is
// written only when all have passed, so a refused upload leaves the old content in place.
void DavHandler::put(Context &c)
{
    // "Docs/a.txt" splits at 4 into parent "Docs" and name "a.txt". Without a slash the index is
    // -1, the name is the whole path and the parent is the root.
    const qsizetype slash = c.relPath.lastIndexOf('/');
    const QByteArray name = c.relPath.mid(slash + 1);
    ServerNode *parent = c.tree->find(slash < 0 ? QByteArray() : c.relPath.left(slash));
    if (c.relPath.isEmpty()) {
        c.server.davError(
            c.response, 405, "DAV\\Exception\\MethodNotAllowed", QStringLiteral("Cannot PUT the root"));
        return;
    }
    // Missing parents are not created on the way; WebDAV asks for 409 here, and the client has to
    // send MKCOL first.
    if (!parent || !parent->isDirectory) {
        c.server.davError(
            c.response, 409, "DAV\\Exception\\Conflict", QStringLiteral("The parent folder does not exist"));
        return;
    }
    ServerNode *existing = parent->child(name);
    if (existing && existing->isDirectory) {
        c.server.davError(c.response, 405, "DAV\\Exception\\MethodNotAllowed",
            QStringLiteral("A folder exists at this path"));
        return;
    }
    const QByteArray ifMatch = c.request.headers.value("If-Match");
    const QByteArray ifNoneMatch = c.request.headers.value("If-None-Match");
    // For a new file existing is null, so "If-Match: *" fails, while "If-None-Match: *" passes and
    // thereby allows creating but not overwriting.
    if ((!ifMatch.isEmpty() && !etagListMatches(ifMatch, existing))
        || (!ifNoneMatch.isEmpty() && etagListMatches(ifNoneMatch, existing))) {
        c.server.davError(c.response, 412, "DAV\\Exception\\PreconditionFailed",
            QStringLiteral("An If-Match header was specified, but none of the specified ETags matched"));
        return;
    }
    // Overwriting is decided by the file's own permissions ('W'), creating by those of the parent
    // folder ('C').
    if (existing ? !existing->permissions.contains('W') : !parent->permissions.contains('C')) {
        c.server.davError(
            c.response, 403, "DAV\\Exception\\Forbidden", QStringLiteral("Not allowed to write here"));
        return;
    }
    const QByteArray &body = c.request.body;
    const QByteArray checksumHeader = c.request.headers.value("HV-Checksum").trimmed();
    // The header may list several checksums separated by spaces. An absent header gives a single
    // empty item, which the colon test skips.
    for (const auto &item : checksumHeader.split(' ')) {
        const qsizetype colon = item.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray mine = checksum(item.left(colon), body);
        // Leading zeros of a hex checksum carry no meaning.
        auto strip = [](QByteArray v) {
            v = v.toLower();
            // One digit is kept, so a sum of only zeros becomes "0" and not an empty string.
            // "00A1" and "a1" compare equal.
            while (v.size() > 1 && v.startsWith('0'))
                v.remove(0, 1);
            return v;
        };
        // checksum() returns an empty array for a type it does not know, and such an item is
        // passed over. The same colon position fits both texts, as changing the type to capitals
        // does not alter its length.
        if (!mine.isEmpty() && strip(mine.mid(colon + 1)) != strip(item.mid(colon + 1))) {
            c.server.davError(c.response, 400, "DAV\\Exception\\BadRequest",
                QStringLiteral("The computed checksum does not match the one received from the client."));
            return;
        }
    }
    const qint64 quota = c.user->quotaBytes;
    // The file being replaced is taken off first. With quota 100, 90 used, an old size of 30 and a
    // new one of 35, the result is 95 and the upload passes. A negative quota means no limit.
    if (quota >= 0 && c.tree->root()->size() - (existing ? existing->fileSize : 0) + body.size() > quota) {
        c.server.davError(
            c.response, 507, "DAV\\Exception\\InsufficientStorage", QStringLiteral("Insufficient space"));
        return;
    }
    bool mtimeOk = false;
    // A missing, unreadable or non-positive time is handed on as -1, and the reply then leaves out
    // the "accepted" header.
    const qint64 mtime = c.request.headers.value("X-HV-Mtime").trimmed().toLongLong(&mtimeOk);
    ServerNode *node = c.tree->writeFile(parent, name, body, mtimeOk && mtime > 0 ? mtime : -1);
    if (!node) {
        // errno is read straight after the failed write, before another call can change it.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
            c.server.davError(c.response, 507, "DAV\\Exception\\InsufficientStorage",
                QStringLiteral("The server's disk has no room for the file"));
        else
            c.server.davError(c.response, 500, "DAV\\Exception\\ServerError",
                QStringLiteral("The file could not be stored"));
        return;
    }
    // Stored as the client sent it, unknown types included. An upload without the header clears
    // the old checksums, which would no longer fit the new content.
    node->checksums = checksumHeader;
    c.tree->metadataChanged(node);
    // The pointer was taken before the write and serves here only as a sign of whether a file was
    // there: 204 for replaced, 201 for created.
    c.response.status = existing ? 204 : 201;
    addFileHeaders(c.response, node);
    if (mtimeOk && mtime > 0)
        c.response.headers.set("X-HV-MTime", "accepted");
}

void DavHandler::mkcol(Context &c)
{
    // A body could carry instructions that are not understood here, and WebDAV wants 415 for that
    // rather than silently ignoring them.
    if (!c.request.body.isEmpty()) {
        c.server.davError(c.response, 415, "DAV\\Exception\\UnsupportedMediaType",
            QStringLiteral("A MKCOL request body is not supported"));
        return;
    }
    // Applies to files as well as folders, so MKCOL does not replace anything.
    if (c.tree->find(c.relPath)) {
        c.server.davError(c.response, 405, "DAV\\Exception\\MethodNotAllowed",
            QStringLiteral("The resource you tried to create already exists"));
        return;
    }
    const qsizetype slash = c.relPath.lastIndexOf('/');
    ServerNode *parent = c.tree->find(slash < 0 ? QByteArray() : c.relPath.left(slash));
    if (!parent || !parent->isDirectory) {
        c.server.davError(
            c.response, 409, "DAV\\Exception\\Conflict", QStringLiteral("The parent folder does not exist"));
        return;
    }
    // Folders need 'K' on the parent, whereas put() asks for 'C' there for a new file.
    if (!parent->permissions.contains('K')) {
        c.server.davError(c.response, 403, "DAV\\Exception\\Forbidden",
            QStringLiteral("Not allowed to create folders here"));
        return;
    }
    ServerNode *node = c.tree->createDirectory(parent, c.relPath.mid(slash + 1));
    if (!node) {
        c.server.davError(c.response, 500, "DAV\\Exception\\ServerError",
            QStringLiteral("The folder could not be created"));
        return;
    }
    c.response.status = 201;
    addFileHeaders(c.response, node);
}

void DavHandler::remove(Context &c)
{
    ServerNode *node = c.tree->find(c.relPath);
    if (!node) {
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound", QStringLiteral("File not found"));
        return;
    }
    const QByteArray ifMatch = c.request.headers.value("If-Match");
    // Lets a client delete only the state it knows: if the item has changed since, its tag differs
    // and it is kept.
    if (!ifMatch.isEmpty() && !etagListMatches(ifMatch, node)) {
        c.server.davError(
            c.response, 412, "DAV\\Exception\\PreconditionFailed", QStringLiteral("ETag does not match"));
        return;
    }
    // The root has no parent and cannot be deleted, whatever its permissions say.
    if (!node->parent || !node->permissions.contains('D')) {
        c.server.davError(
            c.response, 403, "DAV\\Exception\\Forbidden", QStringLiteral("Not allowed to delete this"));
        return;
    }
    if (!c.tree->remove(node)) {
        c.server.davError(
            c.response, 500, "DAV\\Exception\\ServerError", QStringLiteral("The item could not be deleted"));
        return;
    }
    c.response.status = 204;
}

// Everything is checked before the tree is changed, so a refused request leaves source and
// destination as they were. MOVE and COPY share the checks and differ in permissions, in the Depth
// values allowed and in the final call.
void DavHandler::moveOrCopy(Context &c, bool move)
{
    ServerNode *node = c.tree->find(c.relPath);
    if (!node) {
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound", QStringLiteral("File not found"));
        return;
    }
    // Returns nothing, so a caller can refuse and leave in one statement. A status without an
    // entry of its own is reported as Forbidden.
    auto bad = [&](int status, const QString &message) {
        c.server.davError(c.response, status,
            status == 400       ? "DAV\\Exception\\BadRequest"
                : status == 409 ? "DAV\\Exception\\Conflict"
                : status == 412 ? "DAV\\Exception\\PreconditionFailed"
                                : "DAV\\Exception\\Forbidden",
            message);
    };
    // The destination: an absolute URL or an absolute path, percent-encoded.
    QByteArray dest = c.request.headers.value("Destination").trimmed();
    if (dest.isEmpty())
        return bad(400, QStringLiteral("The Destination header is missing"));
    if (dest.startsWith("http://") || dest.startsWith("https://")) {
        if (!isThisServer(dest, c.request))
            return c.server.davError(c.response, 502, "DAV\\Exception\\BadGateway",
                QStringLiteral("The destination is on another server"));
        const qsizetype slash = dest.indexOf('/', dest.indexOf("//") + 2);
        dest = slash < 0 ? QByteArray("/") : dest.mid(slash);
    }
    if (const qsizetype q = dest.indexOf('?'); q >= 0)
        dest.truncate(q);
    QByteArray destPath;
    // An encoded slash is looked for in the raw text, because after decoding it could not be told
    // from a separator and "a%2Fb" would become two names. Dot segments are checked after
    // decoding, so "%2e%2e" is caught too.
    if (!dest.startsWith('/') || !decodePercent(dest, &destPath) || dest.contains("%2F")
        || dest.contains("%2f") || destPath.contains('\0') || pathSegments(destPath).contains(".")
        || pathSegments(destPath).contains(".."))
        return bad(400, QStringLiteral("The Destination header is not a valid path"));
    const QByteArray base = c.server.basePath();
    if (!base.isEmpty()) {
        // splitDavPath() expects a path below the base path, so the base is required here and then
        // cut off. The added slash keeps a longer name with the same beginning from matching.
        if (!destPath.startsWith(QByteArray(base + '/')))
            return c.server.davError(c.response, 502, "DAV\\Exception\\BadGateway",
                QStringLiteral("The destination is on another server"));
        destPath = destPath.mid(base.size());
    }
    QString destUser;
    QByteArray destRel, destHref;
    if (!splitDavPath(destPath, c.user->id, &destUser, &destRel, &destHref))
        return c.server.davError(c.response, 502, "DAV\\Exception\\BadGateway",
            QStringLiteral("The destination is not a file of this server"));
    if (destUser != c.user->id)
        return bad(403, QStringLiteral("The destination belongs to another user"));
    // An empty path is the root itself, which cannot be a destination either.
    if (destRel.isEmpty() || destRel == c.relPath)
        return bad(403, QStringLiteral("Source and destination are the same"));
    if (!node->parent)
        return bad(403, QStringLiteral("The root cannot be moved or copied"));
    // The slash makes this a test for paths inside the folder: moving "a" to "a/b" is refused,
    // moving it to "ab" is not.
    if (node->isDirectory && destRel.startsWith(QByteArray(c.relPath + '/')))
        return bad(409, QStringLiteral("A folder cannot be moved or copied into itself"));

    const QByteArray depth = c.request.headers.value("Depth", "infinity").trimmed().toLower();
    // A move takes the whole folder, so only infinity is valid for it. A copy may also ask for 0.
    // A missing header counts as infinity.
    if (depth != "infinity" && (move || depth != "0"))
        return bad(400, QStringLiteral("Invalid Depth header"));
    const QByteArray overwrite = c.request.headers.value("Overwrite", "T").trimmed().toUpper();
    if (overwrite != "T" && overwrite != "F")
        return bad(400, QStringLiteral("Invalid Overwrite header"));

    const qsizetype slash = destRel.lastIndexOf('/');
    const QByteArray destName = destRel.mid(slash + 1);
    ServerNode *destParent = c.tree->find(slash < 0 ? QByteArray() : destRel.left(slash));
    if (!destParent || !destParent->isDirectory)
        return bad(409, QStringLiteral("The destination folder does not exist"));
    ServerNode *existing = destParent->child(destName);
    if (existing && overwrite == "F")
        return bad(412, QStringLiteral("The destination exists and Overwrite is F"));
    // A rename within the same folder needs 'N' on the item, a move to another folder 'V'.
    if (move && !node->permissions.contains(destParent == node->parent ? 'N' : 'V'))
        return bad(403, QStringLiteral("Not allowed to move this"));
    // The destination must allow new folders ('K') or files ('C'), depending on the item. A rename
    // in place adds nothing to the folder and is exempt.
    if (!destParent->permissions.contains(node->isDirectory ? 'K' : 'C')
        && !(move && destParent == node->parent))
        return bad(403, QStringLiteral("Not allowed to create items in the destination"));
    // Moving "a/b/c" to "a/b" would first remove "a/b" and the source with it, so this has to be
    // checked before the removal.
    if (existing && existing->isAncestorOf(node))
        return bad(409, QStringLiteral("The destination contains the source"));
    if (existing && !c.tree->remove(existing))
        return c.server.davError(c.response, 500, "DAV\\Exception\\ServerError",
            QStringLiteral("The destination could not be replaced"));

    // Depth reaches only the copy, as its last argument; a move comes here with infinity, since
    // other values were refused above.
    ServerNode *result = move ? c.tree->move(node, destParent, destName)
                              : c.tree->copy(node, destParent, destName, depth == "infinity");
    if (!result)
        return c.server.davError(
            c.response, 500, "DAV\\Exception\\ServerError", QStringLiteral("The operation failed"));
    bool mtimeOk = false;
    const qint64 mtime = c.request.headers.value("X-HV-Mtime").trimmed().toLongLong(&mtimeOk);
    // A time from the client is applied to files alone, and it is confirmed only if setting it
    // succeeded.
    if (mtimeOk && mtime > 0 && !result->isDirectory && c.tree->setModificationTime(result, mtime))
        c.response.headers.set("X-HV-MTime", "accepted");
    // The replaced item has been removed by now, so the pointer may be tested but not followed.
    c.response.status = existing ? 204 : 201;
    addFileHeaders(c.response, result);
}

// Leaves the content alone: it computes a checksum of the requested type from the stored file,
// keeps it on the node and returns it in a header.
void DavHandler::patch(Context &c)
{
    ServerNode *node = c.tree->find(c.relPath);
    if (!node || node->isDirectory) {
        c.server.davError(c.response, 404, "DAV\\Exception\\NotFound", QStringLiteral("File not found"));
        return;
    }
    const QByteArray type = c.request.headers.value("X-Recalculate-Hash").trimmed();
    // The empty data serves only to find out whether the type is known. A missing header gives an
    // empty type and is refused the same way.
    if (checksum(type, {}).isEmpty()) {
        c.server.davError(c.response, 400, "DAV\\Exception\\BadRequest",
            QStringLiteral("PATCH needs an X-Recalculate-Hash header naming a known checksum type"));
        return;
    }
    const ContentRead content = c.tree->readRange(node);
    if (!content.ok())
        return readFailed(c, content.error);
    const QByteArray sum = checksum(type, content.data);
    // Replaces whatever was stored, so a list of several checksums from an upload shrinks to this
    // one.
    node->checksums = sum;
    c.tree->metadataChanged(node);
    c.response.status = 200;
    c.response.headers.set("HV-Checksum", sum);
}

} // namespace HVC::TestServer
