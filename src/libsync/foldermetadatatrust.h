// Whether this device takes an encrypted folder's document from the server, judged against what
// it accepted of that folder before (kept in the sync journal): a server must not be able to add
// a member, swap the metadata key, hand back an older document or pass one folder off as another.
#pragma once

#include "account.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <optional>

namespace HVC {

class FolderMetadata;
class SyncJournalDb;

// Where a document was read: the folder id the server gave and the folder's server path relative
// to the sync folder's remote root ("enc", "enc/<server name>"). A nested folder also names the
// path of its top-level folder, whose document comes with its own.
struct TOLVARYSYNC_EXPORT FolderPlace
{
    QByteArray folderId;
    QString path;
    QString topLevelPath;
    // The sync folder's remote root ("/", "/Photos"): where the account's store keeps places.
    QString remoteRoot;

    // The relative path of a full server path below remoteRoot, without leading or trailing "/".
    static QString relativePath(const QString &fullRemotePath, const QString &remoteRoot);
};

// Main thread only; holds no state of its own beyond the journal's records and the account's
// store of them (which outlives any one journal: a folder connected anew, a journal moved aside
// or a second connection of the same server folder is held to what this device accepted), so
// one may be made for each judgement. Folder ids may come in any spelling of the server's that the journal folds
// into one (e2EeFolderKey).
//
// The trust of a folder is bound to the folder as this device knows it: its record (kept by
// folder id) remembers the folder's path, and the path remembers the folder. A folder at a known
// path must come with the id it had there; a record found by id follows its folder to a new
// path, and the old path is free once no directory is synced there (a folder listed at a second
// place has not moved). An encrypted folder without an id is refused. A document is taken when
// - it is of format 2.x, or of 1.x for a folder this device never held at 2.x;
// - for a top-level folder: every member's certificate is this identity's own or names its user
//   and is signed by the server key the identity pinned; its signer is a member this device
//   already trusts for the folder (for the folder's first document: any such member); it keeps
//   every key checksum accepted before; and a first document carries no key of another folder
//   this device knows (one the user took at a known place may, and is then held to that
//   folder's members, keys and counter);
// - its counter is not below the highest one accepted, unless it is exactly the document this
//   device accepted before it stored one of its own that it may have rolled back; at that
//   counter it is the document this device took or stored there (or another one, once this
//   device sent the rollback of its own there); and it leaves room for a later counter.
// A nested folder's document is taken when its top-level folder's document (fetched with it) is.
class TOLVARYSYNC_EXPORT FolderMetadataTrust
{
public:
    FolderMetadataTrust(AccountPtr account, SyncJournalDb *journal);

    // Whether judging the document needs the server's key: a member certificate that is not
    // this identity's own.
    [[nodiscard]] bool needsServerKey(const FolderMetadata &metadata) const;
    // Empty when the document may be taken, else why not (user-readable, untranslated cause).
    // A refusal because another folder now stands at a known path notes the id offered there, so
    // the user can take that folder (takeFolderAnew).
    [[nodiscard]] QString refusal(
        const FolderMetadata &metadata, const FolderPlace &place, const QByteArray &serverKey) const;
    // Records a taken document: where the folder is, its counter and version, and for a
    // top-level folder its members and key checksums (and those of a nested folder's top-level
    // document).
    void remember(const FolderMetadata &metadata, const FolderPlace &place) const;
    // Records a document this device stored itself (document, as sent), whose counter is counter.
    // rollbackUnderOwnLock, when set: it was stored under a lock, and a rollback may bring back
    // the document read into metadata before, which is then taken again although its counter is
    // lower, until another is taken; judged as when it was taken, it needs none of the keys this
    // device's stores under that lock brought. A nested folder that had no document may have
    // none again, and its first is then made anew. True: the lock is the folder's own rather than
    // one of a folder above.
    void rememberOwn(const FolderMetadata &metadata, const FolderPlace &place, quint64 counter,
        const QByteArray &document, std::optional<bool> rollbackUnderOwnLock = std::nullopt) const;
    // What this device stored under its lock stands, in the folder and below it: nothing is to
    // come back, but for folders below whose documents were stored under locks of their own.
    // Called once an unlock without a rollback was sent, whatever its answer: a refused or lost
    // unlock leaves the lock to be lifted, again without a rollback.
    void forbidRestore(const FolderPlace &place) const;
    // This device sends the rollback of its lock: the documents read before its stores under it
    // may come back (until then, a document stored under a lock stands).
    void allowRestore(const FolderPlace &place) const;
    // The highest counter accepted or written for the folder, 0 when none.
    [[nodiscard]] quint64 counterFloor(const FolderPlace &place) const;

