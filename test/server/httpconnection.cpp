// One client connection of the test server: HTTP/1.1 parsing, keep-alive, pipelining and the
// misbehaviours that the fault table asks for.
#include "httpconnection.h"

#include <QLoggingCategory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

#include <sys/ioctl.h>
#include <unistd.h>

// Turns the bytes of one client socket into requests, passes each to the server and writes the
// answers back in request order. onReadyRead() feeds a buffer to parseOne(), a state machine over
// heads, plain bodies and chunks; a complete request goes through dispatch() to process() and
// queue(). queue() renders the plan into an entry of _out and flush() writes from its front, so an
// entry that is not ready holds back those behind it. State::Broken ends parsing for good, while
// queued answers may still go out. One timer, rearmed by armTimeout(), covers slow and idle peers
// alike.
Q_LOGGING_CATEGORY(lcHttpConnection, "brevora.testserver.connection", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    // A head above 65536 bytes gets 431, and so does a trailer line that has not ended by then.
    // The target has its own, lower limit and gets 414.
    constexpr qsizetype maxHeadBytes = 64 * 1024;
    constexpr qsizetype maxTargetBytes = 8 * 1024;
    // An endless body is refilled in chunks of about this, while less than the backlog waits.
    constexpr qsizetype endlessChunkBytes = 64 * 1024;
    constexpr qint64 endlessBacklogBytes = 256 * 1024;

    // The size goes out in hex and counts the data alone: "hello" becomes "5\r\nhello\r\n", and 26
    // bytes start with "1a". Empty data would give "0\r\n\r\n", which is the end of a chunked
    // body, so callers must not pass it in the middle of one.
    QByteArray chunk(const QByteArray &data)
    {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    }

    bool isTokenChar(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || QByteArray("!#$%&'*+-.^_`|~").contains(c);
    }

    int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A chunk-size line (RFC 9112, 7.1): hex digits only, then nothing or extensions after
    // optional blanks and ";". No sign, no "0x", no leading blank, nothing beyond a qint64.
    bool parseChunkSize(QByteArrayView line, qint64 *size)
    {
        qsizetype i = 0;
        qint64 value = 0;
        for (; i < line.size() && hexValue(line.at(i)) >= 0; ++i) {
            // Checked before the multiplication: the largest value let through,
            // 0x07FFFFFFFFFFFFFF, times 16 plus 15 is exactly the largest qint64.
            if (value > (std::numeric_limits<qint64>::max() >> 4))
                return false;
            value = value * 16 + hexValue(line.at(i));
        }
        if (i == 0)
            return false;
        qsizetype rest = i;
        while (rest < line.size() && (line.at(rest) == ' ' || line.at(rest) == '\t'))
            ++rest;
        if (rest < line.size() && line.at(rest) != ';')
            return false;
        // Blanks are accepted only in front of an extension: "5 ;x" is a size of 5, "5 " is
        // refused.
        if (rest == line.size() && rest != i)
            return false;
        *size = value;
        return true;
    }

    // 1*DIGIT and nothing else, at most 18 digits so that it fits a qint64.
    bool parseDecimal(const QByteArray &text, qint64 *value)
    {
        // Eighteen nines still fit a qint64, so the loop below needs no overflow check. Nineteen
        // would not.
        if (text.isEmpty() || text.size() > 18)
            return false;
        qint64 v = 0;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        *value = v;
        return true;
    }

    // Checks the decoded path: nothing that could climb out of a folder or hide a separator.
    bool validatePath(const QByteArray &rawPath, QByteArray *decoded)
    {
        if (!decodePercent(rawPath, decoded))
            return false;
        if (rawPath.contains("%2F") || rawPath.contains("%2f") || decoded->contains('\0'))
            return false;
        // Works on the decoded path, so "/a/%2e%2e/b" is caught as "/a/../b". An encoded slash is
        // looked for in the raw path above, because once decoded it could not be told from a real
        // separator.
        for (const auto &segment : decoded->split('/')) {
            if (segment == "." || segment == "..")
                return false;
        }
        return true;
    }
} // namespace

