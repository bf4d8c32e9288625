// The synchronisation library's file operations beside the common base's: office lock files,
// file comparison, sizes, times and inodes, recursive removal, folder write permissions,
// replacing a file by rename.
#pragma once

#include "filesystembase.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QMimeType>
#include <QString>
#include <QStringList>

#include <ctime>
#include <filesystem>
#include <functional>

namespace HVC {

// Free functions without state; they log to lcFileSystem. Paths are absolute local paths.
namespace FileSystem {

    enum FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    // Whether a folder-relative path read from the journal or the server stays inside the
    // folder: not empty, not absolute, and no ".." that climbs out of it.
    TOLVARYSYNC_EXPORT bool isInsideFolder(const QString &relativePath);

    // The document an office lock file stands for.
    struct FileLockingInfo
    {
        // Unknown, locked (the lock file exists) or unlocked (it is gone).
        enum Type {
            NotFound = -1,
            Locked = 0,
            Unlocked = 1,
        };
        // Empty when no document was found.
        QString path;
        int type = NotFound;
    };

    // ".~lock." or "~$" when the path's last segment starts with it (case-sensitively), else empty.
    TOLVARYSYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);
    // The path ends with one of docx xlsx pptx doc xls ppt odt odp, in lower case.
    TOLVARYSYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);
    // Looks beside the lock file for a file whose name contains the name the lock file gives
    // (prefix removed, trailing non-alphanumeric bytes of the extension dropped).
    TOLVARYSYNC_EXPORT FileLockingInfo lockFileTargetFilePath(
        const QString &lockFilePath, const QString &prefix);
    // The files of dir (hidden ones too) whose names carry a lock-file prefix, as dir + "/" + name.
    TOLVARYSYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dir);

    // Same size and the same bytes; false when either cannot be opened.
    TOLVARYSYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);
    // fileEquals of two plain files below root, each opened through no link (openBelow).
    TOLVARYSYNC_EXPORT bool fileEqualsBelow(
        const QString &root, const QByteArray &relative1, const QByteArray &relative2);

    // The same, each file opened through the folder's handle when it lies in it; *opened1 gets
    // the fstat of the first one read, for a later step to act on that very file.
    TOLVARYSYNC_EXPORT bool fileEqualsBelow(const FolderBelow &folder, const QByteArray &relative1,
        const QByteArray &relative2, struct stat *opened1 = nullptr);

    // A rename's check (renameBelow's isJudged) that it moves the entry of this inode and, when
    // device is not 0, of this device: the one a look saw. Null when inode is 0, with nothing seen
    // to check against.
    TOLVARYSYNC_EXPORT std::function<bool(const struct stat &moved)> isEntryOf(quint64 device, quint64 inode);

    // The type of the entry at relativePath below root, told by its name and, for a regular file,
    // its first bytes, read as openFileBelow reads: a link, FIFO, socket or device there is never
    // followed, read or waited for, and its type comes from its name alone; a folder gives
    // "inode/directory".
    TOLVARYSYNC_EXPORT QMimeType mimeTypeBelow(const QString &root, const QByteArray &relativePath);

    // 0 when it cannot be read.
    TOLVARYSYNC_EXPORT qint64 getSize(const QString &filename);
    // Seconds since the epoch, of the entry itself (a final link is not followed); a value
    // below 1 means unknown.
    TOLVARYSYNC_EXPORT time_t getModTime(const QString &filename);
    // Access and modification time of the entry itself (a final link is not followed); logs on
    // failure.
    TOLVARYSYNC_EXPORT bool setModTime(const QString &filename, time_t modTime);
    // Size or modification time differ from the given ones.
    TOLVARYSYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime);
    // Like !fileChanged, except that a time that cannot be read (or was not known before) is no
    // evidence of a change. Logs what changed.
    TOLVARYSYNC_EXPORT bool verifyFileUnchanged(
        const QString &fileName, qint64 previousSize, time_t previousMtime);

    // verifyFileUnchanged of the entry below root, looked at through no link (statBelow). One
    // that cannot be reached so counts as changed.
    TOLVARYSYNC_EXPORT bool verifyFileUnchangedBelow(
        const QString &root, const QByteArray &relativePath, qint64 previousSize, time_t previousMtime);
    // The same, the entry looked at through the folder's handle when it lies in it.
    TOLVARYSYNC_EXPORT bool verifyFileUnchangedBelow(
        const FolderBelow &folder, const QByteArray &relativePath, qint64 previousSize, time_t previousMtime);

    // False, leaving *inode alone, when the entry cannot be examined.
    TOLVARYSYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

    using EntryCallback = std::function<void(const QString &path, bool isDir)>;
    using FileRemover = std::function<bool(const QString &path, QString *errorString)>;

    // Removes path and everything below it, making each folder writable on the way. The folder
    // holding path is opened as named; path and everything below it are reached through the
    // handle of the folder above, so links, also ones swapped in meanwhile, are removed as links,
    // never followed, and nothing outside the tree is touched; a path that is itself a link or a
    // file is removed as one entry. Each removed entry goes to onDeleted;
    // each entry that stays goes to onError and, as a message, to errors (its folders get no
    // message of their own). fileRemover, when given, removes files and links in place of
    // remove(). True when path is gone.
    TOLVARYSYNC_EXPORT bool removeRecursively(const QString &path, const EntryCallback &onDeleted = nullptr,
        QStringList *errors = nullptr, const EntryCallback &onError = nullptr,
        const FileRemover &fileRemover = nullptr);

    // Only the write bits change: ReadOnly clears all three, ReadWrite adds owner write and
    // drops others write. *changed says whether anything changed. False only on an error. The
    // folder is opened as named (a sync folder's root may be a link): for one below a root,
    // setFolderPermissionsBelow.
    TOLVARYSYNC_EXPORT bool setFolderPermissions(
        const QString &path, FolderPermissions permissions, bool *changed = nullptr);
    // setFolderPermissions and setModTime of a folder (or, for the time, any entry) below root,
    // reached through directory handles from root as removeBelow reaches it: a link on the way
    // or as the entry is refused and its target left as it was. relativePath is folder-relative,
    // "/"-separated; an empty one is the root itself. On failure *errorString says why.
    TOLVARYSYNC_EXPORT bool setFolderPermissionsBelow(const QString &root, const QString &relativePath,
        FolderPermissions permissions, bool *changed = nullptr, QString *errorString = nullptr);
    TOLVARYSYNC_EXPORT bool setModTimeBelow(
        const QString &root, const QString &relativePath, time_t modTime, QString *errorString = nullptr);

    // The owner may not write; false on errors.
    TOLVARYSYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path) noexcept;

    // Replaces to by from in one step: rename(2) swaps the name atomically, so until it succeeds
    // the old target stays whole. *errorString (required) says why it failed.
    TOLVARYSYNC_EXPORT bool uncheckedRenameReplace(
        const QString &originFileName, const QString &destinationFileName, QString *errorString);
    // uncheckedRenameReplace of two entries below root, renameat between the handles of their
    // folders, each reached through no link: a link on the way fails with the text of a replaced
    // folder.
    TOLVARYSYNC_EXPORT bool uncheckedRenameReplaceBelow(
        const QString &root, const QByteArray &from, const QByteArray &to, QString *errorString);
    // The same, renameat in the folder's handle when both entries lie in it.
    TOLVARYSYNC_EXPORT bool uncheckedRenameReplaceBelow(
        const FolderBelow &folder, const QByteArray &from, const QByteArray &to, QString *errorString);

    // Puts a folder into the wanted state for the guard's lifetime and back afterwards, when it
    // had to change it. The folder is opened once and both changes go to that handle: a folder
    // swapped for another, or for a link, meanwhile is not the one given back its mode. Not
    // copyable; one scope, one thread.
    class TOLVARYSYNC_EXPORT FilePermissionsRestore
    {
    public:
        // The folder at path, a link as its last component refused.
        FilePermissionsRestore(const QString &path, FolderPermissions wanted);
        // The folder below root (empty: root itself), reached through no link.
        FilePermissionsRestore(const QString &root, const QByteArray &relativePath, FolderPermissions wanted);
        // The open folder itself, through a handle of its own.
        FilePermissionsRestore(const FolderBelow &folder, FolderPermissions wanted);
        ~FilePermissionsRestore();
        FilePermissionsRestore(const FilePermissionsRestore &) = delete;
        FilePermissionsRestore &operator=(const FilePermissionsRestore &) = delete;

        // Whether the guard changed the folder, and will give it its mode back.
        [[nodiscard]] bool changed() const { return _mustRestore; }

    private:
        void takeOver(FolderPermissions wanted);

        QString _folderPath;
        int _folder = -1;
        FolderPermissions _previousPermissions = ReadWrite;
        bool _mustRestore = false;
    };

} // namespace FileSystem
} // namespace HVC
