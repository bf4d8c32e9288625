// Catching opened web addresses.
#include "urlcapture.h"

#include <QDesktopServices>

namespace TestSupport {

// Registers itself as the handler of the chosen schemes, then records and announces each address.
UrlCapture::UrlCapture()
    : UrlCapture(QStringList{QStringLiteral("http"), QStringLiteral("https")})
{
}

UrlCapture::UrlCapture(const QStringList &schemes)
    : _schemes(schemes)
{
    // The slot is found by its name at run time, so renaming handleUrl means changing this string.
    for (const auto &scheme : _schemes)
        QDesktopServices::setUrlHandler(scheme, this, "handleUrl");
}

UrlCapture::~UrlCapture()
{
    for (const auto &scheme : _schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlCapture::handleUrl(const QUrl &url)
{
    _urls.append(url);
    emit opened(url);
}

} // namespace TestSupport
