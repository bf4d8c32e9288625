// The encrypted folder every trust and encrypted sync test starts from.
#include "encryptedfolderscene.h"

#include "fileserver.h"
#include "ocsencryptionhandler.h"
#include "servertree.h"

namespace TestSupport {

EncryptedFolderScene::EncryptedFolderScene()
    : api(HVC::TestServer::OcsEncryptionHandler::install(server.server()))
    , tree(server.server().tree(QStringLiteral("alice")))
    , first(server.server().url())
{
    if (!server.isValid() || !first.encryptFolder(tree, "enc", folderId))
        folderId.clear();
}

} // namespace TestSupport
