// The panel's side of the tray protocol for tests.
#include "statusnotifierhost.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QTest>
#include <QTimer>

namespace TestSupport {

namespace {
    // Plays a desktop panel over two connections of its own to the session bus: one serves the
    // watcher object from a separate thread, the other reads and clicks items from the main
    // thread. An item of this process registers with the watcher, which keeps its bus name in a
    // list behind a mutex; the host polls that list, and callers pass the name back to address the
    // item. Reads and clicks are asynchronous calls awaited in a nested event loop, because the
    // item needs the main loop to answer.
    const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    constexpr int callTimeoutMs = 10000;

    // Waits for an asynchronous call while the main loop serves the item.
    QDBusMessage await(const QDBusPendingCall &call)
    {
        QDBusPendingCallWatcher watcher(call);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(callTimeoutMs, &loop, &QEventLoop::quit);
        // A call that is already finished needs no loop. Otherwise the loop ends with the reply or
        // with the timer, whichever comes first.
        if (!watcher.isFinished())
            loop.exec();
        // After a timeout this is an invalid message, so callers test for ReplyMessage and not
        // just for an error.
        return watcher.reply();
    }

    QVariant readProperty(const QDBusConnection &connection, const QString &item, const QString &name)
    {
        auto message = QDBusMessage::createMethodCall(
            item, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message << itemInterface << name;
        const QDBusMessage reply = await(connection.asyncCall(message, callTimeoutMs));
        // An error, a timeout or an empty reply gives an invalid QVariant, which status() turns
        // into an empty string.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Properties.Get wraps its result in a D-Bus variant, which is taken off here.
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
} // namespace

// The watcher's object, living on the host's thread.
class StatusNotifierWatcherObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const
    {
        // The main thread reads the list through items() while registrations append to it on the
        // watcher's thread.
        QMutexLocker locker(&_mutex);
        return _items;
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // An item may name itself by path only; then its sender is the bus name.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        // Other tests on the session bus show their tray icons too: only this process's count.
        const auto pid = QDBusConnection(QStringLiteral("tolvary-test-watcher"))
                             .interface()
                             ->servicePid(message.service());
        // The sender's process decides, whatever name it passed as service. A failed pid lookup is
        // ignored like a foreign process.
        if (!pid.isValid() || qint64(pid.value()) != QCoreApplication::applicationPid())
            return;
        {
            // The lock ends before the signal is emitted, so a receiver that reads the items
            // cannot deadlock on this non-recursive mutex. An item that registers twice is listed
            // once but announced twice.
            QMutexLocker locker(&_mutex);
            if (!_items.contains(name))
                _items.append(name);
        }
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString &) { }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    mutable QMutex _mutex;
    QStringList _items;
};

StatusNotifierHost::StatusNotifierHost()
    : _reader(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tolvary-test-panel")))
{
    _thread.setObjectName(QStringLiteral("StatusNotifierWatcher"));
    _thread.start();
    // Made without a parent, since a QObject with a parent cannot be moved to another thread.
    _watcher = new StatusNotifierWatcherObject;
    _watcher->moveToThread(&_thread);
    // Blocks until the lambda has run, so _registered is final when the constructor returns. The
    // thread must already be running, or this would wait forever.
    QMetaObject::invokeMethod(
        _watcher,
        [this] {
            auto connection = QDBusConnection::connectToBus(
                QDBusConnection::SessionBus, QStringLiteral("tolvary-test-watcher"));
            const bool object = connection.registerObject(watcherPath, _watcher,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                    | QDBusConnection::ExportAllProperties);
            // The name is claimed last, so whoever sees it on the bus finds the object in place;
            // if the object could not be registered, the name is not claimed at all.
            _registered = object && connection.registerService(watcherService);
        },
        Qt::BlockingQueuedConnection);
}

StatusNotifierHost::~StatusNotifierHost()
{
    // Runs on the watcher's thread, so the object is deleted where it lives and not in the middle
    // of one of its slots. It must come before quit(), because a stopped event loop would never
    // run the lambda and this call would hang.
    QMetaObject::invokeMethod(
        _watcher,
        [this] {
            auto connection = QDBusConnection(QStringLiteral("tolvary-test-watcher"));
            connection.unregisterService(watcherService);
            connection.unregisterObject(watcherPath);
            delete _watcher;
        },
        Qt::BlockingQueuedConnection);
    QDBusConnection::disconnectFromBus(QStringLiteral("tolvary-test-watcher"));
    _thread.quit();
    _thread.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("tolvary-test-panel"));
}

QStringList StatusNotifierHost::items() const
{
    return _watcher->registeredItems();
}

QString StatusNotifierHost::waitForItem(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // qWait keeps the main loop running between looks, so a tray icon can go on registering
    // meanwhile.
    while (items().isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
    return items().value(0);
}

QString StatusNotifierHost::toolTipTitle(const QString &item) const
{
    // (icon name, icon pixmaps, title, text)
    const QVariant value = readProperty(_reader, item, QStringLiteral("ToolTip"));
    const auto argument = value.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    // The fields can only be read in sequence, so the pixmaps are walked and dropped just to reach
    // the title behind them.
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

QString StatusNotifierHost::status(const QString &item) const
{
    return readProperty(_reader, item, QStringLiteral("Status")).toString();
}

QImage StatusNotifierHost::iconPixmap(const QString &item) const
{
    const QVariant value = readProperty(_reader, item, QStringLiteral("IconPixmap"));
    const auto argument = value.value<QDBusArgument>();
    QImage best;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        // Only a strictly wider image replaces the best one, so the first of equal widths stays.
        // The byte count must match too, which keeps the loop below inside the data: 22 by 22
        // needs 1936 bytes.
        if (width <= best.width() || data.size() != qsizetype(width) * height * 4)
            continue;
        // The protocol sends ARGB32 in network byte order.
        QImage image(width, height, QImage::Format_ARGB32);
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // Four bytes a pixel, rows without padding: at width 22, pixel x = 3 of row y = 1
                // starts at byte (22 + 3) * 4 = 100. Alpha comes first there but last in qRgba,
                // which also makes the result independent of the machine's byte order.
                const uchar *p = bytes + (qsizetype(y) * width + x) * 4;
                line[x] = qRgba(p[1], p[2], p[3], p[0]);
            }
        }
        best = image;
    }
    argument.endArray();
    return best;
}

bool StatusNotifierHost::activate(const QString &item, int x, int y) const
{
    auto message = QDBusMessage::createMethodCall(item, itemPath, itemInterface, QStringLiteral("Activate"));
    message << x << y;
    // An error reply, or none within callTimeoutMs, counts as not answered.
    return await(_reader.asyncCall(message, callTimeoutMs)).type() == QDBusMessage::ReplyMessage;
}

} // namespace TestSupport

#include "statusnotifierhost.moc"
