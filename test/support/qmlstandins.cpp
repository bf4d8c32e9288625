// Stand-in QML windows.
#include "qmlstandins.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>

namespace TestSupport {

namespace {
    // Every initial property any of the stood-in windows takes.
    const char standInQml[] = "import QtQuick\n"
                              "import QtQuick.Window\n"
                              "Window {\n"
                              "    objectName: \"%1\"\n"
                              "    property var accountState\n"
                              "    property string localPath\n"
                              "    property string shortLocalPath\n"
                              "    property string fileId\n"
                              "    property string remoteItemPath\n"
                              "    property string fileName\n"
                              "    property var talkNotificationData\n"
                              "    property var links\n"
                              "    property string subject\n"
                              "    property url link\n"
                              "    property var allConflicts\n"
                              "    width: 240\n"
                              "    height: 100\n"
                              "}\n";

    QString standInPath(const QTemporaryDir &dir, const QString &url)
    {
        return dir.filePath(QFileInfo(QUrl(url).path()).fileName());
    }
} // namespace

QmlStandIns::QmlStandIns(const QStringList &urls)
    : _urls(urls)
{
    for (const auto &url : _urls) {
        QFile file(standInPath(_dir, url));
        // The object name is the file name up to its first dot, so "Example.qml" yields a window
        // that tests find as "Example".
        if (file.open(QIODevice::WriteOnly))
            file.write(QString::fromLatin1(standInQml).arg(QFileInfo(file.fileName()).baseName()).toUtf8());
    }
}

QmlStandIns::~QmlStandIns()
{
    // The engine holds a plain pointer to this object, so it must let go before the object and its
    // temporary files disappear.
    remove();
}

void QmlStandIns::install(QQmlEngine *engine)
{
    // Detaches from an earlier engine first, so one object serves one engine at a time; a null
    // engine just detaches.
    remove();
    _engine = engine;
    if (_engine)
        _engine->addUrlInterceptor(this);
}

void QmlStandIns::remove()
{
    if (_engine)
        _engine->removeUrlInterceptor(this);
    // Makes a second remove(), such as the one from the destructor, do nothing.
    _engine = nullptr;
}

QUrl QmlStandIns::intercept(const QUrl &url, QQmlAbstractUrlInterceptor::DataType type)
{
    // The address must match a listed one as a whole string. Everything else, including requests
    // for other data types, passes through unchanged.
    if (type != QQmlAbstractUrlInterceptor::QmlFile || !_urls.contains(url.toString()))
        return url;
    return QUrl::fromLocalFile(standInPath(_dir, url.toString()));
}

} // namespace TestSupport
