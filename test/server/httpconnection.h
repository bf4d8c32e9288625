// One client connection of the test server: HTTP/1.1 parsing, keep-alive, pipelining and the
// misbehaviours that the fault table asks for.
#pragma once

#include "fileserver.h"

#include <QObject>
#include <QPointer>

#include <deque>

class QTcpSocket;
class QTimer;

namespace HVC::TestServer {

// Owns its socket, made from an accepted descriptor on the thread that creates the connection
// (a child of `context`), where it stays. Requests are parsed as they arrive, also several at
// once (pipelining); the answers go out in request order, so a delayed or never-sent answer holds
// back the ones after it. A malformed request gets a 4xx answer and the connection closes after
// it, as it does when the peer stays silent past the server's time-outs. Registers with the
// server while it lives and deletes itself when the peer goes away.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(qintptr descriptor, FileServer *server, QObject *context);
    ~HttpConnection() override;

    void close();

private:
    struct Outgoing
    {
        quint64 id = 0;
        quint64 sequence = 0; // the journal's entry; 0 for a refusal of a malformed request
        QByteArray data;
        qsizetype sent = 0;
        bool ready = true;
        bool closeAfter = false;
        bool closeInstead = false;
        int slowChunk = 0;
        int slowInterval = 0;
        // Bytes at the start that go out at once however slow the rest (the head).
        qsizetype fastBytes = 0;
        // Refilled with chunks of it whenever sent, until the peer goes away; the slow sending
        // paces only the refills, so the head and body arrive at once.
        QByteArray endlessUnit;
        int endlessSlowChunk = 0;
        // Units still to send (-1: endless), the next one's number, and what ends the body.
        qint64 unitsLeft = -1;
        qint64 unitNumber = 0;
        QByteArray unitTail;
    };

    void onReadyRead();
    // Starts the time-out that fits the state: a request in progress, or waiting for the next.
    void armTimeout();
    void onTimeout();
    // Parses one request from the buffer; false when more bytes are needed or the connection broke.
    bool parseOne();
    bool parseHead(qsizetype headEnd);
    bool parseFraming();
    bool readChunkedBody();
    void dispatch();
    void fail(int status, const QByteArray &message);
    void queue(const ResponsePlan &plan, const HttpRequest &request, bool closeAfter);
    void flush();
    // What was handed to the socket and has not gone out to the network yet.
    qint64 unsentBytes() const;

    QPointer<QTcpSocket> _socket;
    FileServer *_server;
    quint64 _id;
    bool _tls;
    QByteArray _buffer;
    qsizetype _pos = 0;

    enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Broken };
    State _state = State::Head;
    HttpRequest _request;
    qint64 _bodyRemaining = 0;
    bool _continueSent = false;

    std::deque<Outgoing> _out;
    quint64 _outIds = 0;
    QTimer *_slowTimer;
    QTimer *_timeout;
    bool _headStarted = false;  // bytes of a request head have arrived
    bool _headDeadline = false; // the request time-out runs for that head
    bool _closing = false;
};

} // namespace HVC::TestServer
