// Builds WebDAV multistatus documents for tests that feed a listing by hand: odd orders,
// hostile hrefs, broken propstats.
#pragma once

#include <QByteArray>

namespace TestSupport {

// A plain value; every call returns the builder for chaining. The root declares the prefixes
// d ("DAV:"), hv and bv (the property namespaces) and ocs.
class MultistatusBuilder
{
public:
    // One response: the href as it stands (already encoded), then a 200 propstat with
    // `found` and, when given, a 404 propstat with `missing` (property XML, prefixes as above).
    MultistatusBuilder &response(
        const QByteArray &href, const QByteArray &found, const QByteArray &missing = {});
    // Anything else inside the multistatus element.
    MultistatusBuilder &raw(const QByteArray &xml);

    [[nodiscard]] QByteArray document() const;

private:
    QByteArray _body;
};

} // namespace TestSupport
