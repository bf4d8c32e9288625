// Conflict headers, direct downloads and asynchronous completion of the test server.
#include "transferhandler.h"

#include "davhandler.h"
#include "fileserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace HVC::TestServer {

namespace {
    const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray jobPrefix = "/remote.php/dav/job-status/";
    const QByteArray directPrefix = "/direct/";
    const QByteArray uploadsPrefix = "/remote.php/dav/uploads/";
    const QByteArray bulkPath = "/remote.php/dav/bulk";
    const QByteArray conflictHeaders[] = {"HV-Conflict", "HV-ConflictInitialBasePath",
        "HV-ConflictBaseFileId", "HV-ConflictBaseMtime", "HV-ConflictBaseEtag"};

    // The user and folder-relative path of a files URL path.
    bool splitFilesPath(const QByteArray &path, QString *user, QByteArray *rel)
    {
        // For "/remote.php/dav/files/alice/docs/a.txt" the rest is "alice/docs/a.txt", giving user
        // "alice" and rel "docs/a.txt". Without a slash after the user, rel is empty. An empty
        // user name returns false, but by then both outputs have been overwritten.
        if (!path.startsWith(filesPrefix))
            return false;
        const QByteArray rest = path.mid(filesPrefix.size());
        const qsizetype slash = rest.indexOf('/');
        *user = QString::fromUtf8(slash < 0 ? rest : rest.left(slash));
        *rel = slash < 0 ? QByteArray() : pathSegments(rest.mid(slash)).join('/');
        return !user->isEmpty();
    }
}

bool TransferHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    if (request.path.startsWith(jobPrefix))
        return jobStatus(request, response, server);
    if (request.path.startsWith(directPrefix))
        return directDownload(request, response, server);
    // This test comes before the upload, bulk and chunk tests because asyncRequest() calls back
    // into handle() without the header, and the request then reaches whichever of those branches
    // fits it.
    if (request.headers.value("HV-LazyOps") == "true"
        && (request.method == "PUT" || request.method == "MOVE"))
        return asyncRequest(request, response, server);
    if (request.path.startsWith(uploadsPrefix))
        return uploadRequest(request, response, server);
    if (request.path == bulkPath)
        return bulkUpload(request, response, server);
    // Must precede the conflict test below: while any record exists, that test takes every PUT
    // under the files prefix and would treat a chunk as a whole file.
    if (request.method == "PUT" && request.headers.value("HV-Chunked") == "1"
        && request.path.startsWith(filesPrefix))
        return oldStyleChunk(request, response, server);
    // Only where a conflict record is made or may be reported: every other file request goes
    // to the WebDAV handler untouched.
    const bool conflictPut =
        request.method == "PUT" && (request.headers.contains("HV-Conflict") || !_conflicts.empty());
    const bool conflictGet = request.method == "GET" && !_conflicts.empty();
    // A PUT without HV-Conflict is also taken while records exist, since it may have to erase one.
    if (request.path.startsWith(filesPrefix) && (conflictPut || conflictGet))
        return fileRequest(request, response, server);
    return false;
}

QList<QMap<QByteArray, QByteArray>> TransferHandler::keptConflictHeaders(const QString &user) const
{
    QList<QMap<QByteArray, QByteArray>> kept;
    // Records are keyed by user and file id, so this scans them all and yields one header map per
    // file of that user.
    for (const auto &[key, headers] : _conflicts) {
        if (key.first == user)
            kept << headers;
    }
    return kept;
}

bool TransferHandler::changesState(const HttpRequest &request) const
{
    // Even a GET counts here, because jobStatus() uses up one of the job's remaining polls.
    return request.path.startsWith(jobPrefix);
}

bool TransferHandler::fileRequest(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    DavHandler dav;
    // The WebDAV handler goes first because the record needs a file id, which a new file has only
    // after its PUT has succeeded.
    if (!dav.handle(request, response, server))
        return false;
    QString user;
    QByteArray rel;
    // After a failed request the records stay as they were, and the handler's response goes out
    // unaltered.
    if (response.status / 100 != 2 || !splitFilesPath(request.path, &user, &rel))
        return true;
    const ServerNode *node = server.tree(user).find(rel);
    if (!node)
        return true;
    const auto key = qMakePair(user, node->fileId);
    if (request.method == "PUT") {
        // A new conflict PUT replaces the whole record, so headers missing from it are not carried
        // over from the previous one. A PUT with any other HV-Conflict value, or none, clears the
        // record.
        if (request.headers.value("HV-Conflict") == "1") {
            QMap<QByteArray, QByteArray> headers;
            for (const QByteArray &name : conflictHeaders) {
                if (request.headers.contains(name))
                    headers.insert(name, request.headers.value(name));
            }
            _conflicts[key] = headers;
        } else {
            _conflicts.erase(key);
        }
    } else if (const auto it = _conflicts.find(key); it != _conflicts.end()) {
        for (auto h = it->second.cbegin(); h != it->second.cend(); ++h)
            response.headers.set(h.key(), h.value());
    }
    return true;
}

