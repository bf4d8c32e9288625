// The synchronisation library's file operations.
#include "filesystem.h"

#include "rezod_vio_local.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

namespace HVC {

namespace FileSystem {

    namespace {

        // Removes folder trees, compares files, changes folder write bits and file times, renames
        // over existing files and finds office lock files. Much of the work goes through an open
        // handle of the containing folder plus one entry name, so it does not depend on a full
        // path still leading to the same place. removeRecursively opens the parent and descends
        // through removeEntryAt, which picks removeFileAt or removeFolderAt; the latter calls it
        // again for each entry. setFolderPermissionsOf is shared by the permission calls, the tree
        // removal and the FilePermissionsRestore guard, which undoes its change when it goes out
        // of scope.
        const QLatin1String libreOfficeLockPrefix(".~lock.");
        const QLatin1String msOfficeLockPrefix("~$");

        QString translated(const char *text)
        {
            return QCoreApplication::translate("FileSystem", text);
        }

        // The mask drops the file type bits that stat puts in the same number: 040755 becomes
        // "0755".
        QString octal(mode_t mode)
        {
            return QStringLiteral("0%1").arg(uint(mode) & 07777, 0, 8);
        }

        // O_NOFOLLOW guards the last path component only; links further up the path are still
        // followed. Together with O_DIRECTORY the open fails on a link or a file instead of
        // returning a handle to it.
        constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

        // The mode a folder of mode current gets for permissions: only write bits change.
        mode_t folderModeFor(mode_t current, FolderPermissions permissions)
        {
            // ReadOnly takes write from everyone: 0775 becomes 0555. ReadWrite gives it to the
            // owner, takes it from others and leaves the group's bit as it is: 0555 becomes 0755
            // and 0777 becomes 0775.
            return permissions == ReadOnly ? mode_t(current & ~mode_t(0222))
                                           : mode_t((current & ~mode_t(S_IWOTH)) | S_IWUSR);
        }

        // Gives the folder of the handle the write bits of permissions; 0 or the errno of the
        // failed step (ENOTDIR when the handle is no folder).
        int setFolderPermissionsOf(
            int folder, FolderPermissions permissions, bool *changed, const QString &path)
        {
            // Reading the mode and changing it both go through the handle, so they concern the
            // same folder even if its path is renamed or replaced in between. The path parameter
            // serves the log only.
            struct stat info;
            if (::fstat(folder, &info) != 0)
                return errno;
            if (!S_ISDIR(info.st_mode))
                return ENOTDIR;
            // 07777 keeps the set-id and sticky bits in the value, so the later fchmod writes them
            // back instead of clearing them.
            const mode_t current = info.st_mode & 07777;
            const mode_t wanted = folderModeFor(current, permissions);
            qCDebug(lcFileSystem) << "current permissions path=" << path << " perms=" << octal(current);
            // No fchmod when nothing would change. The flag behind changed is then left untouched,
            // and it is only ever set to true here, so callers have to set it to false beforehand.
            if (wanted == current)
                return 0;
            if (::fchmod(folder, wanted) != 0)
                return errno;
            qCDebug(lcFileSystem) << "updated permissions path=" << path << " perms=" << octal(wanted);
            if (changed)
                *changed = true;
            return 0;
        }

        // A descriptor closed with its scope.
        struct Descriptor
        {
            // Takes ownership of fd. A negative value, as a failed open returns, is allowed and
            // simply not closed, so the result of open can be passed in directly and tested
            // afterwards.
            explicit Descriptor(int fd)
                : fd(fd)
            {
            }
            ~Descriptor()
            {
                if (fd >= 0)
                    ::close(fd);
            }
            // A copy would close the same descriptor number twice, the second time perhaps hitting
            // an unrelated file opened meanwhile.
            Descriptor(const Descriptor &) = delete;
            Descriptor &operator=(const Descriptor &) = delete;
            int fd;
        };

        // Owner write on a folder handle for the scope, its mode given back after.
        class WritableForScope
        {
        public:
            // Borrows the handle, which has to stay open until the destructor has run. Removing an
            // entry needs write permission on the folder that holds it, hence the temporary bit.
            explicit WritableForScope(int folder)
                : _folder(folder)
            {
                struct stat info;
                // Already writable by its owner, or no folder: _restore stays false and the
                // destructor changes nothing.
                if (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR))
                    return;
                _mode = info.st_mode & 07777;
                // The mode is given back only if it was really changed. A failure is not reported
                // here; the operation that needed the write bit then fails and reports it.
                _restore = ::fchmod(folder, _mode | S_IWUSR) == 0;
            }
            ~WritableForScope()
            {
                if (_restore)
                    ::fchmod(_folder, _mode);
            }
            WritableForScope(const WritableForScope &) = delete;
            WritableForScope &operator=(const WritableForScope &) = delete;

