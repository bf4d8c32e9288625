// The test server's record of every request it received, for tests to inspect.
#pragma once

#include "httpmessage.h"

#include <QList>
#include <QMutex>
#include <QRegularExpression>

namespace HVC::TestServer {

// One received request and the status it was answered with (0 while unanswered, or when a fault
// closed the connection or never answered).
struct JournalEntry
{
    quint64 sequence = 0;
    quint64 connectionId = 0;
    QByteArray method;
    QByteArray path; // decoded
    QByteArray query;
    HttpHeaders headers;
    QByteArray body; // empty when body recording is off
    int status = 0;
    bool tls = false;
    QSslCertificate clientCertificate; // null when the peer sent none
    qint64 receivedMs = 0;             // milliseconds since the epoch
    // The peer went away before the whole answer was sent (a client that aborted its request).
    bool cancelled = false;

    // The first query item of that name as the server decodes it (form encoding: "+" is a blank).
    QString queryItem(const QString &name) const;
};

// Owned by the server and written in arrival order, from the threads that serve connections; every
// call takes the journal's mutex. It keeps every request whole, Authorization headers and bodies
// included, for the tests that read them: benchmarks switch body recording off, and the executable
// keeps no journal at all, so that it does not grow with what clients send.
class RequestJournal
{
public:
    QList<JournalEntry> entries() const;
    int size() const;
    void clear();

    // Entries whose method equals `method` (any when empty) and whose decoded path matches the
    // regular expression (any when empty).
    QList<JournalEntry> matching(const QByteArray &method, const QString &pathPattern = {}) const;
    int count(const QByteArray &method, const QString &pathPattern = {}) const;
    // The last entry; an empty entry when there is none.
    JournalEntry last() const;

    void setRecording(bool on);
    void setRecordBodies(bool on);

    // Used by the server.
    quint64 record(const HttpRequest &request);
    void setStatus(quint64 sequence, int status);
    void setCancelled(quint64 sequence);

private:
    mutable QMutex _mutex;
    QList<JournalEntry> _entries;
    quint64 _nextSequence = 1;
    bool _recording = true;
    bool _recordBodies = true;
};

} // namespace HVC::TestServer
