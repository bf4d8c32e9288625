// The test server's file tree of one user: folders and files with the metadata WebDAV reports.
#include "servertree.h"
#include "httpmessage.h"
#include "metadatastore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds one user's files as a tree of nodes, either in memory alone or, after setBacking(),
// mirrored in a folder on disk with the metadata in a store. Changing methods check their
// arguments, change the disk first and the nodes after it, so a failed disk step leaves the tree
// as it was. They mark nodes dirty, and the outermost Batch writes the marks to the store in one
// transaction. touch() renews the ETags from a node up to the top. Disk access starts at an open
// root descriptor and goes down folder by folder without following links. The class takes no lock
// of its own.
Q_LOGGING_CATEGORY(lcServerTree, "brevora.testserver.tree", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    // File ids are unique across all trees of the process, as on a real server.
    std::atomic<qint64> nextFileId{1};

    // O_NOFOLLOW makes opening fail when the last component is a link, so a link put in a folder's
    // place is not entered.
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    QByteArray defaultPermissions(bool isDirectory)
    {
        return isDirectory ? QByteArray("RGDNVCK") : QByteArray("RGDNVW");
    }

    // Closes its descriptor on every path out of a function; keeps errno as the failure left it.
    class Fd
    {
    public:
        explicit Fd(int fd = -1)
            : _fd(fd)
        {
        }
        ~Fd()
        {
            if (_fd >= 0) {
                const int saved = errno;
                ::close(_fd);
                errno = saved;
            }
        }
        Fd(const Fd &) = delete;
        Fd &operator=(const Fd &) = delete;
        int get() const { return _fd; }
        bool valid() const { return _fd >= 0; }
        // Hands the descriptor over, so that the caller can close it and see the result; the
        // destructor then does nothing.
        int release()
        {
            const int fd = _fd;
            _fd = -1;
            return fd;
        }

    private:
        int _fd;
    };

    bool writeAll(int fd, const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // write() may take less than it was offered: if 6 of 10 bytes went out, the next round
            // offers the remaining 4.
            done += n;
        }
        return true;
    }

    // Removes `name` below the folder `dirFd`, a folder with everything in it; never follows a link.
    bool removeBelow(int dirFd, const QByteArray &name)
    {
        struct stat st;
        // An entry that is already gone counts as removed, here and at the unlink calls below.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (!S_ISDIR(st.st_mode))
            return ::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT;
        // If the folder was swapped for a link since fstatat(), this open fails instead of leading
        // elsewhere.
        const int fd = ::openat(dirFd, name.constData(), folderFlags);
        if (fd < 0)
            return false;
        // On success the stream owns `fd`, and closedir() closes it; only when fdopendir() fails
        // is it closed by hand. The recursion below uses `fd` while the stream is still open.
        DIR *d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return false;
        }
        bool ok = true;
        while (dirent *e = ::readdir(d)) {
            const QByteArray child(e->d_name);
            // The call stands before `&& ok`, so one child that cannot be removed does not keep
            // its siblings from being tried.
            if (child != "." && child != "..")
                ok = removeBelow(fd, child) && ok;
        }
        ::closedir(d);
        return ok && (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
    }

    QByteArray stagingName()
    {
        return "put-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    }
} // namespace

