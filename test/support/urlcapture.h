// Catches the web addresses the code under test opens in the desktop's browser, so that a test
// sees them and no browser starts.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace TestSupport {

// While it lives, QDesktopServices::openUrl of an http or https address lands here instead of
// the desktop. One at a time; main thread only.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    UrlCapture();
    ~UrlCapture() override;
    UrlCapture(const UrlCapture &) = delete;
    UrlCapture &operator=(const UrlCapture &) = delete;

    [[nodiscard]] QList<QUrl> urls() const { return _urls; }
    void clear() { _urls.clear(); }

signals:
    void opened(const QUrl &url);

public slots:
    void handleUrl(const QUrl &url);

private:
    QList<QUrl> _urls;
};

} // namespace TestSupport
