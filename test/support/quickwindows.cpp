// Finding and clicking the parts of QML windows.
#include "quickwindows.h"

#include "logger.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

namespace TestSupport {

namespace {
    void polishTree(QQuickItem *item)
    {
        item->ensurePolished();
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            polishTree(child);
    }

    void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
    {
        const auto children = item->childItems();
        for (QQuickItem *child : children) {
            if (child->objectName() == name)
                found.append(child);
            collect(child, name, found);
        }
    }

    // The QML of the program lies in the resources under "qrc:/qml/"; Qt's own controls elsewhere.
    constexpr char ownQml[] = "qrc:/qml/";
    constexpr char iconCategoryPrefix[] = "brevora.gui.";

    QMutex warningsMutex;
    QStringList pendingWarnings;
    QtMessageHandler testHandler = nullptr;
    QtMessageHandler loggerHandler = nullptr;
    thread_local bool inHandler = false;

    bool isOwnQmlWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return false;
        if (message.contains(QLatin1String(ownQml)) || QByteArray(context.file).startsWith(ownQml))
            return true;
        // The image providers say so when a theme icon that QML asked for does not exist.
        const QByteArray category(context.category);
        return category.startsWith(iconCategoryPrefix)
            && (category.endsWith("iconutils") || category.endsWith("svgimageprovider"));
    }

    // Inside a test function on the main thread a failure belongs to that function; initTestCase
    // is left out, since a failure there would skip every test.
    bool canFailNow()
    {
        const char *function = QTest::currentTestFunction();
        return QThread::currentThread() == QCoreApplication::instance()->thread() && function
            && qstrcmp(function, "initTestCase") != 0;
    }

    void failWith(const QString &warning)
    {
        const QByteArray text = "A warning of the program's own QML: " + warning.toUtf8();
        QTest::qFail(text.constData(), __FILE__, __LINE__);
    }

    void flushPendingWarnings()
    {
        if (!canFailNow())
            return;
        QStringList warnings;
        {
            QMutexLocker lock(&warningsMutex);
            warnings.swap(pendingWarnings);
        }
        for (const QString &warning : std::as_const(warnings))
            failWith(warning);
    }

    void qmlWarningHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The logger hands fatal messages back to the handler it replaced, which is this one.
        if (inHandler)
            return;
        inHandler = true;
        if (isOwnQmlWarning(type, context, message)) {
            if (canFailNow()) {
                flushPendingWarnings();
                failWith(message);
            } else {
                {
                    QMutexLocker lock(&warningsMutex);
                    pendingWarnings.append(message);
                }
                if (auto *app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, &flushPendingWarnings, Qt::QueuedConnection);
            }
        }
        if (loggerHandler)
            loggerHandler(type, context, message);
        if (testHandler)
            testHandler(type, context, message);
        inHandler = false;
    }
} // namespace

void failOnQmlWarnings()
{
    if (testHandler)
        return;
    testHandler = qInstallMessageHandler(&qmlWarningHandler);
    // The logger puts itself on top when it is first used and keeps what it gets to itself; made
    // now, it sits beneath this handler and still gets every message.
    HVC::Logger::instance();
    loggerHandler = qInstallMessageHandler(&qmlWarningHandler);
    if (loggerHandler == &qmlWarningHandler)
        loggerHandler = nullptr;
}

QStringList unattributedQmlWarnings()
{
    QMutexLocker lock(&warningsMutex);
    return pendingWarnings;
}

QList<QQuickWindow *> quickWindows(const QString &name)
{
    QList<QQuickWindow *> found;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->objectName() == name && quick->isVisible())
            found.append(quick);
    }
    return found;
}

QQuickWindow *quickWindow(const QString &name)
{
    const auto found = quickWindows(name);
    return found.isEmpty() ? nullptr : found.constFirst();
}

QList<QQuickItem *> quickItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (root)
        collect(root, name, found);
    return found;
}

QList<QQuickItem *> quickItems(QQuickWindow *window, const QString &name)
{
    return window ? quickItems(window->contentItem(), name) : QList<QQuickItem *>();
}

