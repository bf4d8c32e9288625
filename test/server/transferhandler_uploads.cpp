// The upload side of the transfer endpoints: upload folders with numbered chunks assembled by a
// MOVE of ".file", old-style chunks on the file's own path, and the bulk POST.
#include "transferhandler.h"

#include "davhandler.h"
#include "fileserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace HVC::TestServer {

namespace {
    // Takes in files that arrive in pieces or in bundles and turns each finished one into an
    // ordinary PUT, so the WebDAV checks apply to it unchanged. Chunks wait in _uploads or
    // _oldChunks, outside the file tree, until a MOVE of ".file" or the last missing old-style
    // chunk completes them. The bulk POST keeps nothing between requests and stores its parts one
    // after another. All three ways end in putFile(), which builds a clean PUT for fileRequest().
    // Methods that answer the request themselves return true, also when the login was refused.
    const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray uploadsPrefix = "/remote.php/dav/uploads/";

    // Headers a finished upload hands on to the PUT that stores the file.
    const QByteArray passedOn[] = {"X-HV-Mtime", "HV-Checksum", "If-Match", "If-None-Match", "HV-Conflict",
        "HV-ConflictInitialBasePath", "HV-ConflictBaseFileId", "HV-ConflictBaseMtime", "HV-ConflictBaseEtag"};

    // Copies just the listed headers that are present. An absent one is left out rather than set
    // empty, so the PUT sees no condition or checksum that the client did not send.
    HttpHeaders passedOnHeaders(const HttpHeaders &from)
    {
        HttpHeaders headers;
        for (const QByteArray &name : passedOn) {
            if (from.contains(name))
                headers.set(name, from.value(name));
        }
        return headers;
    }

    // The user's files path of a Destination header (URL or absolute path), or empty.
    QByteArray destinationFilePath(const QByteArray &header, const QByteArray &basePath, const QString &user)
    {
        QByteArray dest = header.trimmed();
        if (dest.startsWith("http://") || dest.startsWith("https://")) {
            // The search starts two bytes past "//", so it finds the slash that ends the host
            // name. A URL without a path becomes "/", which the prefix test below turns into an
            // empty result.
            const qsizetype slash = dest.indexOf('/', dest.indexOf("//") + 2);
            dest = slash < 0 ? QByteArray("/") : dest.mid(slash);
        }
        QByteArray decoded;
        if (!dest.startsWith('/') || !decodePercent(dest, &decoded) || decoded.contains('\0'))
            return {};
        // A Destination carries the server's base path, while the files prefix does not. With base
        // path "/base" and user "ann", "/base/remote.php/dav/files/ann/a%20b.txt" gives "a b.txt".
        if (!basePath.isEmpty()) {
            if (!decoded.startsWith(QByteArray(basePath + '/')))
                return {};
            decoded = decoded.mid(basePath.size());
        }
        const QByteArray prefix = filesPrefix + user.toUtf8() + '/';
        if (!decoded.startsWith(prefix))
            return {};
        const QList<QByteArray> segments = pathSegments(decoded.mid(prefix.size()));
        // Dot segments are refused after decoding, so "%2e%2e" is caught as well as "..". An empty
        // list would mean the user's root, which is no file.
        if (segments.isEmpty() || segments.contains(".") || segments.contains(".."))
            return {};
        return segments.join('/');
    }