    // Judges a set-up document (fetching the server's key when needed), records it when taken
    // and calls done with the refusal (empty: taken). done runs in context, at once or later,
    // and not at all when the context or the metadata is gone first.
    static void check(const AccountPtr &account, SyncJournalDb *journal,
        const QSharedPointer<FolderMetadata> &metadata, const FolderPlace &place, QObject *context,
        std::function<void(const QString &refusal)> done);

    // The folder id the server offered at path in place of the folder this device knows there;
    // empty when there was none.
    static QByteArray offeredFolderId(SyncJournalDb *journal, const QString &path);
    // The user's decision to take the folder the server offered at path as a new one: the known
    // folder's trust no longer applies there (nor to folders below it). False when none was
    // offered.
    static bool takeFolderAnew(SyncJournalDb *journal, const QString &path);

    // Whether folderId may name the folder at path: no folder is bound there, or that one is.
    // False for the id the journal's entry keeps of a folder the user gave up for another.
    static bool mayNameFolderAt(SyncJournalDb *journal, const QString &path, const QByteArray &folderId);

    // The user-visible text of a refusal.
    static QString refusalMessage(const QString &cause);
    // The cause for a folder the server holds no document for, where this device read one.
    static QString missingDocumentCause();
    // The cause for a document whose signature no member made.
    static QString unsignedCause();
    // The cause for an encrypted folder the server lists without an id.
    static QString missingIdCause();
    // The name of the action that takes a folder the server offers anew.
    static QString takeFolderAnewActionText();
    // The highest counter a document may carry: the one after it must still be written.
    static constexpr quint64 maximumCounter = 0x7ffffffffffffffeULL;

private:
    [[nodiscard]] QString folderRefusal(const FolderMetadata &metadata, const QByteArray &folderId,
        const QString &path, const QString &remoteRoot, const QByteArray &serverKey) const;
    // signer: the member who signed the document offered there.
    [[nodiscard]] QString placeRefusal(const QByteArray &folderId, const QString &path,
        const QString &remoteRoot, bool topLevel, const QString &signer) const;
    // Whether the folder kept under key may stand at path, where the folder bound is another
    // one (trusted: the members it had there when it moved away, when known).
    [[nodiscard]] bool mayTakePlace(const QByteArray &bound, const QSet<QString> &trusted,
        const QByteArray &key, const QString &path, bool topLevel, const QString &signer) const;
    // The members a top-level folder had at path, kept there once it moved away.
    void keepMembersAt(const QString &path, const QString &remoteRoot, const QByteArray &key,
        const QSet<QString> &members) const;
    [[nodiscard]] QString membersRefusal(const FolderMetadata &metadata, const QByteArray &serverKey) const;
    // The folder key of another folder this device knows whose keys the document carries (and
    // where that folder was met); empty when there is none.
    [[nodiscard]] QByteArray folderCarryingKeysOf(
        const FolderMetadata &metadata, const QByteArray &key, QString *knownPath) const;
    [[nodiscard]] bool isOwnCertificate(const QByteArray &certificatePem) const;
    void settleLock(const FolderPlace &place, bool rollbackSent) const;
    // A document of format 1.x brought back by this device's own rollback.
    void rememberRestoredVersion1(const FolderMetadata &metadata, const FolderPlace &place) const;
    // ownDigest: the signed digest of a document this device stored itself.
    void rememberFolder(const FolderMetadata &metadata, const QByteArray &folderId, const QString &path,
        const QString &remoteRoot, quint64 counter, const std::optional<QByteArray> &ownDigest = std::nullopt,
        std::optional<bool> rollbackUnderOwnLock = std::nullopt) const;

    // What the account's store knows of its folders, folded into the journal before a judgement.
    void takeFromStore() const;
    // A folder's record, once changed in the journal, kept in the account's store too.
    void keepInStore(const QByteArray &key) const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    // The account's store, beyond this journal; null when there is none.
    QPointer<SyncJournalDb> _store;
};

} // namespace HVC
