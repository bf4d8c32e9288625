// What the desktop sends the running program: a file-open event naming a placeholder, an
// edit-locally link, or nothing usable. Each is handled or logged; none ends the program. The
// application object is the real one, started in a private home as the first instance.
#include "application.h"
#include "logcapture.h"

#include <QDir>
#include <QFileOpenEvent>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace HVC;
using namespace TestSupport;

class TestApplicationEvents : public QObject
{
    Q_OBJECT

private slots:
    void fileOpen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("neither file nor link") << QString() << QUrl() << "Ignoring it.";
        QTest::newRow("not a placeholder")
            << "/srv/notes.txt" << QUrl() << "Can only handle file ending in .tolvf";
        QTest::newRow("placeholder outside every folder")
            << "/srv/notes.txt.tolvf" << QUrl() << "Can't find sync folder for";
        QTest::newRow("edit-locally link")
            << QString() << QUrl(QStringLiteral("bv://open/alice@host/a.txt?token=t"))
            << "Could not validate the request to open a file from server.";
    }

    void fileOpen()
    {
        QFETCH(QString, file);
        QFETCH(QUrl, url);
        QFETCH(QString, logged);
        LogCapture log;
        QFileOpenEvent event = url.isEmpty() ? QFileOpenEvent(file) : QFileOpenEvent(url);
        QCoreApplication::sendEvent(qApp, &event);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(logged), 20000);
    }
};

int main(int argc, char **argv)
{
    // A home of its own: the program must be the first instance, and nothing of the user's is read.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    for (const char *name :
        {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const auto dir = root.filePath(QString::fromLatin1(name));
        if (!QDir().mkpath(dir)
            || !QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return 1;
        qputenv(name, QFile::encodeName(dir));
    }
    int programArgc = 1;
    char *programArgv[] = {argv[0], nullptr};
    Application app(programArgc, programArgv);
    if (app.isRunning())
        return 1;
    TestApplicationEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "testapplicationevents.moc"
