// Finding and clicking the parts of QML windows by their object names. A view's delegates are
// reached through the item tree, which is where a person sees them: they are not QObject
// children of the window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qnamespace.h>

#include <functional>

class QObject;
class QQuickItem;
class QQuickWindow;

namespace TestSupport {

// The visible top-level Quick windows with the object name, oldest first.
QList<QQuickWindow *> quickWindows(const QString &name);
// The first of them, or null.
QQuickWindow *quickWindow(const QString &name);
// Every item below the window's content item with the object name, in item-tree order.
QList<QQuickItem *> quickItems(QQuickWindow *window, const QString &name);
QList<QQuickItem *> quickItems(QQuickItem *root, const QString &name);
// A left click in the item's middle, or at a point of its own.
void clickItem(QQuickItem *item);
void clickItem(QQuickItem *item, double x, double y);
// Rests the pointer on the item's middle, or a point of its own, until `done` holds, as a person
// keeps it there: moved again onto the item's place of that moment every 50 ms, since a layout
// can still move the item after the first move, and another test's window mapped or unmapped on
// the shared display ends the hover. False when `done` did not hold within the time-out.
bool hoverUntil(QQuickItem *item, const std::function<bool()> &done, int timeoutMs);
bool hoverUntil(QQuickItem *item, double x, double y, const std::function<bool()> &done, int timeoutMs);
// Readies a field for typing as a person would: its window exposed and active, then a click on
// the field, until the field has the active focus. Keys sent before that go nowhere: a window
// that is not the focus window gives focus to none of its items. Another test's window on the
// shared display can take the focus meanwhile, so activation is asked for again until the time-out.
bool focusForTyping(QQuickItem *field, int timeoutMs);
// Types into the field key by key, each sent only while the field has the active focus (a key
// is delivered at once, to the focus of that moment): when another window took the focus, it
// is got back first as above. False when it could not be had within the time-out.
bool keyClickInto(QQuickItem *field, char key, int timeoutMs);
bool keyClickInto(QQuickItem *field, Qt::Key key, Qt::KeyboardModifiers modifiers, int timeoutMs);
bool keyClicksInto(QQuickItem *field, const QByteArray &keys, int timeoutMs);
// Closes an opened pop-up (a Menu, a Popup) as a person does, by Escape, which reaches it only
// while its window is the active one: activation is asked for before each key, and the key sent
// again only while the pop-up stays opened. False when it is still opened after the time-out.
bool closeByEscape(QQuickWindow *window, QObject *popup, int timeoutMs);

// Makes every warning of the program's own QML (a TypeError, a binding loop, an image that did not
// load, an icon the theme lacks) a failure of the test function that is running. Installed once,
// after Qt Test has taken the messages and with the program's logger beneath it, so neither
// hides them; TOLVARY_WINDOW_TEST_MAIN does it for every window test.
void failOnQmlWarnings();
// The warnings that came while no test function ran (or from another thread after the last
// one): the test's exit code reports them.
QStringList unattributedQmlWarnings();

} // namespace TestSupport
