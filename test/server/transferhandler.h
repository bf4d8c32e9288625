// The transfer endpoints beside plain WebDAV: conflict headers carried from an upload to later
// downloads, direct-download URLs, asynchronous completion of uploads that ask for it
// ("HV-LazyOps: true") with a JSON job status to poll, chunked uploads into upload folders
// under "remote.php/dav/uploads/<user>/<id>", old-style chunks assembled on the file's path,
// and the bulk upload of several files in one multipart POST.
#pragma once

#include "requesthandler.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QUrl>

#include <map>
#include <tuple>

namespace HVC::TestServer {

struct ServerNode;

// Placed before the WebDAV handler, which it calls for the file work itself. Its state (conflict
// records, direct-download tokens, jobs, uploads) lives as long as the server; tests reach it
// through FileServer::transfers() and call its setters before start() or while holding the
// server's tree lock for writing. A poll of a job changes the job, so it runs under the
// exclusive lock like every method that is not a safe one.
class TransferHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    bool changesState(const HttpRequest &request) const override;

    // A URL that serves the file without credentials until the server goes.
    QUrl directDownloadUrl(FileServer &server, const QString &user, const QByteArray &path);
    // How many polls of an asynchronous job answer "started" before it reports its outcome.
    void setPollsBeforeFinish(int polls) { _pollsBeforeFinish = polls; }
    // The path polled for the job of the last asynchronous request.
    QByteArray lastJobPath() const { return _lastJobPath; }
    // The chunk names held in a user's upload folder, in order; empty when there is none.
    QList<QByteArray> uploadChunks(const QString &user, const QByteArray &id) const;
    bool hasUpload(const QString &user, const QByteArray &id) const { return _uploads.count({user, id}) > 0; }
    // The conflict headers kept for the user's files, as their uploads sent them.
    QList<QMap<QByteArray, QByteArray>> keptConflictHeaders(const QString &user) const;
    // Puts a chunk there directly, as an interrupted earlier upload would have left it.
    void addUploadChunk(
        const QString &user, const QByteArray &id, const QByteArray &name, const QByteArray &content);

private:
    struct Job
    {
        QString user;
        int pollsLeft = 0;
        QByteArray result; // the JSON reported once the polls have run out
    };
    struct DirectDownload
    {
        QString user;
        QByteArray path;
    };

    struct Upload
    {
        QByteArray destination;
        std::map<QByteArray, QByteArray> chunks; // by name
    };

    bool asyncRequest(const HttpRequest &request, HttpResponse &response, FileServer &server);
    bool jobStatus(const HttpRequest &request, HttpResponse &response, FileServer &server);
    bool directDownload(const HttpRequest &request, HttpResponse &response, FileServer &server);
    bool uploadRequest(const HttpRequest &request, HttpResponse &response, FileServer &server);
    void assemble(const HttpRequest &request, HttpResponse &response, FileServer &server, const QString &user,
        const QByteArray &id);
    bool oldStyleChunk(const HttpRequest &request, HttpResponse &response, FileServer &server);
    bool bulkUpload(const HttpRequest &request, HttpResponse &response, FileServer &server);
    // A PUT of `content` to the user's file, answered by the WebDAV handler with all its checks.
    void putFile(const HttpRequest &original, HttpResponse &response, FileServer &server, const QString &user,
        const QByteArray &path, const QByteArray &content, const HttpHeaders &headers);
    // Runs the request through the WebDAV handler and keeps or adds the conflict headers.
    bool fileRequest(const HttpRequest &request, HttpResponse &response, FileServer &server);

    // Conflict headers of uploaded conflict files, by user and file id.
    std::map<QPair<QString, qint64>, QMap<QByteArray, QByteArray>> _conflicts;
    QHash<QByteArray, DirectDownload> _directDownloads;
    std::map<QPair<QString, QByteArray>, Upload> _uploads;
    // Old-style chunks by user, file path and transfer id, then by index.
    std::map<std::tuple<QString, QByteArray, QByteArray>, std::map<int, QByteArray>> _oldChunks;
    std::map<int, Job> _jobs;
    int _nextJob = 0;
    int _pollsBeforeFinish = 0;
    QByteArray _lastJobPath;
};

} // namespace HVC::TestServer