// Takes over the descriptor, and with it the duty to close it if no socket can be made of it. The
// connection is a child of the context object and deletes itself with deleteLater() once its
// socket is gone.
HttpConnection::HttpConnection(qintptr descriptor, FileServer *server, QObject *context)
    : QObject(context)
    , _server(server)
    , _id(server->nextConnectionId())
    , _tls(!server->connectionTlsConfiguration().isNull())
    , _slowTimer(new QTimer(this))
    , _timeout(new QTimer(this))
{
    // Registered before anything can fail, so that connectionClosed() in the destructor has its
    // counterpart on the failure path too.
    _server->connectionOpened(this);
    QTcpSocket *socket = _tls ? new QSslSocket(this) : new QTcpSocket(this);
    // On failure _socket stays null, which close(), flush(), onReadyRead() and onTimeout() check
    // for. Deletion is deferred because the object is still being constructed.
    if (!socket->setSocketDescriptor(descriptor)) {
        qCWarning(lcHttpConnection) << "connection" << _id
                                    << "cannot take its socket:" << socket->errorString();
        ::close(int(descriptor));
        deleteLater();
        return;
    }
    _socket = socket;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _slowTimer->setSingleShot(true);
    _timeout->setSingleShot(true);
    connect(_slowTimer, &QTimer::timeout, this, &HttpConnection::flush);
    connect(_timeout, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    // Bytes leaving the socket count as activity, so a long download is not taken for an idle
    // connection. They also drive the refill of an endless body, unless the slow timer paces it.
    const auto written = [this] {
        armTimeout();
        if (!_out.empty() && !_out.front().endlessUnit.isEmpty() && !_slowTimer->isActive())
            flush();
    };
    connect(socket, &QTcpSocket::bytesWritten, this, written);
    // Over TLS bytesWritten comes once the bytes are encrypted; what drains to the network then
    // is reported as encrypted bytes.
    if (auto *ssl = qobject_cast<QSslSocket *>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, written);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // Answers still unsent when the peer leaves were cancelled by it.
        if (!_closing) {
            for (const auto &o : _out) {
                if (o.sequence)
                    _server->journal().setCancelled(o.sequence);
            }
        }
        deleteLater();
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        // A peer that refuses our certificate, or has none we accept, is a normal test case.
        connect(ssl, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            qCInfo(lcHttpConnection) << "connection" << _id << "TLS connection failed:" << e;
        });
        ssl->setSslConfiguration(_server->connectionTlsConfiguration());
        ssl->startServerEncryption();
    }
    // Nothing has been read yet, so this starts the idle time-out.
    armTimeout();
}

HttpConnection::~HttpConnection()
{
    _server->connectionClosed(this);
}

qint64 HttpConnection::unsentBytes() const
{
    // Over TLS the bytes already encrypted wait in the socket beneath, which bytesToWrite leaves
    // out: counted, a peer that stops reading holds back an endless body there too.
    qint64 unsent = _socket->bytesToWrite();
    if (const auto *ssl = qobject_cast<const QSslSocket *>(_socket.data()))
        unsent += ssl->encryptedBytesToWrite();
    return unsent;
}

// disconnectFromHost() still sends what the socket has buffered, so answers already written reach
// the peer. The state is set first so that bytes arriving meanwhile are discarded and not parsed.
void HttpConnection::close()
{
    _closing = true;
    _state = State::Broken;
    if (_socket)
        _socket->disconnectFromHost();
}

void HttpConnection::armTimeout()
{
    // Answers the server holds back (a delay, a fault that never answers) are not the peer's doing.
    for (const auto &o : _out) {
        // One held answer stops the timer, even if answers in front of it are ready. The deadline
        // flag is cleared too, so a head that is half received starts a new deadline at the next
        // call.
        if (!o.ready) {
            _timeout->stop();
            _headDeadline = false;
            return;
        }
    }
    // A head has one deadline from its first byte, however slowly it trickles in.
    if (_state == State::Head && _headStarted) {
        // Later calls leave the running timer alone; restarting it here would let a client keep a
        // head open with one byte at a time.
        if (!_headDeadline) {
            _headDeadline = true;
            _timeout->start(_server->requestTimeout());
        }
        return;
    }
    _headDeadline = false;
    // A body restarts the request time-out at each call, so the limit is on the gap between reads
    // and not on the whole upload. Between requests, and after parsing has ended, the idle
    // time-out applies.
    const bool inBody = _state != State::Head && _state != State::Broken;
    _timeout->start(inBody ? _server->requestTimeout() : _server->idleTimeout());
}

