// Whether the server's own login page can be shown inside the program (Qt WebEngine).
#pragma once

namespace HVC::EmbeddedLogin {

// False when the program was built without TOLVARY_EMBEDDED_LOGIN, and when it runs as root
// without QTWEBENGINE_DISABLE_SANDBOX (the engine refuses to start its sandbox as root; the
// program never switches it off by itself). Logs the reason once.
bool isAvailable();

} // namespace HVC::EmbeddedLogin
