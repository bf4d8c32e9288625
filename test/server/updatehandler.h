// The product's update server, for tests of the update check: GET of its path answers a
// document the test chooses, and every query that came is kept.
#pragma once

#include "requesthandler.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

namespace HVC::TestServer {

// Serves below its path ("/updater/" unless given) without login. The answer is an update
// document built from setRelease(), or any body from setBody() (malformed XML, another root);
// delays and redirects come from fault rules. Guarded, so tests may change the answer while a
// threaded server runs.
class UpdateHandler : public RequestHandler
{
public:
    explicit UpdateHandler(const QByteArray &path = "/updater/");

    // An update document with these four elements; an empty value leaves its element out.
    void setRelease(const QString &version, const QString &versionString, const QString &web,
        const QString &downloadUrl = QString());
    void setBody(const QByteArray &body, int status = 200,
        const QByteArray &contentType = "application/xml; charset=utf-8");
    // The raw query of every request, in order of arrival.
    QList<QByteArray> queries() const;

    static QByteArray document(const QString &version, const QString &versionString, const QString &web,
        const QString &downloadUrl = QString());

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;
    bool changesState(const HttpRequest &request) const override;

private:
    const QByteArray _path;
    mutable QMutex _mutex;
    QByteArray _body;
    int _status = 404;
    QByteArray _contentType;
    QList<QByteArray> _queries;
};

} // namespace HVC::TestServer
