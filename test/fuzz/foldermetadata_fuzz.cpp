// Feeds arbitrary bytes to the folder metadata readers with a fixed identity (alice of the
// test data). The first byte picks the reader: a whole 2.x or 1.x reply as a top-level or a
// nested folder, the decrypted inner object, or a "filedrop" object with its move. Beyond
// crashes and sanitizer reports, it fails when a reader keeps a plain name that could lead out
// of the folder.
#include "account.h"
#include "checksums.h"
#include "foldermetadata.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <cstdint>
#include <cstdlib>

using namespace HVC;

namespace {

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

QByteArray testData(const char *name)
{
    QFile file(QStringLiteral(TOLVARY_SOURCE_DIR "/test/data/encryption/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

AccountPtr identity()
{
    static const AccountPtr account = [] {
        AccountPtr made(new Account);
        made->setDavUser(QStringLiteral("alice"));
        QMetaObject::invokeMethod(made->e2e(), "setMnemonic",
            Q_ARG(QString, QStringLiteral("abandon ability able about above absent")));
        made->e2e()->setPrivateKey(testData("alice-key.pem"));
        made->e2e()->setCertificate(QSslCertificate(testData("alice.pem")));
        return made;
    }();
    return account;
}

void checkNames(const FolderMetadata &metadata)
{
    for (const auto &file : metadata.files()) {
        const auto &name = file.originalFilename;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            std::abort();
    }
}

// {"ocs":{"data":{"meta-data": text}}}, the shape the server answers in.
QByteArray reply(const QByteArray &document)
{
    const QJsonObject data{{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    const QJsonObject ocs{{QStringLiteral("data"), data}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(dropMessages);
    static QCoreApplication app(*argc, *argv);
    identity();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto mode = data[0] % 5;
    const auto body = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const auto account = identity();
    account->setEncryptionApiVersion(mode == 3 ? 1.2 : 2.0);
    const QByteArray key(16, 'm');
    const RootEncryptedFolderInfo nestedInfo(QStringLiteral("/top"), key, key, {calcSha256(key)});

    switch (mode) {
    case 0:
    case 3: {
        FolderMetadata metadata(account, QStringLiteral("/"), reply(body),
            RootEncryptedFolderInfo::makeDefault(), QByteArray("c2lnbmF0dXJl"),
            FolderMetadata::FolderType::Root);
        checkNames(metadata);
        if (metadata.isValid())
            (void)metadata.encryptedMetadata();
        break;
    }
    case 1: {
        // Nested folders are not signed: the reader goes on to the ciphertext.
        FolderMetadata metadata(account, QStringLiteral("/"), reply(body), nestedInfo,
            QByteArray("c2lnbmF0dXJl"), FolderMetadata::FolderType::Nested);
        checkNames(metadata);
        break;
    }
    case 2: {
        FolderMetadata metadata(account, QStringLiteral("/"), QByteArray(), nestedInfo, QByteArray(),
            FolderMetadata::FolderType::Nested);
        metadata.parseInnerObjectForTesting(body);
        checkNames(metadata);
        break;
    }
    case 4: {
        FolderMetadata metadata(account, QStringLiteral("/"), QByteArray(), nestedInfo, QByteArray(),
            FolderMetadata::FolderType::Nested);
        const auto fileDrop = QJsonDocument::fromJson(body).object();
        for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it)
            (void)metadata.parseEncryptedFileFromJson(it.key(), it.value());
        metadata.parseFileDropPart(QJsonDocument(QJsonObject{{QStringLiteral("filedrop"), fileDrop}}));
        metadata.moveFromFileDropToFiles();
        checkNames(metadata);
        break;
    }
    }
    return 0;
}
