// The test server's record of every request it received, for tests to inspect.
#include "requestjournal.h"

#include <QDateTime>

namespace HVC::TestServer {

// Keeps received requests in a list that grows at its end and hands out copies, so an entry a test
// holds does not change when the answer arrives later. record() returns a sequence number, with
// which setStatus() and setCancelled() find the entry again. Number and append happen under the
// same lock, so the numbers rise along the list. queryItem() fills a request with nothing but the
// query to reuse its decoding.
QString JournalEntry::queryItem(const QString &name) const
{
    HttpRequest request;
    request.query = query;
    return request.queryItem(name);
}

QList<JournalEntry> RequestJournal::entries() const
{
    const QMutexLocker lock(&_mutex);
    return _entries;
}

int RequestJournal::size() const
{
    const QMutexLocker lock(&_mutex);
    return int(_entries.size());
}

void RequestJournal::clear()
{
    const QMutexLocker lock(&_mutex);
    // The sequence goes on counting, so a late setStatus() for a cleared entry matches nothing
    // instead of hitting a newer one.
    _entries.clear();
}

JournalEntry RequestJournal::last() const
{
    const QMutexLocker lock(&_mutex);
    return _entries.isEmpty() ? JournalEntry() : _entries.last();
}

void RequestJournal::setRecording(bool on)
{
    const QMutexLocker lock(&_mutex);
    _recording = on;
}

void RequestJournal::setRecordBodies(bool on)
{
    const QMutexLocker lock(&_mutex);
    _recordBodies = on;
}

QList<JournalEntry> RequestJournal::matching(const QByteArray &method, const QString &pathPattern) const
{
    const QRegularExpression re(pathPattern);
    QList<JournalEntry> out;
    const QMutexLocker lock(&_mutex);
    for (const auto &e : _entries) {
        if (!method.isEmpty() && e.method != method)
            continue;
        // The pattern is not anchored: "/a" also matches "/b/a.txt". Use "^" and "$" for a whole
        // path.
        if (!pathPattern.isEmpty() && !re.match(QString::fromUtf8(e.path)).hasMatch())
            continue;
        out.append(e);
    }
    return out;
}

int RequestJournal::count(const QByteArray &method, const QString &pathPattern) const
{
    return matching(method, pathPattern).size();
}

quint64 RequestJournal::record(const HttpRequest &request)
{
    const QMutexLocker lock(&_mutex);
    // A number is used up even while recording is off; setting a status for it later simply finds
    // no entry.
    const quint64 seq = _nextSequence++;
    if (!_recording)
        return seq;
    JournalEntry e;
    e.sequence = seq;
    e.connectionId = request.connectionId;
    e.method = request.method;
    e.path = request.path;
    e.query = request.query;
    e.headers = request.headers;
    if (_recordBodies)
        e.body = request.body;
    e.tls = request.tls;
    e.clientCertificate = request.clientCertificate;
    e.receivedMs = QDateTime::currentMSecsSinceEpoch();
    _entries.append(std::move(e));
    return seq;
}

void RequestJournal::setCancelled(quint64 sequence)
{
    const QMutexLocker lock(&_mutex);
    for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
        if (it->sequence == sequence) {
            it->cancelled = true;
            return;
        }
        // Numbers fall on the way back, so a smaller one proves the entry is not there: with 4 and
        // 6 in the list, a search for 5 stops at 4.
        if (it->sequence < sequence)
            return;
    }
}

void RequestJournal::setStatus(quint64 sequence, int status)
{
    // Answers come in order on one connection but not across connections: search from the end.
    const QMutexLocker lock(&_mutex);
    for (auto it = _entries.rbegin(); it != _entries.rend(); ++it) {
        if (it->sequence == sequence) {
            it->status = status;
            return;
        }
        if (it->sequence < sequence)
            return;
    }
}

} // namespace HVC::TestServer
