// Whether this device takes an encrypted folder's document from the server, judged against what
// it accepted of that folder before (kept in the sync journal): a server must not be able to add
// a member, swap the metadata key or hand back an older document.
#pragma once

#include "account.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <functional>

namespace HVC {

class FolderMetadata;
class SyncJournalDb;

// Main thread only; holds no state of its own beyond the journal's records, so one may be made
// for each judgement. Folder ids may come in any spelling of the server's (the journal folds
// them into one). Documents of format 1.x carry no members, signature or counter and are taken
// as they are.
//
// A top-level folder's document is taken when
// - every member's certificate is this identity's own or names its user and is signed by the
//   server key the identity pinned;
// - its signer is a member this device already trusts for the folder (for the folder's first
//   document: any such member, which the rule above has checked);
// - it keeps every key checksum accepted before (a new key is added, never swapped);
// - its counter is not below the highest one accepted.
// A nested folder's document is taken when its top-level folder's document (fetched with it) is,
// and when its own counter is not below the highest one accepted for it.
class TOLVARYSYNC_EXPORT FolderMetadataTrust
{
public:
    FolderMetadataTrust(AccountPtr account, SyncJournalDb *journal);

    // Whether judging the document needs the server's key: a member certificate that is not
    // this identity's own.
    [[nodiscard]] bool needsServerKey(const FolderMetadata &metadata) const;
    // Empty when the document may be taken, else why not (user-readable, untranslated cause).
    [[nodiscard]] QString refusal(
        const FolderMetadata &metadata, const QByteArray &folderId, const QByteArray &serverKey) const;
    // Records a taken document: its counter, and for a top-level folder its members and key
    // checksums (and those of a nested folder's top-level document).
    void remember(const FolderMetadata &metadata, const QByteArray &folderId) const;
    // Records a document this device stored itself, whose counter is counter.
    void rememberOwn(const FolderMetadata &metadata, const QByteArray &folderId, quint64 counter) const;

    // Judges a set-up document (fetching the server's key when needed), records it when taken
    // and calls done with the refusal (empty: taken). done runs in context, at once or later,
    // and not at all when the context or the metadata is gone first.
    static void check(const AccountPtr &account, SyncJournalDb *journal,
        const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId, QObject *context,
        std::function<void(const QString &refusal)> done);

    // The user-visible text of a refusal.
    static QString refusalMessage(const QString &cause);
    // The cause for a document whose signature no member made.
    static QString unsignedCause();

private:
    [[nodiscard]] QString topLevelRefusal(
        const FolderMetadata &metadata, const QByteArray &folderId, const QByteArray &serverKey) const;
    [[nodiscard]] QString counterRefusal(const FolderMetadata &metadata, const QByteArray &folderId) const;
    [[nodiscard]] bool isOwnCertificate(const QByteArray &certificatePem) const;
    void rememberCounter(const QByteArray &folderId, quint64 counter) const;
    void rememberMembers(const FolderMetadata &metadata, const QByteArray &folderId) const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
};

} // namespace HVC