        private:
            int _folder;
            mode_t _mode = 0;
            bool _restore = false;
        };

        // Where removeRecursively reports.
        struct TreeRemoval
        {
            // The callbacks are held by reference, so an object of this type must not outlive the
            // removeRecursively call whose arguments it refers to.
            const EntryCallback &onDeleted;
            QStringList *errors;
            const EntryCallback &onError;
            const FileRemover &fileRemover;

            // The constant true lets callers report a success and return it in one statement.
            bool removed(const QString &path, bool isDir) const
            {
                if (onDeleted)
                    onDeleted(path, isDir);
                return true;
            }
        };

        // Removes one file or link, name of the folder handle dir, with the caller's remover
        // (by its path) or unlinkat; reports the outcome.
        bool removeFileAt(int dir, const QByteArray &name, const QString &path, const TreeRemoval &removal)
        {
            QString error;
            bool removed = false;
            // The caller's remover gets the full path, not the folder handle, and its verdict is
            // final: its error text is the one reported, and no unlinkat follows.
            if (removal.fileRemover) {
                removed = removal.fileRemover(path, &error);
            } else {
                // An entry that vanished in the meantime counts as removed, since the wanted state
                // is reached. errno is looked at only when unlinkat failed, because a success does
                // not reset it.
                removed = ::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT;
                if (!removed)
                    error = qt_error_string(errno);
            }
            if (removed)
                return removal.removed(path, false);
            if (removal.errors)
                removal.errors->append(
                    translated("Error removing \"%1\": %2").arg(QDir::toNativeSeparators(path), error));
            if (removal.onError)
                removal.onError(path, false);
            qCWarning(lcFileSystem) << "Error removing " << path << ':' << error;
            return false;
        }

