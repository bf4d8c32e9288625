// Where a path named from outside the sync folders lies, decided by the file system: the sync
// folders' roots known by device and inode, the path resolved one component after the other.
#include "filesystembase.h"
#include "filesystembase_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace HVC {
namespace FileSystem {

    namespace {

        // As the kernel bounds the links one resolution follows.
        constexpr int mostLinksFollowed = 40;

        // Device and inode together: an inode number is unique only within its own file system, so
        // neither field is enough to tell two folders apart.
        struct Identity
        {
            dev_t device;
            ino_t inode;
        };

        // A sync folder's root as the run opened it: its handle, held so that its inode is not
        // given to another folder meanwhile, and how its path is spelled, as given and without
        // links. The root of a path missing at registration is opened at its first use.
        struct RegisteredRoot
        {
            QString path;
            QString resolved;
            // -1 while the root is not open; resolved and identity hold nothing usable until
            // openRegistered has set all three together.
            int fd = -1;
            Identity identity{};
        };

        // Guards the counter, the map and the entries in it. QMutex is not recursive here, so a
        // function holding it must let go before it calls identitiesOf, registeredSyncRoots or
        // isRegisteredRootAsOpened, which lock it themselves.
        QMutex registryMutex;
        quint64 lastRegistration = 0;
        QMap<quint64, RegisteredRoot> &registry()
        {
            static QMap<quint64, RegisteredRoot> roots;
            return roots;
        }

        // Works on the text alone, without asking the file system: "/home/u//Sync/" becomes
        // "/home/u/Sync". That is enough to compare names; the walk in placeAmong uses
        // componentsOf instead, because folding "a/.." as text is wrong when a is a link.
        QString cleaned(const QString &path)
        {
            return QDir::cleanPath(path);
        }

        // Opens the root of the registration when it is not yet open; under the registry's mutex.
        bool openRegistered(RegisteredRoot &root)
        {
            // An open root is not looked up by path again, so its identity stays that of the
            // folder first opened, whatever the path leads to later. Only takeAsItIsNow replaces
            // it.
            if (root.fd >= 0)
                return true;
            // Links are followed here, the last component included: a sync folder may be
            // registered through a link, and the identity is then that of the folder behind it.
            const int fd =
                ::open(QFile::encodeName(root.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat info;
            if (fd < 0)
                return false;
            if (::fstat(fd, &info) != 0) {
                ::close(fd);
                return false;
            }
            // Set only after both calls succeeded, so a failed attempt leaves the entry unopened
            // and the next use tries again.
            root.fd = fd;
            root.identity = {info.st_dev, info.st_ino};
            // The kernel's link for the descriptor gives the path of the opened folder without
            // links: registered as "/home/u/Sync", a link to "/data/sync", it yields "/data/sync".
            root.resolved = cleaned(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)));
            return true;
        }

        // A descriptor closed with its scope.
        struct Descriptor
        {
            int fd = -1;
            explicit Descriptor(int descriptor = -1)
                : fd(descriptor)
            {
            }
            // The source is left with -1, so its destructor closes nothing. Steps move when their
            // vector grows, and each handle must have one owner.
            Descriptor(Descriptor &&other) noexcept
                : fd(std::exchange(other.fd, -1))
            {
            }
            // Swapping hands the old handle to the other object, whose destructor closes it.
            Descriptor &operator=(Descriptor &&other) noexcept
            {
                std::swap(fd, other.fd);
                return *this;
            }
            Descriptor(const Descriptor &) = delete;
            Descriptor &operator=(const Descriptor &) = delete;
            ~Descriptor()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        };

        // One folder reached on the way: its name in the folder above and its handle.
        struct Step
        {
            QByteArray name;
            Descriptor dir;
            bool isRoot = false;
        };

        // The registered roots by the identity they were opened with, and the other roots by what
        // their paths lead to now.
        QList<Identity> identitiesOf(const QStringList &roots)
        {
            // The registry part needs the lock, since openRegistered may change entries; the other
            // roots are looked at after it is released.
            QList<Identity> identities;
            {
                const QMutexLocker lock(&registryMutex);
                for (RegisteredRoot &root : registry()) {
                    if (openRegistered(root))
                        identities.append(root.identity);
                }
            }
            for (const QString &root : roots) {
                struct stat info;
                // stat follows links, so a root given as a link counts as the folder behind it. An
                // empty, missing or non-folder root is skipped without a message.
                if (!root.isEmpty() && ::stat(QFile::encodeName(root).constData(), &info) == 0
                    && S_ISDIR(info.st_mode))
                    identities.append({info.st_dev, info.st_ino});
            }
            return identities;
        }