    // Chunk numbers in numeric order: "00002" before "00010", "99999" before "100000".
    bool chunkBefore(const QByteArray &a, const QByteArray &b)
    {
        // Length decides first and bytes only between equal lengths, which gives std::sort the
        // strict order it needs. "99999" has five bytes and "100000" six, so it goes first
        // although '9' sorts after '1'.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }

    qint64 freeQuota(FileServer &server, const QString &user)
    {
        // A result of -1 means no limit, so an overfull account must not go below zero: quota 100
        // with 130 bytes stored gives 0, not -30, which callers would take for unlimited. The user
        // must exist, as the pointer is used untested.
        const qint64 quota = server.user(user)->quotaBytes;
        return quota < 0 ? -1 : qMax<qint64>(0, quota - server.tree(user).root()->size());
    }
}

QList<QByteArray> TransferHandler::uploadChunks(const QString &user, const QByteArray &id) const
{
    QList<QByteArray> names;
    const auto it = _uploads.find({user, id});
    if (it != _uploads.end()) {
        for (const auto &chunk : it->second.chunks)
            names.append(chunk.first);
    }
    return names;
}

void TransferHandler::addUploadChunk(
    const QString &user, const QByteArray &id, const QByteArray &name, const QByteArray &content)
{
    // Creates the upload folder when there is none and replaces a chunk of the same name. Neither
    // the quota nor the offset is checked here, unlike for a chunk that comes by PUT.
    _uploads[{user, id}].chunks[name] = content;
}

void TransferHandler::putFile(const HttpRequest &original, HttpResponse &response, FileServer &server,
    const QString &user, const QByteArray &path, const QByteArray &content, const HttpHeaders &headers)
{
    // The copy keeps the rest of the original request, but its headers are replaced as a whole.
    // Otherwise those meant for the MOVE or the multipart POST, such as Destination or
    // Content-Type, would reach the PUT.
    HttpRequest put = original;
    put.method = "PUT";
    put.path = filesPrefix + user.toUtf8() + '/' + path;
    put.body = content;
    put.headers = HttpHeaders();
    // The WebDAV handler gets this as a request of its own, so the login has to travel with it.
    if (original.headers.contains("Authorization"))
        put.headers.set("Authorization", original.headers.value("Authorization"));
    if (original.headers.contains("Cookie"))
        put.headers.set("Cookie", original.headers.value("Cookie"));
    for (const auto &field : headers.fields())
        put.headers.set(field.first, field.second);
    fileRequest(put, response, server);
}

bool TransferHandler::uploadRequest(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    FileServer::Authentication auth;
    if (!server.requireUser(request, response, &auth))
        return true;
    // Expects a path that begins with uploadsPrefix, which is cut off untested. After it, "ann/17"
    // has two segments and names a folder, and "ann/17/00001" has three and names a chunk.
    const QList<QByteArray> segments = pathSegments(request.path.mid(uploadsPrefix.size()));
    if (segments.isEmpty() || QString::fromUtf8(segments.first()) != auth.user) {
        server.davError(response, 403, "DAV\\Exception\\Forbidden", QStringLiteral("Not your upload folder"));
        return true;
    }
    if (segments.size() < 2 || segments.size() > 3) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such upload"));
        return true;
    }
    const QString &user = auth.user;
    const QByteArray &id = segments.at(1);
    const auto key = qMakePair(user, id);
    // Looked up once for all methods below. MKCOL is the one that wants no entry; the others
    // answer 404 without one.
    const auto upload = _uploads.find(key);
    const QByteArray &method = request.method;

