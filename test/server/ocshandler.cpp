// The common frame of every OCS endpoint family of the test server: paths below "ocs/v1.php" and
// "ocs/v2.php", the "OCS-APIREQUEST" rule, authentication and the OCS envelope.
#include "ocshandler.h"

#include "ocsrequestbody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace HVC::TestServer {

namespace {
    // Appends the children of the value, not the value itself, so the caller writes the
    // surrounding tag. Object members become elements named by their key, array items become
    // "element". A bare scalar or null at the top appends nothing.
    void toXml(const QJsonValue &value, QByteArray &out, int indent)
    {
        const QByteArray pad(indent, ' ');
        auto element = [&](const QByteArray &name, const QJsonValue &v) {
            // Containers recurse one space deeper between tags on their own lines. Scalars stay on
            // a single line because padding inside the tag would become part of their text.
            if (v.isObject() || v.isArray()) {
                out += pad + '<' + name + ">\n";
                toXml(v, out, indent + 1);
                out += pad + "</" + name + ">\n";
            } else {
                QByteArray text;
                // True becomes "1" and false an empty element. Numbers keep 17 significant digits,
                // enough to restore any double: 1700000000 is written without an exponent, while
                // 0.1 comes out as 0.10000000000000001. Null falls through to toString() and gives
                // empty text.
                if (v.isBool())
                    text = v.toBool() ? "1" : "";
                else if (v.isDouble())
                    text = QByteArray::number(v.toDouble(), 'g', 17);
                else
                    text = ServerTree::escapeXml(v.toString().toUtf8());
                out += pad + '<' + name + '>' + text + "</" + name + ">\n";
            }
        };
        if (value.isObject()) {
            const QJsonObject o = value.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                element(it.key().toUtf8(), it.value());
        } else if (value.isArray()) {
            for (const auto &v : value.toArray())
                element("element", v);
        }
    }
} // namespace

namespace {
    // The API version (1 or 2) and endpoint of an OCS path; version 0 for any other path.
    int ocsEndpoint(const QByteArray &path, QByteArray *endpoint)
    {
        // The endpoint is written only when a prefix matches. Both prefixes are 12 characters
        // long, so one length cuts either: "/ocs/v2.php/apps/x/" yields version 2 and "apps/x".
        int version = 0;
        if (path.startsWith("/ocs/v1.php/"))
            version = 1;
        else if (path.startsWith("/ocs/v2.php/"))
            version = 2;
        else
            return 0;
        *endpoint = path.mid(int(qstrlen("/ocs/v1.php/")));
        // Trailing slashes go so that accepts() and answer() see one spelling of each endpoint. A
        // path that is just the prefix leaves an empty endpoint.
        while (endpoint->endsWith('/'))
            endpoint->chop(1);
        return version;
    }
} // namespace

bool OcsHandler::acceptsAnonymousBody(const HttpRequest &head) const
{
    QByteArray endpoint;
    // The order matters: ocsEndpoint() must fill the endpoint before accepts() reads it.
    return ocsEndpoint(head.path, &endpoint) != 0 && accepts(endpoint, head.method)
        && authentication() == Authentication::Optional;
}

bool OcsHandler::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    QByteArray endpoint;
    const int version = ocsEndpoint(request.path, &endpoint);
    // Declining happens before the response is touched.
    if (version == 0 || !accepts(endpoint, request.method))
        return false;

    OcsCall call{request, version, endpoint, std::nullopt};
    OcsReply reply;
    // Credentials that were sent are checked even where they are optional, so wrong ones end in
    // 401 instead of passing as an anonymous call.
    const bool sentCredentials = request.headers.contains("Authorization");
    if (authentication() == Authentication::Required || sentCredentials)
        call.auth = server.authenticate(request);
    if (request.headers.value("OCS-APIREQUEST").compare("true", Qt::CaseInsensitive) != 0) {
        reply.status = 401;
        reply.message = QStringLiteral("The OCS-APIREQUEST header is missing");
    } else if (!call.auth && (authentication() == Authentication::Required || sentCredentials)) {
        reply.status = 401;
        reply.message = QStringLiteral("Current user is not logged in");
    } else {
        // Runs only once both checks have passed. call.auth is still empty here when
        // authentication is optional and no "Authorization" header came.
        answer(call, reply, server);
    }
    render(call, reply, response);
    // Tests the final status, so a 401 set by answer() itself gets the challenge too.
    if (reply.status == 401 && !server.wwwAuthenticate().isEmpty())
        response.headers.set("WWW-Authenticate", server.wwwAuthenticate());
    return true;
}

