// Sharing endpoints on the test server.
#include "sharingserver.h"

#include "fileserver.h"
#include "publiclinkhandler.h"

namespace TestSupport {

// Registers two cooperating handlers on a server and announces their capabilities, which
// sharingCapabilities() offers as a builder for the account's side.
HVC::TestServer::OcsSharingHandler *addSharing(HVC::TestServer::FileServer &server)
{
    auto handler = std::make_unique<HVC::TestServer::OcsSharingHandler>();
    // Taken before the move empties the pointer; the link handler and the caller both use it.
    auto *sharing = handler.get();
    server.addHandler(std::move(handler));
    server.addHandler(std::make_unique<HVC::TestServer::PublicLinkHandler>(*sharing));
    server.mergeCapabilities(HVC::TestServer::OcsSharingHandler::capabilities());
    return sharing;
}

CapabilitiesBuilder sharingCapabilities()
{
    return CapabilitiesBuilder(HVC::TestServer::OcsSharingHandler::capabilities());
}

} // namespace TestSupport
