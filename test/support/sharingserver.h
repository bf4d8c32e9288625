// The test server's sharing endpoints for the tests of the sharing classes: the handler
// registered on a server, and the account's capabilities that turn sharing on.
#pragma once

#include "capabilitiesbuilder.h"
#include "ocssharinghandler.h"

namespace HVC::TestServer {
class FileServer;
}

namespace TestSupport {

// Registers a sharing handler on the server (before start() on a threaded server), with the
// pages its links lead to, and returns it; the server owns both.
HVC::TestServer::OcsSharingHandler *addSharing(HVC::TestServer::FileServer &server);

// The server's "files_sharing" capability, to change and hand to Account::setCapabilities.
CapabilitiesBuilder sharingCapabilities();

} // namespace TestSupport
