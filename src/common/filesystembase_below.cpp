// Opening, creation, removal, renaming and write bits below a folder's root through directory
// handles, so that no link on the way, also one swapped in while the change runs, leads outside
// the folder.
#include "filesystembase.h"
#include "filesystembase_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

namespace HVC {
namespace FileSystem {

    namespace {

        // Every directory below the root: readable for its listing, never reached through a link.
        constexpr int belowRootFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

        QString translated(const char *text)
        {
            return QCoreApplication::translate("FileSystem", text);
        }

        // A descriptor closed with its scope.
        class Handle
        {
        public:
            Handle() = default;
            explicit Handle(int fd)
                : _fd(fd)
            {
            }
            Handle(Handle &&other) noexcept
                : _fd(std::exchange(other._fd, -1))
            {
            }
            Handle &operator=(Handle &&other) noexcept
            {
                if (this != &other) {
                    close();
                    _fd = std::exchange(other._fd, -1);
                }
                return *this;
            }
            Handle(const Handle &) = delete;
            Handle &operator=(const Handle &) = delete;
            ~Handle() { close(); }

            [[nodiscard]] int fd() const { return _fd; }
            [[nodiscard]] bool isValid() const { return _fd >= 0; }
            // The descriptor, now the caller's to close.
            [[nodiscard]] int release() { return std::exchange(_fd, -1); }

        private:
            void close()
            {
                if (_fd >= 0)
                    ::close(_fd);
                _fd = -1;
            }
            int _fd = -1;
        };

        // Gives a directory owner write for the scope when it lacks it, and its mode back after.
        class WritableForScope
        {
        public:
            explicit WritableForScope(int dir)
                : _dir(dir)
            {
                struct stat info;
                if (::fstat(dir, &info) != 0 || (info.st_mode & S_IWUSR))
                    return;
                _mode = info.st_mode & 07777;
                _restore = ::fchmod(dir, _mode | S_IWUSR) == 0;
            }
            ~WritableForScope()
            {
                if (_restore)
                    ::fchmod(_dir, _mode);
            }
            WritableForScope(const WritableForScope &) = delete;
            WritableForScope &operator=(const WritableForScope &) = delete;

        private:
            int _dir;
            mode_t _mode = 0;
            bool _restore = false;
        };

        // Records why a step failed; always false, errno left as error.
        bool fail(QString *errorString, const QString &root, const QByteArray &relative, int error)
        {
            const QString name = QFile::decodeName(relative);
            // O_NOFOLLOW reports a link as ELOOP, whose own text speaks of "levels of symbolic links".
            const QString message = error == ELOOP || error == ENOTDIR
                ? translated("\"%1\" is a symbolic link or no folder.").arg(name)
                : translated("\"%1\": %2").arg(name, qt_error_string(error));
            qCWarning(lcFileSystem) << "Not changing" << name << "below" << root << ":" << message;
            if (errorString)
                *errorString = message;
            errno = error;
            return false;
        }

        // A folder on the way found to be a link or a file; always false, errno left as error.
        bool failReplaced(QString *errorString, const QString &root, const QByteArray &folder, int error)
        {
            const QString name = QFile::decodeName(folder);
            const QString message = translated(
                "The folder \"%1\" was replaced by a link or a file; nothing is written through it.")
                                        .arg(name);
            qCWarning(lcFileSystem) << "Not going through" << name << "below" << root << ":" << message;
            if (errorString)
                *errorString = message;
            errno = error;
            return false;
        }

        QByteArray joined(const QByteArray &directory, const QByteArray &name)
        {
            return directory.isEmpty() ? name : directory + '/' + name;
        }

        // The last component of a folder-relative name.
        QByteArray entryName(const QByteArray &relative)
        {
            return relative.mid(relative.lastIndexOf('/') + 1);
        }

        // The components of a folder-relative name; empty when it is none.
        QList<QByteArray> componentsOf(const QByteArray &relative)
        {
            if (relative.isEmpty() || relative.contains('\0'))
                return {};
            const QList<QByteArray> parts = relative.split('/');
            for (const QByteArray &part : parts) {
                if (part.isEmpty() || part == "." || part == "..")
                    return {};
            }
            return parts;
        }

        std::atomic<bool> kernelResolution{true};

        QByteArray joinedFirst(const QList<QByteArray> &parts, qsizetype count)
        {
            QByteArray path;
            for (qsizetype i = 0; i < count; ++i)
                path = joined(path, parts.at(i));
            return path;
        }

        // Opens the first count components of parts beneath dir, with flags and O_NOFOLLOW |
        // O_CLOEXEC: every directory on the way is resolved without following a link, by the
        // kernel in one step where it can, else one directory handle after the other. -1 with
        // errno on failure (ELOOP or ENOTDIR for a link or file on the way or a link as the entry).
        int openBeneath(int dir, const QList<QByteArray> &parts, qsizetype count, int flags, mode_t mode)
        {
            flags |= O_NOFOLLOW | O_CLOEXEC;
            if (kernelResolution.load(std::memory_order_relaxed)) {
                const QByteArray path = joinedFirst(parts, count);
                struct open_how how = {};
                how.flags = quint64(unsigned(flags));
                // openat2 refuses a mode the flags do not use.
                how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
                how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
                // EAGAIN: a rename elsewhere raced the resolution; the walk below is as safe.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    const long fd = ::syscall(SYS_openat2, dir, path.constData(), &how, sizeof how);
                    if (fd >= 0)
                        return int(fd);
                    if (errno == ENOSYS) {
                        kernelResolution.store(false, std::memory_order_relaxed);
                        break;
                    }
                    if (errno != EAGAIN)
                        return -1;
                }
            }
            Handle current;
            int at = dir;
            for (qsizetype i = 0; i + 1 < count; ++i) {
                // O_PATH needs no read right on the folder; with O_DIRECTORY a link fails as ENOTDIR.
                Handle next(
                    ::openat(at, parts.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!next.isValid())
                    return -1;
                current = std::move(next);
                at = current.fd();
            }
            return ::openat(at, parts.at(count - 1).constData(), flags, mode);
        }

