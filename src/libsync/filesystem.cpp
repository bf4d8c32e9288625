// The synchronisation library's file operations and the ETag header cleanup.
#include "filesystem.h"

#include "rezod_vio_local.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>

namespace HVC {

QByteArray parseEtag(const char *header)
{
    if (!header)
        return {};
    QByteArray etag(header);
    if (etag.startsWith("W/"))
        etag.remove(0, 2);
    etag.replace("-gzip", "");
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

namespace FileSystem {

    namespace {

        const QLatin1String libreOfficeLockPrefix(".~lock.");
        const QLatin1String msOfficeLockPrefix("~$");

        QString translated(const char *text)
        {
            return QCoreApplication::translate("FileSystem", text);
        }

        std::filesystem::path stdPath(const QString &path)
        {
            return std::filesystem::path(path.toStdString());
        }

        QString octal(std::filesystem::perms perms)
        {
            return QStringLiteral("0%1").arg(uint(perms) & 07777, 0, 8);
        }

        constexpr auto allWrite = std::filesystem::perms::owner_write | std::filesystem::perms::group_write
            | std::filesystem::perms::others_write;

        bool hasAny(std::filesystem::perms perms, std::filesystem::perms bits)
        {
            return (perms & bits) != std::filesystem::perms::none;
        }

        // what: "querying", "modifying" or "checking".
        void warnAbout(const char *what, const std::exception *e, const QString &path)
        {
            const auto *fsError = dynamic_cast<const std::filesystem::filesystem_error *>(e);
            if (fsError) {
                qCWarning(lcFileSystem) << "exception when" << what << "folder permissions" << fsError->what()
                                        << "- path1:" << fsError->path1().c_str()
                                        << "- path2:" << fsError->path2().c_str() << "- path:" << path;
            } else if (e) {
                qCWarning(lcFileSystem)
                    << "exception when" << what << "folder permissions" << e->what() << "- path:" << path;
            } else {
                qCWarning(lcFileSystem) << "exception when" << what << "folder permissions -  path:" << path;
            }
        }

        // Removes one file or link with the caller's remover, else remove(); reports the outcome.
        bool removeEntry(const QString &entry, const EntryCallback &onDeleted, QStringList *errors,
            const EntryCallback &onError, const FileRemover &fileRemover)
        {
            const FilePermissionsRestore parentWritable(QFileInfo(entry).absolutePath(), ReadWrite);
            QString error;
            const bool removed = fileRemover ? fileRemover(entry, &error) : FileSystem::remove(entry, &error);
            if (removed) {
                if (onDeleted)
                    onDeleted(entry, false);
                return true;
            }
            if (errors)
                errors->append(
                    translated("Error removing \"%1\": %2").arg(QDir::toNativeSeparators(entry), error));
            if (onError)
                onError(entry, false);
            qCWarning(lcFileSystem) << "Error removing " << entry << ':' << error;
            return false;
        }

        // Removes the emptied folder itself, its parent writable for the moment.
        bool removeEmptiedFolder(const QString &path, const EntryCallback &onDeleted, QStringList *errors,
            const EntryCallback &onError)
        {
            const FilePermissionsRestore parentWritable(QFileInfo(path).absolutePath(), ReadWrite);
            setFolderPermissions(path, ReadWrite);

            QString message;
            bool removed = false;
            try {
                if (!std::filesystem::remove(stdPath(path)))
                    qCWarning(lcFileSystem) << "File is already deleted" << path;
                removed = true;
            } catch (const std::filesystem::filesystem_error &e) {
                message = QString::fromLocal8Bit(e.what());
                qCWarning(lcFileSystem) << message << path;
            } catch (...) {
                message = translated("Error deleting the file");
                qCWarning(lcFileSystem) << message << path;
            }

            if (removed) {
                if (onDeleted)
                    onDeleted(path, true);
                return true;
            }
            if (errors)
                errors->append(
                    translated("Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(path)));
            if (onError)
                onError(path, true);
            qCWarning(lcFileSystem) << "Error removing folder" << path << message;
            return false;
        }

    } // namespace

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
        return parts.size() >= 2 && extensions.contains(parts.last());
    }

    FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &prefix)
    {
        FileLockingInfo result;
        if (prefix.isEmpty())
            return result;

        QString assumedPath = lockFilePath;
        assumedPath.remove(prefix);
        // Lock files end their extension with extra bytes ("odt#"): keep its letters and digits.
        QStringList dotParts = assumedPath.split(QLatin1Char('.'));
        if (dotParts.size() < 2)
            return result;
        QString extension = dotParts.takeLast();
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
                if (name.contains(libreOfficeLockPrefix) || name.contains(msOfficeLockPrefix))
                    continue;
                if (name.contains(documentName)) {
                    result.path = dir.absoluteFilePath(name);
                    break;
                }
            }
        }

        if (!result.path.isEmpty()) {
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
        const QStringList files =
            QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &name : files) {
            const QString path = dir + QLatin1Char('/') + name;
            if (!filePathLockFilePatternMatch(path).isEmpty())
                result.append(path);
        }
        return result;
    }

    bool isInsideFolder(const QString &relativePath)
    {
        const QString clean = QDir::cleanPath(relativePath);
        return !clean.isEmpty() && clean != QStringLiteral(".") && !QDir::isAbsolutePath(clean)
            && clean != QStringLiteral("..") && !clean.startsWith(QStringLiteral("../"));
    }

    bool fileEquals(const QString &fn1, const QString &fn2)
    {
        QFile f1(fn1);
        QFile f2(fn2);
        if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
            qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
            return false;
        }
        if (f1.size() != f2.size())
            return false;

