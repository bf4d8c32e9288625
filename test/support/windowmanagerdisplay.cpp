// A private X display with a window manager.
#include "windowmanagerdisplay.h"

#include "timeouts.h"
#include "x11windows.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace TestSupport {

namespace {
    constexpr int startTimeoutMs = scaledTimeout(20000);
    constexpr int startAttempts = 3;
    // Set in the environment of the process that made the display, which its children inherit.
    const char ownDisplayMarker[] = "TOLVARY_TEST_WM_DISPLAY";

    void endWithParent()
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
}

WindowManagerDisplay::WindowManagerDisplay(Kind kind)
    : _kind(kind)
{
    const QByteArray inherited = qgetenv(ownDisplayMarker);
    if (!inherited.isEmpty()) {
        qputenv("DISPLAY", inherited);
        return;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || (openbox.isEmpty() && kind == WithWindowManager)) {
        _error = QStringLiteral("Xvfb or openbox is not installed (scripts/install-deps.sh installs both)");
        return;
    }
    // Two X servers starting at once can pick the same free number, and the one that loses
    // exits: a display that went away before its window manager came up is made again.
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        stop();
        if (start(xvfb, openbox))
            return;
    }
}

bool WindowManagerDisplay::start(const QString &xvfb, const QString &openbox)
{
    // Xvfb picks a free display number itself and writes it to standard output. An X server
    // resets when its last client leaves, and a client connecting while it does is refused: the
    // check below is the first client of a bare display, and Qt's connection came in its reset.
    _error.clear();
    _xvfb.setChildProcessModifier(endWithParent);
    _xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    _xvfb.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset")});
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (
        !number.contains('\n') && clock.elapsed() < startTimeoutMs && _xvfb.state() != QProcess::NotRunning) {
        _xvfb.waitForReadyRead(200);
        number += _xvfb.readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        _error =
            QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(_xvfb.readAllStandardError());
        return false;
    }
    const QByteArray display = ':' + number;
    qputenv("DISPLAY", display);
    qputenv(ownDisplayMarker, display);
    // Xvfb writes its number once it takes connections; one that lost its number to another
    // starting at once has gone by the time its display is asked.
    if (_kind == Bare) {
        QThread::msleep(100);
        if (_xvfb.state() != QProcess::NotRunning && X11Windows::available())
            return true;
        _error = QStringLiteral("Xvfb went away from ") + QString::fromLatin1(display) + QStringLiteral(": ")
            + QString::fromLocal8Bit(_xvfb.readAllStandardError());
        qunsetenv(ownDisplayMarker);
        return false;
    }

    _windowManager.setChildProcessModifier(endWithParent);
    _windowManager.setProcessChannelMode(QProcess::MergedChannels);
    _windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    while (!X11Windows::windowManagerRunning() && clock.elapsed() < startTimeoutMs
        && _windowManager.state() != QProcess::NotRunning && _xvfb.state() != QProcess::NotRunning)
        QThread::msleep(50);
    if (X11Windows::windowManagerRunning())
        return true;
    _error = QStringLiteral("openbox did not start on ") + QString::fromLatin1(display) + QStringLiteral(": ")
        + QString::fromLocal8Bit(_windowManager.readAll())
        + QString::fromLocal8Bit(_xvfb.readAllStandardError());
    qunsetenv(ownDisplayMarker);
    return false;
}

void WindowManagerDisplay::stop()
{
    for (QProcess *process : {&_windowManager, &_xvfb}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    }
}

WindowManagerDisplay::~WindowManagerDisplay()
{
    stop();
}

} // namespace TestSupport