    if (segments.size() == 2) {
        if (method == "MKCOL") {
            if (upload != _uploads.end()) {
                server.davError(
                    response, 405, "DAV\\Exception\\MethodNotAllowed", QStringLiteral("The upload exists"));
                return true;
            }
            // A missing HV-Total-Length reads as 0 and passes even with no space left, so in that
            // case the quota is first applied to the chunks.
            const qint64 total = request.headers.value("HV-Total-Length").toLongLong();
            const qint64 free = freeQuota(server, user);
            if (free >= 0 && total > free) {
                server.davError(response, 507, "DAV\\Exception\\InsufficientStorage",
                    QStringLiteral("Insufficient space"));
                return true;
            }
            _uploads[key].destination = request.headers.value("Destination");
            response.status = 201;
            return true;
        }
        if (upload == _uploads.end()) {
            server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such upload"));
            return true;
        }
        if (method == "DELETE") {
            _uploads.erase(upload);
            response.status = 204;
        } else if (method == "PROPFIND") {
            const QByteArray base = encodePath(server.basePath() + uploadsPrefix + user.toUtf8() + '/' + id);
            QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">"
                             "<d:response><d:href>"
                + base
                + "/</d:href><d:propstat><d:prop><d:resourcetype>"
                  "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                  "</d:propstat></d:response>";
            // A missing Depth counts as "1". With "0" the reply describes the folder alone; any
            // other value also lists the chunks with their sizes, from which a client can tell
            // what is already there.
            if (request.headers.value("Depth", "1") != "0") {
                for (const auto &chunk : upload->second.chunks) {
                    out += "<d:response><d:href>" + base + '/' + encodePath(chunk.first)
                        + "</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>"
                        + QByteArray::number(chunk.second.size())
                        + "</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
                }
            }
            out += "</d:multistatus>\n";
            response.status = 207;
            response.setBody(out, "application/xml; charset=utf-8");
        } else {
            server.davError(
                response, 405, "DAV\\Exception\\MethodNotAllowed", QStringLiteral("Not on an upload folder"));
        }
        return true;
    }

    const QByteArray &name = segments.at(2);
    if (upload == _uploads.end()) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such upload"));
        return true;
    }
    // ".file" stands for the assembled result and is not a stored chunk, so this comes before the
    // methods that work on chunks by name.
    if (method == "MOVE" && name == ".file") {
        assemble(request, response, server, user, id);
        return true;
    }
    if (method == "PUT") {
        // Two sums are taken in one pass: "held" over all chunks and "before" over those numbered
        // below this one. With 00001 and 00002 of 10 bytes each, 00003 must announce offset 20. If
        // 00002 is missing the sum is 10 and the request fails, so a gap shows at once. Sending
        // 00002 again still expects 10, since later chunks do not count.
        qint64 before = 0;
        qint64 held = 0;
        for (const auto &chunk : upload->second.chunks) {
            held += chunk.second.size();
            if (chunkBefore(chunk.first, name))
                before += chunk.second.size();
        }
        if (request.headers.contains("HV-Chunk-Offset")
            && request.headers.value("HV-Chunk-Offset").toLongLong() != before) {
            server.davError(response, 400, "DAV\\Exception\\BadRequest",
                QStringLiteral("The chunk offset does not match"));
            return true;
        }
        // Held chunks are not in the tree yet, so its size does not include them and they are
        // added to the new body here.
        const qint64 free = freeQuota(server, user);
        if (free >= 0 && held + request.body.size() > free) {
            server.davError(
                response, 507, "DAV\\Exception\\InsufficientStorage", QStringLiteral("Insufficient space"));
            return true;
        }
        upload->second.chunks[name] = request.body;
        response.status = 201;
        return true;
    }
    if (method == "DELETE") {
        if (upload->second.chunks.erase(name) == 0) {
            server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such chunk"));
            return true;
        }
        response.status = 204;
        return true;
    }
    server.davError(response, 405, "DAV\\Exception\\MethodNotAllowed", QStringLiteral("Not on a chunk"));
    return true;
}

