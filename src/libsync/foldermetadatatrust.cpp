// The trust of encrypted folders' documents: the judgement, and the records of what was taken.
#include "foldermetadatatrust.h"

#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSslCertificate>

#include <algorithm>

namespace HVC {

namespace {

    struct Record
    {
        QSet<QString> members;
        QSet<QByteArray> keyChecksums;
        bool present = false;
    };

    Record readRecord(SyncJournalDb *journal, const QByteArray &folderId)
    {
        Record record;
        const auto text = journal->e2EeFolderTrust(folderId);
        if (text.isEmpty())
            return record;
        const auto object = QJsonDocument::fromJson(text).object();
        for (const auto &member : object.value(QStringLiteral("members")).toArray())
            record.members.insert(member.toString());
        for (const auto &checksum : object.value(QStringLiteral("keyChecksums")).toArray())
            record.keyChecksums.insert(checksum.toString().toUtf8());
        // A record that names no member trusts nobody, and would refuse the folder for good.
        record.present = !record.members.isEmpty();
        return record;
    }

    void writeRecord(SyncJournalDb *journal, const QByteArray &folderId, const Record &record)
    {
        auto members = record.members.values();
        members.sort();
        auto checksums = record.keyChecksums.values();
        std::sort(checksums.begin(), checksums.end());
        QJsonArray checksumArray;
        for (const auto &checksum : std::as_const(checksums))
            checksumArray.append(QString::fromUtf8(checksum));
        const QJsonObject object{
            {QStringLiteral("members"), QJsonArray::fromStringList(members)},
            {QStringLiteral("keyChecksums"), checksumArray},
        };
        journal->setE2EeFolderTrust(folderId, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

} // namespace

FolderMetadataTrust::FolderMetadataTrust(AccountPtr account, SyncJournalDb *journal)
    : _account(std::move(account))
    , _journal(journal)
{
}

QString FolderMetadataTrust::refusalMessage(const QString &cause)
{
    return QCoreApplication::translate(
        "FolderMetadataTrust", "The server's encryption document for this folder could not be trusted: %1")
        .arg(cause);
}

QString FolderMetadataTrust::unsignedCause()
{
    return QStringLiteral("it is not signed by a member of the folder");
}

bool FolderMetadataTrust::isOwnCertificate(const QByteArray &certificatePem) const
{
    const auto own = _account->e2e()->getCertificate();
    return !own.isNull() && QSslCertificate(certificatePem, QSsl::Pem) == own;
}

bool FolderMetadataTrust::needsServerKey(const FolderMetadata &metadata) const
{
    if (!metadata.isVersion2AndUp())
        return false;
    const FolderMetadata *topLevel =
        metadata.isRootEncryptedFolder() ? &metadata : metadata.topLevelMetadata().data();
    if (!topLevel)
        return false;
    const auto certificates = topLevel->folderUserCertificates();
    for (const auto &pem : certificates) {
        if (!isOwnCertificate(pem))
            return true;
    }
    return false;
}

QString FolderMetadataTrust::refusal(
    const FolderMetadata &metadata, const QByteArray &folderId, const QByteArray &serverKey) const
{
    if (!_journal || folderId.isEmpty() || !metadata.isVersion2AndUp())
        return {};
    if (metadata.isRootEncryptedFolder())
        return topLevelRefusal(metadata, folderId, serverKey);
    if (const auto topLevel = metadata.topLevelMetadata()) {
        const auto cause = topLevelRefusal(*topLevel, metadata.topLevelFolderId(), serverKey);
        if (!cause.isEmpty())
            return cause;
    }
    return counterRefusal(metadata, folderId);
}

QString FolderMetadataTrust::topLevelRefusal(
    const FolderMetadata &metadata, const QByteArray &folderId, const QByteArray &serverKey) const
{
    if (folderId.isEmpty())
        return QStringLiteral("the top-level folder is not known");
    const auto certificates = metadata.folderUserCertificates();
    for (auto it = certificates.constBegin(); it != certificates.constEnd(); ++it) {
        if (isOwnCertificate(it.value()))
            continue;
        if (!ClientSideEncryption::isIssuedByServerKey(
                QSslCertificate(it.value(), QSsl::Pem), it.key(), serverKey))
            return serverKey.isEmpty()
                ? QStringLiteral(
                    "the certificate of member \"%1\" cannot be checked without the server's key")
                      .arg(it.key())
                : QStringLiteral("the certificate of member \"%1\" is not issued by the server")
                      .arg(it.key());
    }
    if (metadata.signerUserId().isEmpty())
        return unsignedCause();

    const auto record = readRecord(_journal, folderId);
    if (record.present) {
        if (!record.members.contains(metadata.signerUserId()))
            return QStringLiteral("it is signed by \"%1\", who is not a member of the folder")
                .arg(metadata.signerUserId());
        for (const auto &checksum : record.keyChecksums) {
            if (!metadata.keyChecksums().contains(checksum))
                return QStringLiteral("it drops a metadata key this device knows");
        }
    }
    return counterRefusal(metadata, folderId);
}

QString FolderMetadataTrust::counterRefusal(const FolderMetadata &metadata, const QByteArray &folderId) const
{
    const auto highest = _journal->e2EeMetadataCounter(folderId);
    if (highest && metadata.counter() < *highest)
        return QStringLiteral("it is older (counter %1) than one this device already read (counter %2)")
            .arg(metadata.counter())
            .arg(*highest);
    return {};
}

void FolderMetadataTrust::remember(const FolderMetadata &metadata, const QByteArray &folderId) const
{
    if (!_journal || folderId.isEmpty() || !metadata.isVersion2AndUp())
        return;
    if (!metadata.isRootEncryptedFolder()) {
        if (const auto topLevel = metadata.topLevelMetadata())
            remember(*topLevel, metadata.topLevelFolderId());
    }
    rememberOwn(metadata, folderId, metadata.counter());
}

void FolderMetadataTrust::rememberOwn(
    const FolderMetadata &metadata, const QByteArray &folderId, quint64 counter) const
{
    if (!_journal || folderId.isEmpty())
        return;
    rememberCounter(folderId, counter);
    if (metadata.isRootEncryptedFolder())
        rememberMembers(metadata, folderId);
}

void FolderMetadataTrust::rememberCounter(const QByteArray &folderId, quint64 counter) const
{
    const auto highest = _journal->e2EeMetadataCounter(folderId);
    if (!highest || counter > *highest)
        _journal->setE2EeMetadataCounter(folderId, counter);
}

void FolderMetadataTrust::rememberMembers(const FolderMetadata &metadata, const QByteArray &folderId) const
{
    const auto userIds = metadata.folderUserIds();
    if (userIds.isEmpty())
        return;
    auto record = readRecord(_journal, folderId);
    // The members are those of the newest document; the key checksums only ever grow.
    record.members = QSet<QString>(userIds.cbegin(), userIds.cend());
    for (const auto &checksum : metadata.keyChecksums())
        record.keyChecksums.insert(checksum);
    writeRecord(_journal, folderId, record);
}

void FolderMetadataTrust::check(const AccountPtr &account, SyncJournalDb *journal,
    const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId, QObject *context,
    std::function<void(const QString &refusal)> done)
{
    const auto judge = [account, journal = QPointer<SyncJournalDb>(journal), weak = metadata.toWeakRef(),
                           folderId, done](const QByteArray &serverKey) {
        const auto metadata = weak.toStrongRef();
        if (!metadata)
            return;
        const FolderMetadataTrust trust(account, journal.data());
        const auto cause = trust.refusal(*metadata, folderId, serverKey);
        if (cause.isEmpty())
            trust.remember(*metadata, folderId);
        done(cause);
    };
    const FolderMetadataTrust trust(account, journal);
    if (!journal || !trust.needsServerKey(*metadata)) {
        judge({});
        return;
    }
    account->e2e()->withPinnedServerKey(context, judge);
}

} // namespace HVC
