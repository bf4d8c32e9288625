// Catching opened web addresses.
#include "urlcapture.h"

#include <QDesktopServices>

namespace TestSupport {

namespace {
    const char *const schemesC[] = {"http", "https"};
}

UrlCapture::UrlCapture()
{
    for (const auto *scheme : schemesC)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "handleUrl");
}

UrlCapture::~UrlCapture()
{
    for (const auto *scheme : schemesC)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlCapture::handleUrl(const QUrl &url)
{
    _urls.append(url);
    emit opened(url);
}

} // namespace TestSupport