void TransferHandler::assemble(const HttpRequest &request, HttpResponse &response, FileServer &server,
    const QString &user, const QByteArray &id)
{
    // The caller has made sure that the entry exists; the index operator would otherwise create an
    // empty upload.
    Upload &upload = _uploads[{user, id}];
    const QByteArray path =
        destinationFilePath(request.headers.value("Destination"), server.basePath(), user);
    if (path.isEmpty()) {
        server.davError(response, 400, "DAV\\Exception\\BadRequest",
            QStringLiteral("The Destination is not a file of yours"));
        return;
    }
    QList<QByteArray> names;
    for (const auto &chunk : upload.chunks)
        names.append(chunk.first);
    // The map orders names by bytes, which would put "100000" before "99999" and scramble the
    // content, so they are sorted again by number.
    std::sort(names.begin(), names.end(), chunkBefore);
    QByteArray content;
    for (const QByteArray &name : std::as_const(names))
        content += upload.chunks[name];
    // This catches a missing chunk before anything is stored. The upload stays in place, so the
    // client can add what is lacking and send the MOVE again.
    if (request.headers.contains("HV-Total-Length")
        && request.headers.value("HV-Total-Length").toLongLong() != content.size()) {
        server.davError(response, 400, "DAV\\Exception\\BadRequest",
            QStringLiteral("The chunks do not add up to the announced length"));
        return;
    }
    HttpHeaders headers = passedOnHeaders(request.headers);
    // "If: <destination> (["etag"])" is the condition on the file being replaced.
    static const QRegularExpression etagCondition(QStringLiteral("\\(\\[(\"[^\"]*\")\\]\\)"));
    // The captured group includes the quotes, so (["abc"]) becomes the If-Match value "abc" in
    // quotes, the form an etag has in that header.
    const auto match = etagCondition.match(QString::fromUtf8(request.headers.value("If")));
    if (match.hasMatch())
        headers.set("If-Match", match.captured(1).toUtf8());
    // "Overwrite: F" keeps a file that stands at the destination (412).
    if (request.headers.value("Overwrite").trimmed().toUpper() == "F")
        headers.set("If-None-Match", "*");
    putFile(request, response, server, user, path, content, headers);
    // The chunks are dropped only once the file is stored. After a failed PUT, such as an unmet
    // condition, they remain for another MOVE.
    if (response.status / 100 == 2)
        _uploads.erase({user, id});
}