        // Compares by handle, not by name, so a root is recognised by whichever path the walk
        // reached it.
        bool isOneOf(int dir, const QList<Identity> &identities)
        {
            struct stat info;
            if (::fstat(dir, &info) != 0)
                return false;
            for (const Identity &identity : identities) {
                if (identity.device == info.st_dev && identity.inode == info.st_ino)
                    return true;
            }
            return false;
        }

        // Empty parts and "." are dropped but ".." is kept for the walk to handle: "/a//./b/../c"
        // gives a, b, .., c.
        QList<QByteArray> componentsOf(const QByteArray &path)
        {
            QList<QByteArray> parts;
            for (const QByteArray &part : path.split('/')) {
                if (!part.isEmpty() && part != ".")
                    parts.append(part);
            }
            return parts;
        }

        // Joins the names of the steps from from up to, not including, to. With steps "/", "home"
        // and "u", the range 1 to 3 gives "home/u"; an empty range gives an empty path. Callers
        // start at 1 or later, as step 0 is "/" and has no name.
        QByteArray joined(const std::vector<Step> &steps, size_t from, size_t to)
        {
            QByteArray path;
            for (size_t i = from; i < to; ++i)
                path += (path.isEmpty() ? QByteArray() : QByteArray("/")) + steps.at(i).name;
            return path;
        }

        // Reports against "/" because the path may lie outside every sync folder. errno is left as
        // error, which the callers of this file's functions can read after the empty result.
        bool refuse(QString *errorString, const QString &path, int error)
        {
            return Detail::refuseStep(errorString, QStringLiteral("/"), QFile::encodeName(path), error);
        }

    } // namespace

    SyncRootRegistration::SyncRootRegistration(const QString &root)
    {
        const QMutexLocker lock(&registryMutex);
        // Ids start at 1 and are not given out twice, so two registrations of the same path stay
        // separate entries, each with its own handle.
        _id = ++lastRegistration;
        RegisteredRoot registered;
        registered.path = root;
        // A failure is not reported: the entry is kept with fd -1 and opened at a later use. The
        // copy put into the map then owns the descriptor, as RegisteredRoot itself closes nothing.
        openRegistered(registered);
        registry().insert(_id, registered);
    }

    SyncRootRegistration::~SyncRootRegistration()
    {
        const QMutexLocker lock(&registryMutex);
        const RegisteredRoot registered = registry().take(_id);
        if (registered.fd >= 0)
            ::close(registered.fd);
    }