void clickItem(QQuickItem *item, double x, double y)
{
    QQuickWindow *window = item->window();
    // Lay out what the next frame would: a window that other tests' windows on the shared display
    // cover draws no frame, and its layouts keep the sizes from before a resize, so a row beyond
    // a list's old height takes no click.
    polishTree(window->contentItem());
    const QPointF scene = item->mapToScene(QPointF(x, y));
    const QPointF global = window->mapToGlobal(scene);
    // Straight to the window: through the window system's queue, a pointer move of another
    // test's window on the shared display can come between press and release and end the press
    // elsewhere. A second apart, so that clicks never make a double click.
    static ulong timestamp = 0;
    timestamp += 1000;
    QMouseEvent press(
        QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(timestamp);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(
        QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(timestamp + 1);
    QCoreApplication::sendEvent(window, &release);
    QCoreApplication::processEvents();
}

void clickItem(QQuickItem *item)
{
    clickItem(item, item->width() / 2, item->height() / 2);
}

bool hoverUntil(QQuickItem *item, double x, double y, const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A pixel to and fro: a move to where the pointer already is may change nothing.
    int nudge = 0;
    while (true) {
        QQuickWindow *window = item->window();
        if (!window)
            return false;
        polishTree(window->contentItem());
        const QPointF scene = item->mapToScene(QPointF(x + nudge, y));
        QTest::mouseMove(window, scene.toPoint());
        nudge = nudge ? 0 : 1;
        if (QTest::qWaitFor(done, 50))
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

bool hoverUntil(QQuickItem *item, const std::function<bool()> &done, int timeoutMs)
{
    return hoverUntil(item, item->width() / 2, item->height() / 2, done, timeoutMs);
}

bool focusForTyping(QQuickItem *field, int timeoutMs)
{
    QQuickWindow *window = field ? field->window() : nullptr;
    if (!window || !QTest::qWaitForWindowExposed(window, timeoutMs))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!window->isActive()) {
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window, 500);
        } else if (!field->hasActiveFocus()) {
            clickItem(field);
            (void)QTest::qWaitFor([field] { return field->hasActiveFocus(); }, 500);
        } else {
            return true;
        }
    }
    return false;
}

bool closeByEscape(QQuickWindow *window, QObject *popup, int timeoutMs)
{
    if (!window || !popup)
        return false;
    QPointer<QObject> guard(popup);
    const auto opened = [&guard] { return guard && guard->property("opened").toBool(); };
    QDeadlineTimer deadline(timeoutMs);
    int activations = 0;
    int escapes = 0;
    while (opened() && !deadline.hasExpired()) {
        if (!window->isActive()) {
            ++activations;
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window, 500);
            continue;
        }
        ++escapes;
        QTest::keyClick(window, Qt::Key_Escape);
        (void)QTest::qWaitFor([&opened] { return !opened(); }, 1000);
    }
    if (!opened())
        return true;
    // What stood in the way: a window that never got the focus back, or keys that went elsewhere.
    const QWindow *focusWindow = QGuiApplication::focusWindow();
    const QQuickItem *focusItem = window->activeFocusItem();
    qWarning().noquote() << "the pop-up" << popup->objectName() << "stayed opened after" << escapes
                         << "Escapes and" << activations << "activations; its window"
                         << (window->isVisible() ? "shown" : "hidden")
                         << (window->isActive() ? "and active" : "and not active") << "; the focus window"
                         << (focusWindow ? focusWindow->objectName() : QStringLiteral("none"))
                         << (focusWindow == window ? "(this one)" : "") << "; the focus item"
                         << (focusItem ? QString::fromLatin1(focusItem->metaObject()->className())
                                        + QLatin1Char(' ') + focusItem->objectName()
                                       : QStringLiteral("none"))
                         << "; visible" << popup->property("visible").toBool();
    return false;
}

namespace {
    template <typename Send>
    bool sendWhileFocused(QQuickItem *field, int timeoutMs, Send send)
    {
        if (!(field->window() && field->window()->isActive() && field->hasActiveFocus())
            && !focusForTyping(field, timeoutMs))
            return false;
        send(field->window());
        return true;
    }
}

bool keyClickInto(QQuickItem *field, char key, int timeoutMs)
{
    return sendWhileFocused(field, timeoutMs, [key](QQuickWindow *window) { QTest::keyClick(window, key); });
}

bool keyClickInto(QQuickItem *field, Qt::Key key, Qt::KeyboardModifiers modifiers, int timeoutMs)
{
    return sendWhileFocused(field, timeoutMs,
        [key, modifiers](QQuickWindow *window) { QTest::keyClick(window, key, modifiers); });
}

bool keyClicksInto(QQuickItem *field, const QByteArray &keys, int timeoutMs)
{
    for (const char key : keys) {
        if (!keyClickInto(field, key, timeoutMs))
            return false;
    }
    return true;
}

} // namespace TestSupport