void HttpConnection::onTimeout()
{
    if (!_socket)
        return;
    // True in the middle of a head or a body. fail() leaves the state at Broken and _headStarted
    // is cleared, so a second time-out on the same connection goes on to the abort below instead
    // of queueing another 408.
    if (_headStarted || (_state != State::Head && _state != State::Broken)) {
        qCInfo(lcHttpConnection) << "connection" << _id << "sent no complete request in time";
        _headStarted = false;
        fail(408, "request not completed in time");
        return;
    }
    // A request that came in while this thread was busy elsewhere (a loaded machine, a queue of
    // clients waiting for handles) is not idleness: the timer may fire before the socket's
    // notifier. Closing now would reset a client that did everything right.
    int pending = 0;
    if (_socket->bytesAvailable() > 0
        || (::ioctl(int(_socket->socketDescriptor()), FIONREAD, &pending) == 0 && pending > 0)) {
        onReadyRead();
        return;
    }
    // Idle, or the peer takes nothing of what is sent: let it go without waiting for a flush.
    _state = State::Broken;
    // abort() drops unsent data, where close() would wait for a peer that may never read it. As
    // _closing is not set here, answers still in _out are marked as cancelled.
    _socket->abort();
    deleteLater();
}

void HttpConnection::onReadyRead()
{
    if (!_socket)
        return;
    // Input after the last request is read and thrown away, so it does not pile up in the socket
    // while the final answers go out.
    if (_state == State::Broken) {
        _socket->readAll();
        return;
    }
    _buffer.append(_socket->readAll());
    // Each call takes one step, such as a head, a chunk size or a trailer line, so several
    // pipelined requests in one read are all answered here. It stops when a step needs more bytes
    // or the connection is broken.
    while (parseOne()) {
    }
    // A consumed buffer is dropped, not kept at the size of the largest read.
    if (_pos >= _buffer.size()) {
        _buffer = QByteArray();
        _pos = 0;
    } else if (_pos > (1 << 20)) {
        // Consumed bytes are cut off only once they pass 1 MiB, because each removal moves the
        // rest of the buffer. Until then _pos alone marks where unread data starts.
        _buffer.remove(0, _pos);
        _pos = 0;
    }
    armTimeout();
}