    // Opens the registered path afresh and compares it with the held handle. The same identity
    // changes nothing; another folder is taken over only if it stands at the same link-free path,
    // and is refused otherwise. The lock is held throughout, so no other thread sees a
    // half-replaced entry.
    SyncRootRegistration::RootNow SyncRootRegistration::takeAsItIsNow(QString *errorString)
    {
        const QMutexLocker lock(&registryMutex);
        RegisteredRoot &root = registry()[_id];
        Descriptor now(::open(QFile::encodeName(root.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (now.fd < 0 || ::fstat(now.fd, &info) != 0) {
            // Kept at once, since the calls below may change errno. A path that does not exist
            // gives Missing without a message, and the entry keeps the handle it had.
            const int error = errno;
            if (error == ENOENT)
                return RootNow::Missing;
            const QString message = QCoreApplication::translate(
                "FileSystem", "The sync folder \"%1\" cannot be opened: %2. Nothing is synced until it can.")
                                        .arg(root.path, qt_error_string(error));
            qCWarning(lcFileSystem) << message;
            if (errorString)
                *errorString = message;
            return RootNow::Refused;
        }
        // Missing when registered: taken now, as its first use takes it.
        if (root.fd < 0) {
            openRegistered(root);
            return RootNow::Same;
        }
        if (info.st_dev == root.identity.device && info.st_ino == root.identity.inode)
            return RootNow::Same;
        const QString resolved =
            cleaned(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(now.fd)));
        // Another folder at the unchanged link-free path was made again or mounted over. A
        // different path means a link now leads elsewhere: with "/home/u/Sync" registered as a
        // plain folder and now a link to "/mnt/x", the two sides are "/mnt/x" and "/home/u/Sync",
        // and the root is refused.
        if (resolved.isEmpty() || resolved != root.resolved) {
            // Named as the engine names a folder that is no longer there: no trailing slash.
            const QString shown = QDir::toNativeSeparators(QDir::cleanPath(root.path));
            const QString message = QCoreApplication::translate("FileSystem",
                "The sync folder \"%1\" was replaced since the last sync: its path leads through a link "
                "to \"%2\" now. Nothing is synced through it. Put the folder back at \"%1\", or remove "
                "this sync folder in the settings and add the folder where it is now.")
                                        .arg(shown, resolved);
            qCWarning(lcFileSystem) << message;
            if (errorString)
                *errorString = message;
            return RootNow::Refused;
        }
        qCInfo(lcFileSystem) << "The sync folder" << root.path
                             << "was made again or mounted over: taking the folder that stands there now";
        ::close(root.fd);
        // Ownership passes to the registry; without the exchange, now would close the handle at
        // the end of this function. resolved needs no update, as it was just found equal.
        root.fd = std::exchange(now.fd, -1);
        root.identity = {info.st_dev, info.st_ino};
        return RootNow::TakenAnew;
    }

    QStringList registeredSyncRoots()
    {
        const QMutexLocker lock(&registryMutex);
        QStringList roots;
        for (const RegisteredRoot &root : std::as_const(registry()))
            roots.append(root.path);
        return roots;
    }

    namespace Detail {

        // Matches the name against both spellings of each registration, as given and without
        // links. One registration holding the identity of dir is enough, as several may share a
        // name and differ in what they opened.
        bool isRegisteredRootAsOpened(const QString &root, int dir, QString *errorString)
        {
            const QString name = cleaned(root);
            struct stat info;
            bool registered = false;
            bool same = false;
            {
                const QMutexLocker lock(&registryMutex);
                for (RegisteredRoot &candidate : registry()) {
                    if (cleaned(candidate.path) != name && candidate.resolved != name)
                        continue;
                    registered = true;
                    // A registration that cannot be opened still counts as registered: with no
                    // other match, the root is refused rather than treated as an unknown one.
                    if (!openRegistered(candidate))
                        continue;
                    same = same
                        || (::fstat(dir, &info) == 0 && info.st_dev == candidate.identity.device
                            && info.st_ino == candidate.identity.inode);
                }
            }
            if (!registered || same)
                return true;
            const QString message = QCoreApplication::translate("FileSystem",
                "The sync folder \"%1\" is no longer the folder it was when this sync started: it was "
                "moved, made again, mounted over or replaced by a link. Nothing is changed through it; "
                "the next sync looks at the folder again.")
                                        .arg(root);
            qCWarning(lcFileSystem) << "Not acting below" << root << ":" << message;
            if (errorString)
                *errorString = message;
            // Set last, because the translation and logging above may change errno.
            errno = ESTALE;
            return false;
        }

    } // namespace Detail

    // placeOf against these identities; *rootIdentity, when given, gets the identity of the
    // root the place lies beneath.
    static std::optional<Place> placeAmong(const QString &path, PlaceKind kind,
        const QList<Identity> &identities, Identity *rootIdentity, QString *errorString)
    {
        // A null character would end the name early in the system calls, so that another path than
        // the one given would be looked at.
        if (path.isEmpty() || path.contains(QChar(0))) {
            refuse(errorString, path, EINVAL);
            return std::nullopt;
        }
        QByteArray encoded = QFile::encodeName(path);
        if (!encoded.startsWith('/'))
            encoded = QFile::encodeName(QDir::currentPath()) + '/' + encoded;
        QList<QByteArray> pending = componentsOf(encoded);
        // An entry's own name is never resolved: a link there is the entry.
        QByteArray entry;
        if (kind == PlaceKind::Entry) {
            // "/" and a path ending in ".." name no entry within a folder. A trailing "." is
            // already dropped, so "a/." has the entry "a".
            if (pending.isEmpty() || pending.constLast() == "..") {
                refuse(errorString, path, EINVAL);
                return std::nullopt;
            }
            entry = pending.takeLast();
        }

        // The chain of open folders from "/" to the current one. Each lookup starts from the last
        // handle, so renaming a folder already passed does not redirect the walk. Step 0 is "/"
        // and stays, so back() is valid throughout.
        std::vector<Step> steps;
        steps.push_back({QByteArray(), Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), false});
        if (steps.back().dir.fd < 0) {
            refuse(errorString, path, errno);
            return std::nullopt;
        }
        steps.back().isRoot = isOneOf(steps.back().dir.fd, identities);
        // The step of the first sync folder's root on the way, below which no link is followed;
        // none while no root was reached.
        const auto firstRoot = [&steps]() -> std::optional<size_t> {
            // The lowest index wins: with one sync folder inside another, the outer one is the
            // root.
            for (size_t i = 0; i < steps.size(); ++i) {
                if (steps.at(i).isRoot)
                    return i;
            }
            return std::nullopt;
        };
        // The folder of that root and the name below it, for the refusal of a link there.
        const auto refuseLinkBelow = [&steps, errorString](size_t root, const QByteArray &name, int error) {
            // With steps "/", "home", "Sync", "a" and a link "b", the root is index 2, the root
            // path "/home/Sync" and the folder reported "a/b".
            QByteArray folder = joined(steps, root + 1, steps.size());
            folder += (folder.isEmpty() ? QByteArray() : QByteArray("/")) + name;
            Detail::refuseReplacedFolder(
                errorString, QFile::decodeName("/" + joined(steps, 1, root + 1)), folder, error);
        };
        QList<QByteArray> missing;
        int linksFollowed = 0;
        while (!pending.isEmpty()) {
            const QByteArray part = pending.takeFirst();
            // Goes up from the folder really reached, after any link was resolved, and stays at
            // "/" when there. Leaving a sync folder this way drops its step, so links are followed
            // again. Among missing names it cancels the last one: for "x/../y" without x, y is
            // looked up again.
            if (part == "..") {
                if (!missing.isEmpty())
                    missing.removeLast();
                else if (steps.size() > 1)
                    steps.pop_back();
                continue;
            }
            // Nothing can exist below a missing folder, so the remaining names are kept as
            // written, without a lookup.
            if (!missing.isEmpty()) {
                missing.append(part);
                continue;
            }
            const int at = steps.back().dir.fd;
            struct stat info;
            if (::fstatat(at, part.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    refuse(errorString, path, errno);
                    return std::nullopt;
                }
                // A missing folder is no failure: the caller may ask about a place that is yet to
                // be made.
                missing.append(part);
                continue;
            }
            const std::optional<size_t> root = firstRoot();
            if (S_ISLNK(info.st_mode)) {
                if (root) {
                    refuseLinkBelow(*root, part, ELOOP);
                    return std::nullopt;
                }
                // Ends a loop such as a to b and back to a: 40 links are followed and the 41st
                // gives ELOOP.
                if (++linksFollowed > mostLinksFollowed) {
                    refuse(errorString, path, ELOOP);
                    return std::nullopt;
                }
                // One byte more than the reported size, to notice a link that changed meanwhile: a
                // size of 10 gives 11 bytes, and a read filling all 11 may be cut short, so it is
                // refused. A link reporting size 0 gets 256 bytes.
                QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
                const ssize_t length =
                    ::readlinkat(at, part.constData(), target.data(), size_t(target.size()));
                if (length <= 0 || length >= target.size()) {
                    refuse(errorString, path, length < 0 ? errno : ENAMETOOLONG);
                    return std::nullopt;
                }
                target.truncate(length);
                if (target.startsWith('/'))
                    steps.resize(1);
                // The target is walked before the rest of the path, its own links included. With
                // "a/b" pending and a leading to "../x", the list becomes .., x, b. A relative
                // target starts from the folder holding the link, as the link itself was not added
                // as a step; an absolute one has just cut the steps back to "/".
                pending = componentsOf(target) + pending;
                continue;
            }
            // Every component still pending must be a folder. For an Entry the last name was taken
            // off before, so only for other kinds does a path ending at an existing file fail
            // here.
            if (!S_ISDIR(info.st_mode)) {
                refuse(errorString, path, ENOTDIR);
                return std::nullopt;
            }
            // O_PATH needs no read permission on the folder itself. O_NOFOLLOW with O_DIRECTORY
            // makes the open fail if a link was put at the name after fstatat.
            Descriptor next(::openat(at, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.fd < 0) {
                // Looked at as a folder, gone or swapped since.
                const int error = errno;
                if (root && (error == ENOTDIR || error == ELOOP))
                    refuseLinkBelow(*root, part, error);
                else
                    refuse(errorString, path, error);
                return std::nullopt;
            }
            const bool isRoot = isOneOf(next.fd, identities);
            steps.push_back({part, std::move(next), isRoot});
        }

        const std::optional<size_t> root = firstRoot();
        Place place;
        place.insideSyncFolder = root.has_value();
        struct stat rootInfo;
        if (rootIdentity && root && ::fstat(steps.at(*root).dir.fd, &rootInfo) == 0)
            *rootIdentity = {rootInfo.st_dev, rootInfo.st_ino};
        // The first index below the root. With steps "/", "data", "sync", "a" and "sync" as root,
        // it is 3: the root is "/data/sync" and, with the entry "f", the relative path "a/f".
        // Without a root it is 1, so the root is "/" and the rest is relative.
        const size_t below = root ? *root + 1 : 1;
        place.root = QFile::decodeName("/" + joined(steps, 1, below));
        QList<QByteArray> relative;
        for (size_t i = below; i < steps.size(); ++i)
            relative.append(steps.at(i).name);
        relative += missing;
        if (!entry.isEmpty())
            relative.append(entry);
        place.relative = relative.join('/');
        return place;
    }

    std::optional<Place> placeOf(
        const QString &path, PlaceKind kind, const QStringList &roots, QString *errorString)
    {
        // Registered paths are passed as roots too, so a registered folder counts both by the
        // identity it was opened with and by what its path leads to now.
        return placeAmong(path, kind, identitiesOf(registeredSyncRoots() + roots), nullptr, errorString);
    }

    // Walks the path as placeOf does, then demands that the root reached is a folder registered
    // under the given name. Unlike placeOf, it counts only the identities held by the registry,
    // not what the paths lead to now.
    std::optional<Place> placeInSyncFolder(
        const QString &root, const QString &path, PlaceKind kind, QString *errorString)
    {
        const QString name = cleaned(root);
        // Each registration of that name (an engine each), by the identity it holds now.
        QString registeredName;
        QList<Identity> identities;
        {
            const QMutexLocker lock(&registryMutex);
            for (RegisteredRoot &candidate : registry()) {
                if (root.isEmpty() || (cleaned(candidate.path) != name && candidate.resolved != name)
                    || !openRegistered(candidate))
                    continue;
                // The registered spelling, even when the caller named the folder by its link-free
                // path.
                registeredName = cleaned(candidate.path);
                identities.append(candidate.identity);
            }
        }
        if (identities.isEmpty()) {
            const QString message = QCoreApplication::translate(
                "FileSystem", "\"%1\" is no sync folder of this program: nothing is changed in it.")
                                        .arg(root);
            qCWarning(lcFileSystem) << "Not placing" << path << ":" << message;
            if (errorString)
                *errorString = message;
            errno = ENOENT;
            return std::nullopt;
        }
        Identity reached{};
        // All registered roots take part, not only the matching ones, so a path that first enters
        // another sync folder is found to lie in that one and is refused below with EXDEV.
        auto place = placeAmong(path, kind, identitiesOf({}), &reached, errorString);
        if (!place)
            return std::nullopt;
        const bool inThisFolder = place->insideSyncFolder
            && std::any_of(identities.cbegin(), identities.cend(), [&reached](const Identity &identity) {
                   return identity.device == reached.device && identity.inode == reached.inode;
               });
        if (!inThisFolder) {
            const QString message = QCoreApplication::translate(
                "FileSystem", "\"%1\" is not inside the sync folder \"%2\" now: nothing is changed there.")
                                        .arg(path, root);
            qCWarning(lcFileSystem) << "Not placing" << path << ":" << message;
            if (errorString)
                *errorString = message;
            errno = EXDEV;
            return std::nullopt;
        }
        // Acted beneath by the registered name: every act opens it again and refuses it once it
        // leads to another folder, which the name the walk took need not be registered as.
        place->root = registeredName;
        return place;
    }

} // namespace FileSystem
} // namespace HVC
