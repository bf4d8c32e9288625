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

// Each device keeps its account's store of encrypted folders' trust in a configuration directory
// of its own, as separate machines do, named as the program names it there.
class EncryptedDevice
{
public:
    explicit EncryptedDevice(const QUrl &url, const QString &user = QStringLiteral("alice"));

    // How the device connects the same server folder again, with a journal of its own.
    enum class Reconnection {
        // The connection was removed (and its journal with it) and added for the same folder.
        Anew,
        // The journal was moved aside, as one that cannot be read.
        JournalMovedAside,
        // A second connection of the server folder, into an empty local folder.
        SecondFolder,
    };
    // The device's account store stays; the server's address may be spelled otherwise (url).
    // False when the journal could not be removed or moved.
    bool reconnect(Reconnection how, const QUrl &url = {});

    // Whether the server asks for conflict copies to be uploaded; kept across reconnections.
    void setUploadConflicts(bool upload);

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
    // Every other text the runs since this device connected put before the person.
    [[nodiscard]] QStringList messages() const;

    // Makes the folder on the server, syncs it and encrypts it as the settings window does;
    // gives its file id. False when a step failed.
    bool encryptFolder(HVC::TestServer::ServerTree &tree, const QByteArray &folder, QByteArray &folderId);

    QTemporaryDir dir;
    std::unique_ptr<SyncClient> client;

private:
    void connect(const QString &localRoot);

    QUrl _url;
    QString _user;
    // The device's configuration directory, and the local folder of a second connection.
    QTemporaryDir _config;
    QTemporaryDir _secondFolder;
    QString _root;
    bool _uploadConflicts = false;
    qsizetype _completedBefore = 0;
    qsizetype _errorsBefore = 0;
};

// Adds bob to alice's encrypted folder /enc with certificate, or removes him, as the sharing
// dialog does, and waits until the job has finished and gone after its unlock. Its result code;
// -2 when it never finished. message, when given, takes the job's text.
int changeBobInEnc(const HVC::AccountPtr &account, HVC::SyncJournalDb *journal,
    HVC::UpdateE2eeFolderUsersMetadataJob::Operation operation, const QSslCertificate &certificate,
    QString *message = nullptr);

// Bytes of a given size that differ with the seed.
QByteArray deviceContent(int size, char seed);
// Every name below the folder on the server, relative to it.
QStringList serverNames(HVC::TestServer::ServerTree &tree, const QByteArray &folder);

} // namespace TestSupport