// Groups the store writes of one operation. Batches nest: copy() calls writeFile(), which calls
// touch(), and each opens its own, but only the end of the outermost one brings the depth to 0 and
// flushes. It also flushes when the operation returns early, which writes whatever was marked up
// to then.
class ServerTree::Batch
{
public:
    explicit Batch(ServerTree *tree)
        : _tree(tree)
    {
        ++_tree->_batchDepth;
    }
    ~Batch()
    {
        if (--_tree->_batchDepth == 0)
            _tree->flush();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    ServerTree *_tree;
};

// Built by climbing to the top, whose path is empty: file "b" in folder "a" gives "a/b", without a
// leading slash.
QByteArray ServerNode::path() const
{
    if (!parent)
        return {};
    const QByteArray up = parent->path();
    return up.isEmpty() ? name : up + '/' + name;
}

// A folder's size is summed over its whole subtree on each call and stored nowhere, so it cannot
// go stale but costs time on large trees.
qint64 ServerNode::size() const
{
    if (!isDirectory)
        return fileSize;
    qint64 sum = 0;
    for (const auto &c : children)
        sum += c.second->size();
    return sum;
}

// The pointer stays owned by the map and is dead once the entry is erased.
ServerNode *ServerNode::child(const QByteArray &childName) const
{
    const auto it = children.find(childName);
    return it == children.end() ? nullptr : it->second.get();
}

// A node is not its own ancestor, so move() and copy() test for the same node separately.
bool ServerNode::isAncestorOf(const ServerNode *other) const
{
    for (const ServerNode *p = other ? other->parent : nullptr; p; p = p->parent) {
        if (p == this)
            return true;
    }
    return false;
}

// The top folder is the one node without a parent, which is how other methods recognise it. It is
// set up here because newNode() needs a parent.
ServerTree::ServerTree()
    : _top(std::make_unique<ServerNode>())
{
    _top->isDirectory = true;
    _top->mtime = QDateTime::currentSecsSinceEpoch();
    _top->etag = newEtag();
    _top->fileId = nextFileId++;
    _top->permissions = defaultPermissions(true);
}

ServerTree::~ServerTree()
{
    if (_rootFd >= 0)
        ::close(_rootFd);
    if (_stagingFd >= 0)
        ::close(_stagingFd);
}

// Puts the tree on a disk folder and replaces its nodes with what is found there. The descriptors
// and the store are first opened into local variables, so a failure up to that point leaves the
// present backing in use. After the switch the order matters: scan for what exists, then add
// stored metadata, then write the merged state back.
bool ServerTree::setBacking(const QString &directory, const QString &metadataFile, QString *error)
{
    auto fail = [&](const QString &what) {
        if (error)
            *error = what;
        return false;
    };
    const QFileInfo info(directory);
    const QByteArray root = QFile::encodeName(info.absoluteFilePath());
    // Staging sits beside the root, since a rename works only within one filesystem, and outside
    // it, so that unfinished uploads are not scanned: "/data/u" gets
    // "/data/.testserver-staging-u".
    const QByteArray staging =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.testserver-staging-") + info.fileName());
    // A user's files are readable by the server's user alone.
    for (const QByteArray &dir : {root, staging}) {
        if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
            return fail(QStringLiteral("cannot create %1: %2")
                            .arg(QFile::decodeName(dir), QString::fromLocal8Bit(strerror(errno))));
    }
    // The root itself may be a link, as O_NOFOLLOW is left out here; links below it are refused.
    Fd rootFd(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd stagingFd(::open(staging.constData(), folderFlags));
    // mkdir() sets the mode only on folders it creates, so folders that existed before are
    // narrowed here.
    if (!rootFd.valid() || !stagingFd.valid() || ::fchmod(rootFd.get(), 0700) != 0
        || ::fchmod(stagingFd.get(), 0700) != 0)
        return fail(
            QStringLiteral("cannot open %1: %2").arg(directory, QString::fromLocal8Bit(strerror(errno))));
    auto store = std::make_unique<MetadataStore>();
    if (!store->open(metadataFile, error))
        return false;

    if (_rootFd >= 0)
        ::close(_rootFd);
    if (_stagingFd >= 0)
        ::close(_stagingFd);
    // The local Fd objects close their own descriptors on return, so the tree keeps duplicates.
    _rootFd = ::dup(rootFd.get());
    _stagingFd = ::dup(stagingFd.get());
    _root = root;
    _store = std::move(store);
    // These marks may point to nodes that are deleted below, and their ids belong to the old
    // store.
    _dirty.clear();
    _removed.clear();
    // Uploads a crash interrupted are not files of anyone.
    if (DIR *d = ::fdopendir(::dup(_stagingFd))) {
        while (dirent *e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                removeBelow(_stagingFd, name);
        }
        ::closedir(d);
    }

    _top->children.clear();
    scan(_top.get(), _rootFd);
    QString json = metadataFile;
    // "meta.sqlite" looks for "meta.json"; the 7 is the length of ".sqlite". With any other ending
    // `json` stays equal to the metadata file, which switches the import off.
    if (json.endsWith(QLatin1String(".sqlite")))
        json = json.left(json.size() - 7) + QStringLiteral(".json");
    // The JSON file counts only while the store is empty, so it cannot override newer rows.
    if (_store->isEmpty() && json != metadataFile && QFile::exists(json))
        importJson(json);
    else
        applyStoredMetadata();
    // One pass that writes what the scan found: new rows, refreshed ETags, rows of files gone.
    _dirty.clear();
    if (!_store->replaceAll(_top.get()))
        return fail(QStringLiteral("cannot write the metadata store %1").arg(metadataFile));
    // Removed only after the store has taken the data; a stop before that leaves the JSON file for
    // the next start.
    if (json != metadataFile && QFile::exists(json))
        QFile::remove(json);
    return true;
}

ServerNode *ServerTree::find(const QByteArray &path) const
{
    ServerNode *n = _top.get();
    // A path without segments yields the top folder. A file has no children, so a path that goes
    // on below one ends in null.
    for (const auto &segment : pathSegments(path)) {
        n = n->child(segment);
        if (!n)
            return nullptr;
    }
    return n;
}

// Creates the folders that are missing on the way and returns the last. When a file is in the way
// the result is null, but folders already made before it stay.
ServerNode *ServerTree::mkpath(const QByteArray &path)
{
    ServerNode *n = _top.get();
    for (const auto &segment : pathSegments(path)) {
        ServerNode *c = n->child(segment);
        if (!c)
            c = createDirectory(n, segment);
        if (!c || !c->isDirectory)
            return nullptr;
        n = c;
    }
    return n;
}

ServerNode *ServerTree::putFile(const QByteArray &path, const QByteArray &content, qint64 mtime)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "a/b.txt" splits into folder "a" and name "b.txt". Without a slash the index is -1, so the
    // file goes to the top folder and mid(0) is the whole name.
    ServerNode *parent = slash < 0 ? _top.get() : mkpath(path.left(slash));
    if (!parent)
        return nullptr;
    return writeFile(parent, path.mid(slash + 1), content, mtime);
}

QByteArray ServerTree::contentOf(const QByteArray &path) const
{
    const ServerNode *n = find(path);
    return n && !n->isDirectory ? readContent(n) : QByteArray();
}

// Adds a node in memory only; a caller in a backed tree has dealt with the disk before. The name
// must be free, because the assignment into the map would delete a node already there.
ServerNode *ServerTree::newNode(ServerNode *parent, const QByteArray &name, bool isDirectory)
{
    auto node = std::make_unique<ServerNode>();
    node->name = name;
    node->isDirectory = isDirectory;
    node->parent = parent;
    node->fileId = nextFileId++;
    node->etag = newEtag();
    node->mtime = QDateTime::currentSecsSinceEpoch();
    node->permissions = defaultPermissions(isDirectory);
    ServerNode *raw = node.get();
    parent->children[name] = std::move(node);
    markDirty(raw);
    return raw;
}

ServerNode *ServerTree::createDirectory(ServerNode *parent, const QByteArray &name)
{
    if (!parent || !parent->isDirectory || name.isEmpty() || name.contains('/') || parent->child(name))
        return nullptr;
    const Batch batch(this);
    if (isBacked()) {
        const Fd dir(openFolder(parent));
        if (!dir.valid() || (::mkdirat(dir.get(), name.constData(), 0700) != 0 && errno != EEXIST)) {
            qCWarning(lcServerTree) << "mkdir failed" << diskPath(parent) + '/' + name << strerror(errno);
            return nullptr;
        }
    }
    ServerNode *n = newNode(parent, name, true);
    touch(parent);
    return n;
}

ServerNode *ServerTree::writeFile(
    ServerNode *parent, const QByteArray &name, const QByteArray &content, qint64 mtime)
{
    if (!parent || !parent->isDirectory || name.isEmpty() || name.contains('/'))
        return nullptr;
    ServerNode *n = parent->child(name);
    if (n && n->isDirectory)
        return nullptr;
    if (mtime < 0)
        mtime = QDateTime::currentSecsSinceEpoch();
    const Batch batch(this);
    if (isBacked()) {
        // The new content is complete on disk before it replaces the old in one rename, so a full
        // disk or a crash leaves the old file whole.
        const QByteArray p = diskPath(parent) + '/' + name;
        const Fd dir(openFolder(parent));
        if (!dir.valid()) {
            qCWarning(lcServerTree) << "cannot open the folder of" << p << strerror(errno);
            return nullptr;
        }
        const QByteArray temporary = stagingName();
        // O_EXCL refuses a name that is already taken in staging instead of writing into that
        // file.
        Fd fd(::openat(_stagingFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        // Each step runs only if the one before it worked. The times are set before the rename, so
        // the file appears under its name with its final modification time.
        bool ok = fd.valid() && writeAll(fd.get(), content) && ::futimens(fd.get(), times) == 0;
        // close() reports what a delayed write could not store.
        if (fd.valid())
            ok = ::close(fd.release()) == 0 && ok;
        // A new file never replaces something planted on disk under its name.
        ok = ok
            && (n ? ::renameat(_stagingFd, temporary.constData(), dir.get(), name.constData())
                  : ::renameat2(
                      _stagingFd, temporary.constData(), dir.get(), name.constData(), RENAME_NOREPLACE))
                == 0;
        if (!ok) {
            // Logging and unlinking may change errno, so the cause is kept for the caller.
            const int saved = errno;
            qCWarning(lcServerTree) << "write failed" << p << strerror(saved);
            ::unlinkat(_stagingFd, temporary.constData(), 0);
            errno = saved;
            return nullptr;
        }
    }
    // An existing file keeps its node, and with it the file id, permissions and properties.
    if (!n)
        n = newNode(parent, name, false);
    if (!isBacked())
        n->content = content;
    n->fileSize = content.size();
    n->mtime = mtime;
    // Checksums described the old content.
    n->checksums.clear();
    touch(n);
    return n;
}

QByteArray ServerTree::readContent(const ServerNode *file) const
{
    return readRange(file).data;
}

// Reads part of a file; a negative length means up to the end. A range past the end is no error,
// just shorter or empty: with 10 bytes, offset 8 and length 5 give 2 bytes, and offset 12 gives
// none. On an error `data` is empty, so partly read content is not mistaken for a whole range.
ContentRead ServerTree::readRange(const ServerNode *file, qint64 offset, qint64 length) const
{
    ContentRead result;
    if (!file || file->isDirectory || offset < 0) {
        result.error = EINVAL;
        return result;
    }
    if (!isBacked()) {
        result.data = file->content.mid(offset, length);
        return result;
    }
    const Fd dir(openFolder(file->parent));
    // When the folder cannot be opened, this is -1 and errno still holds the reason from
    // openFolder(), which the check below reports.
    const Fd fd(
        dir.valid() ? ::openat(dir.get(), file->name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        // A link in its place is as good as gone.
        result.error = errno == ELOOP || errno == ENOTDIR ? ENOENT : errno;
        qCWarning(lcServerTree) << "cannot read" << diskPath(file) << strerror(result.error);
        return result;
    }
    // What the server announced (size, ETag) must be what it serves.
    if (!S_ISREG(st.st_mode) || st.st_size != file->fileSize) {
        result.error = EIO;
        qCWarning(lcServerTree) << "changed behind the server:" << diskPath(file);
        return result;
    }
    const qint64 available = qMax<qint64>(0, file->fileSize - offset);
    const qint64 want = length < 0 ? available : qMin(length, available);
    result.data.resize(want);
    qint64 done = 0;
    while (done < want) {
        const ssize_t n =
            ::pread(fd.get(), result.data.data() + done, size_t(want - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes before `want` is reached means the file shrank after fstat(), which is
        // reported as EIO.
        if (n <= 0) {
            result.error = n < 0 ? errno : EIO;
            result.data.clear();
            qCWarning(lcServerTree) << "read failed" << diskPath(file) << strerror(result.error);
            return result;
        }
        done += n;
    }
    return result;
}

// Removes a node and its subtree, first on disk and then in the tree. If the disk step fails, the
// nodes stay, although some files below may already be gone. The top folder cannot be removed.
bool ServerTree::remove(ServerNode *node)
{
    if (!node || !node->parent)
        return false;
    const Batch batch(this);
    if (isBacked()) {
        const Fd dir(openFolder(node->parent));
        // A folder on disk that is already gone has nothing left to remove.
        if (!(dir.valid() ? removeBelow(dir.get(), node->name) : errno == ENOENT)) {
            qCWarning(lcServerTree) << "remove failed" << diskPath(node) << strerror(errno);
            return false;
        }
    }
    ServerNode *parent = node->parent;
    // `_dirty` holds plain pointers, so the subtree has to leave it before erase() frees the
    // nodes. The id is noted for the store before that as well.
    forgetSubtree(node);
    _removed.push_back(node->fileId);
    parent->children.erase(node->name);
    touch(parent);
    return true;
}

ServerNode *ServerTree::move(ServerNode *node, ServerNode *newParent, const QByteArray &newName)
{
    // The new name must be free, and a folder cannot go into itself or below itself, which would
    // cut the branch off from the tree.
    if (!node || !node->parent || !newParent || !newParent->isDirectory || newName.isEmpty()
        || newName.contains('/') || newParent->child(newName) || node == newParent
        || node->isAncestorOf(newParent))
        return nullptr;
    const Batch batch(this);
    if (isBacked()) {
        const Fd from(openFolder(node->parent));
        // The target is opened only when the source folder could be, so errno names the first
        // failure.
        const Fd to(from.valid() ? openFolder(newParent) : -1);
        if (!to.valid()
            || ::renameat2(
                   from.get(), node->name.constData(), to.get(), newName.constData(), RENAME_NOREPLACE)
                != 0) {
            qCWarning(lcServerTree) << "rename failed" << diskPath(node)
                                    << diskPath(newParent) + '/' + newName << strerror(errno);
            return nullptr;
        }
    }
    ServerNode *oldParent = node->parent;
    // Ownership is taken out of the map first; erasing the entry directly would delete the node.
    // The key is the old name, so the node is renamed only afterwards.
    auto owned = std::move(oldParent->children[node->name]);
    oldParent->children.erase(node->name);
    owned->name = newName;
    owned->parent = newParent;
    ServerNode *raw = owned.get();
    newParent->children[newName] = std::move(owned);
    // The node keeps its file id, its ETag and its children; only the two parents and the folders
    // above them get new ETags.
    markDirty(raw);
    touch(oldParent);
    touch(newParent);
    return raw;
}

ServerNode *ServerTree::copy(
    const ServerNode *node, ServerNode *newParent, const QByteArray &newName, bool recursive)
{
    if (!node || !newParent || !newParent->isDirectory || newName.isEmpty() || newName.contains('/')
        || newParent->child(newName) || node == newParent || node->isAncestorOf(newParent))
        return nullptr;
    const Batch batch(this);
    ServerNode *n = nullptr;
    if (node->isDirectory) {
        n = createDirectory(newParent, newName);
    } else {
        // A copy of what cannot be read would be an empty file that looks like the original.
        const ContentRead content = readRange(node);
        if (!content.ok()) {
            errno = content.error;
            return nullptr;
        }
        n = writeFile(newParent, newName, content.data, node->mtime);
    }
    if (!n)
        return nullptr;
    // The copy takes over these values but has a file id and an ETag of its own.
    n->mtime = node->mtime;
    n->permissions = node->permissions;
    n->checksums = node->checksums;
    n->properties = node->properties;
    markDirty(n);
    // Without `recursive`, a folder is copied as an empty one with its metadata.
    if (node->isDirectory && recursive && !copyChildren(node, n))
        return nullptr;
    return n;
}

bool ServerTree::copyChildren(const ServerNode *from, ServerNode *to)
{
    // The loop does not meet its own additions, because copy() refuses a target inside the source.
    for (const auto &c : from->children) {
        if (!copy(c.second.get(), to, c.first, true))
            return false;
    }
    return true;
}

// Gives the node and each folder above it a new ETag, so that a change deep down shows at the top:
// for "a/b.txt" these are the file, "a" and the top folder. The listener gets the ids in that
// order, and it runs before the batch ends, thus before the store is written.
void ServerTree::touch(ServerNode *node)
{
    const Batch batch(this);
    QList<qint64> fileIds;
    for (ServerNode *n = node; n; n = n->parent) {
        n->etag = newEtag();
        markDirty(n);
        fileIds.append(n->fileId);
    }
    if (_changeListener)
        _changeListener(fileIds);
}

// Saves a node whose metadata was changed without new content; its ETag stays the same. Outside
// another batch this writes at once.
void ServerTree::metadataChanged(ServerNode *node)
{
    const Batch batch(this);
    markDirty(node);
}

// Writes the whole tree anew, for changes that were made to nodes without marking them. In a tree
// without a store it does nothing.
void ServerTree::metadataChanged()
{
    if (_store && !_store->replaceAll(_top.get()))
        qCWarning(lcServerTree) << "cannot write the metadata of" << _root;
}

bool ServerTree::setModificationTime(ServerNode *node, qint64 mtime)
{
    if (!node || !node->parent)
        return false;
    if (isBacked()) {
        const Fd dir(openFolder(node->parent));
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        // The disk must get the same time as the node: the next start compares the two, and a file
        // whose time differs from its stored one counts as changed.
        if (!dir.valid() || ::utimensat(dir.get(), node->name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            qCWarning(lcServerTree) << "cannot set the modification time of" << diskPath(node)
                                    << strerror(errno);
            return false;
        }
    }
    node->mtime = mtime;
    metadataChanged(node);
    return true;
}

void ServerTree::setProperty(
    ServerNode *node, const QByteArray &ns, const QByteArray &name, const QByteArray &xmlContent)
{
    if (!node)
        return;
    // The value is stored as XML, without escaping; plain text goes through setTextProperty().
    node->properties.insert(propertyKey(ns, name), xmlContent);
    metadataChanged(node);
}

void ServerTree::setTextProperty(
    ServerNode *node, const QByteArray &ns, const QByteArray &name, const QString &text)
{
    setProperty(node, ns, name, escapeXml(text.toUtf8()));
}

QByteArray ServerTree::idOf(const ServerNode *node)
{
    // Id 42 becomes "00000042" followed by the instance id. Ids longer than 8 digits are not cut.
    return QByteArray::number(node->fileId).rightJustified(8, '0') + instanceId();
}

QByteArray ServerTree::propertyKey(const QByteArray &ns, const QByteArray &name)
{
    // Namespace "DAV:" and name "getetag" give "{DAV:}getetag", so equal names in different
    // namespaces stay apart.
    return '{' + ns + '}' + name;
}

QByteArray ServerTree::newEtag()
{
    static std::atomic<quint64> counter{0};
    // The counter is shared by the trees of the process and therefore atomic. The result is up to
    // 16 hexadecimal digits without quotes.
    return QByteArray::number(QRandomGenerator::global()->generate64() ^ ++counter, 16);
}

QByteArray ServerTree::escapeXml(const QByteArray &text)
{
    // Most texts need no escaping: hand back the same (shared) bytes.
    qsizetype first = 0;
    // strchr() also finds the terminator, so a zero byte ends this search too; the loop below then
    // copies it unchanged.
    while (first < text.size() && !strchr("<>&\"", text.at(first)))
        ++first;
    if (first == text.size())
        return text;
    QByteArray out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char c = text.at(i);
        switch (c) {
        case '<':
            out.append("&lt;", 4);
            break;
        case '>':
            out.append("&gt;", 4);
            break;
        case '&':
            out.append("&amp;", 5);
            break;
        case '"':
            out.append("&quot;", 6);
            break;
        default:
            out.append(&c, 1);
        }
    }
    return out;
}

// Gives the path for log messages; the files themselves are reached through openFolder().
QByteArray ServerTree::diskPath(const ServerNode *node) const
{
    const QByteArray rel = node->path();
    return rel.isEmpty() ? _root : _root + '/' + rel;
}

// Returns a descriptor the caller has to close, or -1 with errno set. It opens one folder after
// the other from the root, so a link at any level below the root stops it, which a single open()
// of the long path would not do.
int ServerTree::openFolder(const ServerNode *folder) const
{
    if (!folder || _rootFd < 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<const QByteArray *> names;
    // Names are collected from the folder upwards, so the loop below walks them backwards: for
    // "a/b" the list is b, a, and "a" is opened first.
    for (const ServerNode *n = folder; n->parent; n = n->parent)
        names.push_back(&n->name);
    // A duplicate, because the loop closes each descriptor it leaves and the root has to stay
    // open. For the top folder it is the result.
    int fd = ::dup(_rootFd);
    for (auto it = names.rbegin(); fd >= 0 && it != names.rend(); ++it) {
        const int next = ::openat(fd, (*it)->constData(), folderFlags);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

void ServerTree::scan(ServerNode *dir, int fd)
{
    // closedir() closes the descriptor it was given, while `fd` belongs to the caller, hence the
    // duplicate.
    DIR *d = ::fdopendir(::dup(fd));
    if (!d)
        return;
    while (dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Links and special files are not served: nothing may point out of the data root.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue;
        ServerNode *n = newNode(dir, name, S_ISDIR(st.st_mode));
        // newNode() set the current time; the time on disk is needed to compare with the stored
        // row.
        n->mtime = st.st_mtime;
        n->fileSize = n->isDirectory ? 0 : st.st_size;
        if (n->isDirectory) {
            const Fd child(::openat(fd, name.constData(), folderFlags));
            // A folder that cannot be opened stays in the tree as an empty one.
            if (child.valid())
                scan(n, child.get());
        }
    }
    ::closedir(d);
}

void ServerTree::applyStoredMetadata()
{
    // The disk says what exists; the store adds what it knows of each, matched by parent and name.
    std::map<std::pair<qint64, QByteArray>, MetadataStore::Row> rows;
    std::map<qint64, size_t> storedChildren;
    for (auto &r : _store->loadAll()) {
        // The number of rows for each parent later shows whether entries have vanished from disk.
        ++storedChildren[r.parentId];
        rows[{r.parentId, r.name}] = std::move(r);
    }
    qint64 maxId = 0;
    // True when the node is new or changed behind the server's back, or something below it is.
    std::function<bool(ServerNode *, qint64)> apply = [&](ServerNode *n, qint64 storedParentId) {
        // The lookup uses the parent's stored id, not the one the scan gave it. The top folder is
        // found under parent 0 with an empty name.
        const auto it = rows.find({storedParentId, n->parent ? n->name : QByteArray()});
        qint64 storedId = -1; // children of an unknown folder are unknown too
        bool changed = true;
        // A file that became a folder, or the reverse, does not take over the old row and counts
        // as new.
        if (it != rows.end() && it->second.isDirectory == n->isDirectory) {
            const MetadataStore::Row &m = it->second;
            storedId = m.fileId;
            n->fileId = m.fileId;
            n->permissions = m.permissions;
            n->properties = m.properties;
            // Only files are compared by time and size; a folder counts as changed through what
            // lies below it.
            changed = !n->isDirectory && (m.mtime != n->mtime || m.size != n->fileSize);
            // A changed file keeps its new ETag and loses its stale checksum.
            if (!changed) {
                n->etag = m.etag;
                n->checksums = m.checksums;
            }
        }
        maxId = qMax(maxId, n->fileId);
        // Finds deletions: 3 stored rows against 2 children on disk means something is gone. If
        // one entry vanished and another appeared, the counts agree, but the new child reports the
        // change itself.
        bool below = storedId >= 0 && n->isDirectory && storedChildren[storedId] != n->children.size();
        for (const auto &c : n->children)
            below = apply(c.second.get(), storedId) || below;
        // A known folder has just taken back its stored ETag, which no longer fits. An unknown one
        // still has the fresh ETag from the scan.
        if (below && storedId >= 0)
            n->etag = newEtag();
        return changed || below;
    };
    apply(_top.get(), 0);
    qint64 current = nextFileId.load();
    // Raises the shared counter above the largest id in use and never lowers it: with 40 as the
    // largest, 12 becomes 41 and 50 stays. A failed exchange reloads `current`, so the loop also
    // copes with another tree that takes ids meanwhile.
    while (current <= maxId && !nextFileId.compare_exchange_weak(current, maxId + 1)) {
    }
}

void ServerTree::importJson(const QString &jsonFile)
{
    QFile f(jsonFile);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject items =
        QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("items")).toObject();
    qint64 maxId = 0;
    std::function<void(ServerNode *)> apply = [&](ServerNode *n) {
        const QJsonObject m = items.value(QString::fromLatin1(encodePath(n->path()))).toObject();
        // A path without an entry, or with one of the other kind, keeps what the scan gave it.
        if (!m.isEmpty() && m.value(QStringLiteral("dir")).toBool() == n->isDirectory) {
            n->fileId = m.value(QStringLiteral("fileId")).toInteger(n->fileId);
            n->permissions = m.value(QStringLiteral("permissions")).toString().toUtf8();
            n->checksums = m.value(QStringLiteral("checksums")).toString().toUtf8();
            // The old ETag stands only for the same time and size; otherwise the new one from the
            // scan remains.
            if (m.value(QStringLiteral("mtime")).toInteger() == n->mtime
                && m.value(QStringLiteral("size")).toInteger() == n->fileSize)
                n->etag = m.value(QStringLiteral("etag")).toString().toUtf8();
            const QJsonObject props = m.value(QStringLiteral("properties")).toObject();
            for (auto it = props.begin(); it != props.end(); ++it)
                n->properties.insert(it.key().toUtf8(), it.value().toString().toUtf8());
        }
        maxId = qMax(maxId, n->fileId);
        for (const auto &c : n->children)
            apply(c.second.get());
    };
    apply(_top.get());
    qint64 current = nextFileId.load();
    while (current <= maxId && !nextFileId.compare_exchange_weak(current, maxId + 1)) {
    }
}

void ServerTree::markDirty(ServerNode *node)
{
    // Without a store nothing would empty the set, so trees kept in memory do not collect marks.
    if (_store && node)
        _dirty.insert(node);
}

void ServerTree::forgetSubtree(ServerNode *node)
{
    if (!_store)
        return;
    _dirty.erase(node);
    for (const auto &c : node->children)
        forgetSubtree(c.second.get());
}

void ServerTree::flush()
{
    if (!_store || (_dirty.empty() && _removed.empty()))
        return;
    // After the first failure the remaining steps and the commit are skipped.
    bool ok = _store->begin();
    for (const qint64 id : _removed)
        ok = ok && _store->removeSubtree(id);
    for (const ServerNode *n : _dirty)
        ok = ok && _store->save(n);
    ok = ok && _store->commit();
    if (!ok)
        qCWarning(lcServerTree) << "cannot write the metadata of" << _root;
    // The marks go even when writing failed, because they are plain pointers that must not outlive
    // their nodes. The failed changes are therefore not tried again by the next flush; the nodes
    // keep them in memory.
    _dirty.clear();
    _removed.clear();
}

} // namespace HVC::TestServer