        constexpr qint64 blockSize = 16 * 1024;
        std::array<char, blockSize> buffer1{};
        std::array<char, blockSize> buffer2{};
        while (true) {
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

    qint64 getSize(const QString &filename)
    {
        return QFileInfo(filename).size();
    }

    time_t getModTime(const QString &filename)
    {
        rezod_file_stat_t stat;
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
        const int rc =
            ::utimensat(AT_FDCWD, QFile::encodeName(filename).constData(), times, AT_SYMLINK_NOFOLLOW);
        if (rc != 0) {
            qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc
                                    << ", errno:" << errno;
            return false;
        }
        return true;
    }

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

    bool getInode(const QString &filename, quint64 *inode)
    {
        rezod_file_stat_t stat;
        if (rezod_vio_local_stat(filename, &stat, false) != 0)
            return false;
        *inode = stat.inode;
        return true;
    }

    bool removeRecursively(const QString &path, const EntryCallback &onDeleted, QStringList *errors,
        const EntryCallback &onError, const FileRemover &fileRemover)
    {
        // Checked here rather than only by the caller, so a folder swapped for a link meanwhile is
        // still removed as a link and its target never entered or made writable, and one swapped
        // for a file is removed as a file: through the caller's remover, which may keep it.
        if (isSymLink(path) || isJunction(path) || (fileExists(path) && !isDir(path)))
            return removeEntry(path, onDeleted, errors, onError, fileRemover);

        // A path that is already gone is no failure: it ends as removed below.
        if (!setFolderPermissions(path, ReadWrite) && onError && fileExists(path))
            onError(path, true);

        bool allRemoved = true;
        const QStringList entries = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &name : entries) {
            const QString entry = joinPath(path, name);
            const bool isFolder = isDir(entry) && !isSymLink(entry) && !isJunction(entry);
            const bool removed = isFolder ? removeRecursively(entry, onDeleted, errors, onError, fileRemover)
                                          : removeEntry(entry, onDeleted, errors, onError, fileRemover);
            allRemoved = allRemoved && removed;
        }
        if (!allRemoved)
            return false;
        return removeEmptiedFolder(path, onDeleted, errors, onError);
    }

    bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *changed)
    {
        using std::filesystem::perms;
        if (changed)
            *changed = false;

        const std::filesystem::path folder = stdPath(path);
        perms current;
        try {
            const std::filesystem::file_status status = std::filesystem::status(folder);
            if (!std::filesystem::exists(status)) {
                qCWarning(lcFileSystem) << "folder does not exist, permissions unchanged path=" << path;
                return false;
            }
            current = status.permissions();
        } catch (const std::exception &e) {
            warnAbout("querying", &e, path);
            return false;
        } catch (...) {
            warnAbout("querying", nullptr, path);
            return false;
        }
        qCDebug(lcFileSystem) << "current permissions path=" << path << " perms=" << octal(current);

        try {
            bool modified = false;
            switch (permissions) {
            case ReadOnly:
                qCDebug(lcFileSystem) << "ensuring folder is read only path=" << path;
                if (hasAny(current, allWrite)) {
                    qCDebug(lcFileSystem) << "removing owner/group/others write permissions path=" << path;
                    std::filesystem::permissions(folder, allWrite, std::filesystem::perm_options::remove);
                    modified = true;
                }
                break;
            case ReadWrite:
                qCDebug(lcFileSystem) << "ensuring folder is read/writable path=" << path;
                if (hasAny(current, perms::others_write)) {
                    qCDebug(lcFileSystem) << "removing others write permissions path=" << path;
                    std::filesystem::permissions(
                        folder, perms::others_write, std::filesystem::perm_options::remove);
                    modified = true;
                }
                if (!hasAny(current, perms::owner_write)) {
                    qCDebug(lcFileSystem) << "adding owner write permissions path=" << path;
                    std::filesystem::permissions(
                        folder, perms::owner_write, std::filesystem::perm_options::add);
                    modified = true;
                }
                break;
            }
            if (modified) {
                qCDebug(lcFileSystem) << "updated permissions path=" << path
                                      << " perms=" << octal(std::filesystem::status(folder).permissions());
                if (changed)
                    *changed = true;
            }
        } catch (const std::exception &e) {
            warnAbout("modifying", &e, path);
            return false;
        } catch (...) {
            warnAbout("modifying", nullptr, path);
            return false;
        }
        return true;
    }

    bool setFolderPermissionsBelow(const QString &root, const QString &relativePath,
        FolderPermissions permissions, bool *changed, QString *errorString)
    {
        if (changed)
            *changed = false;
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
        const auto apply = [modTime](int directory, const char *name) {
            const struct timespec times[2] = {{modTime, 0}, {modTime, 0}};
            return ::utimensat(directory, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        };
        return actBelow(root, QFile::encodeName(relativePath), apply, errorString);
    }

    bool isFolderReadOnly(const std::filesystem::path &path) noexcept
    {
        try {
            const auto perms = std::filesystem::status(path).permissions();
            return !hasAny(perms, std::filesystem::perms::owner_write);
        } catch (const std::exception &e) {
            warnAbout("checking", &e, QString::fromStdString(path.string()));
        } catch (...) {
            warnAbout("checking", nullptr, QString::fromStdString(path.string()));
        }
        return false;
    }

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

    FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions wanted)
        : _folderPath(path)
    {
        _previousPermissions = isFolderReadOnly(stdPath(path)) ? ReadOnly : ReadWrite;
        if (_previousPermissions != wanted) {
            setFolderPermissions(path, wanted);
            _mustRestore = true;
        }
    }

    FilePermissionsRestore::~FilePermissionsRestore()
    {
        if (_mustRestore)
            setFolderPermissions(_folderPath, _previousPermissions);
    }

} // namespace FileSystem
} // namespace HVC
