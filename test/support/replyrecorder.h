// Every reply the program's access managers make while a test runs, with what bounds it, and the
// requests a test server saw that none of them carried: a request sent past the access manager
// or a reply left unbounded shows as a line of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace HVC::TestServer {
class RequestJournal;
}

namespace TestSupport {

// One at a time: it installs the access managers' reply observer while it lives. Replies may be
// made on any thread (the QML engine's managers live on its own).
class ReplyRecorder
{
public:
    ReplyRecorder();
    ~ReplyRecorder();
    ReplyRecorder(const ReplyRecorder &) = delete;
    ReplyRecorder &operator=(const ReplyRecorder &) = delete;

    struct Reply
    {
        QByteArray requestId;
        QString url;
        // Looked at once the request is under way (its job has started it), an event-loop turn
        // after the reply was made; a reply gone before that is not judged.
        bool judged = false;
        // What the network thread may read ahead of the reader; 0 is without end.
        qint64 readBufferBytes = 0;
        // A time-out or deadline runs for the reply.
        bool timed = false;
    };

    [[nodiscard]] QList<Reply> replies() const;
    // One line for each request in the journal that no recorded reply carried, and for each
    // recorded reply without a read-buffer bound or a running time-out; empty when every
    // request was bounded.
    [[nodiscard]] QStringList unbounded(const HVC::TestServer::RequestJournal &journal) const;
};

} // namespace TestSupport