void OcsHandler::render(const OcsCall &call, const OcsReply &reply, HttpResponse &response)
{
    int httpStatus = 200;
    int ocsStatus = call.apiVersion == 1 ? 100 : 200;
    // Status 0 stands for success and keeps the defaults above: HTTP 200 with OCS code 100 on v1
    // or 200 on v2.
    if (reply.status != 0) {
        if (call.apiVersion == 2) {
            ocsStatus = reply.status == 401 ? 997 : reply.status;
            httpStatus = reply.status;
        } else {
            // On v1 only a 401 shows in the HTTP status; other failures travel in the envelope
            // under HTTP 200. So 404 becomes 998, 503 becomes 996 and 403 stays 403, whereas v2
            // sends 404 in both places.
            ocsStatus = reply.status == 401 ? 997
                : reply.status == 404       ? 998
                : reply.status >= 500       ? 996
                                            : reply.status;
            httpStatus = reply.status == 401 ? 401 : 200;
        }
    }
    QJsonObject meta{
        {QStringLiteral("status"), reply.status == 0 ? QStringLiteral("ok") : QStringLiteral("failure")},
        {QStringLiteral("statuscode"), ocsStatus},
        {QStringLiteral("message"),
            reply.message.isEmpty() && reply.status == 0 ? QStringLiteral("OK") : reply.message},
        {QStringLiteral("totalitems"), QString()},
        {QStringLiteral("itemsperpage"), QString()},
    };
    response.status = httpStatus;
    for (const auto &h : reply.headers.fields())
        response.headers.set(h.first, h.second);
    // A POST without body of its own carries its query as a form body (as Qt sends it).
    bool json = call.request.queryItem(QStringLiteral("format")) == QLatin1String("json");
    // A "format" in the query decides alone; the form body is consulted only when the query has
    // none.
    if (!json && !call.request.hasQueryItem(QStringLiteral("format"))) {
        const auto form = formBody(call.request);
        json = form && form->contains(qMakePair(QStringLiteral("format"), QStringLiteral("json")));
    }
    // Data that is neither array nor object, such as null, turns into an empty object.
    if (json) {
        // Meta first, as servers write it; a "statuscode" inside the data must not come first.
        const QByteArray data = reply.data.isArray()
            ? QJsonDocument(reply.data.toArray()).toJson(QJsonDocument::Compact)
            : QJsonDocument(reply.data.toObject()).toJson(QJsonDocument::Compact);
        // Joined by hand because QJsonObject sorts its keys and would put "data" before "meta".
        response.setBody("{\"ocs\":{\"meta\":" + QJsonDocument(meta).toJson(QJsonDocument::Compact)
                + ",\"data\":" + data + "}}",
            "application/json; charset=utf-8");
    } else {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<ocs>\n <meta>\n";
        xml += "  <status>" + meta.value(QStringLiteral("status")).toString().toUtf8() + "</status>\n";
        xml += "  <statuscode>" + QByteArray::number(ocsStatus) + "</statuscode>\n";
        xml += "  <message>"
            + ServerTree::escapeXml(meta.value(QStringLiteral("message")).toString().toUtf8())
            + "</message>\n";
        xml += "  <totalitems></totalitems>\n  <itemsperpage></itemsperpage>\n </meta>\n <data>\n";
        // Indent 2 places the elements one level inside the data tag, which stands at 1.
        toXml(reply.data, xml, 2);
        xml += " </data>\n</ocs>\n";
        response.setBody(xml, "text/xml; charset=UTF-8");
    }
}

} // namespace HVC::TestServer