        // Reports a failed folder to the error list, the error callback and the log, then returns
        // false so that callers can return the call itself. The system's message goes to the log
        // only.
        bool removeFolderFailed(const QString &path, const QString &message, const TreeRemoval &removal)
        {
            if (removal.errors)
                removal.errors->append(
                    translated("Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(path)));
            if (removal.onError)
                removal.onError(path, true);
            qCWarning(lcFileSystem) << "Error removing folder" << path << message;
            return false;
        }

        // Declared ahead because removeFolderAt and removeEntryAt call each other, one level of
        // the tree per round.
        bool removeEntryAt(int dir, const QByteArray &name, const QString &path, const TreeRemoval &removal);

        // Removes the folder name of dir with everything in it, made writable for good on the way.
        // A link or file swapped in since the look is removed as one entry, never entered.
        bool removeFolderAt(int dir, const QByteArray &name, const QString &path, const TreeRemoval &removal)
        {
            // The handle stays open until the folder has been dealt with: entries are removed
            // relative to it, so renaming the folder meanwhile does not lead the removal
            // elsewhere.
            const Descriptor folder(::openat(dir, name.constData(), folderFlags));
            if (folder.fd < 0) {
                // These two codes mean that the name is no longer a real folder, though
                // removeEntryAt saw one a moment ago.
                if (errno == ELOOP || errno == ENOTDIR)
                    return removeFileAt(dir, name, path, removal);
                // The folder vanished after removeEntryAt had seen it, so it is still reported
                // through onDeleted, unlike an entry already missing at that first look.
                if (errno == ENOENT)
                    return removal.removed(path, true);
                return removeFolderFailed(path, qt_error_string(errno), removal);
            }
            // Without write permission the entries inside could not be unlinked. The result is
            // ignored on purpose of flow: if the change failed, the removals below fail and report
            // that themselves.
            setFolderPermissionsOf(folder.fd, ReadWrite, nullptr, path);

            QList<QByteArray> names;
            // closedir closes the descriptor given to fdopendir. The duplicate is the one spent on
            // that, while folder.fd stays usable for removing the entries afterwards.
            const int listing = ::dup(folder.fd);
            DIR *stream = listing < 0 ? nullptr : ::fdopendir(listing);
            if (!stream) {
                // fdopendir takes over the descriptor only when it succeeds, so after a failure
                // the duplicate still has to be closed here.
                if (listing >= 0)
                    ::close(listing);
                return removeFolderFailed(path, qt_error_string(errno), removal);
            }
            // All names are collected before the first removal, because it is unspecified how a
            // directory stream reacts to entries disappearing while it is read.
            while (const dirent *entry = ::readdir(stream)) {
                const QByteArray entryName(entry->d_name);
                // Following "." or ".." would make the recursion run into the folder itself or
                // climb out to its parent.
                if (entryName != "." && entryName != "..")
                    names.append(entryName);
            }
            ::closedir(stream);

            bool allRemoved = true;
            // The removal stands to the left of the &&, so it runs for every entry even after an
            // earlier failure. One stubborn file therefore does not keep its siblings from being
            // removed.
            for (const QByteArray &entry : std::as_const(names))
                allRemoved =
                    removeEntryAt(folder.fd, entry, joinPath(path, QFile::decodeName(entry)), removal)
                    && allRemoved;
            // The folder cannot be empty now, so no attempt is made to remove it. The entries that
            // failed have reported themselves, and the folder adds no error of its own.
            if (!allRemoved)
                return false;
            if (::unlinkat(dir, name.constData(), AT_REMOVEDIR) != 0) {
                // Something else removed the emptied folder first. That is logged and then counted
                // as a normal removal.
                if (errno != ENOENT)
                    return removeFolderFailed(path, qt_error_string(errno), removal);
                qCWarning(lcFileSystem) << "File is already deleted" << path;
            }
            return removal.removed(path, true);
        }

        bool removeEntryAt(int dir, const QByteArray &name, const QString &path, const TreeRemoval &removal)
        {
            // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a folder is no directory
            // here and is unlinked as one entry, with its target left alone.
            struct stat info;
            if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone already: nothing to remove.
                if (errno == ENOENT)
                    return true;
                return removeFolderFailed(path, qt_error_string(errno), removal);
            }
            return S_ISDIR(info.st_mode) ? removeFolderAt(dir, name, path, removal)
                                         : removeFileAt(dir, name, path, removal);
        }

        // Compares two open files byte by byte.
        bool sameContent(QFile &f1, QFile &f2)
        {
            // Files of different length are told apart without reading a byte.
            if (f1.size() != f2.size())
                return false;
            constexpr qint64 blockSize = 16 * 1024;
            std::array<char, blockSize> buffer1{};
            std::array<char, blockSize> buffer2{};
            while (true) {
                // Both files advance in equal blocks. Two equal files of 20000 bytes give reads of
                // 16384, 3616 and 0 bytes, and the zero read ends the loop with true. Two empty
                // files are equal at the first round.
                const qint64 read1 = f1.read(buffer1.data(), blockSize);
                const qint64 read2 = f2.read(buffer2.data(), blockSize);
                // A read error or a file that changed length while read is not equality.
                if (read1 != read2 || read1 < 0)
                    return false;
                if (read1 == 0)
                    return true;
                if (std::memcmp(buffer1.data(), buffer2.data(), size_t(read1)) != 0)
                    return false;
            }
        }

        // The handle of the folder holding relative below root, and the entry's name in it.
        struct ParentBelow
        {
            int dir = -1;
            QByteArray name;
            ParentBelow() = default;
            // Owns dir, so copying is ruled out; openParentBelow fills an object the caller has
            // created.
            ParentBelow(const ParentBelow &) = delete;
            ParentBelow &operator=(const ParentBelow &) = delete;
            ~ParentBelow()
            {
                if (dir >= 0)
                    ::close(dir);
            }
        };

        bool openParentBelow(
            const QString &root, const QByteArray &relative, ParentBelow *parent, QString *errorString)
        {
            // Splits at the last slash: "a/b/c.txt" gives the folder "a/b" and the name "c.txt",
            // while "c.txt" alone gives an empty folder part, which stands for root itself.
            const qsizetype slash = relative.lastIndexOf('/');
            parent->name = relative.mid(slash + 1);
            // A trailing slash leaves an empty name, and "." or ".." would mean a folder rather
            // than an entry in the opened one. They are refused before anything is opened, so
            // parent->dir stays -1.
            if (parent->name.isEmpty() || parent->name == "." || parent->name == "..") {
                if (errorString)
                    *errorString =
                        translated("\"%1\" is no name below the folder.").arg(QFile::decodeName(relative));
                return false;
            }
            parent->dir = openBelow(root, slash < 0 ? QByteArray() : relative.left(slash),
                O_RDONLY | O_DIRECTORY, 0, errorString);
            return parent->dir >= 0;
        }

        // verifyFileUnchanged's judgement of the entry's lstat, null when it could not be looked at.
        bool unchangedSince(const struct stat *info, const QString &root, const QByteArray &relativePath,
            qint64 previousSize, time_t previousMtime)
        {
            // An entry that could not be looked at counts as changed, so callers do not go on with
            // a file whose state is unknown.
            if (!info) {
                qCInfo(lcFileSystem) << "File" << relativePath << "below" << root << "cannot be looked at";
                return false;
            }
            const qint64 actualSize = qint64(info->st_size);
            const time_t actualMtime = info->st_mtime;
            // A modification time of zero or less is treated as unknown, and then neither size nor
            // time is held against the file. With a known time, a size going from 100 to 120 is a
            // change.
            const bool sizeChanged = actualSize != previousSize && actualMtime > 0;
            // Times are compared only when both are known. With a previousMtime of 0 and an equal
            // size, the entry counts as unchanged whatever its current time is.
            const bool timeChanged = actualMtime > 0 && previousMtime > 0 && actualMtime != previousMtime;
            if (sizeChanged || timeChanged) {
                qCInfo(lcFileSystem) << "File" << relativePath << "below" << root << "has changed:"
                                     << "size: " << previousSize << "<->" << actualSize
                                     << ", mtime: " << previousMtime << "<->" << actualMtime;
                return false;
            }
            return true;
        }

        // A plain file below root opened for reading through no link, handed to file.
        bool openPlainBelow(const QString &root, const QByteArray &relative, QFile *file)
        {
            const int fd = openFileBelow(root, relative);
            // On success the QFile owns the descriptor and closes it with itself. Until then it
            // belongs to this function, which is why the failure branch closes it.
            if (fd < 0 || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            return true;
        }

        // The same, the file opened through the folder's handle when it lies in it; *opened gets
        // its fstat.
        bool openPlainIn(
            const FolderBelow &folder, const QByteArray &relative, QFile *file, struct stat *opened)
        {
            // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and
            // O_NOCTTY keeps a terminal from becoming the controlling one. What was opened is
            // checked only afterwards, with fstat.
            const int fd = folder.openEntry(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            struct stat info;
            if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
                || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            // The data comes from the open handle, so it describes exactly the file whose bytes
            // are read later. It is written only on success.
            if (opened)
                *opened = info;
            return true;
        }

    } // namespace

    // Returns the prefix that marks the last path segment as an office lock file, or an empty
    // string. Only that segment counts: "/docs/.~lock.a.odt#" gives ".~lock.", while a folder
    // named like a lock file gives nothing.
    QString filePathLockFilePatternMatch(const QString &path)
    {
        qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.isEmpty())
            return {};
        const QString &name = segments.last();
        QString prefix;
        if (name.startsWith(libreOfficeLockPrefix))
            prefix = libreOfficeLockPrefix;
        else if (name.startsWith(msOfficeLockPrefix))
            prefix = msOfficeLockPrefix;
        if (!prefix.isEmpty())
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
        return prefix;
    }

    bool isMatchingOfficeFileExtension(const QString &path)
    {
        static const QStringList extensions = {QStringLiteral("docx"), QStringLiteral("xlsx"),
            QStringLiteral("pptx"), QStringLiteral("doc"), QStringLiteral("xls"), QStringLiteral("ppt"),
            QStringLiteral("odt"), QStringLiteral("odp")};
        const QStringList parts = path.split(QLatin1Char('.'));
        // Two parts are required because splitting a text without a dot yields the whole text: a
        // file named just "docx" would otherwise pass as having that extension.
        return parts.size() >= 2 && extensions.contains(parts.last());
    }

    // Works back from a lock file to its document. The result carries a path only if a matching
    // document exists; its type is then Locked while the lock file is there and Unlocked once it
    // is gone, so the call also makes sense after the lock was deleted.
    FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &prefix)
    {
        FileLockingInfo result;
        if (prefix.isEmpty())
            return result;

        QString assumedPath = lockFilePath;
        assumedPath.remove(prefix);
        // Lock files end their extension with extra bytes ("odt#"): keep its letters and digits.
        QStringList dotParts = assumedPath.split(QLatin1Char('.'));
        // Without a dot there is no extension to clean and the default result is returned.
        if (dotParts.size() < 2)
            return result;
        QString extension = dotParts.takeLast();
        // ".~lock.report.odt#" has become "report.odt#" by now, and cleaning the extension makes
        // it "report.odt".
        extension.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
        dotParts.append(extension);
        assumedPath = dotParts.join(QLatin1Char('.'));
        qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << assumedPath
                              << "Going to try to find matching file";

        QStringList slashParts = assumedPath.split(QLatin1Char('/'));
        if (slashParts.size() >= 2) {
            const QString documentName = slashParts.takeLast();
            const QDir dir(slashParts.join(QLatin1Char('/')));
            const QStringList files = dir.entryList(QDir::Files, QDir::Unsorted);
            for (const QString &name : files) {
                // Other lock files in the folder contain the document's name as well and would be
                // taken for the document.
                if (name.contains(libreOfficeLockPrefix) || name.contains(msOfficeLockPrefix))
                    continue;
                // Containing is enough, so a lock name that lacks the document's first letters
                // still matches: "~$port.docx" gives "port.docx", which "report.docx" contains.
                // The first match in the unsorted listing wins.
                if (name.contains(documentName)) {
                    result.path = dir.absoluteFilePath(name);
                    break;
                }
            }
        }

        if (!result.path.isEmpty()) {
            // The folder listing may be outdated by now, so the document is checked again; if it
            // is gone, the path is cleared and the caller gets no target.
            if (QFileInfo::exists(result.path))
                result.type =
                    QFileInfo::exists(lockFilePath) ? FileLockingInfo::Locked : FileLockingInfo::Unlocked;
            else
                result.path.clear();
        }
        return result;
    }

