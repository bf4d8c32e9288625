// Removal, renaming and write bits below a folder's root through directory handles, so that no
// link on the way, also one swapped in while the change runs, leads outside the folder.
#include "filesystembase.h"
#include "filesystembase_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

        // Records why a step failed; always false.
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
            return false;
        }

        QByteArray joined(const QByteArray &directory, const QByteArray &name)
        {
            return directory.isEmpty() ? name : directory + '/' + name;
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

        // The directory that holds the last component, and that component. The root is opened as
        // named, each directory below it relative to the one before.
        struct Parent
        {
            Handle dir;
            QByteArray name;
        };

        bool openParent(const QString &root, const QByteArray &relative, Parent *parent, QString *errorString)
        {
            const QList<QByteArray> parts = componentsOf(relative);
            if (parts.isEmpty()) {
                const QString message =
                    translated("\"%1\" is no name below the folder.").arg(QFile::decodeName(relative));
                qCWarning(lcFileSystem) << "Not changing" << relative << "below" << root << ":" << message;
                if (errorString)
                    *errorString = message;
                return false;
            }
            Handle dir(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir.isValid())
                return fail(errorString, root, QFile::encodeName(root), errno);
            QByteArray walked;
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
                walked = joined(walked, parts.at(i));
                Handle next(::openat(dir.fd(), parts.at(i).constData(), belowRootFlags));
                if (!next.isValid())
                    return fail(errorString, root, walked, errno);
                dir = std::move(next);
            }
            parent->dir = std::move(dir);
            parent->name = parts.constLast();
            return true;
        }

        bool removeDirectoryAt(int parent, const QByteArray &name, const QString &root,
            const QByteArray &relative, QString *errorString);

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

        // Removes one entry of the directory: a directory with its contents, anything else (a link
        // too) as one entry. An entry already gone counts as removed.
        bool removeEntryAt(int dir, const QByteArray &name, const QString &root, const QByteArray &relative,
            QString *errorString)
        {
            struct stat info;
            if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT || fail(errorString, root, relative, errno);
            if (S_ISDIR(info.st_mode))
                return removeDirectoryAt(dir, name, root, relative, errorString);
            if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT)
                return fail(errorString, root, relative, errno);
            return true;
        }

        bool removeDirectoryAt(int parent, const QByteArray &name, const QString &root,
            const QByteArray &relative, QString *errorString)
        {
            // A link swapped in since the look at the entry fails here, never to be entered.
            Handle dir(::openat(parent, name.constData(), belowRootFlags));
            if (!dir.isValid())
                return fail(errorString, root, relative, errno);
            // It goes with everything in it: made writable for good, so its entries can go.
            struct stat info;
            if (::fstat(dir.fd(), &info) == 0 && !(info.st_mode & S_IWUSR))
                ::fchmod(dir.fd(), (info.st_mode & 07777) | S_IWUSR);
            QList<QByteArray> names;
            if (!namesIn(dir.fd(), &names, root, relative, errorString))
                return false;
            bool allRemoved = true;
            for (const QByteArray &entry : std::as_const(names))
                allRemoved =
                    removeEntryAt(dir.fd(), entry, root, joined(relative, entry), errorString) && allRemoved;
            if (!allRemoved)
                return false;
            if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return fail(errorString, root, relative, errno);
            return true;
        }

    } // namespace

    bool removeBelow(const QString &root, const QByteArray &relativePath, QString *errorString)
    {
        Parent parent;
        if (!openParent(root, relativePath, &parent, errorString))
            return false;
        const WritableForScope writable(parent.dir.fd());
        struct stat info;
        if (::fstatat(parent.dir.fd(), parent.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errorString, root, relativePath, errno);
        return removeEntryAt(parent.dir.fd(), parent.name, root, relativePath, errorString);
    }

    bool renameBelow(const QString &fromRoot, const QByteArray &from, const QString &toRoot,
        const QByteArray &to, QString *errorString, RenameTarget target)
    {
        Parent source;
        Parent destination;
        if (!openParent(fromRoot, from, &source, errorString)
            || !openParent(toRoot, to, &destination, errorString))
            return false;
        const unsigned int flags = target == RenameTarget::KeepExisting ? RENAME_NOREPLACE : 0;
        if (::renameat2(source.dir.fd(), source.name.constData(), destination.dir.fd(),
                destination.name.constData(), flags)
            != 0)
            return fail(errorString, fromRoot, from, errno);
        return true;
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

    bool setFileReadOnlyBelow(
        const QString &root, const QByteArray &relativePath, bool readonly, bool weak, QString *errorString)
    {
        return actBelow(
            root, relativePath,
            [readonly, weak](int directory, const char *name) {
                return Detail::setWriteBitsAt(directory, QByteArray(name), readonly, weak);
            },
            errorString);
    }

    bool existsBelowWithoutLink(const QString &root, const QByteArray &relativePath, QString *errorString)
    {
        Parent parent;
        if (!openParent(root, relativePath, &parent, errorString))
            return false;
        struct stat info;
        if (::fstatat(parent.dir.fd(), parent.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errorString, root, relativePath, errno);
        if (S_ISLNK(info.st_mode))
            return fail(errorString, root, relativePath, ELOOP);
        return true;
    }

} // namespace FileSystem
} // namespace HVC