        // The first of the first count components that is no folder now, a link or a file: its
        // index, and whether it is a link. Only names the culprit of a failure: what stands there
        // may change again.
        std::optional<std::pair<qsizetype, bool>> firstNoFolder(
            int dir, const QList<QByteArray> &parts, qsizetype count)
        {
            Handle current;
            int at = dir;
            for (qsizetype i = 0; i < count; ++i) {
                struct stat info;
                if (::fstatat(at, parts.at(i).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    return std::nullopt;
                if (!S_ISDIR(info.st_mode))
                    return std::make_pair(i, bool(S_ISLNK(info.st_mode)));
                Handle next(
                    ::openat(at, parts.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!next.isValid())
                    return std::nullopt;
                current = std::move(next);
                at = current.fd();
            }
            return std::nullopt;
        }

        // Why opening the first count components of parts failed with error, the first folders of
        // them directories: a folder on the way replaced by a link or file, else the entry's own
        // error, ELOOP for a link and ENOTDIR for a file whatever the call said. Always false.
        bool failResolving(QString *errorString, const QString &root, int dir, const QList<QByteArray> &parts,
            qsizetype count, qsizetype folders, int error)
        {
            if (error == ELOOP || error == ENOTDIR || error == EXDEV) {
                if (const auto culprit = firstNoFolder(dir, parts, count)) {
                    const int cause = culprit->second ? ELOOP : ENOTDIR;
                    if (culprit->first < folders)
                        return failReplaced(errorString, root, joinedFirst(parts, culprit->first + 1), cause);
                    error = cause;
                }
            }
            return fail(errorString, root, joinedFirst(parts, count), error);
        }

        bool refuseName(QString *errorString, const QString &root, const QByteArray &relative)
        {
            const QString message =
                translated("\"%1\" is no name below the folder.").arg(QFile::decodeName(relative));
            qCWarning(lcFileSystem) << "Not changing" << relative << "below" << root << ":" << message;
            if (errorString)
                *errorString = message;
            errno = EINVAL;
            return false;
        }

        // An entry of type (the st_mode type bits) that is no regular file, left as it is: a link
        // (ELOOP), a folder (EISDIR) or another kind, a FIFO, socket or device (EINVAL). Always
        // false.
        bool refuseNoFile(QString *errorString, const QString &root, const QByteArray &relative, mode_t type)
        {
            QString message;
            int error = EINVAL;
            if (S_ISLNK(type)) {
                message = translated("\"%1\" is a symbolic link, no file of its own: it is left as it is.");
                error = ELOOP;
            } else if (S_ISDIR(type)) {
                message = translated("\"%1\" is a folder, no file: it is left as it is.");
                error = EISDIR;
            } else {
                message =
                    translated("\"%1\" is no regular file (a pipe, socket or device): it is left as it is.");
            }
            message = message.arg(QFile::decodeName(relative));
            qCWarning(lcFileSystem) << "Not taking" << relative << "below" << root << ":" << message;
            if (errorString)
                *errorString = message;
            errno = error;
            return false;
        }

        // Another file than the one looked at before stands at the name. Always false, errno ESTALE.
        bool refuseOtherFile(QString *errorString, const QString &root, const QByteArray &relative)
        {
            const QString message =
                translated("\"%1\" was replaced since it was looked at: it is left as it is.")
                    .arg(QFile::decodeName(relative));
            qCWarning(lcFileSystem) << "Not taking" << relative << "below" << root << ":" << message;
            if (errorString)
                *errorString = message;
            errno = ESTALE;
            return false;
        }

        // The root's own handle, opened as named: of a sync folder's root, only while the name
        // still leads to the folder its run opened.
        Handle openRoot(const QString &root, QString *errorString)
        {
            Handle dir(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir.isValid())
                fail(errorString, root, QFile::encodeName(root), errno);
            else if (!Detail::isRegisteredRootAsOpened(root, dir.fd(), errorString))
                return Handle();
            return dir;
        }

        // The directory that holds the last component, and that component.
        struct Parent
        {
            Handle dir;
            QByteArray name;
        };

        bool openParent(const QString &root, const QByteArray &relative, Parent *parent, QString *errorString)
        {
            const QList<QByteArray> parts = componentsOf(relative);
            if (parts.isEmpty())
                return refuseName(errorString, root, relative);
            Handle dir = openRoot(root, errorString);
            if (!dir.isValid())
                return false;
            if (parts.size() > 1) {
                const qsizetype folders = parts.size() - 1;
                Handle above(openBeneath(dir.fd(), parts, folders, O_RDONLY | O_DIRECTORY, 0));
                if (!above.isValid())
                    return failResolving(errorString, root, dir.fd(), parts, folders, folders, errno);
                dir = std::move(above);
            }
            parent->dir = std::move(dir);
            parent->name = parts.constLast();
            return true;
        }

        // An entry looked at and found missing: an answer, no failure to log. Always false,
        // errno left as ENOENT.
        bool missing(QString *errorString, const QByteArray &relative)
        {
            if (errorString)
                *errorString =
                    translated("\"%1\": %2").arg(QFile::decodeName(relative), qt_error_string(ENOENT));
            errno = ENOENT;
            return false;
        }

        // The entry's own lstat through its folder's handle.
        bool lookAt(int dir, const QByteArray &name, struct stat *info, const QString &root,
            const QByteArray &relative, QString *errorString, bool quietWhenMissing)
        {
            if (::fstatat(dir, name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0)
                return true;
            if (errno == ENOENT && quietWhenMissing)
                return missing(errorString, relative);
            return fail(errorString, root, relative, errno);
        }

        // openParent, and the entry's own lstat through the parent's handle.
        bool openEntry(const QString &root, const QByteArray &relative, Parent *parent, struct stat *info,
            QString *errorString, bool quietWhenMissing = false)
        {
            if (!openParent(root, relative, parent, errorString))
                return false;
            return lookAt(
                parent->dir.fd(), parent->name, info, root, relative, errorString, quietWhenMissing);
        }

        using Folders = RemovalHooks::Folders;

        // One removal's settings, and where its failures are told.
        struct Removal
        {
            const RemovalHooks &hooks;
            const QString &root;
            QString *errorString;

            bool removed(const QByteArray &relative, bool isDirectory) const
            {
                if (hooks.removed)
                    hooks.removed(relative, isDirectory);
                return true;
            }
        };

        bool removeDirectoryAt(
            int parent, const QByteArray &name, const QByteArray &relative, const Removal &removal);

        // The names inside the directory, read in full before any of them goes.
        bool namesIn(int dir, QList<QByteArray> *names, const QString &root, const QByteArray &relative,
            QString *errorString)
        {
            const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR *stream = listing < 0 ? nullptr : ::fdopendir(listing);
            if (!stream) {
                const int error = errno;
                if (listing >= 0)
                    ::close(listing);
                return fail(errorString, root, relative, error);
            }
            errno = 0;
            while (const dirent *entry = ::readdir(stream)) {
                const QByteArray entryName(entry->d_name);
                if (entryName != "." && entryName != "..")
                    names->append(entryName);
                errno = 0;
            }
            const int error = errno;
            ::closedir(stream);
            return error == 0 || fail(errorString, root, relative, error);
        }

        // Whether two looks saw one entry unchanged: the same inode, kind, size and time.
        bool sameEntry(const struct stat &a, const struct stat &b)
        {
            return a.st_dev == b.st_dev && a.st_ino == b.st_ino
                && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_size == b.st_size
                && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
        }

        // A free name of the program's own in dir, for an entry moved aside there.
        QByteArray asideName()
        {
            return ".~aside-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        }

        // Puts an entry moved aside back at its name; one that a third program took meanwhile
        // stays, and the moved one is left under its own name, logged, rather than replace it.
        void putBack(int dir, const QByteArray &aside, const QByteArray &name, const QString &root,
            const QByteArray &relative)
        {
            if (::renameat2(dir, aside.constData(), dir, name.constData(), RENAME_NOREPLACE) != 0)
                qCWarning(lcFileSystem)
                    << "Could not put" << relative << "below" << root << "back; it is kept beside it as"
                    << aside << ":" << qt_error_string(errno);
        }

        // Renames name of dir to target of targetDir; with isJudged, the entry moved is looked at
        // at its new name and moved back unless it is the one judged. Always false on failure,
        // errno set (ESTALE for another entry than judged).
        bool renameJudgedAt(int dir, const QByteArray &name, int targetDir, const QByteArray &target,
            RenameTarget keep, const std::function<bool(const struct stat &moved)> &isJudged,
            const QString &root, const QByteArray &relative, QString *errorString)
        {
            // Moving a judged entry back needs its new name free of anything else meanwhile.
            const unsigned int flags = keep == RenameTarget::KeepExisting || isJudged ? RENAME_NOREPLACE : 0;
            if (isJudged && keep == RenameTarget::Replace) {
                // The rename may replace what the target names: the entry first moves aside, is
                // checked there, and only then takes the target's place.
                const QByteArray aside = asideName();
                if (::renameat2(dir, name.constData(), dir, aside.constData(), RENAME_NOREPLACE) != 0)
                    return fail(errorString, root, relative, errno);
                struct stat moved;
                if (::fstatat(dir, aside.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || !isJudged(moved)) {
                    putBack(dir, aside, name, root, relative);
                    return refuseOtherFile(errorString, root, relative);
                }
                if (::renameat2(dir, aside.constData(), targetDir, target.constData(), 0) != 0) {
                    const int error = errno;
                    putBack(dir, aside, name, root, relative);
                    return fail(errorString, root, relative, error);
                }
                return true;
            }
            if (::renameat2(dir, name.constData(), targetDir, target.constData(), flags) != 0)
                return fail(errorString, root, relative, errno);
            struct stat moved;
            if (!isJudged
                || (::fstatat(targetDir, target.constData(), &moved, AT_SYMLINK_NOFOLLOW) == 0
                    && isJudged(moved)))
                return true;
            if (::renameat2(targetDir, target.constData(), dir, name.constData(), RENAME_NOREPLACE) != 0)
                qCWarning(lcFileSystem) << "Could not move" << target << "back to" << relative << "below"
                                        << root << ":" << qt_error_string(errno);
            return refuseOtherFile(errorString, root, relative);
        }

        // No call removes a file by its inode: the entry judged is moved aside under a name of
        // the program's own in its folder, where no other program's save can reach it by name,
        // and goes only when it is what the judge saw, or what the judge takes when asked again.
        // Anything else goes back, kept. An entry gone meanwhile counts as removed.
        bool removeJudgedAt(int dir, const QByteArray &name, const QByteArray &relative,
            const struct stat &judged, const Removal &removal)
        {
            const QByteArray aside = asideName();
            if (::renameat2(dir, name.constData(), dir, aside.constData(), RENAME_NOREPLACE) != 0) {
                if (errno == ENOENT)
                    return removal.removed(relative, false);
                return fail(removal.errorString, removal.root, relative, errno);
            }
            struct stat moved;
            const bool seen = ::fstatat(dir, aside.constData(), &moved, AT_SYMLINK_NOFOLLOW) == 0;
            if (!seen || S_ISDIR(moved.st_mode)
                || (!sameEntry(moved, judged) && !removal.hooks.mayRemove(relative, moved))) {
                qCInfo(lcFileSystem) << "Keeping" << relative << "below" << removal.root
                                     << ": it changed since it was judged";
                putBack(dir, aside, name, removal.root, relative);
                return false;
            }
            if (::unlinkat(dir, aside.constData(), 0) != 0 && errno != ENOENT) {
                const int error = errno;
                putBack(dir, aside, name, removal.root, relative);
                return fail(removal.errorString, removal.root, relative, error);
            }
            return removal.removed(relative, false);
        }

        // Removes one entry of the directory: a directory with its contents, anything else (a link
        // too) as one entry once judged. An entry already gone counts as removed, and is told so.
        bool removeEntryAt(
            int dir, const QByteArray &name, const QByteArray &relative, const Removal &removal)
        {
            struct stat info;
            if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    return removal.removed(relative, false);
                return fail(removal.errorString, removal.root, relative, errno);
            }
            if (S_ISDIR(info.st_mode))
                return removeDirectoryAt(dir, name, relative, removal);
            if (removal.hooks.mayRemove) {
                if (!removal.hooks.mayRemove(relative, info)) {
                    qCInfo(lcFileSystem) << "Keeping" << relative << "below" << removal.root;
                    return false;
                }
                return removeJudgedAt(dir, name, relative, info, removal);
            }
            if (::unlinkat(dir, name.constData(), 0) != 0) {
                if (errno != ENOENT)
                    return fail(removal.errorString, removal.root, relative, errno);
            }
            return removal.removed(relative, false);
        }

        bool removeDirectoryAt(
            int parent, const QByteArray &name, const QByteArray &relative, const Removal &removal)
        {
            const Folders folders = removal.hooks.folders;
            if (folders == Folders::Refused)
                return fail(removal.errorString, removal.root, relative, EISDIR);
            // A link swapped in since the look at the entry fails here, never to be entered.
            Handle dir(::openat(parent, name.constData(), belowRootFlags));
            if (!dir.isValid())
                return fail(removal.errorString, removal.root, relative, errno);
            bool allRemoved = true;
            {
                // Going with everything in it: made writable for good, so its entries can go.
                // Kept: writable while its files go, its mode given back after.
                std::optional<WritableForScope> writableForScope;
                struct stat info;
                if (folders == Folders::Kept)
                    writableForScope.emplace(dir.fd());
                else if (::fstat(dir.fd(), &info) == 0 && !(info.st_mode & S_IWUSR))
                    ::fchmod(dir.fd(), (info.st_mode & 07777) | S_IWUSR);
                QList<QByteArray> names;
                if (!namesIn(dir.fd(), &names, removal.root, relative, removal.errorString))
                    return false;
                for (const QByteArray &entry : std::as_const(names))
                    allRemoved =
                        removeEntryAt(dir.fd(), entry, joined(relative, entry), removal) && allRemoved;
            }
            if (!allRemoved || folders == Folders::Kept)
                return allRemoved;
            if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0) {
                if (errno != ENOENT)
                    return fail(removal.errorString, removal.root, relative, errno);
            }
            return removal.removed(relative, true);
        }

        // A trash's "files" and "info" folders, opened without following a link.
        struct Trash
        {
            Handle files;
            Handle info;
        };

        // Opens (making it, private, when missing) the folder name of dir; -1 with errno on failure.
        int openOwnFolderAt(int dir, const char *name)
        {
            if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST)
                return -1;
            return ::openat(dir, name, belowRootFlags);
        }

        bool openTrashAt(int trashDir, Trash *trash)
        {
            trash->files = Handle(openOwnFolderAt(trashDir, "files"));
            trash->info = Handle(openOwnFolderAt(trashDir, "info"));
            return trash->files.isValid() && trash->info.isValid();
        }

        // The trash for an entry on device: the user's own when on that device, else the one at
        // the top of the entry's file system ("$top/.Trash/$uid" under a sticky shared folder, or
        // "$top/.Trash-$uid"), none owned by another user or reached through a link.
        // The user's data folder (made when missing), wherever its path leads: beneath the handle
        // of the sync folder it lies in (a synced home folder, also one its path reaches through a
        // link), with no link on the way below it, else beneath "/" with none from there on. -1
        // on failure; errorString says why when a link or a file on the way refused the folder,
        // and stays empty when it could not be had otherwise (the trash of the file system's top
        // may serve then).
        int openDataFolder(const QString &root, const QString &data, QString *errorString)
        {
            QString reason;
            const auto place = placeOf(data, PlaceKind::Folder, {root}, &reason);
            int fd = -1;
            if (place
                && (place->relative.isEmpty()
                    || makeDirectoryBelow(place->root, place->relative, true, 0700, &reason)))
                fd = openBelow(place->root, place->relative, O_RDONLY | O_DIRECTORY, 0, &reason);
            if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && errorString)
                *errorString = reason;
            return fd;
        }

        bool openTrashFor(dev_t device, const QString &root, Trash *trash, QString *errorString)
        {
            // As named: a ".." in it climbs what the path reached, not what its text shows.
            const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            if (!home.isEmpty()) {
                const Handle data(openDataFolder(root, home, errorString));
                if (!data.isValid() && errorString && !errorString->isEmpty())
                    return false;
                struct stat info;
                if (data.isValid() && ::fstat(data.fd(), &info) == 0 && info.st_dev == device) {
                    const Handle trashDir(openOwnFolderAt(data.fd(), "Trash"));
                    return trashDir.isValid() && openTrashAt(trashDir.fd(), trash);
                }
            }
            // The top may itself lie below a sync folder (one holding a mount point on the way).
            const auto top = placeOf(QStorageInfo(root).rootPath(), PlaceKind::Folder, {root});
            const Handle topDir(top ? openBelow(top->root, top->relative, O_RDONLY | O_DIRECTORY) : -1);
            if (!topDir.isValid())
                return false;
            const QByteArray uid = QByteArray::number(::getuid());
            const auto ownTrash = [](const Handle &dir) {
                struct stat info;
                return dir.isValid() && ::fstat(dir.fd(), &info) == 0 && info.st_uid == ::getuid();
            };
            const Handle shared(::openat(topDir.fd(), ".Trash", belowRootFlags));
            struct stat sharedInfo;
            if (shared.isValid() && ::fstat(shared.fd(), &sharedInfo) == 0
                && (sharedInfo.st_mode & S_ISVTX)) {
                const Handle trashDir(openOwnFolderAt(shared.fd(), uid.constData()));
                if (ownTrash(trashDir) && openTrashAt(trashDir.fd(), trash))
                    return true;
            }
            const Handle trashDir(openOwnFolderAt(topDir.fd(), QByteArray(".Trash-" + uid).constData()));
            return ownTrash(trashDir) && openTrashAt(trashDir.fd(), trash);
        }

    } // namespace

    bool removeBelow(const QString &root, const QByteArray &relativePath, QString *errorString)
    {
        return removeBelow(root, relativePath, RemovalHooks(), errorString);
    }

    bool removeBelow(
        const QString &root, const QByteArray &relativePath, const RemovalHooks &hooks, QString *errorString)
    {
        Parent parent;
        struct stat info;
        if (!openEntry(root, relativePath, &parent, &info, errorString))
            return false;
        const WritableForScope writable(parent.dir.fd());
        return removeEntryAt(parent.dir.fd(), parent.name, relativePath, Removal{hooks, root, errorString});
    }

    bool removeFileBelow(const QString &root, const QByteArray &relativePath, QString *errorString)
    {
        RemovalHooks hooks;
        hooks.folders = RemovalHooks::Folders::Refused;
        return removeBelow(root, relativePath, hooks, errorString);
    }

    bool moveToTrashBelow(const QString &root, const QByteArray &relativePath, QString *errorString)
    {
        return moveToTrashBelow(root, relativePath, nullptr, errorString);
    }

    bool moveToTrashBelow(const QString &root, const QByteArray &relativePath,
        const std::function<bool(const struct stat &info)> &mayTrash, QString *errorString, bool *kept)
    {
        if (kept)
            *kept = false;
        Parent parent;
        struct stat info;
        if (!openEntry(root, relativePath, &parent, &info, errorString))
            return false;
        const bool judged = bool(mayTrash);
        if (judged && !mayTrash(info)) {
            qCInfo(lcFileSystem) << "Keeping" << relativePath << "below" << root << "out of the trash";
            if (kept)
                *kept = true;
            return false;
        }
        Trash trash;
        QString refused;
        if (!openTrashFor(info.st_dev, root, &trash, &refused)) {
            const QString message = refused.isEmpty()
                ? translated("The trash folder could not be set up.")
                : translated("The trash folder could not be set up: %1").arg(refused);
            qCWarning(lcFileSystem) << "Not moving" << relativePath << "below" << root << "to the trash";
            if (errorString)
                *errorString = message;
            return false;
        }
        // Its record first, claimed under a free name; the entry then goes under the same name.
        const QByteArray original =
            QFile::encodeName(QDir::cleanPath(QDir(root).absolutePath())) + '/' + relativePath;
        const QByteArray record = "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate="
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
        QByteArray trashedName = parent.name;
        Handle recordFile;
        for (int counter = 1;; ++counter) {
            struct stat taken;
            if (::fstatat(trash.files.fd(), trashedName.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0) {
                recordFile =
                    Handle(::openat(trash.info.fd(), QByteArray(trashedName + ".trashinfo").constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (recordFile.isValid())
                    break;
                if (errno != EEXIST)
                    return fail(errorString, root, relativePath, errno);
            }
            if (counter > 9999)
                return fail(errorString, root, relativePath, EEXIST);
            trashedName = parent.name + '-' + QByteArray::number(counter).rightJustified(4, '0');
        }
        const WritableForScope writable(parent.dir.fd());
        errno = EIO;
        if (::write(recordFile.fd(), record.constData(), size_t(record.size())) != ssize_t(record.size())
            || ::renameat2(parent.dir.fd(), parent.name.constData(), trash.files.fd(),
                   trashedName.constData(), RENAME_NOREPLACE)
                != 0) {
            const int error = errno;
            ::unlinkat(trash.info.fd(), QByteArray(trashedName + ".trashinfo").constData(), 0);
            return fail(errorString, root, relativePath, error);
        }
        // The rename took whatever stood at the name by then: in the trash, a place of the
        // program's own, it is checked against what was judged, and goes back unless it is that.
        struct stat trashed;
        const bool seen =
            ::fstatat(trash.files.fd(), trashedName.constData(), &trashed, AT_SYMLINK_NOFOLLOW) == 0;
        if (judged
            && (!seen || (!sameEntry(trashed, info) && (S_ISDIR(trashed.st_mode) || !mayTrash(trashed))))) {
            if (kept)
                *kept = true;
            if (::renameat2(trash.files.fd(), trashedName.constData(), parent.dir.fd(),
                    parent.name.constData(), RENAME_NOREPLACE)
                == 0)
                ::unlinkat(trash.info.fd(), QByteArray(trashedName + ".trashinfo").constData(), 0);
            else
                qCWarning(lcFileSystem) << "Could not put" << relativePath << "below" << root
                                        << "back from the trash, where it stays:" << qt_error_string(errno);
            return refuseOtherFile(errorString, root, relativePath);
        }
        return true;
    }

    bool renameBelow(const QString &fromRoot, const QByteArray &from, const QString &toRoot,
        const QByteArray &to, QString *errorString, RenameTarget target,
        const std::function<bool(const struct stat &moved)> &isJudged)
    {
        Parent source;
        Parent destination;
        if (!openParent(fromRoot, from, &source, errorString)
            || !openParent(toRoot, to, &destination, errorString))
            return false;
        return renameJudgedAt(source.dir.fd(), source.name, destination.dir.fd(), destination.name, target,
            isJudged, fromRoot, from, errorString);
    }

    bool actBelow(const QString &root, const QByteArray &relativePath,
        const std::function<int(int directory, const char *name)> &act, QString *errorString)
    {
        Parent parent;
        if (!openParent(root, relativePath, &parent, errorString))
            return false;
        const int error = act(parent.dir.fd(), parent.name.constData());
        return error == 0 || fail(errorString, root, relativePath, error);
    }

    bool setFileReadOnlyBelow(const QString &root, const QByteArray &relativePath, bool readonly, bool weak,
        QString *errorString, bool *applied)
    {
        if (applied)
            *applied = false;
        return actBelow(
            root, relativePath,
            [readonly, weak, applied](int directory, const char *name) {
                return Detail::setWriteBitsAt(directory, QByteArray(name), readonly, weak, applied);
            },
            errorString);
    }

    bool existsBelowWithoutLink(const QString &root, const QByteArray &relativePath, QString *errorString)
    {
        Parent parent;
        struct stat info;
        if (!openEntry(root, relativePath, &parent, &info, errorString))
            return false;
        if (S_ISLNK(info.st_mode))
            return fail(errorString, root, relativePath, ELOOP);
        return true;
    }

    QString firstLinkBelow(const QString &root, const QString &spelling)
    {
        if (!spelling.startsWith(QLatin1Char('/')) || !root.startsWith(QLatin1Char('/')))
            return {};
        QList<QStringView> rootParts;
        for (const QStringView part : QStringView(root).split(QLatin1Char('/'), Qt::SkipEmptyParts))
            rootParts.append(part);
        // The cleaned components so far, and how many of the first ones are root's.
        QList<QStringView> steps;
        qsizetype matched = 0;
        const auto depth = [&] {
            return matched == rootParts.size() ? steps.size() - rootParts.size() : qsizetype(-1);
        };
        Handle rootDir;
        // The folder reached, at reachedDepth below root (0: root itself, then rootDir holds it);
        // -1 once a step on the way is no folder or the walk is not below root.
        Handle reached;
        qsizetype reachedDepth = -1;
        const auto at = [&] { return reachedDepth == 0 ? rootDir.fd() : reached.fd(); };
        for (const QStringView part : QStringView(spelling).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (part == QLatin1String("."))
                continue;
            if (part == QLatin1String("..")) {
                if (steps.isEmpty())
                    continue;
                const qsizetype from = depth();
                steps.removeLast();
                matched = qMin(matched, steps.size());
                if (from == 1 && reachedDepth == 1) {
                    reachedDepth = 0;
                } else if (from > 1 && reachedDepth == from) {
                    // The folder reached was no link, so its ".." is the step before.
                    reached = Handle(::openat(reached.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    reachedDepth = reached.isValid() ? from - 1 : -1;
                } else if (from <= 0) {
                    reachedDepth = -1;
                }
                continue;
            }
            const qsizetype from = depth();
            if (matched == steps.size() && matched < rootParts.size() && part == rootParts.at(matched))
                ++matched;
            steps.append(part);
            if (from < 0) {
                if (depth() == 0) {
                    if (!rootDir.isValid())
                        rootDir = openRoot(root, nullptr);
                    reachedDepth = rootDir.isValid() ? 0 : -1;
                }
                continue;
            }
            // Below a step that is missing or no folder, nothing can be a link.
            if (reachedDepth != from)
                continue;
            const QByteArray name = QFile::encodeName(part.toString());
            struct stat info;
            const bool seen = ::fstatat(at(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (seen && S_ISLNK(info.st_mode)) {
                QString path;
                for (const QStringView step : std::as_const(steps))
                    path += QLatin1Char('/') + step;
                return path;
            }
            if (!seen || !S_ISDIR(info.st_mode)) {
                reachedDepth = -1;
                continue;
            }
            Handle next(::openat(at(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            reachedDepth = next.isValid() ? from + 1 : -1;
            reached = std::move(next);
        }
        return {};
    }

    int openBelow(
        const QString &root, const QByteArray &relativePath, int flags, mode_t mode, QString *errorString)
    {
        if (relativePath.isEmpty()) {
            const int fd = ::open(QFile::encodeName(root).constData(), flags | O_CLOEXEC, mode);
            if (fd < 0) {
                fail(errorString, root, QFile::encodeName(root), errno);
            } else if (!Detail::isRegisteredRootAsOpened(root, fd, errorString)) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        const QList<QByteArray> parts = componentsOf(relativePath);
        if (parts.isEmpty()) {
            refuseName(errorString, root, relativePath);
            return -1;
        }
        const Handle dir = openRoot(root, errorString);
        if (!dir.isValid())
            return -1;
        const int fd = openBeneath(dir.fd(), parts, parts.size(), flags, mode);
        if (fd < 0)
            failResolving(errorString, root, dir.fd(), parts, parts.size(), parts.size() - 1, errno);
        return fd;
    }

    int openUnnamedFileBelow(
        const QString &root, const QByteArray &relativeFolder, mode_t mode, QString *errorString)
    {
        const int dir = openBelow(root, relativeFolder, O_RDONLY | O_DIRECTORY, 0, errorString);
        if (dir < 0)
            return -1;
        const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        const int error = errno;
        ::close(dir);
        if (fd < 0) {
            fail(errorString, root, relativeFolder, error);
            errno = error;
        }
        return fd;
    }

    int openFileBelow(
        const QString &root, const QByteArray &relativePath, struct stat *opened, QString *errorString)
    {
        const QList<QByteArray> parts = componentsOf(relativePath);
        if (parts.isEmpty()) {
            refuseName(errorString, root, relativePath);
            return -1;
        }
        const Handle dir = openRoot(root, errorString);
        if (!dir.isValid())
            return -1;
        Handle file(openBeneath(dir.fd(), parts, parts.size(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
        if (!file.isValid()) {
            const int error = errno;
            // A socket cannot be opened at all, nor a device without its driver.
            if (error == ENXIO || error == ENODEV) {
                refuseNoFile(errorString, root, relativePath, S_IFSOCK);
                return -1;
            }
            if (error == ELOOP || error == ENOTDIR || error == EXDEV) {
                const auto culprit = firstNoFolder(dir.fd(), parts, parts.size());
                if (culprit && culprit->first == parts.size() - 1 && culprit->second) {
                    refuseNoFile(errorString, root, relativePath, S_IFLNK);
                    return -1;
                }
            }
            failResolving(errorString, root, dir.fd(), parts, parts.size(), parts.size() - 1, error);
            return -1;
        }
        struct stat info;
        if (::fstat(file.fd(), &info) != 0) {
            fail(errorString, root, relativePath, errno);
            return -1;
        }
        if (!S_ISREG(info.st_mode)) {
            refuseNoFile(errorString, root, relativePath, info.st_mode);
            return -1;
        }
        if (opened)
            *opened = info;
        return file.release();
    }

    bool makeDirectoryBelow(const QString &root, const QByteArray &relativePath, bool withParents,
        mode_t mode, QString *errorString)
    {
        const QList<QByteArray> parts = componentsOf(relativePath);
        if (parts.isEmpty())
            return refuseName(errorString, root, relativePath);
        Handle dir = openRoot(root, errorString);
        if (!dir.isValid())
            return false;
        // Without parents, the folders on the way are resolved as for any entry; with them, each
        // is made where missing and opened, a link standing there refused.
        qsizetype first = parts.size() - 1;
        if (!withParents && first > 0) {
            Handle above(openBeneath(dir.fd(), parts, first, O_RDONLY | O_DIRECTORY, 0));
            if (!above.isValid())
                return failResolving(errorString, root, dir.fd(), parts, first, first, errno);
            dir = std::move(above);
        } else if (withParents) {
            first = 0;
        }
        for (qsizetype i = first; i < parts.size(); ++i) {
            const char *name = parts.at(i).constData();
            // O_PATH: making a folder inside needs no read right on it.
            constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            Handle next(::openat(dir.fd(), name, folderFlags));
            if (!next.isValid() && errno == ENOENT) {
                if (::mkdirat(dir.fd(), name, mode) != 0 && errno != EEXIST)
                    return fail(errorString, root, joinedFirst(parts, i + 1), errno);
                next = Handle(::openat(dir.fd(), name, folderFlags));
            }
            if (!next.isValid()) {
                // ENOTDIR says a link or a file stands there: a link is told as one.
                int error = errno;
                struct stat info;
                if (error == ENOTDIR && ::fstatat(dir.fd(), name, &info, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISLNK(info.st_mode))
                    error = ELOOP;
                return i + 1 < parts.size()
                    ? failReplaced(errorString, root, joinedFirst(parts, i + 1), error)
                    : fail(errorString, root, relativePath, error);
            }
            dir = std::move(next);
        }
        return true;
    }

    bool statBelow(
        const QString &root, const QByteArray &relativePath, struct stat *info, QString *errorString)
    {
        Parent parent;
        return openEntry(root, relativePath, &parent, info, errorString, true);
    }

    std::optional<QByteArray> relativeBelow(const QString &root, const QString &path)
    {
        QString base = root;
        while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QStringView rest(path);
        if (path.startsWith(QLatin1Char('/'))) {
            if (path == base)
                return QByteArray();
            const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
            if (base.isEmpty() || !path.startsWith(prefix))
                return std::nullopt;
            rest = rest.mid(prefix.size());
        }
        QByteArray relative;
        for (const QStringView part : rest.split(QLatin1Char('/'))) {
            if (part.isEmpty() || part == QLatin1String("."))
                continue;
            if (part == QLatin1String(".."))
                return std::nullopt;
            relative = joined(relative, QFile::encodeName(part.toString()));
        }
        return relative;
    }

    FolderBelow::~FolderBelow()
    {
        close();
    }

    void FolderBelow::close()
    {
        if (_folder >= 0)
            ::close(_folder);
        _folder = -1;
    }

    bool FolderBelow::open(const QString &root, const QByteArray &relativeFolder, QString *errorString)
    {
        close();
        _root = root;
        _relativeFolder = relativeFolder;
        Handle dir = openRoot(root, errorString);
        if (!dir.isValid())
            return false;
        if (!relativeFolder.isEmpty()) {
            const QList<QByteArray> parts = componentsOf(relativeFolder);
            if (parts.isEmpty())
                return refuseName(errorString, root, relativeFolder);
            // Every component is a folder on the way: a link as the last one is a replaced folder too.
            Handle folder(openBeneath(dir.fd(), parts, parts.size(), O_RDONLY | O_DIRECTORY, 0));
            if (!folder.isValid())
                return failResolving(errorString, root, dir.fd(), parts, parts.size(), parts.size(), errno);
            dir = std::move(folder);
        }
        _folder = dir.release();
        return true;
    }

    QByteArray FolderBelow::folderOf(const QByteArray &relativePath)
    {
        const qsizetype slash = relativePath.lastIndexOf('/');
        return slash < 0 ? QByteArray() : relativePath.left(slash);
    }

    bool FolderBelow::holds(const QByteArray &relativePath) const
    {
        if (_folder < 0)
            return false;
        const qsizetype slash = relativePath.lastIndexOf('/');
        const QByteArrayView name = QByteArrayView(relativePath).sliced(slash + 1);
        if (name.isEmpty() || name == "." || name == ".." || name.contains('\0'))
            return false;
        return slash < 0 ? _relativeFolder.isEmpty()
                         : QByteArrayView(relativePath).first(slash) == QByteArrayView(_relativeFolder);
    }

    int FolderBelow::openEntry(
        const QByteArray &relativePath, int flags, mode_t mode, QString *errorString) const
    {
        if (!holds(relativePath))
            return openBelow(_root, relativePath, flags, mode, errorString);
        const int fd = ::openat(_folder, entryName(relativePath), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            fail(errorString, _root, relativePath, errno);
        return fd;
    }

    bool FolderBelow::stat(const QByteArray &relativePath, struct stat *info, QString *errorString) const
    {
        if (!holds(relativePath))
            return statBelow(_root, relativePath, info, errorString);
        return lookAt(_folder, entryName(relativePath), info, _root, relativePath, errorString, true);
    }

    bool FolderBelow::act(const QByteArray &relativePath,
        const std::function<int(int directory, const char *name)> &act, QString *errorString) const
    {
        if (!holds(relativePath))
            return actBelow(_root, relativePath, act, errorString);
        const int error = act(_folder, entryName(relativePath).constData());
        return error == 0 || fail(errorString, _root, relativePath, error);
    }

    bool FolderBelow::setFileReadOnly(
        const QByteArray &relativePath, bool readonly, bool weak, QString *errorString, bool *applied) const
    {
        if (applied)
            *applied = false;
        return act(
            relativePath,
            [readonly, weak, applied](int directory, const char *name) {
                return Detail::setWriteBitsAt(directory, QByteArray(name), readonly, weak, applied);
            },
            errorString);
    }

    bool FolderBelow::removeFile(const QByteArray &relativePath, QString *errorString) const
    {
        if (!holds(relativePath))
            return removeFileBelow(_root, relativePath, errorString);
        RemovalHooks hooks;
        hooks.folders = RemovalHooks::Folders::Refused;
        const WritableForScope writable(_folder);
        return removeEntryAt(
            _folder, entryName(relativePath), relativePath, Removal{hooks, _root, errorString});
    }

    bool FolderBelow::rename(const QByteArray &from, const QByteArray &to, QString *errorString,
        RenameTarget target, const std::function<bool(const struct stat &moved)> &isJudged) const
    {
        if (!holds(from) || !holds(to))
            return renameBelow(_root, from, _root, to, errorString, target, isJudged);
        return renameJudgedAt(
            _folder, entryName(from), _folder, entryName(to), target, isJudged, _root, from, errorString);
    }

    namespace {

        // Puts temporary, a file of the caller's in dir, in the place of name when a regular file
        // or nothing stands there. Whatever stood there is exchanged out of the way first and
        // looked at by its own lstat, so a link or a FIFO put there at any moment is never
        // replaced: it goes back.
        bool putOverRegularFile(int dir, const QByteArray &temporary, const QByteArray &name,
            const QString &root, const QByteArray &relative, QString *errorString,
            const std::function<bool(const struct stat &standing)> &mayReplace)
        {
            // A name freed and taken again between two steps starts the round anew, a few times.
            for (int attempt = 0; attempt < 8; ++attempt) {
                if (::renameat2(dir, temporary.constData(), dir, name.constData(), RENAME_NOREPLACE) == 0)
                    return true;
                if (errno != EEXIST)
                    return fail(errorString, root, relative, errno);
                if (::renameat2(dir, temporary.constData(), dir, name.constData(), RENAME_EXCHANGE) != 0) {
                    if (errno == ENOENT)
                        continue;
                    if (errno != EINVAL)
                        return fail(errorString, root, relative, errno);
                    // A file system without exchange: the look and the rename as close as it allows.
                    struct stat info;
                    if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                        && !S_ISREG(info.st_mode))
                        return refuseNoFile(errorString, root, relative, info.st_mode);
                    if (mayReplace && !mayReplace(info))
                        return refuseOtherFile(errorString, root, relative);
                    if (::renameat2(dir, temporary.constData(), dir, name.constData(), 0) != 0)
                        return fail(errorString, root, relative, errno);
                    return true;
                }
                struct stat info = {};
                if (::fstatat(dir, temporary.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    // Taken away by someone else meanwhile: the new file stands in its place.
                    if (errno == ENOENT)
                        return true;
                } else if (S_ISREG(info.st_mode) && (!mayReplace || mayReplace(info))) {
                    ::unlinkat(dir, temporary.constData(), 0);
                    return true;
                }
                const mode_t type = info.st_mode;
                if (::renameat2(dir, temporary.constData(), dir, name.constData(), RENAME_EXCHANGE) != 0) {
                    const int error = errno;
                    qCWarning(lcFileSystem) << "Could not put" << relative << "below" << root
                                            << "back; it is at" << temporary << "beside";
                    return fail(errorString, root, relative, error);
                }
                if (S_ISREG(type))
                    return refuseOtherFile(errorString, root, relative);
                return refuseNoFile(errorString, root, relative, type);
            }
            return fail(errorString, root, relative, EAGAIN);
        }

    } // namespace

    bool replaceFileBelow(const QString &root, const QByteArray &relativePath, const QByteArray &content,
        mode_t mode, QString *errorString, bool *made, ReplaceExisting existing,
        const std::function<bool(const struct stat &standing)> &mayReplace, time_t modificationTime)
    {
        if (made)
            *made = false;
        Parent parent;
        if (!openParent(root, relativePath, &parent, errorString))
            return false;
        const QByteArray temporary =
            parent.name + ".~" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const QByteArray temporaryRelative = FolderBelow::folderOf(relativePath).isEmpty()
            ? temporary
            : FolderBelow::folderOf(relativePath) + '/' + temporary;
        Handle out(::openat(parent.dir.fd(), temporary.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out.isValid())
            return fail(errorString, root, temporaryRelative, errno);
        if (made)
            *made = true;
        qsizetype written = 0;
        while (written < content.size()) {
            const ssize_t step =
                ::write(out.fd(), content.constData() + written, size_t(content.size() - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0)
                break;
            written += step;
        }
        errno = EIO;
        const struct timespec times[2] = {{modificationTime, 0}, {modificationTime, 0}};
        if (written != content.size() || (modificationTime > 0 && ::futimens(out.fd(), times) != 0)
            || ::fsync(out.fd()) != 0) {
            const int error = errno;
            ::unlinkat(parent.dir.fd(), temporary.constData(), 0);
            return fail(errorString, root, relativePath, error);
        }
        const bool placed = existing == ReplaceExisting::RegularFileOnly
            ? putOverRegularFile(
                parent.dir.fd(), temporary, parent.name, root, relativePath, errorString, mayReplace)
            : (::renameat2(
                   parent.dir.fd(), temporary.constData(), parent.dir.fd(), parent.name.constData(), 0)
                    == 0
                || fail(errorString, root, relativePath, errno));
        if (!placed) {
            // The new file goes, or the regular file a racing rename brought under its name in its
            // stead when it is one to be replaced; one the judge keeps goes back to the name when
            // that is free, and anything else there stays as it is.
            const int error = errno;
            struct stat left;
            struct stat ours;
            if (::fstatat(parent.dir.fd(), temporary.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(left.st_mode)) {
                const bool isOurs =
                    ::fstat(out.fd(), &ours) == 0 && left.st_dev == ours.st_dev && left.st_ino == ours.st_ino;
                if (isOurs || !mayReplace || mayReplace(left))
                    ::unlinkat(parent.dir.fd(), temporary.constData(), 0);
                else
                    putBack(parent.dir.fd(), temporary, parent.name, root, relativePath);
            }
            errno = error;
        }
        return placed;
    }

    FileBelow::~FileBelow()
    {
        close();
    }

    void FileBelow::close()
    {
        if (_file >= 0)
            ::close(_file);
        if (_folder >= 0)
            ::close(_folder);
        _file = -1;
        _folder = -1;
        _readable = false;
    }

    bool FileBelow::open(const QString &root, const QByteArray &relativePath, quint64 device, quint64 inode,
        QString *errorString)
    {
        close();
        _root = root;
        _relative = relativePath;
        _info = {};
        int fd = openFileBelow(root, relativePath, &_info, errorString);
        _readable = fd >= 0;
        if (fd < 0 && errno == EACCES) {
            // Its owner may not read it: a path-only handle tells what it is, and its folder's
            // handle changes it while that is still what stands at the name.
            Parent parent;
            if (!openParent(root, relativePath, &parent, errorString))
                return false;
            Handle path(::openat(parent.dir.fd(), parent.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!path.isValid() || ::fstat(path.fd(), &_info) != 0)
                return fail(errorString, root, relativePath, errno);
            if (!S_ISREG(_info.st_mode))
                return refuseNoFile(errorString, root, relativePath, _info.st_mode);
            fd = path.release();
            _folder = parent.dir.release();
        }
        if (fd < 0)
            return false;
        _file = fd;
        const bool same = inode == 0
            || (quint64(_info.st_ino) == inode && (device == 0 || quint64(_info.st_dev) == device));
        if (!same) {
            close();
            return refuseOtherFile(errorString, root, relativePath);
        }
        return true;
    }

    bool FileBelow::refresh()
    {
        return _file >= 0 && ::fstat(_file, &_info) == 0;
    }

    bool FileBelow::setFileReadOnly(bool readonly, bool weak, bool *applied, QString *errorString)
    {
        if (applied)
            *applied = false;
        if (_file < 0)
            return fail(errorString, _root, _relative, EBADF);
        const int error = _readable
            ? Detail::setWriteBitsOf(_file, readonly, weak, applied)
            : Detail::setWriteBitsAt(_folder, entryName(_relative), readonly, weak, applied, &_info);
        refresh();
        if (error == ESTALE)
            return refuseOtherFile(errorString, _root, _relative);
        return error == 0 || fail(errorString, _root, _relative, error);
    }

    bool FileBelow::setModificationTime(qint64 secondsSinceEpoch, QString *errorString)
    {
        if (_file < 0)
            return fail(errorString, _root, _relative, EBADF);
        const struct timespec times[2] = {{time_t(secondsSinceEpoch), 0}, {time_t(secondsSinceEpoch), 0}};
        int error = 0;
        if (_readable) {
            if (::futimens(_file, times) != 0)
                error = errno;
        } else {
            const QByteArray name = entryName(_relative);
            struct stat now;
            if (::fstatat(_folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
                error = errno;
            else if (now.st_dev != _info.st_dev || now.st_ino != _info.st_ino)
                error = ESTALE;
            else if (::utimensat(_folder, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
                error = errno;
        }
        refresh();
        if (error == ESTALE)
            return refuseOtherFile(errorString, _root, _relative);
        return error == 0 || fail(errorString, _root, _relative, error);
    }

    namespace Detail {

        void setKernelResolution(bool enabled)
        {
            kernelResolution.store(enabled, std::memory_order_relaxed);
        }

        bool refuseReplacedFolder(
            QString *errorString, const QString &root, const QByteArray &folder, int error)
        {
            return failReplaced(errorString, root, folder, error);
        }

        bool refuseStep(QString *errorString, const QString &root, const QByteArray &relative, int error)
        {
            return fail(errorString, root, relative, error);
        }

    } // namespace Detail

} // namespace FileSystem
} // namespace HVC
