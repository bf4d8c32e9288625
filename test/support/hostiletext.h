// Texts that a hostile server or user sends for names, labels and messages, and the check that a
// QML window shows them as they are: rich text would draw the bold and the link, fetch the images
// (from the resources, the disk or the server), and in Qt's icon label crash on an image.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class QQuickItem;
class QQuickWindow;

namespace HVC::TestServer {
class FileServer;
}

namespace TestSupport {

// Makes a real image in a private folder and watches it for reads while it lives. Main thread only.
class HostileTexts
{
public:
    // serverImage: an image address on the test server, whose journal then shows a fetch; none
    // leaves that case out.
    explicit HostileTexts(const QUrl &serverImage = {});
    // The server image is imageName on server, whose requests fetched() looks for.
    HostileTexts(HVC::TestServer::FileServer &server, const QString &imageName);
    ~HostileTexts();
    HostileTexts(const HostileTexts &) = delete;
    HostileTexts &operator=(const HostileTexts &) = delete;

    // The names of the texts, for the rows of a test: an image in the resources, on the disk and
    // on the server, bold, and a link.
    static QList<QByteArray> names();
    // One row of a data-driven test per text, in a QByteArray column "name".
    static void addRows();

    [[nodiscard]] bool isValid() const { return _watch >= 0; }
    // The text of that name; empty for the server image when this has no server.
    [[nodiscard]] QString text(const QByteArray &name) const;
    // The same as one file or folder name: every "/" written "&#47;", which markup reads as one.
    [[nodiscard]] QString fileNameText(const QByteArray &name) const;
    [[nodiscard]] QString localImagePath() const;
    // True when anything opened the image on the disk since this was made.
    [[nodiscard]] bool localImageRead();
    // True when, within a second and a half, the disk's image was read or the server's asked for:
    // a fetch can follow the drawing by a moment, so its absence takes a wait.
    [[nodiscard]] bool fetched();

private:
    QTemporaryDir _dir;
    QUrl _serverImage;
    HVC::TestServer::FileServer *_server = nullptr;
    int _watch = -1;
    bool _read = false;
};

// What is wrong with how the window shows `text`, empty when nothing is: every item under the
// window's content (open pop-ups included) that draws text containing it draws plain text, none
// draws it through the style's icon label, and a shown item has it whole.
QString plainTextProblem(QQuickWindow *window, const QString &text);
// The same below one item of a window.
QString plainTextProblem(QQuickItem *root, const QString &text);

} // namespace TestSupport
