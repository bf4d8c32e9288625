// One device of a test user for whole sync runs through encrypted folders on the test server: a
// temporary sync folder with its journal and engine, and an account with the user's identity of
// test/data/encryption at encryption API 2.0.
#pragma once

#include "syncclient.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace HVC::TestServer {
class ServerTree;
}

namespace TestSupport {

class EncryptedDevice
{
public:
    explicit EncryptedDevice(const QUrl &url, const QString &user = QStringLiteral("alice"));

    [[nodiscard]] QString path(const QString &relative) const;
    // Writes the file (and its folders) with a fixed modification time.
    bool write(const QString &relative, const QByteArray &content);
    // The file's content, or "<missing>".
    [[nodiscard]] QByteArray read(const QString &relative) const;

    // One run; true when it ended and reported success.
    bool sync();
    // The items the last run transferred, created, moved or deleted.
    [[nodiscard]] QStringList changed() const;
    // The error texts the last run reported.
    [[nodiscard]] QStringList errors() const;

    // Makes the folder on the server, syncs it and encrypts it as the settings window does;
    // gives its file id. False when a step failed.
    bool encryptFolder(HVC::TestServer::ServerTree &tree, const QByteArray &folder, QByteArray &folderId);

    QTemporaryDir dir;
    std::unique_ptr<SyncClient> client;

private:
    qsizetype _completedBefore = 0;
    qsizetype _errorsBefore = 0;
};

// Adds bob to alice's encrypted folder /enc with certificate, or removes him, as the sharing
// dialog does, and waits until the job has finished and gone after its unlock. Its result code;
// -2 when it never finished.
int changeBobInEnc(const HVC::AccountPtr &account, HVC::SyncJournalDb *journal,
    HVC::UpdateE2eeFolderUsersMetadataJob::Operation operation, const QSslCertificate &certificate);

// Bytes of a given size that differ with the seed.
QByteArray deviceContent(int size, char seed);
// Every name below the folder on the server, relative to it.
QStringList serverNames(HVC::TestServer::ServerTree &tree, const QByteArray &folder);

} // namespace TestSupport
