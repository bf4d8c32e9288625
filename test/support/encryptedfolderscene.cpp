// The encrypted folder every trust and encrypted sync test starts from.
#include "encryptedfolderscene.h"

#include "encryptionreference.h"
#include "fileserver.h"
#include "ocsencryptionhandler.h"
#include "servertree.h"

#include <QSslCertificate>

namespace TestSupport {

// Builds the common starting point in member order, the server before the tree and the device that
// depend on it.
EncryptedFolderScene::EncryptedFolderScene()
    : api(HVC::TestServer::OcsEncryptionHandler::install(server.server()))
    , tree(server.server().tree(QStringLiteral("alice")))
    , first(server.server().url())
{
    // encryptFolder() sets folderId before its first sync, so a later failure would leave an id
    // behind and isValid() would be true.
    if (!server.isValid() || !first.encryptFolder(tree, "enc", folderId))
        folderId.clear();
}

void announceTestAuthority(HVC::TestServer::OcsEncryptionHandler &api)
{
    const QSslCertificate authority(EncryptionReference::dataFile(QStringLiteral("ca.pem")));
    api.setAnnouncedServerKey(authority.publicKey().toPem());
}

} // namespace TestSupport