    QStringList findAllLockFilesInDir(const QString &dir)
    {
        QStringList result;
        // QDir::Hidden is needed because names starting with a dot, as ".~lock." files do, are
        // otherwise left out of the listing on Unix.
        const QStringList files =
            QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &name : files) {
            const QString path = dir + QLatin1Char('/') + name;
            if (!filePathLockFilePatternMatch(path).isEmpty())
                result.append(path);
        }
        return result;
    }

    // Judges the text only, without touching the disk or resolving links. cleanPath folds the
    // steps first, so "a/../../b" becomes "../b" and is refused, and "a/.." becomes "." and is
    // refused too. A name such as "..notes" is fine, because only ".." itself or "../" at the
    // start leads out.
    bool isInsideFolder(const QString &relativePath)
    {
        const QString clean = QDir::cleanPath(relativePath);
        return !clean.isEmpty() && clean != QStringLiteral(".") && !QDir::isAbsolutePath(clean)
            && clean != QStringLiteral("..") && !clean.startsWith(QStringLiteral("../"));
    }

    // False means different or not comparable: a file that cannot be opened gives the same answer
    // as different content, with a warning in the log.
    bool fileEquals(const QString &fn1, const QString &fn2)
    {
        QFile f1(fn1);
        QFile f2(fn2);
        if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
            qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
            return false;
        }
        return sameContent(f1, f2);
    }

    bool fileEqualsBelow(const QString &root, const QByteArray &relative1, const QByteArray &relative2)
    {
        QFile f1;
        QFile f2;
        if (!openPlainBelow(root, relative1, &f1) || !openPlainBelow(root, relative2, &f2)) {
            qCWarning(lcFileSystem) << "fileEquals: Failed to open " << relative1 << "or" << relative2
                                    << "below" << root;
            return false;
        }
        return sameContent(f1, f2);
    }

    // opened1 receives the stat of the first file as it was opened for the comparison. It may be
    // filled even when the result is false, for instance when the second file fails to open.
    bool fileEqualsBelow(const FolderBelow &folder, const QByteArray &relative1, const QByteArray &relative2,
        struct stat *opened1)
    {
        QFile f1;
        QFile f2;
        if (!openPlainIn(folder, relative1, &f1, opened1) || !openPlainIn(folder, relative2, &f2, nullptr)) {
            qCWarning(lcFileSystem) << "fileEquals: Failed to open " << relative1 << "or" << relative2
                                    << "below" << folder.root();
            return false;
        }
        return sameContent(f1, f2);
    }

    // Builds a test that an entry is the one seen earlier. An inode of 0 means unknown and gives
    // an empty function, which callers have to test for before calling. A device of 0 matches any
    // device, so then the inode number decides alone.
    std::function<bool(const struct stat &moved)> isEntryOf(quint64 device, quint64 inode)
    {
        if (inode == 0)
            return nullptr;
        return [device, inode](const struct stat &moved) {
            return quint64(moved.st_ino) == inode && (device == 0 || quint64(moved.st_dev) == device);
        };
    }

    QMimeType mimeTypeBelow(const QString &root, const QByteArray &relativePath)
    {
        const QString name = QFile::decodeName(relativePath);
        const QMimeDatabase database;
        struct stat info;
        // Folders are answered first, since openPlainBelow accepts plain files only and the
        // fallback would then guess from the folder's name.
        if (statBelow(root, relativePath, &info) && S_ISDIR(info.st_mode))
            return database.mimeTypeForName(QStringLiteral("inode/directory"));
        QFile file;
        // Unreadable content leaves only the extension to go by; otherwise name and data are
        // weighed together.
        if (!openPlainBelow(root, relativePath, &file))
            return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        return database.mimeTypeForFileNameAndData(name, &file);
    }

    qint64 getSize(const QString &filename)
    {
        return QFileInfo(filename).size();
    }

    time_t getModTime(const QString &filename)
    {
        rezod_file_stat_t stat;
        // A time of 0 is treated like a failed stat, so both take the QFileInfo route below and
        // leave a warning.
        if (rezod_vio_local_stat(filename, &stat, false) == 0 && stat.modtime != 0)
            return time_t(stat.modtime);
        const time_t result = time_t(Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified()));
        qCWarning(lcFileSystem) << "Could not get modification time for" << filename
                                << "with rezod, using QFileInfo:" << result;
        return result;
    }

    bool setModTime(const QString &filename, time_t modTime)
    {
        // A link swapped in for the entry keeps the time itself: its target may lie anywhere.
        const struct timespec times[2] = {{modTime, 0}, {modTime, 0}};
        // Sets access and modification time alike, in whole seconds, because the nanosecond fields
        // are 0.
        const int rc =
            ::utimensat(AT_FDCWD, QFile::encodeName(filename).constData(), times, AT_SYMLINK_NOFOLLOW);
        if (rc != 0) {
            qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc
                                    << ", errno:" << errno;
            return false;
        }
        return true;
    }

    // A strict comparison: any difference counts, even when one of the times is 0.
    // verifyFileUnchanged is the lenient counterpart that skips unknown times.
    bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
    {
        return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
    }

    bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
    {
        // A plain file answers both from one lstat; anything else as each reader sees it.
        rezod_file_stat_t stat;
        const bool plainFile = rezod_vio_local_stat(fileName, &stat, false) == 0 && stat.type == ItemTypeFile
            && stat.modtime != 0;
        // Taking size and time from one lstat makes them belong to the same moment and saves a
        // second look at the disk. Links, folders and files without a time go through getSize and
        // getModTime instead.
        const qint64 actualSize = plainFile ? stat.size : getSize(fileName);
        const time_t actualMtime = plainFile ? time_t(stat.modtime) : getModTime(fileName);
        const bool sizeChanged = actualSize != previousSize && actualMtime > 0;
        const bool timeChanged = actualMtime > 0 && previousMtime > 0 && actualMtime != previousMtime;
        if (sizeChanged || timeChanged) {
            qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                                 << "size: " << previousSize << "<->" << actualSize
                                 << ", mtime: " << previousMtime << "<->" << actualMtime;
            return false;
        }
        return true;
    }

    bool verifyFileUnchangedBelow(
        const QString &root, const QByteArray &relativePath, qint64 previousSize, time_t previousMtime)
    {
        struct stat info;
        const bool seen = statBelow(root, relativePath, &info);
        // info is filled only if the look succeeded, so a null pointer is passed otherwise and
        // unchangedSince answers false without reading it.
        return unchangedSince(seen ? &info : nullptr, root, relativePath, previousSize, previousMtime);
    }

    bool verifyFileUnchangedBelow(
        const FolderBelow &folder, const QByteArray &relativePath, qint64 previousSize, time_t previousMtime)
    {
        struct stat info;
        const bool seen = folder.stat(relativePath, &info);
        return unchangedSince(
            seen ? &info : nullptr, folder.root(), relativePath, previousSize, previousMtime);
    }

    bool getInode(const QString &filename, quint64 *inode)
    {
        // The output is written on success only; after false it still holds what the caller put
        // there.
        rezod_file_stat_t stat;
        if (rezod_vio_local_stat(filename, &stat, false) != 0)
            return false;
        *inode = stat.inode;
        return true;
    }

    bool removeRecursively(const QString &path, const EntryCallback &onDeleted, QStringList *errors,
        const EntryCallback &onError, const FileRemover &fileRemover)
    {
        // Splits the path into the holding folder and the last name: "/a/b/" becomes "/a" and "b",
        // "/b" becomes "/" and "b", and a bare "b" is looked up in the current folder.
        const QString clean = QDir::cleanPath(path);
        const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
        const QString holder =
            slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : clean.left(slash));
        const QByteArray name = QFile::encodeName(clean.mid(slash + 1));
        const Descriptor parent(
            ::open(QFile::encodeName(holder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A path that is already gone is no failure.
        if (parent.fd < 0 && errno == ENOENT)
            return true;
        const TreeRemoval removal{onDeleted, errors, onError, fileRemover};
        // The root folder, an empty path and names that are mere steps have no entry that could be
        // removed from a parent, so they are refused with EINVAL.
        if (parent.fd < 0 || name.isEmpty() || name == "." || name == "..")
            return removeFolderFailed(path, qt_error_string(parent.fd < 0 ? errno : EINVAL), removal);
        // Declared after parent, so it is destroyed first and gives the mode back while the handle
        // is still open.
        const WritableForScope parentWritable(parent.fd);
        return removeEntryAt(parent.fd, name, path, removal);
    }

    bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *changed)
    {
        if (changed)
            *changed = false;
        // Opened as named, as a sync folder's root is; the change goes to the handle.
        const Descriptor folder(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A missing folder and one that cannot be opened both return false; they differ only in
        // the log.
        if (folder.fd < 0) {
            if (errno == ENOENT)
                qCWarning(lcFileSystem) << "folder does not exist, permissions unchanged path=" << path;
            else
                qCWarning(lcFileSystem) << "could not open the folder, permissions unchanged path=" << path
                                        << qt_error_string(errno);
            return false;
        }
        const int error = setFolderPermissionsOf(folder.fd, permissions, changed, path);
        if (error != 0) {
            qCWarning(lcFileSystem) << "could not change folder permissions path=" << path
                                    << qt_error_string(error);
            return false;
        }
        return true;
    }

    bool setFolderPermissionsBelow(const QString &root, const QString &relativePath,
        FolderPermissions permissions, bool *changed, QString *errorString)
    {
        if (changed)
            *changed = false;
        // The empty path means root itself. It has no parent below root to act from, so it is
        // opened and changed through its own handle.
        if (relativePath.isEmpty()) {
            const Descriptor folder(openBelow(root, QByteArray(), O_RDONLY | O_DIRECTORY, 0, errorString));
            if (folder.fd < 0)
                return false;
            const int error = setFolderPermissionsOf(folder.fd, permissions, changed, root);
            if (error != 0 && errorString)
                *errorString = qt_error_string(error);
            return error == 0;
        }
        // actBelow gets a step that works on a parent handle and an entry name and returns 0 or an
        // errno value. The entry itself is not opened, so a folder without read permission can be
        // changed as well.
        const auto apply = [permissions, changed](int directory, const char *name) {
            struct stat info;
            if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno;
            // A link swapped in for the folder: chmod would reach its target.
            if (!S_ISDIR(info.st_mode))
                return S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
            const mode_t current = info.st_mode & 07777;
            const mode_t wanted = permissions == ReadOnly ? mode_t(current & ~mode_t(0222))
                                                          : mode_t((current & ~mode_t(S_IWOTH)) | S_IWUSR);
            if (wanted == current)
                return 0;
            // If the entry turned into a link after the check above, the call can refuse with
            // EOPNOTSUPP; it is passed on as ELOOP, the same code the check gives for a link.
            if (::fchmodat(directory, name, wanted, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == EOPNOTSUPP ? ELOOP : errno;
            if (changed)
                *changed = true;
            return 0;
        };
        return actBelow(root, QFile::encodeName(relativePath), apply, errorString);
    }

    bool setModTimeBelow(
        const QString &root, const QString &relativePath, time_t modTime, QString *errorString)
    {
        const struct timespec times[2] = {{modTime, 0}, {modTime, 0}};
        // As with the permissions, an empty path means root and is handled through a handle of its
        // own.
        if (relativePath.isEmpty()) {
            const Descriptor folder(openBelow(root, QByteArray(), O_RDONLY | O_DIRECTORY, 0, errorString));
            if (folder.fd < 0)
                return false;
            if (::futimens(folder.fd, times) == 0)
                return true;
            if (errorString)
                *errorString = qt_error_string(errno);
            return false;
        }
        const auto apply = [&times](int directory, const char *name) {
            return ::utimensat(directory, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        };
        return actBelow(root, QFile::encodeName(relativePath), apply, errorString);
    }

    // Looks at the owner's write bit alone, following links. A missing path, or one that is no
    // folder, gives false, so false does not prove that the folder is writable.
    bool isFolderReadOnly(const std::filesystem::path &path) noexcept
    {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            qCWarning(lcFileSystem) << "exception when checking folder permissions" << qt_error_string(errno)
                                    << "- path:" << path.c_str();
            return false;
        }
        return S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR);
    }

    // An existing destination is replaced in one step by rename. No check is made of what is being
    // replaced; that is up to the caller. errorString must not be null and is written only on
    // failure.
    bool uncheckedRenameReplace(
        const QString &originFileName, const QString &destinationFileName, QString *errorString)
    {
        Q_ASSERT(errorString);
        // No removal of the target first: should the rename fail then, neither file would be left.
        if (std::rename(QFile::encodeName(originFileName).constData(),
                QFile::encodeName(destinationFileName).constData())
            == 0)
            return true;
        *errorString = qt_error_string(errno);
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString << "from"
                                << originFileName << "to" << destinationFileName;
        return false;
    }

    bool uncheckedRenameReplaceBelow(
        const QString &root, const QByteArray &from, const QByteArray &to, QString *errorString)
    {
        Q_ASSERT(errorString);
        ParentBelow source;
        ParentBelow target;
        // Both parents are opened before the rename, and their destructors close them on every way
        // out, including when only the first could be opened.
        if (!openParentBelow(root, from, &source, errorString)
            || !openParentBelow(root, to, &target, errorString))
            return false;
        if (::renameat(source.dir, source.name.constData(), target.dir, target.name.constData()) == 0)
            return true;
        *errorString = qt_error_string(errno);
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString << "from" << from
                                << "to" << to << "below" << root;
        return false;
    }

    bool uncheckedRenameReplaceBelow(
        const FolderBelow &folder, const QByteArray &from, const QByteArray &to, QString *errorString)
    {
        Q_ASSERT(errorString);
        // The one handle serves only if both entries lie directly in that folder; otherwise the
        // overload with root opens each parent itself.
        if (!folder.holds(from) || !folder.holds(to))
            return uncheckedRenameReplaceBelow(folder.root(), from, to, errorString);
        const auto nameOf = [](const QByteArray &relative) {
            return relative.mid(relative.lastIndexOf('/') + 1);
        };
        // Both names are relative to the same handle, so the folder part of each path is cut off:
        // "a/b.tmp" becomes "b.tmp".
        if (::renameat(folder.handle(), nameOf(from).constData(), folder.handle(), nameOf(to).constData())
            == 0)
            return true;
        *errorString = qt_error_string(errno);
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString << "from" << from
                                << "to" << to << "below" << folder.root();
        return false;
    }

    // Opens with O_NOFOLLOW, so a link in place of the folder yields no handle, and takeOver then
    // only logs that nothing was changed.
    FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions wanted)
        : _folderPath(path)
        , _folder(::open(QFile::encodeName(path).constData(), folderFlags))
    {
        takeOver(wanted);
    }

    FilePermissionsRestore::FilePermissionsRestore(
        const QString &root, const QByteArray &relativePath, FolderPermissions wanted)
        : _folderPath(relativePath.isEmpty() ? root : joinPath(root, QFile::decodeName(relativePath)))
        , _folder(openBelow(root, relativePath, O_RDONLY | O_DIRECTORY))
    {
        takeOver(wanted);
    }

    FilePermissionsRestore::FilePermissionsRestore(const FolderBelow &folder, FolderPermissions wanted)
        : _folderPath(folder.relativeFolder().isEmpty()
                ? folder.root()
                : joinPath(folder.root(), QFile::decodeName(folder.relativeFolder())))
    {
        // A folder already as wanted needs no handle of its own: the guard then does nothing.
        struct stat info;
        // The owner's write bit decides which of the two states the folder is in, by the same rule
        // as in takeOver.
        if (folder.isOpen() && ::fstat(folder.handle(), &info) == 0 && S_ISDIR(info.st_mode)
            && ((info.st_mode & S_IWUSR) ? ReadWrite : ReadOnly) == wanted)
            return;
        // The destructor closes _folder, so the guard needs a duplicate; closing the FolderBelow's
        // own handle would break its later use. The duplicate also lets the guard restore after
        // that object is gone.
        _folder = folder.isOpen() ? ::fcntl(folder.handle(), F_DUPFD_CLOEXEC, 0) : -1;
        takeOver(wanted);
    }

    void FilePermissionsRestore::takeOver(FolderPermissions wanted)
    {
        struct stat info;
        if (_folder < 0 || ::fstat(_folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
            qCWarning(lcFileSystem) << "folder permissions unchanged, no folder to open path=" << _folderPath;
            return;
        }
        // Read before the change, as it is the state the destructor returns to.
        _previousPermissions = (info.st_mode & S_IWUSR) ? ReadWrite : ReadOnly;
        if (_previousPermissions == wanted)
            return;
        bool changed = false;
        setFolderPermissionsOf(_folder, wanted, &changed, _folderPath);
        // Set only if the mode was really changed, so a failed or needless change is not followed
        // by a restoring one.
        _mustRestore = changed;
    }

    FilePermissionsRestore::~FilePermissionsRestore()
    {
        // Restoring comes before closing because it works through the handle, and therefore still
        // reaches the same folder if it was renamed during the guard's life.
        if (_mustRestore)
            setFolderPermissionsOf(_folder, _previousPermissions, nullptr, _folderPath);
        if (_folder >= 0)
            ::close(_folder);
    }

} // namespace FileSystem
} // namespace HVC
