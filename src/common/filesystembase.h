// Small file operations every layer uses instead of the file APIs: rename, delete, trash,
// read-only bits, path joining, cheap file tests that can reuse a QFileInfo, and changes below a
// folder's root that cannot leave it through a link.
#pragma once

#include "rezodlib.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

class QFile;

namespace HVC {

TOLVARY_REZOD_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

    // Free functions, callable from any thread. The sync library adds more functions to this
    // namespace; the meta-object for LockMode lives here, so it declares no other.
    namespace FileSystem
{
    Q_NAMESPACE_EXPORT(TOLVARY_REZOD_EXPORT)

    enum class LockMode {
        Shared = 0,
        Exclusive = 1,
        SharedRead = 2,
    };
    Q_ENUM_NS(LockMode)

    // The path as it is: no long-path prefix on this platform.
    TOLVARY_REZOD_EXPORT QString longWinPath(const QString &path);

    // Does nothing: dot files are hidden by their names.
    TOLVARY_REZOD_EXPORT void setFileHidden(const QString &path, bool hidden);
    TOLVARY_REZOD_EXPORT bool isFileHidden(const QString &path);

    // Clears every write bit; with readonly false, adds back owner write and the group and
    // others write bits the process's umask allows. A link is left alone, never its target.
    TOLVARY_REZOD_EXPORT void setFileReadOnly(const QString &path, bool readonly);

    // Owner read, write and execute, nothing else.
    TOLVARY_REZOD_EXPORT void setFolderMinimumPermissions(const QString &path);

    // Like setFileReadOnly, but leaves a file the owner may already write alone when asked to
    // make it writable. True when it set the permissions or the file is gone; false for a link.
    TOLVARY_REZOD_EXPORT bool setFileReadOnlyWeak(const QString &path, bool readonly);

    // Refuses an existing target. On failure logs and gives the error text; never retries.
    TOLVARY_REZOD_EXPORT bool rename(
        const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);

    // Opens read-only and seeks; on failure the file's error text goes to error.
    TOLVARY_REZOD_EXPORT bool openAndSeekFileSharedRead(QFile * file, QString * error, qint64 seek);

    // path + "/" + file (no second slash after a trailing separator), native separators.
    // An empty side gives the other side, with a warning.
    TOLVARY_REZOD_EXPORT QString joinPath(const QString &path, const QString &file);

    // File tests: fileInfo answers when it was made for exactly path, else a fresh lookup does.
    TOLVARY_REZOD_EXPORT bool fileExists(const QString &path, const QFileInfo &fileInfo = QFileInfo());
    TOLVARY_REZOD_EXPORT bool isDir(const QString &path, const QFileInfo &fileInfo = QFileInfo());
    TOLVARY_REZOD_EXPORT bool isFile(const QString &path, const QFileInfo &fileInfo = QFileInfo());
    TOLVARY_REZOD_EXPORT bool isWritable(const QString &path, const QFileInfo &fileInfo = QFileInfo());
    TOLVARY_REZOD_EXPORT bool isReadable(const QString &path, const QFileInfo &fileInfo = QFileInfo());
    TOLVARY_REZOD_EXPORT bool isSymLink(const QString &path, const QFileInfo &fileInfo = QFileInfo());

    // Deletes one file. A missing file is logged and still attempted (and so fails).
    TOLVARY_REZOD_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);

    // Moves to the user's trash; failure only through the result and errorString.
    TOLVARY_REZOD_EXPORT bool moveToTrash(const QString &fileName, QString *errorString = nullptr);

