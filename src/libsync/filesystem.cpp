// The synchronisation library's own file and header helpers.
#include "filesystem.h"

namespace HVC {

QByteArray parseEtag(const char *header)
{
    if (!header)
        return {};
    QByteArray etag(header);
    if (etag.startsWith("W/"))
        etag.remove(0, 2);
    etag.replace("-gzip", "");
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

} // namespace HVC