// Returns true when it made progress and should be called again. On false the unread bytes stay in
// _buffer from _pos on, and the next read continues in the same state.
bool HttpConnection::parseOne()
{
    switch (_state) {
    case State::Broken:
        return false;
    case State::Head: {
        // Line ends in front of a request line are skipped. They do not count as the start of a
        // head, so they start no head deadline.
        while (_pos < _buffer.size() && (_buffer.at(_pos) == '\r' || _buffer.at(_pos) == '\n'))
            ++_pos;
        const qsizetype end = _buffer.indexOf("\r\n\r\n", _pos);
        if (end < 0) {
            _headStarted = _buffer.size() > _pos;
            if (_buffer.size() - _pos > maxHeadBytes)
                fail(431, "request head too large");
            return false;
        }
        _headStarted = false;
        // The check above sees only unfinished heads; this one catches a large head that arrived
        // together with its end.
        if (end - _pos > maxHeadBytes) {
            fail(431, "request head too large");
            return false;
        }
        if (!parseHead(end))
            return false;
        _pos = end + 4;
        // parseHead() moves the state on when a body follows. Still being at Head means there is
        // none, so the request is complete.
        if (_state == State::Head)
            dispatch();
        return true;
    }
    case State::Body: {
        // Takes no more than the body still lacks; anything beyond it belongs to the next
        // pipelined request and stays in the buffer.
        const qint64 take = qMin<qint64>(_bodyRemaining, _buffer.size() - _pos);
        if (take > 0) {
            _request.body.append(_buffer.constData() + _pos, take);
            _pos += take;
            _bodyRemaining -= take;
        }
        if (_bodyRemaining > 0)
            return false;
        // Set before dispatch(), which may change it to Broken. The other way round, a closing
        // connection would go back to parsing.
        _state = State::Head;
        dispatch();
        return true;
    }
    case State::ChunkSize: {
        const qsizetype eol = _buffer.indexOf("\r\n", _pos);
        if (eol < 0) {
            // Bounds a size line that never ends, since extensions may follow the digits.
            if (_buffer.size() - _pos > 1024)
                fail(400, "chunk size line too long");
            return false;
        }
        qint64 size = 0;
        if (!parseChunkSize(QByteArrayView(_buffer).sliced(_pos, eol - _pos), &size)) {
            fail(400, "bad chunk size");
            return false;
        }
        // Written so that no sum can overflow: size may be close to the largest qint64.
        if (size > _server->maxBodySize() - _request.body.size()) {
            fail(413, "body too large");
            return false;
        }
        _pos = eol + 2;
        _bodyRemaining = size;
        // A size of 0 is the last chunk, and what follows it are trailer lines rather than data.
        _state = size == 0 ? State::ChunkTrailer : State::ChunkData;
        return true;
    }
    case State::ChunkData: {
        const qint64 take = qMin<qint64>(_bodyRemaining, _buffer.size() - _pos);
        if (take > 0) {
            _request.body.append(_buffer.constData() + _pos, take);
            _pos += take;
            _bodyRemaining -= take;
        }
        // Waits for the line end after the data as well. If only that is outstanding, the next
        // call takes 0 bytes and comes straight back here.
        if (_bodyRemaining > 0 || _buffer.size() - _pos < 2)
            return false;
        if (_buffer.at(_pos) != '\r' || _buffer.at(_pos + 1) != '\n') {
            fail(400, "chunk not terminated");
            return false;
        }
        _pos += 2;
        _state = State::ChunkSize;
        return true;
    }
    case State::ChunkTrailer: {
        const qsizetype eol = _buffer.indexOf("\r\n", _pos);
        if (eol < 0) {
            if (_buffer.size() - _pos > maxHeadBytes)
                fail(431, "trailer too large");
            return false;
        }
        // A line end right at _pos is the empty line that closes the body. Trailer fields before
        // it are skipped one per call and do not reach the request.
        const bool last = eol == _pos;
        _pos = eol + 2;
        if (last) {
            _state = State::Head;
            dispatch();
        }
        return true;
    }
    }
    return false;
}