bool TransferHandler::asyncRequest(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    FileServer::Authentication auth;
    // The user is needed before any work is done, as jobStatus() later shows the job only to the
    // user stored with it.
    if (!server.requireUser(request, response, &auth))
        return true;
    // The work is done at once; the job only reports it later, as a busy server would.
    HttpRequest plain = request;
    // With the header still set, handle() would choose asyncRequest() again and recurse without
    // end.
    plain.headers.remove("HV-LazyOps");
    HttpResponse outcome;
    // The WebDAV handler is the fallback for requests that handle() declines. If both decline, no
    // job is created.
    if (!handle(plain, outcome, server) && !DavHandler().handle(plain, outcome, server))
        return false;

    QJsonObject result;
    // The client gets 202 even when the work failed; the failure appears only in the job. An
    // outcome of 412, for example, is stored as status "error" with errorCode 412.
    if (outcome.status / 100 == 2) {
        result.insert(QStringLiteral("status"), QStringLiteral("finished"));
        result.insert(QStringLiteral("fileId"), QString::fromUtf8(outcome.headers.value("HV-FileID")));
        result.insert(QStringLiteral("ETag"), QString::fromUtf8(outcome.headers.value("ETag")));
    } else {
        result.insert(QStringLiteral("status"), QStringLiteral("error"));
        result.insert(QStringLiteral("errorCode"), outcome.status);
        result.insert(QStringLiteral("errorMessage"),
            QString::fromUtf8(
                outcome.reason.isEmpty() ? HttpResponse::standardReason(outcome.status) : outcome.reason));
    }
    const int id = ++_nextJob;
    _jobs[id] = Job{auth.user, _pollsBeforeFinish, QJsonDocument(result).toJson(QJsonDocument::Compact)};
    _lastJobPath = server.basePath() + jobPrefix + QByteArray::number(id);
    response = HttpResponse();
    response.status = 202;
    response.headers.set("HV-JobStatus-Location", _lastJobPath);
    return true;
}

bool TransferHandler::jobStatus(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    FileServer::Authentication auth;
    if (!server.requireUser(request, response, &auth))
        return true;
    const auto it = _jobs.find(request.path.mid(jobPrefix.size()).toInt());
    // A job of another user gets the same 404 as an unknown id, so the answer doesn't reveal that
    // it exists.
    if (request.method != "GET" || it == _jobs.end() || it->second.user != auth.user) {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such job"));
        return true;
    }
    Job &job = it->second;
    // With two polls left, the first two requests answer "started" and the third returns the
    // result; with zero, the first one does. The job is kept afterwards, so further polls repeat
    // the result.
    if (job.pollsLeft > 0) {
        --job.pollsLeft;
        response.setBody(R"({"status":"started"})", "application/json");
    } else {
        response.setBody(job.result, "application/json");
    }
    return true;
}

QUrl TransferHandler::directDownloadUrl(FileServer &server, const QString &user, const QByteArray &path)
{
    const QByteArray token = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // The entry holds the user and path, not the node, so the file is looked up anew at each
    // download.
    _directDownloads.insert(token, DirectDownload{user, path});
    return QUrl(server.url().toString() + QString::fromLatin1(directPrefix + token));
}

bool TransferHandler::directDownload(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    const auto it = _directDownloads.constFind(request.path.mid(directPrefix.size()));
    const ServerNode *node =
        it == _directDownloads.constEnd() ? nullptr : server.tree(it->user).find(it->path);
    // A file deleted after the URL was issued gives 404, just like an unknown token. Entries
    // aren't removed on use, so a URL can be fetched repeatedly.
    if (!node || node->isDirectory || request.method != "GET") {
        server.davError(response, 404, "DAV\\Exception\\NotFound", QStringLiteral("No such download"));
        return true;
    }
    // No credentials asked: the token is the access right. The whole file, no ranges.
    response.status = 200;
    response.setBody(server.tree(it->user).readContent(node), "application/octet-stream");
    // HTTP requires quotes around an entity tag, so they are added here.
    response.headers.set("ETag", '"' + node->etag + '"');
    response.headers.set("Last-Modified", httpDate(node->mtime));
    if (!node->checksums.isEmpty())
        response.headers.set("HV-Checksum", node->checksums);
    return true;
}

} // namespace HVC::TestServer
