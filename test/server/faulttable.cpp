// Fault injection for the test server: rules that make chosen requests fail on purpose.
#include "faulttable.h"

namespace HVC::TestServer {

// Builds fault rules by chaining setters and picks the rule, if any, that applies to a request.
// The setters that choose an action overwrite one another, so the last one called wins, while
// delay, gate, pacing and header settings add up beside it. FaultTable keeps its own copies in
// insertion order, and take() changes the skip and use counters in those copies under the table's
// mutex. A caller gets a separate copy, but copies share one gate through its shared pointer.
Fault Fault::onPath(const QString &pathPattern)
{
    Fault f;
    f._path = QRegularExpression(pathPattern);
    return f;
}

Fault Fault::onAny()
{
    return Fault();
}

Fault &Fault::method(const QByteArray &method)
{
    _method = method;
    return *this;
}

// A negative count means unlimited; with 0 the rule stays in the table but does not fire.
Fault &Fault::times(int count)
{
    _remaining = count;
    return *this;
}

Fault &Fault::after(int count)
{
    _skip = qMax(0, count);
    return *this;
}

Fault &Fault::delay(int milliseconds)
{
    _delayMs = milliseconds;
    return *this;
}

Fault &Fault::heldBy(const std::shared_ptr<FaultGate> &gate)
{
    _gate = gate;
    return *this;
}

Fault &Fault::slow(int chunkBytes, int intervalMilliseconds)
{
    _slowChunk = qMax(1, chunkBytes);
    _slowInterval = qMax(0, intervalMilliseconds);
    return *this;
}

Fault &Fault::slowBody(int chunkBytes, int intervalMilliseconds)
{
    slow(chunkBytes, intervalMilliseconds);
    _slowBodyOnly = true;
    return *this;
}

Fault &Fault::withHeader(const QByteArray &name, const QByteArray &value)
{
    _extraHeaders.set(name, value);
    return *this;
}

Fault &Fault::chunked(int chunkBytes)
{
    _chunked = true;
    _chunkBytes = qMax(0, chunkBytes);
    return *this;
}

Fault &Fault::untilClose()
{
    _untilClose = true;
    return *this;
}

Fault &Fault::endless(const QByteArray &unit)
{
    // An empty unit would make isChunked() and endlessUnit() report that nothing repeats, so one
    // byte stands in.
    _endlessUnit = unit.isEmpty() ? QByteArray("x") : unit;
    return *this;
}

Fault &Fault::repeated(const QByteArray &unit, qint64 count, const QByteArray &tail)
{
    endless(unit);
    // Clamped because -1 means endless: a count of -5 becomes 0, which leaves just the tail.
    _unitCount = qMax<qint64>(0, count);
    _unitTail = tail;
    return *this;
}

Fault &Fault::reply(int status, const QByteArray &body, const QByteArray &contentType)
{
    _action = Action::Reply;
    // Starting afresh drops the status, headers and body left by an earlier reply() or redirect().
    _response = HttpResponse();
    _response.status = status;
    if (!body.isEmpty())
        _response.setBody(body, contentType);
    return *this;
}

Fault &Fault::neverAnswer()
{
    _action = Action::NoAnswer;
    return *this;
}

Fault &Fault::closeBeforeReply()
{
    _action = Action::CloseBeforeReply;
    return *this;
}

Fault &Fault::doneThenClose()
{
    _action = Action::DoneThenClose;
    return *this;
}

Fault &Fault::closeMidBody(qint64 bodyBytesSent)
{
    _action = Action::CloseMidBody;
    _bytes = qMax<qint64>(0, bodyBytesSent);
    return *this;
}

Fault &Fault::truncateBody(qint64 bodyBytes)
{
    _action = Action::Truncate;
    _bytes = qMax<qint64>(0, bodyBytes);
    return *this;
}

Fault &Fault::oversizeBody(qint64 extraBytes)
{
    _action = Action::Oversize;
    _bytes = qMax<qint64>(0, extraBytes);
    return *this;
}

Fault &Fault::rewriteBody(const QByteArray &from, const QByteArray &to)
{
    _action = Action::Rewrite;
    _rewriteFrom = from;
    _rewriteTo = to;
    return *this;
}

Fault &Fault::redirect(int status, const QUrl &location)
{
    _action = Action::Redirect;
    _response = HttpResponse();
    _response.status = status;
    _response.headers.set("Location", location.toEncoded());
    return *this;
}

bool Fault::matches(const HttpRequest &request) const
{
    if (!_method.isEmpty() && _method != request.method)
        return false;
    // onAny() leaves the pattern empty, which accepts every path.
    if (_path.pattern().isEmpty())
        return true;
    return _path.match(QString::fromUtf8(request.path)).hasMatch();
}

void FaultTable::add(const Fault &fault)
{
    const QMutexLocker lock(&_mutex);
    _faults.append(fault);
}

void FaultTable::clear()
{
    const QMutexLocker lock(&_mutex);
    _faults.clear();
}

int FaultTable::size() const
{
    const QMutexLocker lock(&_mutex);
    return int(_faults.size());
}

void FaultTable::addRedirectChain(int status, const QString &fromPattern, const QList<QUrl> &hops)
{
    if (hops.isEmpty())
        return;
    add(Fault::onPath(fromPattern).redirect(status, hops.first()));
    // Hops A, B, C give the rules A to B and B to C; C gets none, so the chain ends there. Only a
    // hop's path is matched, not its host or query.
    for (int i = 0; i + 1 < hops.size(); ++i) {
        const QString hopPath = hops.at(i).path(QUrl::FullyDecoded);
        add(Fault::onPath(QLatin1Char('^') + QRegularExpression::escape(hopPath) + QLatin1Char('$'))
                .redirect(status, hops.at(i + 1)));
    }
}

bool FaultTable::targets(const HttpRequest &request) const
{
    const QMutexLocker lock(&_mutex);
    return std::any_of(_faults.cbegin(), _faults.cend(),
        [&](const Fault &f) { return f._remaining != 0 && f.matches(request); });
}

std::optional<Fault> FaultTable::take(const HttpRequest &request)
{
    const QMutexLocker lock(&_mutex);
    for (qsizetype i = 0; i < _faults.size(); ++i) {
        Fault &f = _faults[i];
        if (f._remaining == 0 || !f.matches(request))
            continue;
        // A skipped request still goes on to later rules, one of which may fire for it. With
        // after(2).once(), two matches pass, the third fires and the rule is removed.
        if (f._skip > 0) {
            --f._skip;
            continue;
        }
        // Copied before the count drops, since removeAt() ends the life of what f refers to.
        Fault fired = f;
        if (f._remaining > 0 && --f._remaining == 0)
            _faults.removeAt(i);
        return fired;
    }
    return std::nullopt;
}

} // namespace HVC::TestServer
