// The transfer endpoints beside plain WebDAV: conflict headers carried from an upload to later
// downloads, direct-download URLs, and asynchronous completion of uploads that ask for it
// ("HV-LazyOps: true") with a JSON job status to poll.
#pragma once

#include "requesthandler.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QUrl>

#include <map>

namespace HVC::TestServer {

struct ServerNode;

// Placed before the WebDAV handler, which it calls for the file work itself. Its state (conflict
// records, direct-download tokens, jobs) lives as long as the server; tests reach it through
// FileServer::transfers(). Runs on the server's thread.
class TransferHandler : public RequestHandler
{
public:
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

    // A URL that serves the file without credentials until the server goes.
    QUrl directDownloadUrl(FileServer &server, const QString &user, const QByteArray &path);
    // How many polls of an asynchronous job answer "started" before it reports its outcome.
    void setPollsBeforeFinish(int polls) { _pollsBeforeFinish = polls; }
    // The path polled for the job of the last asynchronous request.
    QByteArray lastJobPath() const { return _lastJobPath; }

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

    bool asyncRequest(const HttpRequest &request, HttpResponse &response, FileServer &server);
    bool jobStatus(const HttpRequest &request, HttpResponse &response, FileServer &server);
    bool directDownload(const HttpRequest &request, HttpResponse &response, FileServer &server);
    // Runs the request through the WebDAV handler and keeps or adds the conflict headers.
    bool fileRequest(const HttpRequest &request, HttpResponse &response, FileServer &server);

    // Conflict headers of uploaded conflict files, by user and file id.
    std::map<QPair<QString, qint64>, QMap<QByteArray, QByteArray>> _conflicts;
    QHash<QByteArray, DirectDownload> _directDownloads;
    std::map<int, Job> _jobs;
    int _nextJob = 0;
    int _pollsBeforeFinish = 0;
    QByteArray _lastJobPath;
};

} // namespace HVC::TestServer
