// Loading virtual-files plug-ins: a usable plug-in is accepted, and every way a plug-in can be
// unusable is refused with its own log line. Each variant of the test plug-in sits in its own
// directory under the suffix mode's file name; Qt's library path points at one at a time.
#include "logcapture.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QTest>

using namespace HVC;
using TestSupport::LogCapture;

// Qt's library path applies to the whole process, so a test whose outcome depends on it sets it
// first and does not rely on the order of the slots.
class TestVfsPlugin : public QObject
{
    Q_OBJECT

private slots:
    // The name has no file extension.
    void fileName()
    {
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")),
            QStringLiteral("tolvarysync_vfs_suffix"));
    }

    // Being available and being created are separate expectations, since a plug-in can pass the
    // first check and still yield no instance.
    void variants_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("created");
        QTest::addColumn<int>("messageType");
        QTest::addColumn<QString>("message");
        QTest::newRow("usable") << "good" << true << true << int(QtInfoMsg)
                                << "Created VFS instance from plugin";
        QTest::newRow("absent") << "absent" << false << false << int(QtDebugMsg) << "Plugin doesn't exist";
        QTest::newRow("version without build")
            << "wrongversion" << false << false << int(QtWarningMsg) << "Plugin has wrong version";
        QTest::newRow("type in capitals")
            << "wrongtype" << false << false << int(QtWarningMsg) << "Plugin has wrong type";
        QTest::newRow("other interface")
            << "wrongiid" << false << false << int(QtWarningMsg) << "Plugin has wrong IID";
        // Refused already at the availability check, so that check has to load the library and not
        // just read its metadata.
        QTest::newRow("unresolved symbol")
            << "unloadable" << false << false << int(QtWarningMsg) << "Plugin failed to load:";
        // The root object is examined only on creation, so this plug-in and the next one still
        // count as available.
        QTest::newRow("root object is no factory")
            << "nofactory" << true << false << int(QtCriticalMsg) << "does not implement PluginFactory";
        QTest::newRow("factory makes no Vfs")
            << "notavfs" << true << false << int(QtCriticalMsg) << "does not create a Vfs instance";
    }
    void variants()
    {
        QFETCH(QString, variant);
        QFETCH(bool, available);
        QFETCH(bool, created);
        QFETCH(int, messageType);
        QFETCH(QString, message);

        // Replaces the whole list of paths, so no other variant can be found by accident.
        QCoreApplication::setLibraryPaths({QStringLiteral(TOLVARY_TEST_VFS_PLUGIN_DIR "/") + variant});
        LogCapture log(QStringLiteral("plugins.debug=true"));

        QCOMPARE(isVfsPluginAvailable(Vfs::WithSuffix), available);
        // The best mode follows availability alone. For "nofactory" it is still WithSuffix
        // although creation fails, so a caller must be ready for a null result from
        // createVfsFromPlugin().
        QCOMPARE(bestAvailableVfsMode(), available ? Vfs::WithSuffix : Vfs::Off);

        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QCOMPARE(bool(vfs), created);
        if (vfs) {
            QCOMPARE(vfs->mode(), Vfs::WithSuffix);
            QCOMPARE(vfs->fileSuffix(), QStringLiteral(".testvfs"));
            // The returned smart pointer is the owner; a QObject parent would delete the instance
            // as well.
            QVERIFY(!vfs->parent());
        }
        // Several calls above can log the same line, so the check asks for at least one and not
        // for an exact count.
        QVERIFY2(log.count(message, QtMsgType(messageType)) > 0,
            qPrintable(log.messages().join(QLatin1Char('\n'))));
        // Creation adds this general line to the specific reason when the availability check
        // fails. The two variants that fail later are not expected to log it.
        if (!available)
            QVERIFY(log.count(
                        QStringLiteral("Could not load plugin: not existent or bad metadata"), QtCriticalMsg)
                > 0);
    }

    void offNeedsNoPlugin()
    {
        // The directory offers no plug-in, so success here shows that the off mode is built in.
        QCoreApplication::setLibraryPaths({QStringLiteral(TOLVARY_TEST_VFS_PLUGIN_DIR "/absent")});
        LogCapture log(QStringLiteral("plugins.debug=true"));
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        const auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::Off);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        // Debug output is enabled for this category, so an empty list means that not even a failed
        // lookup was logged.
        QVERIFY(log.messages(QByteArrayLiteral("plugins")).isEmpty());
    }

    // An absent plug-in leaves a debug line and a critical one; a number that is no known mode is
    // refused without either.
    void unknownModeIsRefusedQuietly()
    {
        LogCapture log(QStringLiteral("plugins.debug=true"));
        QVERIFY(!isVfsPluginAvailable(static_cast<Vfs::Mode>(7)));
        QVERIFY(!createVfsFromPlugin(static_cast<Vfs::Mode>(7)));
        QVERIFY(log.messages(QByteArrayLiteral("plugins")).isEmpty());
    }

    // Modes without a plug-in in this system are never available.
    void otherModesAreAbsent()
    {
        // A usable suffix plug-in is within reach here, so the refusals show that it is not
        // accepted for another mode.
        QCoreApplication::setLibraryPaths({QStringLiteral(TOLVARY_TEST_VFS_PLUGIN_DIR "/good")});
        QVERIFY(!isVfsPluginAvailable(Vfs::WindowsCfApi));
        QVERIFY(!isVfsPluginAvailable(Vfs::XAttr));
        QVERIFY(!createVfsFromPlugin(Vfs::XAttr));
    }
};

QTEST_GUILESS_MAIN(TestVfsPlugin)
#include "testvfsplugin.moc"
