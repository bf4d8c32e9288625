// The desktop layer: the autostart entry, the file manager bookmark, the dark panel, the fixed
// answers, and the sandbox stand-in that grants every access.
#include "childprocess.h"
#include "desktopintegration.h"
#include "sandboxaccess.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QThread>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The desktop portal's settings interface, answering one colour scheme.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::atomic<uint> scheme = 0;

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return {};
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme))));
    }
};

} // namespace

class TestDesktopIntegration : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _configHome;

    QString autostartFile() const
    {
        return _configHome->path() + QStringLiteral("/autostart/Tolvary.desktop");
    }
    QString bookmarks() const { return _configHome->path() + QStringLiteral("/gtk-3.0/bookmarks"); }

private slots:
    void init()
    {
        // Each case gets its own configuration home, never the session's shared one.
        _configHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_configHome->path()));
        qunsetenv("APPIMAGE");
    }
    void cleanup() { qunsetenv("APPIMAGE"); }

    void launchAtLogin()
    {
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Tolvary")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("does not match intent")));
        Utility::setLaunchOnStartup(QStringLiteral("Tolvary"), QStringLiteral("Tolvary"), true);
        QVERIFY(QFile::exists(autostartFile()));
        QVERIFY(Utility::hasLaunchOnStartup(QStringLiteral("Tolvary")));
        QVERIFY(!Utility::launchOnStartupRequiresApproval());
        const auto entry = readFile(autostartFile());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nName=Tolvary\n"));
        QVERIFY(entry.contains(
            QByteArray("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n")));

        Utility::setLaunchOnStartup(QStringLiteral("Tolvary"), QStringLiteral("Tolvary"), false);
        QVERIFY(!QFile::exists(autostartFile()));
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Tolvary")));
        // Disabling twice is no failure.
        Utility::setLaunchOnStartup(QStringLiteral("Tolvary"), QStringLiteral("Tolvary"), false);
        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("Tolvary")));
    }

    // An entry the system installs for every user is found in any folder of XDG_CONFIG_DIRS,
    // unless it is switched off there; the user's own folder does not count.
    void systemWideEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("inSecondFolder");
        QTest::addColumn<bool>("expected");
        QTest::newRow("enabled") << QByteArray("[Desktop Entry]\nType=Application\n") << false << true;
        QTest::newRow("second folder") << QByteArray("[Desktop Entry]\nType=Application\n") << true << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nHidden=true\n") << false << false;
    }
    void systemWideEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, inSecondFolder);
        QFETCH(bool, expected);
        QTemporaryDir first;
        QTemporaryDir second;
        const auto &dir = inSecondFolder ? second : first;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("autostart"))));
        writeFile(dir.filePath(QStringLiteral("autostart/Tolvary.desktop")), entry);
        qputenv("XDG_CONFIG_DIRS", (first.path() + QLatin1Char(':') + second.path()).toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_DIRS"); });
        QCOMPARE(Utility::hasSystemLaunchOnStartup(QStringLiteral("Tolvary")), expected);
        QVERIFY(!Utility::hasSystemLaunchOnStartup(QStringLiteral("Other")));
    }

    void entrySwitchedOffByTheUser_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("hidden") << QByteArray("Hidden=true");
        QTest::newRow("gnome switch") << QByteArray("X-GNOME-Autostart-enabled=false");
    }
    void entrySwitchedOffByTheUser()
    {
        QFETCH(QByteArray, line);
        writeFile(autostartFile(), "[Desktop Entry]\nType=Application\nExec=tolvary\n" + line + "\n");
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("Tolvary")));
    }

    // The program path is quoted for the Exec key: reserved characters escaped, "%" doubled,
    // and backslashes escaped once more for the value itself.
    void execLineQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("spaces") << "/opt/My Apps/Tolvary.AppImage"
                                << QByteArray("Exec=\"/opt/My Apps/Tolvary.AppImage\"");
        QTest::newRow("quote and dollar") << "/a\"b$c" << QByteArray("Exec=\"/a\\\\\"b\\\\$c\"");
        QTest::newRow("backslash") << "/a\\b" << QByteArray("Exec=\"/a\\\\\\\\b\"");
        QTest::newRow("percent") << "/100%/t" << QByteArray("Exec=\"/100%%/t\"");
    }
    void execLineQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, exec);
        qputenv("APPIMAGE", program.toUtf8());
        Utility::setLaunchOnStartup(QStringLiteral("Tolvary"), QStringLiteral("Tolvary"), true);
        const auto entry = readFile(autostartFile());
        QVERIFY2(entry.contains(QByteArray("\n" + exec + "\n")), entry.constData());
    }

    void favouritesLinkIsAddedOnce()
    {
        QTemporaryDir folder;
        const QString path = folder.path() + QStringLiteral("/My Sync ä");
        QDir().mkpath(path);
        writeFile(bookmarks(), "file:///home/other Other");
        Utility::setupFavLink(path);
        Utility::setupFavLink(path);
        const auto expected = QUrl::fromLocalFile(path).toEncoded();
        QCOMPARE(readFile(bookmarks()), "file:///home/other Other\n" + expected + "\n");

        // A bookmark the user labelled counts as present.
        writeFile(bookmarks(), expected + " Work\n");
        Utility::setupFavLink(path);
        QCOMPARE(readFile(bookmarks()), expected + " Work\n");
    }

    void favouritesFileIsCreated()
    {
        QTemporaryDir folder;
        Utility::setupFavLink(folder.path());
        QCOMPARE(readFile(bookmarks()), QUrl::fromLocalFile(folder.path()).toEncoded() + "\n");
        Utility::removeFavLink(folder.path());
        QVERIFY(QFile::exists(bookmarks()));
    }

    // The test session runs no desktop portal, so the fallback decides.
    void darkSystrayFallsBack()
    {
        Utility::setDarkSystrayFallback([] { return true; });
        QVERIFY(Utility::hasDarkSystray());
        Utility::setDarkSystrayFallback([] { return false; });
        QVERIFY(!Utility::hasDarkSystray());
        Utility::setDarkSystrayFallback({});
        QVERIFY(!Utility::hasDarkSystray());
    }

    // A private bus with a fake portal: its answer wins over the fallback, "no preference" does not.
    void darkSystrayAsksThePortal()
    {
        const auto run = TestSupport::runTestFunctionInChild(QStringLiteral("portalChild"), {});
        QVERIFY2(run.passed(), qPrintable(run.output));
    }
    void portalChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process with its own bus");
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(daemon.waitForReadyRead(10000));
        qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());

        QThread thread;
        thread.start();
        auto *portal = new FakePortal;
        portal->moveToThread(&thread);
        bool registered = false;
        QMetaObject::invokeMethod(
            portal,
            [portal, &registered] {
                auto bus =
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
                registered = bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                 QDBusConnection::ExportAllSlots)
                    && bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(registered);

        portal->scheme = 1;
        Utility::setDarkSystrayFallback([] { return false; });
        QVERIFY(Utility::hasDarkSystray());
        portal->scheme = 2;
        Utility::setDarkSystrayFallback([] { return true; });
        QVERIFY(!Utility::hasDarkSystray());
        portal->scheme = 0;
        QVERIFY(Utility::hasDarkSystray());

        QMetaObject::invokeMethod(
            portal,
            [portal] {
                QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
                delete portal;
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        daemon.kill();
        daemon.waitForFinished();
    }

    // Facilities this platform does not have: each answers nothing and writes nothing.
    void fixedAnswers()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString bookmarked = QUrl::fromLocalFile(folder.path()).toEncoded() + QStringLiteral(" Work\n");
        writeFile(bookmarks(), bookmarked.toUtf8());
        const auto everythingIn = [](const QString &dir) {
            QStringList found;
            QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(it.next());
            found.sort();
            return found;
        };
        const QStringList configBefore = everythingIn(_configHome->path());

        QCOMPARE(Utility::queryProcessInfosKeepingFileOpen(QStringLiteral("/etc/hosts")).size(), 0);
        QCOMPARE(Utility::getCurrentUserName(), QString());
        QCOMPARE(Utility::syncFolderDisplayName(folder.path(), QStringLiteral("x")), QString());
        Utility::setupDesktopIni(folder.path(), QStringLiteral("Work"));
        Utility::migrateFavLink(folder.path());
        Utility::registerUriHandlerForLocalEditing();

        QCOMPARE(everythingIn(folder.path()), QStringList());
        QCOMPARE(everythingIn(_configHome->path()), configBefore);
        QCOMPARE(QString::fromUtf8(readFile(bookmarks())), bookmarked);
    }

    void bookmarkData()
    {
        QTest::ignoreMessage(QtWarningMsg, "Empty path provided for bookmark creation");
        QVERIFY(Utility::createSecurityScopedBookmarkData(QString()).isEmpty());
        const auto data = Utility::createSecurityScopedBookmarkData(QStringLiteral("/srv/sync"));
        QVERIFY(!data.isEmpty());
        QCOMPARE(Utility::getRealHomeDirectory(), QDir::homePath());
    }

    // Folders must never ask for re-approval: every guard from real data is valid and fresh.
    void persistentAccess()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY(!Utility::MacSandboxPersistentAccess::createFromBookmarkData(QByteArray()));
        const auto data = Utility::createSecurityScopedBookmarkData(QStringLiteral("/srv/sync"));
        auto guard = Utility::MacSandboxPersistentAccess::createFromBookmarkData(data);
        QVERIFY(guard);
        QVERIFY(guard->isValid());
        QVERIFY(!guard->isStale());

        Utility::MacSandboxPersistentAccess moved(std::move(*guard));
        QVERIFY(moved.isValid());
        QVERIFY(!guard->isValid());
        QVERIFY(!guard->isStale());
        Utility::MacSandboxPersistentAccess other(data);
        other = std::move(moved);
        QVERIFY(other.isValid());
        QVERIFY(!moved.isValid());
    }

    void persistentAccessFromEmptyData()
    {
        QTest::ignoreMessage(QtWarningMsg, "Empty bookmark data provided");
        Utility::MacSandboxPersistentAccess guard{QByteArray()};
        QVERIFY(!guard.isValid());
        QVERIFY(!guard.isStale());
    }

    void scopedAccess_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");
        QTest::newRow("local file") << QUrl::fromLocalFile(QStringLiteral("/tmp/x.p12")) << true << "";
        QTest::newRow("empty") << QUrl() << false << "Invalid or empty URL provided";
        QTest::newRow("web") << QUrl(QStringLiteral("https://example.org/x")) << false
                             << "URL does not represent a local file:";
    }
    void scopedAccess()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, valid);
        QFETCH(QString, warning);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        const auto guard = Utility::MacSandboxSecurityScopedAccess::create(url);
        QVERIFY(guard);
        QCOMPARE(guard->isValid(), valid);
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "testdesktopintegration.moc"
