// Multistatus documents for tests.
#include "multistatusbuilder.h"

#include "davnamespaces.h"

namespace TestSupport {

// An empty found still writes the 200 propstat, with an empty prop element, while an empty missing
// leaves the 404 propstat out.
MultistatusBuilder &MultistatusBuilder::response(
    const QByteArray &href, const QByteArray &found, const QByteArray &missing)
{
    _body.append("<d:response><d:href>").append(href).append("</d:href>");
    _body.append("<d:propstat><d:prop>")
        .append(found)
        .append("</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>");
    if (!missing.isEmpty()) {
        _body.append("<d:propstat><d:prop>").append(missing);
        _body.append("</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>");
    }
    _body.append("</d:response>\n");
    return *this;
}

MultistatusBuilder &MultistatusBuilder::raw(const QByteArray &xml)
{
    _body += xml;
    return *this;
}

// Wraps a local copy, so _body keeps only the children and more responses can follow a call.
QByteArray MultistatusBuilder::document() const
{
    // The text stops inside the root's start tag; the appends below add the other prefixes, and
    // the last of them closes it with ">".
    QByteArray document("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\"");
    document.append(" xmlns:hv=\"")
        .append(HVC::hvNamespaceC)
        .append("\" xmlns:bv=\"")
        .append(HVC::bvNamespaceC);
    document.append("\" xmlns:ocs=\"").append(HVC::ocsNamespaceC).append("\">\n");
    return document.append(_body).append("</d:multistatus>\n");
}

} // namespace TestSupport
