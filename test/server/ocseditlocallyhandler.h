// The edit-locally endpoint of the test server: the server's confirmation of a "bv://open" link.
#pragma once

#include "ocshandler.h"

#include <QList>
#include <QMutex>

#include <map>

namespace HVC::TestServer {

// POST "apps/files/api/v1/openlocaleditor/<token>" with the query item "path" (the file's path
// below the user's root with a leading "/"). A token registered for the user and that path is
// answered with its status (200 confirms); any other token or path gets 404. Every call is kept.
// Its state is guarded.
class OcsEditLocallyHandler : public OcsHandler
{
public:
    struct Call
    {
        QString user;
        QByteArray token;
        // The query item as it arrived, still percent-encoded.
        QByteArray rawPath;
        QString path;
        int status = 0;
    };

    // status: 0 (success, HTTP 200) or a failure such as 403, or a success code other than 200.
    void addToken(const QString &user, const QByteArray &token, const QString &path, int status = 0);
    QList<Call> calls() const;

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    struct Token
    {
        QString path;
        int status = 0;
    };

    mutable QMutex _mutex;
    std::map<std::pair<QString, QByteArray>, Token> _tokens;
    QList<Call> _calls;
};

} // namespace HVC::TestServer
