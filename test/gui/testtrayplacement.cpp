// Where the tray window and notification windows go: the computations on a fixed screen, the
// pointer standing in for a tray icon that reports no geometry, and the option that leaves
// windows where the window system puts them.
#include "statusnotifierhost.h"
#include "systray.h"
#include "temporaryconfig.h"
#include "windowtest.h"

#include <QCursor>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>

using namespace HVC;
using TestSupport::StatusNotifierHost;
using Position = Systray::NotificationPosition;

namespace {

// A 1920 x 1080 screen with a 25-pixel panel at the top and the tray icon at its right.
Systray::PlacementGeometry panelScreen(const QRect &trayIcon = QRect(QPoint(1700, 0), QPoint(1721, 24)))
{
    return {QRect(QPoint(0, 0), QPoint(1919, 1079)), QRect(QPoint(0, 25), QPoint(1919, 1079)), trayIcon};
}

} // namespace

class TestTrayPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        QVERIFY(_host.isRegistered());
        _tray = Systray::instance();
        _tray->setIcon(QIcon(QStringLiteral(":/client/theme/colored/state-ok.svg")));
        _tray->show();
        QVERIFY(!_host.waitForItem().isEmpty());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void cleanup()
    {
        _tray->setPlacementGeometryForTesting({});
        auto settings = _config.userSettings();
        settings->remove(QStringLiteral("showMainDialogAsNormalWindow"));
        settings->sync();
    }

    void trayIconCenter()
    {
        _tray->setPlacementGeometryForTesting(panelScreen());
        QCOMPARE(_tray->calcTrayIconCenter(), QPoint(1710, 12));
        QCOMPARE(_tray->taskbarOrientation(), Systray::TaskBarPosition::Top);
        QCOMPARE(_tray->computeWindowReferencePoint(), QPoint(1710, 29));
    }

    void windowPosition_data()
    {
        QTest::addColumn<QRect>("trayIcon");
        QTest::addColumn<QPoint>("position");
        // The rectangle (1484, 29)-(1936, 605) overflows on the right: 1919 - 1936 - 4.
        QTest::newRow("icon at the right") << QRect(QPoint(1700, 0), QPoint(1721, 24)) << QPoint(1463, 29);
        // It starts at -126: moved right to 4 pixels inside.
        QTest::newRow("icon at the left") << QRect(QPoint(89, 0), QPoint(111, 24)) << QPoint(4, 29);
        QTest::newRow("icon in the middle") << QRect(QPoint(949, 0), QPoint(971, 24)) << QPoint(734, 29);
    }
    void windowPosition()
    {
        QFETCH(QRect, trayIcon);
        QFETCH(QPoint, position);
        _tray->setPlacementGeometryForTesting(panelScreen(trayIcon));
        QCOMPARE(_tray->computeWindowPosition(452, 576), position);
    }

    // The panel may sit at any edge: the window hangs from the edge nearest to the icon, 4
    // pixels off the panel, also when the window manager leaves the panel in the available area.
    void windowAtEachPanelEdge_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("trayIcon");
        QTest::addColumn<Systray::TaskBarPosition>("edge");
        QTest::addColumn<QPoint>("position");
        using Edge = Systray::TaskBarPosition;
        QTest::newRow("top") << QRect(QPoint(0, 25), QPoint(1919, 1079))
                             << QRect(QPoint(1700, 0), QPoint(1721, 24)) << Edge::Top << QPoint(1463, 29);
        QTest::newRow("top, panel in the available area")
            << QRect(QPoint(0, 0), QPoint(1919, 1079)) << QRect(QPoint(1700, 0), QPoint(1721, 24))
            << Edge::Top << QPoint(1463, 29);
        // Rows 475 to 1050: four rows above the panel's first, 1055.
        QTest::newRow("bottom") << QRect(QPoint(0, 0), QPoint(1919, 1054))
                                << QRect(QPoint(1700, 1055), QPoint(1721, 1079)) << Edge::Bottom
                                << QPoint(1463, 475);
        QTest::newRow("bottom, panel in the available area")
            << QRect(QPoint(0, 0), QPoint(1919, 1079)) << QRect(QPoint(1700, 1055), QPoint(1721, 1079))
            << Edge::Bottom << QPoint(1463, 475);
        // Centred on the icon, the window would end at 1298: moved up to end 4 pixels inside.
        QTest::newRow("left") << QRect(QPoint(25, 0), QPoint(1919, 1079))
                              << QRect(QPoint(0, 1000), QPoint(24, 1021)) << Edge::Left << QPoint(29, 499);
        QTest::newRow("right") << QRect(QPoint(0, 0), QPoint(1894, 1079))
                               << QRect(QPoint(1895, 1000), QPoint(1919, 1021)) << Edge::Right
                               << QPoint(1439, 499);
        QTest::newRow("right, high up")
            << QRect(QPoint(0, 0), QPoint(1894, 1079)) << QRect(QPoint(1895, 40), QPoint(1919, 61))
            << Edge::Right << QPoint(1439, 4);
    }
    void windowAtEachPanelEdge()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, trayIcon);
        QFETCH(Systray::TaskBarPosition, edge);
        QFETCH(QPoint, position);
        _tray->setPlacementGeometryForTesting({QRect(QPoint(0, 0), QPoint(1919, 1079)), available, trayIcon});
        QCOMPARE(_tray->taskbarOrientation(), edge);
        QCOMPARE(_tray->computeWindowPosition(452, 576), position);
    }

    void windowRect_data()
    {
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QPoint>("bottomRight");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("inside") << QPoint(10, 10) << QPoint(100, 100)
                                << QRect(QPoint(10, 10), QPoint(100, 100));
        QTest::newRow("over the bottom")
            << QPoint(10, 1000) << QPoint(100, 1100) << QRect(QPoint(10, 975), QPoint(100, 1075));
        QTest::newRow("over the top")
            << QPoint(10, -20) << QPoint(100, 80) << QRect(QPoint(10, 4), QPoint(100, 104));
        // Wider than the screen: the left overflow alone decides.
        QTest::newRow("over both sides")
            << QPoint(-10, 10) << QPoint(2000, 100) << QRect(QPoint(4, 10), QPoint(2014, 100));
    }
    void windowRect()
    {
        QFETCH(QPoint, topLeft);
        QFETCH(QPoint, bottomRight);
        QFETCH(QRect, expected);
        _tray->setPlacementGeometryForTesting(panelScreen());
        QCOMPARE(_tray->computeWindowRect(4, topLeft, bottomRight), expected);
    }

    void notificationPosition_data()
    {
        QTest::addColumn<int>("spacing");
        QTest::addColumn<Position>("position");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QPoint>("topLeft");
        // The tray icon lies right of the middle: right edge minus 20, top plus 20.
        QTest::newRow("at the tray icon") << 20 << Position::Default << QPoint(1899, 45) << QPoint(1659, 45);
        QTest::newRow("top right, GNOME") << 0 << Position::TopRight << QPoint(1919, 25) << QPoint(1679, 25);
        QTest::newRow("top left") << 20 << Position::TopLeft << QPoint(20, 45) << QPoint(20, 45);
        QTest::newRow("bottom left") << 20 << Position::BottomLeft << QPoint(20, 1059) << QPoint(20, 959);
        QTest::newRow("bottom right")
            << 20 << Position::BottomRight << QPoint(1899, 1059) << QPoint(1659, 959);
    }
    void notificationPosition()
    {
        QFETCH(int, spacing);
        QFETCH(Position, position);
        QFETCH(QPoint, reference);
        QFETCH(QPoint, topLeft);
        _tray->setPlacementGeometryForTesting(panelScreen());
        QCOMPARE(_tray->computeNotificationReferencePoint(spacing, position), reference);
        QCOMPARE(_tray->computeNotificationPosition(240, 100, spacing, position), topLeft);
    }

    void windowsMoved()
    {
        _tray->setPlacementGeometryForTesting(panelScreen());
        QQuickWindow window;
        window.resize(452, 576);

        _tray->positionWindowAtScreenCenter(&window);
        QCOMPARE(window.position(), QPoint(733, 264));

        _tray->positionWindowAtTray(&window);
        QCOMPARE(window.position(), QPoint(1463, 29));
        QCOMPARE(window.size(), QSize(452, 576));

        window.resize(240, 100);
        _tray->positionNotificationWindow(&window);
        QCOMPARE(window.position(), QPoint(1659, 45));
    }

    // Without an icon geometry a notification is centred, outside GNOME, or top right in it.
    void notificationWithoutIconGeometry_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("no desktop") << QByteArray() << QPoint(839, 502);
        QTest::newRow("GNOME") << QByteArray("ubuntu:GNOME") << QPoint(1679, 25);
        QTest::newRow("lower-case gnome") << QByteArray("gnome") << QPoint(839, 502);
    }
    void notificationWithoutIconGeometry()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(QPoint, position);
        const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
        if (desktop.isEmpty())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        _tray->setPlacementGeometryForTesting(panelScreen(QRect()));
        QQuickWindow window;
        window.resize(240, 100);
        _tray->positionNotificationWindow(&window);
        if (saved.isEmpty())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", saved);
        QCOMPARE(window.position(), position);
    }

    // The panel here reports no icon geometry: the window hangs under the pointer, on the
    // pointer's screen.
    void pointerStandsInForTheIcon()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QVERIFY(!_tray->geometry().isValid());
        const QRect available = screen->availableGeometry();
        QCursor::setPos(screen, available.left() + 1500, available.top() + 300);
        QTRY_COMPARE(QCursor::pos(screen), QPoint(available.left() + 1500, available.top() + 300));

        QCOMPARE(_tray->currentScreen(), screen);
        QCOMPARE(_tray->calcTrayIconCenter(), QPoint(available.left() + 1500, available.top() + 300));
        QQuickWindow window;
        window.resize(452, 576);
        _tray->positionWindowAtTray(&window);
        QCOMPARE(window.position(), QPoint(available.left() + 1500 - 226, available.top() + 4));
    }

    void normalWindowMovesNothing()
    {
        auto settings = _config.userSettings();
        settings->setValue(QStringLiteral("showMainDialogAsNormalWindow"), true);
        settings->sync();
        QVERIFY(_tray->useNormalWindow());

        _tray->setPlacementGeometryForTesting(panelScreen());
        QQuickWindow window;
        window.setPosition(17, 23);
        window.resize(240, 100);
        _tray->positionWindowAtTray(&window);
        QCOMPARE(window.position(), QPoint(17, 23));
        _tray->positionWindowAtScreenCenter(&window);
        QCOMPARE(window.position(), QPoint(17, 23));
        _tray->positionNotificationWindow(&window);
        QCOMPARE(window.position(), QPoint(17, 23));
    }

private:
    TestSupport::TemporaryConfig _config;
    StatusNotifierHost _host;
    Systray *_tray = nullptr;
};

// A display of its own: the pointer a test puts somewhere stays there, which on the shared
// display another window test could move.
TOLVARY_OWN_DISPLAY_WINDOW_TEST_MAIN(TestTrayPlacement, Bare)
#include "testtrayplacement.moc"
