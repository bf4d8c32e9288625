// The low-level part of HVC::FileSystem.
#include "filesystembase.h"
#include "filesystembase_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace HVC {

Q_LOGGING_CATEGORY(lcFileSystem, "brevora.sync.filesystem", QtInfoMsg)

namespace FileSystem {

    namespace {

        // The process's umask. The kernel reports it in /proc; only without that is it read by
        // setting it, which for an instant gives files other threads create no mask at all.
        mode_t currentUmask()
        {
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
                for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
                    if (!line.startsWith("Umask:"))
                        continue;
                    bool ok = false;
                    const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok && mask <= 0777)
                        return mode_t(mask);
                    break;
                }
            }
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }

        // Owner write always, group and others write as far as the umask lets new files have
        // them. Computed once.
        QFileDevice::Permissions defaultWritePermissions()
        {
            static const QFileDevice::Permissions permissions = [] {
                QFileDevice::Permissions result = QFileDevice::WriteUser;
                const mode_t mask = currentUmask();
                if (!(mask & S_IWGRP))
                    result |= QFileDevice::WriteGroup;
                if (!(mask & S_IWOTH))
                    result |= QFileDevice::WriteOther;
                return result;
            }();
            return permissions;
        }

        mode_t writeModeOf(QFileDevice::Permissions permissions)
        {
            return (permissions & (QFileDevice::WriteOwner | QFileDevice::WriteUser) ? S_IWUSR : 0)
                | (permissions & QFileDevice::WriteGroup ? S_IWGRP : 0)
                | (permissions & QFileDevice::WriteOther ? S_IWOTH : 0);
        }

        // The caller's QFileInfo when it describes exactly this path, else a fresh one.
        QFileInfo infoFor(const QString &path, const QFileInfo &fileInfo)
        {
            return fileInfo.filePath() == path ? fileInfo : QFileInfo(path);
        }

    } // namespace

    namespace Detail {

        // The mode a file of mode current gets, and whether it keeps the one it has: weak leaves
        // a file the owner may write alone when it is to be writable.
        mode_t writeBitsFor(mode_t current, bool readonly, bool weak, bool *keep)
        {
            *keep = weak && !readonly && (current & S_IWUSR);
            mode_t mode = current & 0777 & ~mode_t(0222);
            if (!readonly)
                mode |= writeModeOf(defaultWritePermissions());
            return mode;
        }

        // Only the write bits change, from one lstat: a file reaches here once or twice per
        // download, and asking Qt for permissions costs a stat and three access calls each time.
        int setWriteBitsAt(int dir, const QByteArray &name, bool readonly, bool weak, bool *applied,
            const struct stat *expected)
        {
            if (applied)
                *applied = false;
            struct stat info;
            if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno;
            // chmod would follow a link to its target, wherever that lies.
            if (S_ISLNK(info.st_mode))
                return ELOOP;
            if (expected && (info.st_dev != expected->st_dev || info.st_ino != expected->st_ino))
                return ESTALE;
            bool keep = false;
            const mode_t mode = writeBitsFor(info.st_mode, readonly, weak, &keep);
            if (keep)
                return 0;
            // Never following a link that was swapped in since the look: refused as one.
            if (mode != (info.st_mode & 0777)
                && ::fchmodat(dir, name.constData(), mode, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == EOPNOTSUPP ? ELOOP : errno;
            if (applied)
                *applied = true;
            return 0;
        }

        int setWriteBitsOf(int descriptor, bool readonly, bool weak, bool *applied)
        {
            if (applied)
                *applied = false;
            struct stat info;
            if (::fstat(descriptor, &info) != 0)
                return errno;
            bool keep = false;
            const mode_t mode = writeBitsFor(info.st_mode, readonly, weak, &keep);
            if (keep)
                return 0;
            if (mode != (info.st_mode & 0777) && ::fchmod(descriptor, mode) != 0)
                return errno;
            if (applied)
                *applied = true;
            return 0;
        }

    } // namespace Detail

    QString longWinPath(const QString &path)
    {
        return path;
    }

    void setFileHidden(const QString &path, bool hidden)
    {
        Q_UNUSED(path)
        Q_UNUSED(hidden)
    }

    bool isFileHidden(const QString &path)
    {
        return QFileInfo(path).isHidden();
    }

    void setFileReadOnly(const QString &path, bool readonly)
    {
        Detail::setWriteBitsAt(AT_FDCWD, QFile::encodeName(path), readonly, false);
    }

    void setFolderMinimumPermissions(const QString &path)
    {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool setFileReadOnlyWeak(const QString &path, bool readonly)
    {
        bool applied = false;
        const int error = Detail::setWriteBitsAt(AT_FDCWD, QFile::encodeName(path), readonly, true, &applied);
        // A file that is gone has nothing to change; a link is no file to change.
        return applied || error == ENOENT;
    }

    bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
    {
        QFile orig(originFileName);
        if (orig.rename(destinationFileName))
            return true;

        const QString error = orig.errorString();
        qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                                << "failed: " << error;
        if (errorString)
            *errorString = error;
        return false;
    }

    bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek)
    {
        if (error)
            error->clear();
        if (!file->open(QIODevice::ReadOnly) || !file->seek(seek)) {
            if (error)
                *error = file->errorString();
            return false;
        }
        return true;
    }

    QString joinPath(const QString &path, const QString &file)
    {
        if (path.isEmpty()) {
            qCWarning(lcFileSystem) << "joinPath called with an empty path; returning file=" << file;
            return QDir::toNativeSeparators(file);
        }
        if (file.isEmpty()) {
            qCWarning(lcFileSystem) << "joinPath called with an empty file; returning path=" << path;
            return QDir::toNativeSeparators(path);
        }
        if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
            return QDir::toNativeSeparators(path + file);
        return QDir::toNativeSeparators(path + QLatin1Char('/') + file);
    }

    bool fileExists(const QString &path, const QFileInfo &fileInfo)
    {
        return infoFor(path, fileInfo).exists();
    }

    bool isDir(const QString &path, const QFileInfo &fileInfo)
    {
        return infoFor(path, fileInfo).isDir();
    }

    bool isFile(const QString &path, const QFileInfo &fileInfo)
    {
        return infoFor(path, fileInfo).isFile();
    }

    bool isWritable(const QString &path, const QFileInfo &fileInfo)
    {
        return infoFor(path, fileInfo).isWritable();
    }

    bool isReadable(const QString &path, const QFileInfo &fileInfo)
    {
        return infoFor(path, fileInfo).isReadable();
    }

    bool isSymLink(const QString &path, const QFileInfo &fileInfo)
    {
        return infoFor(path, fileInfo).isSymLink();
    }

    bool remove(const QString &fileName, QString *errorString)
    {
        QFile file(fileName);
        if (!file.exists())
            qCWarning(lcFileSystem) << fileName << "has been already deleted";
        if (file.remove())
            return true;

        const QString error = file.errorString();
        if (errorString)
            *errorString = error;
        qCWarning(lcFileSystem) << "Could not remove file" << fileName << ":" << error;
        return false;
    }

    bool moveToTrash(const QString &fileName, QString *errorString)
    {
        QFile file(fileName);
        if (!file.moveToTrash()) {
            if (errorString)
                *errorString = file.errorString();
            return false;
        }
        // When Qt cannot set up the trash folder it moves the entry into "files" below the current
        // directory and still reports success. That is no trash: put the entry back and fail.
        const QString moved = file.fileName();
        if (QDir::isAbsolutePath(moved))
            return true;
        const QString strayInfo = QFileInfo(moved).path() + QStringLiteral("/../info/")
            + QFileInfo(moved).fileName() + QStringLiteral(".trashinfo");
        const bool restored = QFile::rename(moved, fileName);
        if (restored)
            QFile::remove(strayInfo);
        const QString error = restored
            ? QStringLiteral("The trash folder could not be set up")
            : QStringLiteral("The trash folder could not be set up; the entry was left at %1")
                  .arg(QFileInfo(moved).absoluteFilePath());
        qCWarning(lcFileSystem) << "Could not move" << fileName << "to the trash:" << error;
        if (errorString)
            *errorString = error;
        return false;
    }

    bool isFileLocked(const QString &fileName, LockMode mode)
    {
        Q_UNUSED(fileName)
        Q_UNUSED(mode)
        return false;
    }

    bool isLnkFile(const QString &filename)
    {
        return filename.endsWith(QLatin1String(".lnk"));
    }

    bool isExcludeFile(const QString &filename)
    {
        return filename.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
            || filename.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
            || filename.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
            || filename.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
    }

    bool isJunction(const QString &filename)
    {
        Q_UNUSED(filename)
        return false;
    }

} // namespace FileSystem
} // namespace HVC