bool TransferHandler::oldStyleChunk(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    FileServer::Authentication auth;
    if (!server.requireUser(request, response, &auth))
        return true;
    // The first group is greedy, so the last "-chunking-" in the path is the one that counts.
    // "a.txt-chunking-7-3-0" is chunk 0 of 3 in transfer 7 for "a.txt".
    static const QRegularExpression chunkName(QStringLiteral("^(.*)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    const QByteArray prefix = filesPrefix + auth.user.toUtf8() + '/';
    const auto match = chunkName.match(QString::fromUtf8(request.path));
    if (!request.path.startsWith(prefix) || !match.hasMatch()) {
        server.davError(response, 400, "DAV\\Exception\\BadRequest", QStringLiteral("Not a chunk name"));
        return true;
    }
    // The prefix length is in bytes, so the text goes back to UTF-8 before the cut; counting
    // characters would go wrong for a user name outside ASCII.
    const QByteArray path = match.captured(1).toUtf8().mid(prefix.size());
    const QByteArray transfer = match.captured(2).toUtf8();
    const int count = match.captured(3).toInt();
    const int index = match.captured(4).toInt();
    // Indexes run from 0 to count - 1. A count too large for an int reads as 0 and is refused here
    // too.
    if (count < 1 || index >= count) {
        server.davError(
            response, 400, "DAV\\Exception\\BadRequest", QStringLiteral("Chunk index out of range"));
        return true;
    }
    // Chunks may come in any order, as the integer keys sort them. A repeated index replaces its
    // chunk and is not counted twice, so with the same count in each name, a map of that size
    // holds every index.
    auto &chunks = _oldChunks[{auth.user, path, transfer}];
    chunks[index] = request.body;
    if (int(chunks.size()) < count) {
        response.status = 201;
        return true;
    }
    QByteArray content;
    for (const auto &chunk : chunks)
        content += chunk.second;
    // The content has been joined by now, and "chunks" must not be used after this line. The entry
    // goes before the PUT is tried, so after a failure the client has to send all chunks again.
    _oldChunks.erase({auth.user, path, transfer});
    // The headers come from the request that completed the set, whichever index it had; those of
    // the earlier chunks are not kept.
    putFile(request, response, server, auth.user, path, content, passedOnHeaders(request.headers));
    return true;
}

bool TransferHandler::bulkUpload(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    FileServer::Authentication auth;
    if (!server.requireUser(request, response, &auth))
        return true;
    const QByteArray contentType = request.headers.value("Content-Type");
    const qsizetype at = contentType.indexOf("boundary=");
    if (request.method != "POST" || !contentType.startsWith("multipart/related") || at < 0) {
        server.davError(response, 400, "DAV\\Exception\\BadRequest",
            QStringLiteral("A multipart/related POST is expected"));
        return true;
    }
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;

    QJsonObject reply;
    const QByteArray &body = request.body;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        // At the top of each round pos stands on a delimiter. Two dashes right after it mark the
        // end of the multipart body.
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        const qsizetype headStart = pos + 2; // after the line break
        const qsizetype headEnd = body.indexOf("\r\n\r\n", headStart);
        // The line break before a delimiter belongs to the delimiter, not to the content, so it is
        // part of the search.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), headEnd);
        // A part without a complete head or a closing delimiter ends the loop. Parts before it are
        // already stored and stay in the reply.
        if (headEnd < 0 || next < 0)
            break;
        HttpHeaders part;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. Lines without a name before the colon are skipped.
        for (const QByteArray &line : body.mid(headStart, headEnd - headStart).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.set(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        // The 4 is the blank line after the head. With headEnd 100 and next 150, the content
        // starts at 104 and has 46 bytes; an empty file has next at headEnd + 4.
        const QByteArray content = body.mid(headEnd + 4, next - headEnd - 4);
        // Skipping the line break puts pos on the delimiter again, as the loop expects.
        pos = next + 2;

        const QByteArray key = part.value("X-File-Path");
        QByteArray path;
        QJsonObject result;
        if (!decodePercent(key, &path) || pathSegments(path).isEmpty() || pathSegments(path).contains("..")) {
            result = {{QStringLiteral("error"), true},
                {QStringLiteral("message"), QStringLiteral("Invalid X-File-Path")}};
        } else if (part.contains("X-File-MD5")
            && QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()
                != part.value("X-File-MD5").toLower()) {
            result = {{QStringLiteral("error"), true},
                {QStringLiteral("message"), QStringLiteral("The MD5 does not match")}};
        } else {
            HttpHeaders headers = passedOnHeaders(part);
            if (part.contains("X-File-Mtime"))
                headers.set("X-HV-Mtime", part.value("X-File-Mtime"));
            // Each part gets its own response, so one that fails neither stops the others nor
            // changes the status of the whole reply.
            HttpResponse stored;
            putFile(request, stored, server, auth.user, pathSegments(path).join('/'), content, headers);
            if (stored.status / 100 == 2) {
                const ServerNode *node = server.tree(auth.user).find(pathSegments(path).join('/'));
                result = {{QStringLiteral("error"), false},
                    {QStringLiteral("etag"), QString::fromUtf8(stored.headers.value("ETag"))},
                    {QStringLiteral("fileid"), QString::fromUtf8(stored.headers.value("HV-FileID"))},
                    {QStringLiteral("permissions"),
                        QString::fromUtf8(node ? node->permissions : QByteArray())},
                    {QStringLiteral("X-HV-MTime"), QString::fromUtf8(stored.headers.value("X-HV-MTime"))}};
            } else {
                result = {{QStringLiteral("error"), true},
                    {QStringLiteral("message"),
                        QString::fromUtf8(HttpResponse::standardReason(stored.status))}};
            }
        }
        // The key is the path as sent, still percent-encoded, so the client can match it to its
        // request. If two parts name the same path, the later result replaces the earlier one.
        reply.insert(QString::fromUtf8(key), result);
    }
    // The status is 200 even when parts failed; the "error" field of each entry tells.
    response.status = 200;
    response.setBody(QJsonDocument(reply).toJson(QJsonDocument::Compact), "application/json");
    return true;
}

} // namespace HVC::TestServer
