// Hostile texts for the windows, and the check that they show as plain text.
#include "hostiletext.h"

#include "fileserver.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace TestSupport {

namespace {
    // Supplies texts containing markup and finds out in two ways whether a window interpreted
    // them. HostileTexts notices the fetch of an image, through an inotify watch on a file of its
    // own and through the test server's journal. plainTextProblem() instead walks the item tree
    // and judges how the items carrying the text draw it. A test picks a text by its name from
    // names(), lets the window draw it and then asks either or both.
    constexpr char imageName[] = "picture.png";

    // QML's text formats, as Text.PlainText and its kin number them.
    QString formatName(int format)
    {
        switch (format) {
        case 0:
            return QStringLiteral("plain");
        case 1:
            return QStringLiteral("rich");
        case 2:
            return QStringLiteral("automatic");
        case 3:
            return QStringLiteral("Markdown");
        case 4:
            return QStringLiteral("styled");
        default:
            return QString::number(format);
        }
    }

    // The name comes from the nearest item upwards, itself included, that has one: an unnamed
    // QQuickText inside "title" gives "QQuickText (in title)".
    QString describe(const QQuickItem *item)
    {
        QString path;
        for (const QQuickItem *at = item; at; at = at->parentItem()) {
            if (!at->objectName().isEmpty()) {
                path = at->objectName();
                break;
            }
        }
        return QStringLiteral("%1 (in %2)")
            .arg(QString::fromLatin1(item->metaObject()->className()),
                path.isEmpty() ? QStringLiteral("?") : path);
    }

    bool shown(const QQuickItem *item)
    {
        // isVisible() is already false when a parent is hidden, so no walk up the tree is needed.
        return item->isVisible() && item->width() > 0 && item->height() > 0;
    }

    void inspect(QQuickItem *item, const QString &text, QStringList &problems, bool &shownWhole)
    {
        const QVariant value = item->property("text");
        if (value.typeId() == QMetaType::QString && value.toString().contains(text)) {
            // Comes first and ignores visibility: an icon label counts as a problem even while
            // hidden.
            if (item->inherits("QQuickIconLabel")) {
                problems.append(
                    QStringLiteral("%1 draws it through the style's icon label").arg(describe(item)));
            } else if (item->inherits("QQuickTextInput")) {
                // A text field knows no other format.
                shownWhole = shownWhole || shown(item);
            } else if (item->metaObject()->indexOfProperty("textFormat") >= 0) {
                const int format = item->property("textFormat").toInt();
                // A wrong format is reported even for a hidden item, while plain text counts
                // towards shownWhole only when the item is shown.
                if (format != 0)
                    problems.append(
                        QStringLiteral("%1 draws it as %2 text").arg(describe(item), formatName(format)));
                else
                    shownWhole = shownWhole || shown(item);
            }
        }
        // Runs for items without a match too. A control that merely holds the text adds nothing
        // itself; the child that draws it is judged here.
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            inspect(child, text, problems, shownWhole);
    }
} // namespace

HostileTexts::HostileTexts(const QUrl &serverImage)
    : _serverImage(serverImage)
{
    // Each early return leaves _watch at -1, which isValid() reports.
    if (!_dir.isValid())
        return;
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (!image.save(localImagePath()))
        return;
    // Watched only after the image is saved, or the save itself would count as a read.
    // Non-blocking, because localImageRead() reads until nothing is left.
    _watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_watch >= 0
        && inotify_add_watch(_watch, localImagePath().toLocal8Bit().constData(), IN_OPEN | IN_ACCESS) < 0) {
        ::close(_watch);
        _watch = -1;
    }
}

HostileTexts::HostileTexts(HVC::TestServer::FileServer &server, const QString &imageName)
    : HostileTexts([&server, &imageName] {
        QUrl image = server.url();
        image.setPath(QLatin1Char('/') + imageName);
        return image;
    }())
{
    // Set only by this constructor; with the other, fetched() looks at the disk image alone.
    _server = &server;
}

HostileTexts::~HostileTexts()
{
    if (_watch >= 0)
        ::close(_watch);
}

QString HostileTexts::localImagePath() const
{
    return _dir.filePath(QString::fromLatin1(imageName));
}

QList<QByteArray> HostileTexts::names()
{
    return {"resource image", "disk image", "server image", "bold", "link"};
}

QString HostileTexts::text(const QByteArray &name) const
{
    if (name == "resource image")
        return QStringLiteral("Accept<img src=\"qrc:/x.png\">");
    if (name == "disk image")
        return QStringLiteral("Look<img src=\"%1\">").arg(QUrl::fromLocalFile(localImagePath()).toString());
    if (name == "server image" && _serverImage.isValid())
        return QStringLiteral("Fetch<img src=\"%1\">").arg(_serverImage.toString());
    if (name == "bold")
        return QStringLiteral("<b>bold</b>");
    if (name == "link")
        return QStringLiteral("<a href=\"https://example.org\">link</a>");
    return {};
}

QString HostileTexts::fileNameText(const QByteArray &name) const
{
    // Slashes in closing tags and addresses are replaced too, so the result can serve as a single
    // path component.
    return text(name).replace(QLatin1Char('/'), QLatin1String("&#47;"));
}

void HostileTexts::addRows()
{
    QTest::addColumn<QByteArray>("name");
    for (const QByteArray &name : names())
        QTest::newRow(name.constData()) << name;
}

bool HostileTexts::fetched()
{
    // Drops the leading slash, as the journal is asked for "x.png" and not "/x.png".
    const QString path = _serverImage.path().mid(1);
    return QTest::qWaitFor(
        [&] { return localImageRead() || (_server && _server->journal().count("GET", path) > 0); }, 1500);
}

bool HostileTexts::localImageRead()
{
    if (_watch < 0)
        return false;
    char buffer[4096];
    // Any event at all: the watch asks only for opens and reads.
    while (::read(_watch, buffer, sizeof buffer) > 0)
        _read = true;
    // Reading consumes the events, so the flag keeps an earlier one: once true, later calls stay
    // true.
    return _read;
}

QString plainTextProblem(QQuickItem *root, const QString &text)
{
    if (!root)
        return QStringLiteral("no window");
    QStringList problems;
    bool shownWhole = false;
    inspect(root, text, problems, shownWhole);
    // Text that appears nowhere is a problem too, so an empty result also means that it was found
    // on a shown item.
    if (!shownWhole)
        problems.append(QStringLiteral("no shown item has the whole text as plain text"));
    return problems.join(QStringLiteral("; "));
}

QString plainTextProblem(QQuickWindow *window, const QString &text)
{
    return plainTextProblem(window ? window->contentItem() : nullptr, text);
}

} // namespace TestSupport
