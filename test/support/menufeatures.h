// The server features the file manager's menu has entries for, turned on for a test server.
#pragma once

namespace HVC::TestServer {
class FileServer;
}

namespace TestSupport {

// File locking, end-to-end encryption (API 2.0), sharing with public links, and a direct editor
// ("text") for markdown files. Call before the account connects, so its capabilities have them.
void offerMenuFeatures(HVC::TestServer::FileServer &server);

} // namespace TestSupport
