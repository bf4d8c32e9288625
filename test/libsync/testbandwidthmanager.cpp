// The bandwidth manager's sharing of limits and the upload device's throttled window.
#include "bandwidthmanager.h"
#include "localfiles.h"
#include "uploaddevice.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace HVC;
using TestSupport::uploadSourceOf;

namespace {

// Repeats the 23 letters A to W. Offset 100 falls on 100 % 23 = 8, the letter I, so a read that
// starts at the wrong place in the file, for example at 0, gives different bytes and fails the
// comparison.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('A' + i % 23);
    return data;
}

} // namespace

// Most tests call the manager's timer handlers directly instead of waiting for its timers, so
// quota is handed out at a known point between two checks.
class TestBandwidthManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The manager reads both limits through callbacks, so a test changes a limit by assigning
    // here. Zero stands for no limit, and init() restores it so that no test inherits another's
    // limit.
    qint64 _uploadLimit = 0;
    qint64 _downloadLimit = 0;

    std::unique_ptr<BandwidthManager> makeManager()
    {
        return std::make_unique<BandwidthManager>(
            [this] { return _uploadLimit; }, [this] { return _downloadLimit; });
    }

    // The file is closed when f goes out of scope on return, so the content is on disk before a
    // device opens the path. An existing file of that name is truncated, which lets the rows of
    // window() share one name.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = _dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }
    void init() { _uploadLimit = _downloadLimit = 0; }

    void quotaIsSharedEqually()
    {
        // Set before the manager is created: the devices are checked for being limited without a
        // turn of the event loop, and a limit assigned later would not have been picked up by
        // then.
        _uploadLimit = 100000;
        auto manager = makeManager();
        const QString file = writeFile(QStringLiteral("share.bin"), pattern(1000));
        // Declared after the manager and therefore destroyed before it, since the devices hold a
        // plain pointer to the manager and leave its list when they are destroyed.
        std::vector<std::unique_ptr<UploadDevice>> devices;
        for (int i = 0; i < 3; ++i) {
            devices.push_back(std::make_unique<UploadDevice>(uploadSourceOf(file), 0, 1000, manager.get()));
            QVERIFY(devices.back()->open(QIODevice::ReadOnly));
        }
        QCOMPARE(manager->uploadDeviceCount(), 3);
        for (const auto &device : devices)
            QVERIFY(device->isBandwidthLimited());
        manager->absoluteLimitTimerExpired();
        // 100000 / 3 is 33333; the remainder of 1 is not handed out.
        for (const auto &device : devices)
            QCOMPARE(device->bandwidthQuota(), qint64(33333));

        // A destroyed device leaves the list; the next quota is shared by the others.
        devices.pop_back();
        QCOMPARE(manager->uploadDeviceCount(), 2);
        manager->absoluteLimitTimerExpired();
        // 100000 / 2 is 50000. The new quota replaces the unspent 33333; adding it up would give
        // 83333.
        QCOMPARE(devices.front()->bandwidthQuota(), qint64(50000));
    }

    void noLimitHandsOutNothing()
    {
        auto manager = makeManager();
        UploadDevice device(
            uploadSourceOf(writeFile(QStringLiteral("free.bin"), pattern(100))), 0, 100, manager.get());
        QVERIFY(device.open(QIODevice::ReadOnly));
        manager->absoluteLimitTimerExpired();
        QVERIFY(!device.isBandwidthLimited());
        // A quota of 0 blocks reading only while the device is limited, so the whole file can
        // still be read below.
        QCOMPARE(device.bandwidthQuota(), qint64(0));
        QCOMPARE(device.readAll(), pattern(100));
    }

    void limitChangesReachRegisteredDevices()
    {
        _uploadLimit = 100000;
        auto manager = makeManager();
        UploadDevice device(
            uploadSourceOf(writeFile(QStringLiteral("switch.bin"), pattern(100))), 0, 100, manager.get());
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVERIFY(device.isBandwidthLimited());
        // Choked by hand, to show that lifting the limit also releases a choked device.
        device.setChoked(true);

        _uploadLimit = 0;
        manager->switchingTimerExpired();
        QVERIFY(!device.isBandwidthLimited());
        QVERIFY(!device.isChoked());

        _uploadLimit = 50000;
        manager->switchingTimerExpired();
        QCOMPARE(manager->currentUploadLimit(), qint64(50000));
        QVERIFY(device.isBandwidthLimited());
        char buffer[10];
        // Limited again but without quota: the read gives 0 bytes until the next hand-out, whose
        // 50000 easily covers the 10 bytes asked for.
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
        manager->absoluteLimitTimerExpired();
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(10));
    }

    // The limits the owner sets right after creating the manager are picked up in the first
    // turn of the event loop.
    void firstLimitsArriveThroughTheEventLoop()
    {
        auto manager = makeManager();
        _downloadLimit = 4000;
        // No event has been processed since the manager was created, so the 4000 is not seen yet.
        // QTRY_COMPARE then runs the event loop until it is.
        QCOMPARE(manager->currentDownloadLimit(), qint64(0));
        QTRY_COMPARE(manager->currentDownloadLimit(), qint64(4000));
    }

    void window_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("openedSize");
        QTest::newRow("inside the file") << 1000 << qint64(100) << qint64(10) << qint64(10);
        // 105 - 100 leaves 5 of the 10 bytes asked for. A start beyond the end, as in the next
        // row, still opens, with size 0.
        QTest::newRow("cut by the end of the file") << 105 << qint64(100) << qint64(10) << qint64(5);
        QTest::newRow("beyond the end") << 50 << qint64(100) << qint64(10) << qint64(0);
        QTest::newRow("empty file") << 0 << qint64(0) << qint64(0) << qint64(0);
    }
    void window()
    {
        QFETCH(int, fileSize);
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(qint64, openedSize);
        auto manager = makeManager();
        const QByteArray content = pattern(fileSize);
        UploadDevice device(
            uploadSourceOf(writeFile(QStringLiteral("window.bin"), content)), start, size, manager.get());
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), openedSize);
        QCOMPARE(device.readAll(), content.mid(int(start), int(openedSize)));
        QVERIFY(device.atEnd());
    }

    void quotaLimitsEachRead()
    {
        _uploadLimit = 1000;
        auto manager = makeManager();
        UploadDevice device(
            uploadSourceOf(writeFile(QStringLiteral("quota.bin"), pattern(10000))), 0, 10000, manager.get());
        QVERIFY(device.open(QIODevice::ReadOnly));
        char buffer[8192];
        // No quota yet: nothing now, but no error either.
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
        // wait() counts only signals emitted while it runs, so readyRead has to come from the
        // event loop and not from inside read().
        QSignalSpy readyRead(&device, &QIODevice::readyRead);
        device.giveBandwidthQuota(1000);
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(1000));
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
        // The network layer is told to ask again.
        QVERIFY(readyRead.wait(1000));
    }

    void endUnregistersAndSeekRewinds()
    {
        auto manager = makeManager();
        const QByteArray content = pattern(300);
        UploadDevice device(
            uploadSourceOf(writeFile(QStringLiteral("end.bin"), content)), 100, 100, manager.get());
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.read(40), content.mid(100, 40));
        // Positions count from the start of the window: 0 here is byte 100 of the file.
        QVERIFY(device.seek(0));
        QCOMPARE(device.readAll(), content.mid(100, 100));
        QCOMPARE(manager->uploadDeviceCount(), 1);
        char c;
        // Reading the last byte keeps the device registered; it is the next read, answered with -1
        // for the end, that takes it off the list. A throttled device answers 0 instead.
        QCOMPARE(device.read(&c, 1), qint64(-1));
        QCOMPARE(manager->uploadDeviceCount(), 0);
        // The window is 100 bytes long, so 101 lies outside it although the file has 300 bytes.
        QVERIFY(!device.seek(101));
        QVERIFY(!device.seek(-1));
    }

    void refusesWriting()
    {
        auto manager = makeManager();
        UploadDevice device(
            uploadSourceOf(writeFile(QStringLiteral("ro.bin"), pattern(10))), 0, 10, manager.get());
        QVERIFY(!device.open(QIODevice::ReadWrite));
        QVERIFY(!device.open(QIODevice::WriteOnly));
        // The refused attempts leave the device closed, so the same object can still be opened for
        // reading.
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.write("x", 1), qint64(-1));
    }

    void missingFileFailsToOpen()
    {
        auto manager = makeManager();
        // The file is never created. Constructing the device succeeds all the same, and the
        // failure shows in open().
        UploadDevice device(
            uploadSourceOf(_dir.filePath(QStringLiteral("nothing-here"))), 0, 10, manager.get());
        QVERIFY(!device.open(QIODevice::ReadOnly));
        QVERIFY(!device.errorString().isEmpty());
    }
};

// Needs no display, but still provides the application object whose event loop the waiting tests
// depend on.
QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "testbandwidthmanager.moc"
