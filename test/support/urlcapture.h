// Catches the web addresses the code under test opens in the desktop's browser, so that a test
// sees them and no browser starts.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace TestSupport {

// While it lives, QDesktopServices::openUrl of an address of its schemes (http and https unless
// told otherwise, "file" for the file manager) lands here instead of the desktop. One at a time;
// main thread only.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    UrlCapture();
    explicit UrlCapture(const QStringList &schemes);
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
    QStringList _schemes;
    QList<QUrl> _urls;
};

} // namespace TestSupport