// Parses the head between _pos and headEnd into _request, lets parseFraming() choose the next
// state and asks the server whether a body may come. On false an answer is already queued and the
// state is Broken, so the caller need not move _pos.
bool HttpConnection::parseHead(qsizetype headEnd)
{
    const QByteArray head = _buffer.mid(_pos, headEnd - _pos);
    const QList<QByteArray> lines = head.split('\n');
    QByteArray requestLine = lines.first();
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    const QList<QByteArray> parts = requestLine.split(' ');
    // Exactly one blank between the parts: "GET  /a HTTP/1.1" with two splits into four parts and
    // is refused.
    if (parts.size() != 3 || parts.at(0).isEmpty() || parts.at(1).isEmpty()) {
        fail(400, "malformed request line");
        return false;
    }
    for (const char c : parts.at(0)) {
        if (!isTokenChar(c)) {
            fail(400, "malformed method");
            return false;
        }
    }
    if (!parts.at(2).startsWith("HTTP/1.")) {
        fail(505, "only HTTP/1.x is spoken here");
        return false;
    }
    if (parts.at(1).size() > maxTargetBytes) {
        fail(414, "request target too long");
        return false;
    }

    _request = HttpRequest();
    _request.tls = _tls;
    if (const auto *ssl = qobject_cast<QSslSocket *>(_socket.data()))
        _request.clientCertificate = ssl->peerCertificate();
    _request.connectionId = _id;
    _request.method = parts.at(0);
    _request.target = parts.at(1);
    _request.version = parts.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon, an empty name and a folded line that starts with a
        // blank. A blank before the colon, as in "Host : x", fails the token check below.
        if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t') {
            fail(400, "malformed header line");
            return false;
        }
        const QByteArray name = line.left(colon);
        for (const char c : name) {
            if (!isTokenChar(c)) {
                fail(400, "malformed header name");
                return false;
            }
        }
        _request.headers.add(name, line.mid(colon + 1).trimmed());
    }

    QByteArray target = _request.target;
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    if (target == "*") {
        _request.rawPath = _request.path = target;
    } else if (!target.startsWith('/')) {
        fail(400, "malformed request target");
        return false;
    } else {
        const qsizetype q = target.indexOf('?');
        _request.rawPath = q < 0 ? target : target.left(q);
        _request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        // A bad path is only recorded here and does not end the connection; the request goes on to
        // the server with the flag.
        _request.pathIsValid = validatePath(_request.rawPath, &_request.path);
    }

    if (!parseFraming())
        return false;
    if (_state != State::Head) {
        // Strangers get their 401 before a byte of the body is read (and no "100 Continue").
        ResponsePlan refusal;
        if (!_server->admitBody(_request, &refusal)) {
            _state = State::Broken;
            // Closing is required: the body bytes that may still arrive would otherwise be read as
            // the next request.
            queue(refusal, _request, true);
            _request = HttpRequest();
            return false;
        }
    }
    // The interim reply is written straight to the socket, past _out. With an earlier answer still
    // queued it would overtake that answer, so it is left out then.
    if (_state != State::Head && _out.empty() && _socket
        && _request.headers.value("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
}

// Decides how the body ends and sets the state to match: ChunkSize, Body, or unchanged at Head
// when there is no body or its length is 0. On false, fail() has already queued the refusal.
bool HttpConnection::parseFraming()
{
    // Stricter than RFC 9112 asks, as a stock Apache is: any doubt about where a body ends could
    // let one request smuggle another, so it gets 400 and the connection closes.
    _bodyRemaining = 0;
    QList<QByteArray> lengths;
    QList<QByteArray> codings;
    for (const auto &f : _request.headers.fields()) {
        if (f.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths.append(f.second.trimmed());
        else if (f.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            codings.append(f.second.trimmed());
    }
    if (!codings.isEmpty()) {
        if (!lengths.isEmpty()) {
            fail(400, "both Content-Length and Transfer-Encoding");
            return false;
        }
        if (codings.size() != 1 || codings.first().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(501, "unsupported transfer coding");
            return false;
        }
        _state = State::ChunkSize;
        return true;
    }
    if (lengths.isEmpty())
        return true;
    qint64 length = 0;
    for (const QByteArray &value : std::as_const(lengths)) {
        qint64 v = 0;
        // Repeated fields pass only if their text is identical: "5" twice is a length of 5, while
        // "5" with "05", or "5, 5" in one field, gets 400.
        if (!parseDecimal(value, &v) || (value != lengths.first())) {
            fail(400, "bad Content-Length");
            return false;
        }
        length = v;
    }
    if (length > _server->maxBodySize()) {
        fail(413, "body too large");
        return false;
    }
    if (length > 0) {
        _bodyRemaining = length;
        // Reserves 64 MiB at most, so a large announced length does not claim its memory before
        // the bytes arrive. Longer bodies grow as they are read.
        _request.body.reserve(qMin<qint64>(length, qint64(64) << 20));
        _state = State::Body;
    }
    return true;
}

// Needs a complete request in _request and empties it afterwards. HTTP/1.1 keeps the connection
// open unless "close" is sent; HTTP/1.0 closes it unless "keep-alive" is.
void HttpConnection::dispatch()
{
    const QByteArray connection = _request.headers.value("Connection").toLower();
    const bool closeAfter = connection.contains("close")
        || (_request.version == "HTTP/1.0" && !connection.contains("keep-alive"));
    const ResponsePlan plan = _server->process(_request);
    queue(plan, _request, closeAfter);
    _request = HttpRequest();
    // Requests pipelined behind one that closes the connection are not processed.
    if (closeAfter)
        _state = State::Broken;
}

// Answers without asking the server, so the plan keeps sequence 0. The refusal joins the end of
// _out, and answers to earlier requests still go out before it.
void HttpConnection::fail(int status, const QByteArray &message)
{
    qCInfo(lcHttpConnection) << "connection" << _id << "refused a request:" << status << message;
    ResponsePlan plan;
    plan.response.status = status;
    plan.response.setBody(message + '\n', "text/plain; charset=utf-8");
    plan.response.headers.set("Date", httpDateNow());
    _state = State::Broken;
    HttpRequest request;
    request.version = "HTTP/1.1";
    queue(plan, request, true);
}

// Turns a plan into the bytes to send and the way to send them, then calls flush(). An entry that
// must wait is stored as not ready, which keeps the answers in request order.
void HttpConnection::queue(const ResponsePlan &plan, const HttpRequest &request, bool closeAfter)
{
    Outgoing o;
    o.id = ++_outIds;
    o.sequence = plan.sequence;
    // For an endless body the head and the first part go out at once; the slow pace is kept in
    // endlessSlowChunk and applies from the first refill on.
    o.slowChunk = plan.endlessUnit.isEmpty() ? plan.slowChunkBytes : 0;
    o.endlessSlowChunk = plan.slowChunkBytes;
    o.slowInterval = plan.slowIntervalMs;
    const HttpResponse &r = plan.response;

    switch (plan.action) {
    case Fault::Action::NoAnswer:
        o.ready = false; // never: the answer and every one after it stay unsent
        _out.push_back(o);
        return;
    case Fault::Action::CloseBeforeReply:
    case Fault::Action::DoneThenClose:
        o.closeInstead = true;
        break;
    default: {
        // These statuses carry no body by definition, so they get no length or coding field from
        // here, and any body in the plan is dropped.
        const bool bodyless = r.status < 200 || r.status == 204 || r.status == 304;
        QByteArray head;
        head.reserve(256 + r.headers.fields().size() * 48);
        head += "HTTP/1.1 " + QByteArray::number(r.status) + ' '
            + (r.reason.isEmpty() ? HttpResponse::standardReason(r.status) : r.reason) + "\r\n";
        for (const auto &f : r.headers.fields())
            head += f.first + ": " + f.second + "\r\n";
        // A HEAD reply is never chunked; unless untilClose is set, it announces the length of the
        // body it leaves out.
        const bool chunked = plan.chunked && !bodyless && request.method != "HEAD";
        if (chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!bodyless && !plan.untilClose && !r.headers.contains("Content-Length"))
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        const bool close = closeAfter || r.closeConnection || plan.action == Fault::Action::CloseMidBody
            || (plan.untilClose && !bodyless);
        if (close)
            head += "Connection: close\r\n";
        else if (request.version == "HTTP/1.0")
            head += "Connection: keep-alive\r\n";
        head += "\r\n";
        o.data = head;
        if (plan.slowBodyOnly)
            o.fastBytes = head.size();
        if (chunked) {
            QByteArray encoded;
            const qsizetype step = plan.chunkBytes > 0 ? plan.chunkBytes : qMax<qsizetype>(1, r.body.size());
            for (qsizetype at = 0; at < r.body.size(); at += step)
                encoded += chunk(r.body.mid(at, step));
            // An endless body gets its last chunk from flush(), when its units run out.
            if (plan.endlessUnit.isEmpty())
                encoded += "0\r\n\r\n";
            // Here midBodyBytes counts encoded bytes: "hello" in chunks of 2 is 25 bytes long, and
            // a cut at 10 ends just after the second size line. Without chunking it counts body
            // bytes, and the announced length stays that of the whole body.
            if (plan.action == Fault::Action::CloseMidBody)
                encoded.truncate(plan.midBodyBytes);
            o.data += encoded;
            if (!plan.endlessUnit.isEmpty()) {
                o.endlessUnit = plan.endlessUnit;
                o.unitsLeft = plan.unitCount;
                o.unitTail = plan.unitTail;
            }
        } else if (!bodyless && request.method != "HEAD") {
            if (plan.action == Fault::Action::CloseMidBody)
                o.data += r.body.left(plan.midBodyBytes);
            else
                o.data += r.body;
        }
        o.closeAfter = close;
        // Reported when the answer is built, before any of it is sent. Plans that never answer or
        // only close do not get here.
        if (plan.sequence)
            _server->answered(plan.sequence, r.status);
    }
    }
    if (plan.delayMs > 0 || (plan.gate && !plan.gate->isReleased())) {
        o.ready = false;
        // The entry is remembered by id, since it is yet to be moved into _out and may be gone by
        // the time it is released. In that case nothing is marked and flush() does no harm.
        const quint64 id = o.id;
        const auto markReady = [this, id] {
            for (auto &pending : _out) {
                if (pending.id == id)
                    pending.ready = true;
            }
            flush();
        };
        const std::shared_ptr<FaultGate> gate = plan.gate;
        // With both a delay and a gate, the delay runs first and the gate is looked at only
        // afterwards.
        const auto afterDelay = [this, gate, markReady] {
            if (!gate || gate->isReleased()) {
                markReady();
                return;
            }
            connect(gate.get(), &FaultGate::released, this, markReady, Qt::SingleShotConnection);
            // Released between the look and the connection.
            if (gate->isReleased())
                markReady();
        };
        if (plan.delayMs > 0)
            QTimer::singleShot(plan.delayMs, this, afterDelay);
        else
            afterDelay();
    }
    _out.push_back(std::move(o));
    flush();
}

// Writes from the front of _out until it is empty or something makes it wait: an entry that is not
// ready, the slow timer, or a peer that reads too slowly. It can be called at any time, because
// the position of each entry is kept in the entry itself.
void HttpConnection::flush()
{
    while (_socket && !_out.empty()) {
        Outgoing &o = _out.front();
        if (!o.ready)
            return;
        if (o.closeInstead) {
            // Entries behind this one are dropped, as nothing can be sent after the close.
            _out.clear();
            close();
            return;
        }
        if (o.slowChunk > 0) {
            // Another answer being queued also calls flush(); without this check it would send the
            // next piece too early.
            if (_slowTimer->isActive())
                return;
            // The first fastBytes go out in one write, then slowChunk bytes per interval: 10 bytes
            // at 4 per step leave as 4, 4 and 2. The last piece starts no timer.
            const qsizetype n = o.sent < o.fastBytes ? o.fastBytes - o.sent
                                                     : qMin<qsizetype>(o.slowChunk, o.data.size() - o.sent);
            _socket->write(o.data.constData() + o.sent, n);
            o.sent += n;
            if (o.sent < o.data.size()) {
                _slowTimer->start(o.slowInterval);
                return;
            }
        } else {
            _socket->write(o.data.constData() + o.sent, o.data.size() - o.sent);
            o.sent = o.data.size();
        }
        if (!o.endlessUnit.isEmpty()) {
            // Refilled as the peer reads; held back while much is still unsent.
            if (unsentBytes() > endlessBacklogBytes)
                return;
            QByteArray more;
            // Only a finite body is numbered. With unitsLeft at -1, "{n}" is sent as it stands.
            const bool numbered = o.unitsLeft >= 0 && o.endlessUnit.contains("{n}");
            // Whole units are added until the chunk reaches 65536 bytes, so units of 1000 bytes
            // make a chunk of 66000. A count of -1 is not decremented and never ends the body.
            while (more.size() < endlessChunkBytes && o.unitsLeft != 0) {
                if (numbered)
                    more += QByteArray(o.endlessUnit).replace("{n}", QByteArray::number(o.unitNumber));
                else
                    more += o.endlessUnit;
                ++o.unitNumber;
                if (o.unitsLeft > 0)
                    --o.unitsLeft;
            }
            if (o.unitsLeft == 0) {
                // The last units, the tail and the end of the body; then the reply is done.
                more += o.unitTail;
                // An empty chunk would itself end the body, and the end marker after it would then
                // be read as the start of the next answer.
                o.data = (more.isEmpty() ? QByteArray() : chunk(more)) + "0\r\n\r\n";
                o.sent = 0;
                // With the unit gone, the next pass treats the entry as an ordinary one: it sends
                // the rest and removes it.
                o.endlessUnit.clear();
                o.slowChunk = o.endlessSlowChunk;
                if (o.slowChunk > 0) {
                    _slowTimer->start(o.slowInterval);
                    return;
                }
                continue;
            }
            // The refill replaces data that has been written in full and goes out on the next
            // pass, or in slow pieces once the timer fires.
            o.data = chunk(more);
            o.sent = 0;
            o.fastBytes = 0;
            o.slowChunk = o.endlessSlowChunk;
            if (o.slowChunk > 0) {
                _slowTimer->start(o.slowInterval);
                return;
            }
            continue;
        }
        // Copied first, because o refers to the front entry and is invalid after pop_front().
        const bool closeAfter = o.closeAfter;
        _out.pop_front();
        if (closeAfter) {
            _out.clear();
            close();
            return;
        }
    }
}

} // namespace HVC::TestServer
