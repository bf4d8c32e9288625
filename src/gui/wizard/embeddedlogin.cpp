// Whether the embedded login page can run.
#include "embeddedlogin.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <unistd.h>

namespace HVC::EmbeddedLogin {

// Decides once per process whether the embedded login page may be offered, and caches that answer.
Q_LOGGING_CATEGORY(lcEmbeddedLogin, "brevora.gui.wizard.webview", QtInfoMsg)

bool isAvailable()
{
#ifdef TOLVARY_EMBEDDED_LOGIN
    // The initializer runs on the first call only; later changes to the environment go unseen.
    static const bool available = [] {
        // A variable set to an empty string counts as unset.
        if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
            qCWarning(lcEmbeddedLogin)
                << "Running as root: the web engine needs its sandbox switched off"
                << "(QTWEBENGINE_DISABLE_SANDBOX=1); the browser login is used instead";
            return false;
        }
        return true;
    }();
    return available;
#else
    return false;
#endif
}

} // namespace HVC::EmbeddedLogin
