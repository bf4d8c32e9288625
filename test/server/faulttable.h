// Fault injection for the test server: rules that make chosen requests fail on purpose.
#pragma once

#include "httpmessage.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

namespace HVC::TestServer {

// Holds back the answers of the faults it is given to until the test releases it: a request that
// stays pending exactly as long as a check needs, however slow the machine. Any thread may
// release it; each held connection goes on on its own thread.
class FaultGate : public QObject
{
    Q_OBJECT
public:
    void release()
    {
        _released = true;
        Q_EMIT released();
    }
    bool isReleased() const { return _released; }

Q_SIGNALS:
    void released();

private:
    std::atomic_bool _released = false;
};

// One injected misbehaviour, built fluently and added to the server's FaultTable:
//   server.faults().add(Fault::onPath("^/status\\.php$").once().reply(503));
// A fault matches by method (any when unset) and by a regular expression searched in the decoded
// request path (anchor it with ^ and $). `after` lets the first matches pass, `times` limits how
// often it fires then (unlimited by default).
// The delay, slow sending and extra headers combine with every action.
class Fault
{
public:
    enum class Action {
        Handle,           // the normal handler answers (only delay, slow sending, headers apply)
        Reply,            // answer with the fault's own status, headers and body
        NoAnswer,         // read the request and never answer; the connection stays open
        CloseBeforeReply, // close the connection without sending a byte
        DoneThenClose,    // the normal handler carries the request out, then the connection closes
                          // without a byte of its answer (a reply lost on the way back)
        CloseMidBody,     // send the headers (full Content-Length) and `bytes` of the body, then close;
                          // of a chunked body, `bytes` of its encoding (a cut may fall in a chunk-size line)
        Truncate,         // a well-formed reply whose body is cut to `bytes`
        Oversize,         // a well-formed reply whose body is padded with `bytes` extra bytes
        Rewrite,          // the normal handler's reply with every `from` in its body replaced by `to`
        Redirect,         // answer with a redirect status and Location
    };

    static Fault onPath(const QString &pathPattern);
    static Fault onAny();

    Fault &method(const QByteArray &method);
    Fault &times(int count);
    Fault &once() { return times(1); }
    // Lets the first `count` matching requests through untouched ("fail the third PUT").
    Fault &after(int count);
    Fault &delay(int milliseconds);
    // The answer waits until `gate` is released (after any delay).
    Fault &heldBy(const std::shared_ptr<FaultGate> &gate);
    Fault &slow(int chunkBytes, int intervalMilliseconds);
    // As slow, but the head goes out at once: only the body trickles.
    Fault &slowBody(int chunkBytes, int intervalMilliseconds);
    Fault &withHeader(const QByteArray &name, const QByteArray &value);
    // The body goes out with "Transfer-Encoding: chunked" and no Content-Length, in chunks of
    // `chunkBytes` (0: one chunk).
    Fault &chunked(int chunkBytes = 0);
    // The body goes out with neither Content-Length nor chunked coding: the connection's close
    // ends it, as HTTP/1.0 allows.
    Fault &untilClose();
    // After the body, `unit` is sent again and again (chunked) until the client goes away: an
    // endless reply. Combines with slow sending for one that trickles.
    Fault &endless(const QByteArray &unit);
    // After the body, `unit` is sent `count` times, each "{n}" in it replaced by the unit's
    // number from 0, then `tail`, and the reply ends: a long generated reply that the server
    // never holds whole. Combines with slow sending as endless does.
    Fault &repeated(const QByteArray &unit, qint64 count, const QByteArray &tail);

    Fault &reply(int status, const QByteArray &body = {}, const QByteArray &contentType = "text/plain");
    Fault &neverAnswer();
    Fault &closeBeforeReply();
    Fault &doneThenClose();
    Fault &closeMidBody(qint64 bodyBytesSent);
    Fault &truncateBody(qint64 bodyBytes);
    Fault &oversizeBody(qint64 extraBytes);
    // A server that says something else than its state: "the listing gives another id".
    Fault &rewriteBody(const QByteArray &from, const QByteArray &to);
    Fault &redirect(int status, const QUrl &location);

    bool matches(const HttpRequest &request) const;

    Action action() const { return _action; }
    int delayMs() const { return _delayMs; }
    const std::shared_ptr<FaultGate> &gate() const { return _gate; }
    int slowChunkBytes() const { return _slowChunk; }
    int slowIntervalMs() const { return _slowInterval; }
    bool isSlowBodyOnly() const { return _slowBodyOnly; }
    bool isChunked() const { return _chunked || !_endlessUnit.isEmpty(); }
    int chunkBytes() const { return _chunkBytes; }
    bool isUntilClose() const { return _untilClose; }
    const QByteArray &endlessUnit() const { return _endlessUnit; }
    // -1: endless.
    qint64 unitCount() const { return _unitCount; }
    const QByteArray &unitTail() const { return _unitTail; }
    qint64 bytes() const { return _bytes; }
    const HttpResponse &response() const { return _response; }
    const HttpHeaders &extraHeaders() const { return _extraHeaders; }
    const QByteArray &rewriteFrom() const { return _rewriteFrom; }
    const QByteArray &rewriteTo() const { return _rewriteTo; }
    int remaining() const { return _remaining; }

private:
    friend class FaultTable;
    QByteArray _method;
    QRegularExpression _path;
    int _remaining = -1; // -1: unlimited
    int _skip = 0;
    int _delayMs = 0;
    std::shared_ptr<FaultGate> _gate;
    int _slowChunk = 0;
    int _slowInterval = 0;
    bool _slowBodyOnly = false;
    bool _chunked = false;
    int _chunkBytes = 0;
    bool _untilClose = false;
    QByteArray _endlessUnit;
    qint64 _unitCount = -1;
    QByteArray _unitTail;
    Action _action = Action::Handle;
    qint64 _bytes = 0;
    HttpResponse _response;
    HttpHeaders _extraHeaders;
    QByteArray _rewriteFrom;
    QByteArray _rewriteTo;
};

// The server's fault rules, tried in the order they were added; the first match fires.
// Owned by the server; every call takes the table's mutex, as requests of a server with worker
// threads take faults on their own threads.
class FaultTable
{
public:
    void add(const Fault &fault);
    void clear();
    int size() const;

    // A request to a path matching `fromPattern` is redirected to hops[0]; a request to the path
    // of hops[i] (on this server) is redirected to hops[i + 1]. The last hop is served normally.
    void addRedirectChain(int status, const QString &fromPattern, const QList<QUrl> &hops);

    // Whether some fault (used up or not yet due) is aimed at requests like this one.
    bool targets(const HttpRequest &request) const;
    // The first fault that matches, counting one use of it; a fault used up is dropped.
    std::optional<Fault> take(const HttpRequest &request);

private:
    mutable QMutex _mutex;
    QList<Fault> _faults;
};

} // namespace HVC::TestServer

// Faults are table values of data-driven tests.
Q_DECLARE_METATYPE(HVC::TestServer::Fault)