    // Always false here: no mandatory locks to detect.
    TOLVARY_REZOD_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);

    // Ends with ".lnk", case-sensitively.
    TOLVARY_REZOD_EXPORT bool isLnkFile(const QString &filename);

    // ".sync-exclude.lst" or "exclude.lst", the whole name or the last segment, any case.
    TOLVARY_REZOD_EXPORT bool isExcludeFile(const QString &filename);

    // Always false here.
    TOLVARY_REZOD_EXPORT bool isJunction(const QString &filename);

    // Changes to one entry below a folder's root that never reach outside it, whatever another
    // program swaps in meanwhile. The root is opened as named; the directories below it on the way
    // to the entry are resolved beneath the root's handle in one step with no link allowed
    // (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; where the kernel lacks it, each is opened
    // relative to the one before with O_NOFOLLOW | O_DIRECTORY), and the entry is changed relative
    // to its parent's handle. A link or file anywhere between the root and the entry fails the
    // call with the text of a folder replaced by a link; a link as the entry itself is removed or
    // renamed as the link. relativePath holds the name's bytes, "/"-separated, with no
    // empty, "." or ".." component; anything else is refused. On failure errorString says why.

    // Removes the entry; a directory with everything in it, each directory inside made writable
    // and opened the same way, each link inside removed as a link. A read-only parent is made
    // writable for the removal and given its mode back afterwards. True when the entry is gone.
    TOLVARY_REZOD_EXPORT bool removeBelow(
        const QString &root, const QByteArray &relativePath, QString *errorString = nullptr);

    // What a removal below the root does with the folders and files it comes upon.
    struct RemovalHooks
    {
        enum class Folders {
            WithContents, // a folder goes with what it holds, made writable for good
            Refused,      // the entry must be a file or link: a folder fails with EISDIR
            Kept,         // folders are entered and stay, only the files judged go
        };
        // Whether a file or link may go, judged by what stands there: its lstat through its
        // folder's handle, which a folder swapped for a link meanwhile cannot change. Null: all go.
        std::function<bool(const QByteArray &relativePath, const struct stat &info)> mayRemove;
        // Each entry removed, or found gone (then as no directory).
        std::function<void(const QByteArray &relativePath, bool isDirectory)> removed;
        Folders folders = Folders::WithContents;
    };

    // removeBelow with hooks. An entry the judge keeps keeps its folders too, and is no failure:
    // errorString is set only when a step failed. True when the entry is gone (with Folders::Kept:
    // when no file stayed). An entry found gone already counts as removed.
    TOLVARY_REZOD_EXPORT bool removeBelow(const QString &root, const QByteArray &relativePath,
        const RemovalHooks &hooks, QString *errorString = nullptr);

    // removeBelow of a file or link only: a folder stays, refused with EISDIR.
    TOLVARY_REZOD_EXPORT bool removeFileBelow(
        const QString &root, const QByteArray &relativePath, QString *errorString = nullptr);

    // Moves the entry to the trash of the desktop's trash format: the user's own when on the same
    // file system, else the one at the top of the entry's. Its record names the entry's path. A
    // link as the entry goes as the link.
    TOLVARY_REZOD_EXPORT bool moveToTrashBelow(
        const QString &root, const QByteArray &relativePath, QString *errorString = nullptr);
    // moveToTrashBelow only when mayTrash takes the entry, judged by its lstat through its
    // folder's handle (a folder too, so a judge of a file's keeps a folder put at its name): what
    // the move took to the trash is checked there against what was judged, and one that is
    // another entry than that, and that mayTrash does not take either, is put back (errno
    // ESTALE). *kept says whether the entry stays for the judge.
    TOLVARY_REZOD_EXPORT bool moveToTrashBelow(const QString &root, const QByteArray &relativePath,
        const std::function<bool(const struct stat &info)> &mayTrash, QString *errorString = nullptr,
        bool *kept = nullptr);

    // Whether a rename may take the place of an entry that stands at the target.
    enum class RenameTarget {
        Replace,
        KeepExisting,
    };

    // Renames one entry: replacing what the target names as rename(2) does, or failing with
    // EEXIST when keeping it. The two roots may differ (they must lie on one file system).
    // With isJudged, the entry the rename moved is looked at by its lstat at its new name and
    // moved back unless isJudged takes it (a check of the device and inode a look saw before):
    // whatever another program put at the old name meanwhile stays there, and the call fails
    // with ESTALE.
    TOLVARY_REZOD_EXPORT bool renameBelow(const QString &fromRoot, const QByteArray &from,
        const QString &toRoot, const QByteArray &to, QString *errorString = nullptr,
        RenameTarget target = RenameTarget::Replace,
        const std::function<bool(const struct stat &moved)> &isJudged = nullptr);

    // Runs act with a handle of the entry's parent and the entry's name, the parent reached as
    // above; act changes the entry relative to them without following a link as the entry
    // (fchmodat, utimensat with AT_SYMLINK_NOFOLLOW, …) and returns 0 or the errno of its
    // failure. True when act returned 0.
    TOLVARY_REZOD_EXPORT bool actBelow(const QString &root, const QByteArray &relativePath,
        const std::function<int(int directory, const char *name)> &act, QString *errorString = nullptr);

    // setFileReadOnly, or setFileReadOnlyWeak when weak, of the entry. A link as the entry is
    // refused as one on the way is. True when the entry has the wanted write bits (or, weak, was
    // left writable); *applied says whether the bits were set, false when weak left them.
    TOLVARY_REZOD_EXPORT bool setFileReadOnlyBelow(const QString &root, const QByteArray &relativePath,
        bool readonly, bool weak, QString *errorString = nullptr, bool *applied = nullptr);

    // Whether the entry exists and is reached without a link: no directory on the way to it and
    // not the entry itself is one.
    TOLVARY_REZOD_EXPORT bool existsBelowWithoutLink(
        const QString &root, const QByteArray &relativePath, QString *errorString = nullptr);

    // The first step of a path's spelling that is a link below root, as the cleaned path of the
    // components up to it; empty when there is none. The components are taken one after the other
    // as the kernel takes them, ".." included, each looked at beneath the handle of the folder the
    // walk has reached from root's: one walk, in time and memory in proportion to the spelling's
    // length. Steps above or beside root are not looked at; a spelling that is no absolute path
    // reaches none below it.
    TOLVARY_REZOD_EXPORT QString firstLinkBelow(const QString &root, const QString &spelling);

    // Opens the entry as open(2) would with these flags (O_RDONLY, O_WRONLY | O_CREAT | O_EXCL,
    // O_RDWR, O_DIRECTORY, ...); O_NOFOLLOW and O_CLOEXEC are always added, so a link as the entry
    // fails with ELOOP. An empty relativePath opens the root itself, as named. Returns a descriptor
    // the caller owns, or -1 with errno and errorString set; a link or file on the way gives the
    // text of a folder replaced by a link.
    TOLVARY_REZOD_EXPORT int openBelow(const QString &root, const QByteArray &relativePath, int flags,
        mode_t mode = 0600, QString *errorString = nullptr);

    // Opens the entry for reading, as openBelow does, and takes only a regular file. The open never
    // waits (O_NONBLOCK, which a regular file ignores: a FIFO without a writer would block it) and
    // never takes a terminal (O_NOCTTY). A link as the entry fails with ELOOP, a folder with
    // EISDIR, anything else that is no regular file (a FIFO, socket or device) with EINVAL, each
    // closed unread with its text; nothing there gives ENOENT. *opened gets the file's fstat. Returns a descriptor
    // the caller owns, or -1 with errno and errorString set.
    TOLVARY_REZOD_EXPORT int openFileBelow(const QString &root, const QByteArray &relativePath,
        struct stat *opened = nullptr, QString *errorString = nullptr);

    // A new regular file without a name in the folder below root (empty: the root itself), as
    // O_TMPFILE makes one: no other program reaches it, and it goes with its last descriptor.
    // Returns a descriptor the caller owns, or -1 with errno (EOPNOTSUPP where the file system
    // makes none) and errorString set.
    TOLVARY_REZOD_EXPORT int openUnnamedFileBelow(const QString &root, const QByteArray &relativeFolder,
        mode_t mode = 0600, QString *errorString = nullptr);

    // Creates the directory (and, withParents, the missing ones above it), each relative to the
    // handle of the one above. True when it stands there as a directory afterwards (already
    // existing counts); a link there is no directory.
    TOLVARY_REZOD_EXPORT bool makeDirectoryBelow(const QString &root, const QByteArray &relativePath,
        bool withParents, mode_t mode = 0777, QString *errorString = nullptr);

    // lstat of the entry through its parent's handle; false with errorString, errno kept, when it
    // cannot be reached without a link or does not exist.
    TOLVARY_REZOD_EXPORT bool statBelow(const QString &root, const QByteArray &relativePath,
        struct stat *info, QString *errorString = nullptr);

    // The bytes of the relative path that names path below root: path absolute (inside root) or
    // relative to root. Empty when path is root itself; no value when path is not below root or
    // climbs with "..". Repeated slashes and "." components are dropped.
    TOLVARY_REZOD_EXPORT std::optional<QByteArray> relativeBelow(const QString &root, const QString &path);

    // What a replacement may take the place of.
    enum class ReplaceExisting {
        AnyEntry,
        // A regular file or nothing: a link, folder, FIFO, socket or device at the name stays as
        // it is, never followed, and the replacement fails as openFileBelow does (ELOOP, EISDIR,
        // EINVAL).
        RegularFileOnly,
    };

    // Writes content whole to a new file beside the entry (mode as open(2) takes it) and renames
    // it over the entry, both beneath the handle of the entry's folder: a failed write keeps the
    // entry as it was and leaves nothing beside it. With RegularFileOnly the new file is exchanged
    // with what stands there, which is looked at once out of the way and put back unless it is a
    // regular file, so no moment of a race lets another kind be replaced. *made says whether the
    // new file was made, so that a failure after it was is told from one before.
    // With mayReplace (RegularFileOnly only), the regular file exchanged out of the way is
    // replaced only when mayReplace takes its lstat, else it goes back (errno ESTALE): the entry
    // judged before, not one saved at the name since. A modificationTime above 0 is given to the
    // new file before it takes the name.
    TOLVARY_REZOD_EXPORT bool replaceFileBelow(const QString &root, const QByteArray &relativePath,
        const QByteArray &content, mode_t mode = 0666, QString *errorString = nullptr, bool *made = nullptr,
        ReplaceExisting existing = ReplaceExisting::AnyEntry,
        const std::function<bool(const struct stat &standing)> &mayReplace = nullptr,
        time_t modificationTime = 0);

    // The sync folders this process holds, for placeOf and the *Below functions: a root is listed
    // while a registration of it lives (each sync engine holds one for its folder). The
    // registration opens the root once (or at its first use, when missing then) and keeps its
    // handle, device and inode; an act below a root of that name, spelled as given or without
    // links, is refused once the name leads to another folder, until takeAsItIsNow takes the
    // folder that stands there. Any thread.
    class TOLVARY_REZOD_EXPORT SyncRootRegistration
    {
    public:
        explicit SyncRootRegistration(const QString &root);
        ~SyncRootRegistration();
        SyncRootRegistration(const SyncRootRegistration &) = delete;
        SyncRootRegistration &operator=(const SyncRootRegistration &) = delete;

        // What stands at the registered name, for takeAsItIsNow.
        enum class RootNow {
            Same,      // the folder the registration holds
            TakenAnew, // another real folder, made again or mounted there since: now the one held
            Missing,   // nothing
            Refused,   // a folder reached through a link where a folder stood, or no folder
        };
        // Called where a run starts, never within one: takes the folder the registered name leads
        // to now when it is a real directory reached by the same components, spelled without
        // links, as the folder the registration took first (no link stands now where a folder
        // stood). A folder the name reaches by another way, through a link made since, is not
        // taken: errorString says where the name leads and what the person can do. The folder
        // held before is let go once another is taken.
        RootNow takeAsItIsNow(QString *errorString = nullptr);

    private:
        quint64 _id;
    };
    TOLVARY_REZOD_EXPORT QStringList registeredSyncRoots();

    // Where a path named from outside the sync folders (by the environment, a dialog, a caller)
    // lies, decided by the file system, not by how the path is spelled: the roots a place is acted
    // beneath with the *Below functions.
    struct Place
    {
        // The root of the sync folder the path lies in, or "/" when it lies in none; in its form
        // without links.
        QString root;
        // The path's bytes below root, "/"-separated, no "." or "..": empty for the root itself.
        QByteArray relative;
        bool insideSyncFolder = false;
    };

    // What a path names for placeOf: an entry, whose last component stays as named (a link there
    // is the entry, acted on as the link), or a folder, every component of it resolved.
    enum class PlaceKind {
        Entry,
        Folder,
    };

    // Resolves path once from "/", one component after the other: a link is followed while no sync
    // folder's root (the registered ones and roots; each known by device and inode, however its
    // path is spelled) lies on the way so far, and refused as a folder replaced by a link below
    // one. ".." climbs the folder reached, as the kernel does; components from the first missing
    // one on are kept as named (the caller makes them). A relative path is taken from the working
    // folder. No value, with errorString and errno set, for a link below a sync folder's root, a
    // file on the way, an empty path or an entry named "." or "..".
    TOLVARY_REZOD_EXPORT std::optional<Place> placeOf(
        const QString &path, PlaceKind kind, const QStringList &roots = {}, QString *errorString = nullptr);

    // Where path lies in the sync folder of root, which a registration holds: resolved as placeOf
    // resolves it, the path reaches that folder's root, known by the identity its registration
    // holds, at this instant. The place's root is the registered name, which every act beneath it
    // opens again and refuses once it leads to another folder. Never a place beneath "/": a
    // folder's file acted on at a person's request is placed here, not by placeOf. No value, with
    // errorString and errno set, for a root no registration holds (ENOENT), a path outside that
    // folder now (EXDEV: in none, in another one, or its root's name leading elsewhere), or what
    // placeOf refuses.
    TOLVARY_REZOD_EXPORT std::optional<Place> placeInSyncFolder(
        const QString &root, const QString &path, PlaceKind kind, QString *errorString = nullptr);

    // One folder below a root resolved once for the several steps of one act on its entries (a
    // download's finalisation: open, look, mode, rename), instead of once per step. Opening it
    // resolves the folder as openBelow resolves a name; each step on an entry directly in it then
    // goes to its handle, any other entry through the function of its name above. A handle kept
    // across a return to the event loop would follow its folder wherever another program moves it
    // meanwhile, out of the sync folder too: one object serves one synchronous act and is then
    // dropped. Not copyable; one thread.
    class TOLVARY_REZOD_EXPORT FolderBelow
    {
    public:
        FolderBelow() = default;
        ~FolderBelow();
        FolderBelow(const FolderBelow &) = delete;
        FolderBelow &operator=(const FolderBelow &) = delete;

        // Opens the root as named and the folder (empty: the root itself) beneath it. A link or
        // file on the way or as the folder fails with the text of a folder replaced by a link and
        // errno ELOOP or ENOTDIR; otherwise errno is the failed step's. Drops what it held before.
        bool open(const QString &root, const QByteArray &relativeFolder, QString *errorString = nullptr);
        [[nodiscard]] bool isOpen() const { return _folder >= 0; }
        // The folder's handle, -1 when not open; the object keeps it.
        [[nodiscard]] int handle() const { return _folder; }
        [[nodiscard]] const QString &root() const { return _root; }
        [[nodiscard]] const QByteArray &relativeFolder() const { return _relativeFolder; }
        // The folder part of a relative path below the root: empty for an entry of the root.
        [[nodiscard]] static QByteArray folderOf(const QByteArray &relativePath);
        // Whether relativePath (below the root) names an entry directly in the open folder.
        [[nodiscard]] bool holds(const QByteArray &relativePath) const;

        // openBelow, statBelow, actBelow, setFileReadOnlyBelow, removeFileBelow and renameBelow
        // (both names below the root) with the same results and texts. stat() of a missing entry
        // is an answer, not logged as a failure.
        [[nodiscard]] int openEntry(const QByteArray &relativePath, int flags, mode_t mode = 0600,
            QString *errorString = nullptr) const;
        bool stat(const QByteArray &relativePath, struct stat *info, QString *errorString = nullptr) const;
        bool act(const QByteArray &relativePath,
            const std::function<int(int directory, const char *name)> &act,
            QString *errorString = nullptr) const;
        bool setFileReadOnly(const QByteArray &relativePath, bool readonly, bool weak,
            QString *errorString = nullptr, bool *applied = nullptr) const;
        bool removeFile(const QByteArray &relativePath, QString *errorString = nullptr) const;
        bool rename(const QByteArray &from, const QByteArray &to, QString *errorString = nullptr,
            RenameTarget target = RenameTarget::Replace,
            const std::function<bool(const struct stat &moved)> &isJudged = nullptr) const;

    private:
        void close();

        QString _root;
        QByteArray _relativeFolder;
        int _folder = -1;
    };

    // One regular file below a root held by its descriptor, for the acts that must reach that very
    // file whatever another program puts at its name meanwhile: a shortcut that takes a local file
    // as already right changes its mode, time and record only while it holds the file discovery
    // saw. Opened as openFileBelow opens; a file its owner may not read is held by a path-only
    // handle and changed beneath its folder's handle only while found still there. Not copyable;
    // one thread; one synchronous act, then dropped.
    class TOLVARY_REZOD_EXPORT FileBelow
    {
    public:
        FileBelow() = default;
        ~FileBelow();
        FileBelow(const FileBelow &) = delete;
        FileBelow &operator=(const FileBelow &) = delete;

        // Takes the entry only when it is a regular file of this device and inode (device 0: the
        // inode alone counts; inode 0: any regular file). False with errorString and errno: ESTALE
        // for another file than expected, otherwise openFileBelow's. Drops what it held before.
        bool open(const QString &root, const QByteArray &relativePath, quint64 device, quint64 inode,
            QString *errorString = nullptr);
        [[nodiscard]] bool isOpen() const { return _file >= 0; }
        // A descriptor open for reading, -1 for a file held by a path-only handle.
        [[nodiscard]] int readable() const { return _readable ? _file : -1; }
        // The file's fstat, as of the last open or change.
        [[nodiscard]] const struct stat &info() const { return _info; }
        [[nodiscard]] quint64 device() const { return quint64(_info.st_dev); }
        [[nodiscard]] quint64 inode() const { return quint64(_info.st_ino); }

        // setFileReadOnly, or setFileReadOnlyWeak when weak, of the held file; *applied as
        // setFileReadOnlyBelow gives it.
        bool setFileReadOnly(
            bool readonly, bool weak, bool *applied = nullptr, QString *errorString = nullptr);
        // The modification (and access) time, in seconds.
        bool setModificationTime(qint64 secondsSinceEpoch, QString *errorString = nullptr);

    private:
        void close();
        bool refresh();

        QString _root;
        QByteArray _relative;
        int _file = -1;
        bool _readable = false;
        // The entry's folder, kept only for a file held by a path-only handle.
        int _folder = -1;
        struct stat _info = {};
    };

} // namespace FileSystem
} // namespace HVC
