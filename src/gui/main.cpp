// Entry point of the Tolvary program.
#include "accountmanager.h"
#include "plaintextmessagebox.h"
#include "accountsetupcommandlinemanager.h"
#include "application.h"
#include "cocoainitializer.h"
#include "halvanegui.h"
#include "theme.h"
#include "updater.h"
#include "utility.h"
#ifdef TOLVARY_EMBEDDED_LOGIN
#include "webview.h"
#endif

#include <QLoggingCategory>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>

namespace HVC {
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
}

using namespace HVC;

namespace {

constexpr int trayRetryMs = 10000;
constexpr int xfceTrayPolls = 30;

void warnSystray()
{
    // The program's own text, with its link.
    PlainTextMessageBox::ask({}, QMessageBox::Critical,
        qApp->translate("main.cpp", "System Tray not available"),
        qApp->translate("main.cpp",
                "%1 requires on a working system tray. If you are running XFCE, please follow "
                "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
                "Otherwise, please install a system tray application such as \"trayer\" and try again.")
            .arg(Theme::instance()->appNameGUI()),
        QMessageBox::Ok, QMessageBox::NoButton, Qt::RichText);
}

void enableCoreDumps()
{
    if (qEnvironmentVariableIsEmpty("HALVANE_CORE_DUMP"))
        return;
    struct rlimit limit;
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_CORE, &limit) < 0)
        std::fprintf(stderr, "Unable to set core dump limit\n");
    else
        qCInfo(lcApplication) << "Core dumps enabled";
}

// A second start hands its command line (or a request to show the window) to the running one.
int forwardToRunningInstance(Application &app)
{
    qCInfo(lcApplication) << "Another instance is running: handing the request over to it";
    if (app.isSessionRestored()) {
        qCInfo(lcApplication) << "Session was restored, don't notify app!";
        return -1;
    }
    const auto args = app.commandLine();
    QByteArray message;
    if (args.size() < 2) {
        if (app.backgroundMode())
            return 0;
        message = Application::showMainDialogRequest();
    } else {
        // The running client has another working folder: relative folder paths are resolved here.
        message =
            Application::parseOptionsRequest(AccountSetupCommandLineManager::withAbsoluteLocalDirPath(args));
    }
    if (!app.sendMessage(message)) {
        qCWarning(lcApplication) << "Could not reach the running instance";
        return -1;
    }
    // Said where the second start was run from, which shows nothing of its own.
    std::fprintf(stderr, "%s\n",
        message == Application::showMainDialogRequest()
            ? "The running instance was asked to show its window."
            : "The command line was handed to the running instance.");
    return 0;
}

void waitForSystemTray(Application &app)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("appmenu-qt5"))
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        app.tryTrayAgain();
        return;
    }
    qCInfo(lcApplication) << "System tray is not available, waiting...";
    Utility::sleep(1);

    auto desktopSession = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    if (desktopSession.isEmpty())
        desktopSession = qEnvironmentVariable("DESKTOP_SESSION").toLower();
    if (desktopSession == QLatin1String("xfce")) {
        for (int attempt = 1; attempt <= xfceTrayPolls; ++attempt) {
            if (QSystemTrayIcon::isSystemTrayAvailable())
                break;
            if (attempt == xfceTrayPolls) {
                qCWarning(lcApplication) << "System tray unavailable (xfce)";
                warnSystray();
                break;
            }
            Utility::sleep(1);
        }
    }

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        app.tryTrayAgain();
    } else if (!app.backgroundMode() && !AccountManager::instance()->accounts().isEmpty()) {
        if (desktopSession == QLatin1String("ubuntu")) {
            qCInfo(lcApplication)
                << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
        } else {
            qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
            app.showMainDialog();
            QTimer::singleShot(trayRetryMs, &app, &Application::tryTrayAgain);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // First of all: while the process lives, other local users can read its command line.
    Application::wipeAppPasswordArgument(argc, argv);

    // The theme's resources register themselves when the sync library loads.
    Mac::CocoaInitializer cocoaInit;

    auto surfaceFormat = QSurfaceFormat::defaultFormat();
    surfaceFormat.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(surfaceFormat);
#ifdef TOLVARY_EMBEDDED_LOGIN
    // Custom schemes must be known to the web engine before it starts.
    HVC::WebView::registerScheme();
#endif

    // Qt's default platform aborts without a display: what needs none (the options that print,
    // a message to the running instance, the set-up from the command line) runs on the
    // display-less one, and the tray program says what is missing.
    const bool withoutDisplay = Application::sessionLacksDisplay();
    if (withoutDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    Application app(argc, argv, withoutDisplay);

    std::signal(SIGPIPE, SIG_IGN);

    if (app.giveHelp()) {
        app.showHelp();
        return 0;
    }
    if (app.versionOnly()) {
        app.showVersion();
        return 0;
    }

    enableCoreDumps();

    if (auto *updater = Updater::instance(); updater && updater->handleStartup())
        return 1;

    if (app.isRunning())
        return forwardToRunningInstance(app);

    if (app.lacksDisplay()) {
        std::fprintf(stderr,
            "%s: no display to show the program on: neither DISPLAY nor WAYLAND_DISPLAY is set; "
            "start it in a desktop session (see --help for what runs without one)\n",
            qPrintable(QCoreApplication::applicationName()));
        return 1;
    }

    waitForSystemTray(app);
    return app.exec();
}
