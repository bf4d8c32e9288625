// The scene the encrypted-folder tests start from: alice's account on a test server that runs
// the encryption API, her tree there, and a first device that made the folder "enc" and
// encrypted it.
#pragma once

#include "encrypteddevice.h"
#include "serveraccount.h"

#include <QByteArray>

namespace HVC::TestServer {
class OcsEncryptionHandler;
class ServerTree;
}

namespace TestSupport {

// Every member is public, so a case may name the parts it uses:
//     EncryptedFolderScene scene;
//     QVERIFY(scene.isValid());
//     auto &[server, api, tree, first, folderId] = scene;
struct EncryptedFolderScene
{
    EncryptedFolderScene();

    // The server runs and the folder is encrypted.
    [[nodiscard]] bool isValid() const { return server.isValid() && !folderId.isEmpty(); }

    ServerAccount server;
    HVC::TestServer::OcsEncryptionHandler *api;
    HVC::TestServer::ServerTree &tree;
    EncryptedDevice first;
    // The file id of "enc"; empty when it could not be encrypted.
    QByteArray folderId;
};

// The authority of the test identities stands for the server's key, which issued every test
// user's certificate: a device then takes bob's as a member's.
void announceTestAuthority(HVC::TestServer::OcsEncryptionHandler &api);

} // namespace TestSupport
