// The test server's file tree of one user: folders and files with the metadata WebDAV reports.
#include "servertree.h"
#include "httpmessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcServerTree, "brevora.testserver.tree", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    // File ids are unique across all trees of the process, as on a real server.
    std::atomic<qint64> nextFileId{1};

    QByteArray defaultPermissions(bool isDirectory)
    {
        return isDirectory ? QByteArray("RGDNVCK") : QByteArray("RGDNVW");
    }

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
            done += n;
        }
        return true;
    }

    bool removeRecursively(const QByteArray &path)
    {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISDIR(st.st_mode))
            return ::unlink(path.constData()) == 0;
        if (DIR *d = ::opendir(path.constData())) {
            while (dirent *e = ::readdir(d)) {
                const QByteArray name(e->d_name);
                if (name == "." || name == "..")
                    continue;
                removeRecursively(path + '/' + name);
            }
            ::closedir(d);
        }
        return ::rmdir(path.constData()) == 0;
    }
} // namespace

QByteArray ServerNode::path() const
{
    if (!parent)
        return {};
    const QByteArray up = parent->path();
    return up.isEmpty() ? name : up + '/' + name;
}

qint64 ServerNode::size() const
{
    if (!isDirectory)
        return fileSize;
    qint64 sum = 0;
    for (const auto &c : children)
        sum += c.second->size();
    return sum;
}

ServerNode *ServerNode::child(const QByteArray &childName) const
{
    const auto it = children.find(childName);
    return it == children.end() ? nullptr : it->second.get();
}

bool ServerNode::isAncestorOf(const ServerNode *other) const
{
    for (const ServerNode *p = other ? other->parent : nullptr; p; p = p->parent) {
        if (p == this)
            return true;
    }
    return false;
}

ServerTree::ServerTree()
    : _top(std::make_unique<ServerNode>())
{
    _top->isDirectory = true;
    _top->mtime = QDateTime::currentSecsSinceEpoch();
    _top->etag = newEtag();
    _top->fileId = nextFileId++;
    _top->permissions = defaultPermissions(true);
}

ServerTree::~ServerTree() = default;

bool ServerTree::setBacking(const QString &directory, const QString &metadataFile, QString *error)
{
    if (!QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(directory);
        return false;
    }
    _root = QFile::encodeName(QDir(directory).absolutePath());
    _metadataFile = metadataFile;
    _top->children.clear();
    scan(_top.get());
    loadMetadata();
    saveMetadata();
    return true;
}

ServerNode *ServerTree::find(const QByteArray &path) const
{
    ServerNode *n = _top.get();
    for (const auto &segment : pathSegments(path)) {
        n = n->child(segment);
        if (!n)
            return nullptr;
    }
    return n;
}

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
    return raw;
}

ServerNode *ServerTree::createDirectory(ServerNode *parent, const QByteArray &name)
{
    if (!parent || !parent->isDirectory || name.isEmpty() || name.contains('/') || parent->child(name))
        return nullptr;
    if (isBacked()) {
        const QByteArray p = diskPath(parent) + '/' + name;
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcServerTree) << "mkdir failed" << p << strerror(errno);
            return nullptr;
        }
    }
    ServerNode *n = newNode(parent, name, true);
    touch(parent);
    return n;
}

ServerNode *ServerTree::writeFile(ServerNode *parent, const QByteArray &name, const QByteArray &content, qint64 mtime)
{
    if (!parent || !parent->isDirectory || name.isEmpty() || name.contains('/'))
        return nullptr;
    ServerNode *n = parent->child(name);
    if (n && n->isDirectory)
        return nullptr;
    if (mtime < 0)
        mtime = QDateTime::currentSecsSinceEpoch();
    if (isBacked()) {
        // No link planted in the data directory may redirect a write out of it.
        const QByteArray p = diskPath(parent) + '/' + name;
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 || !writeAll(fd, content)) {
            qCWarning(lcServerTree) << "write failed" << p << strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        ::close(fd);
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        ::utimensat(AT_FDCWD, p.constData(), times, 0);
    }
    if (!n)
        n = newNode(parent, name, false);
    if (!isBacked())
        n->content = content;
    n->fileSize = content.size();
    n->mtime = mtime;
    n->checksums.clear();
    touch(n);
    return n;
}

QByteArray ServerTree::readContent(const ServerNode *file) const
{
    if (!file || file->isDirectory)
        return {};
    if (!isBacked())
        return file->content;
    // Raw byte paths: names need not be valid UTF-8.
    const QByteArray p = diskPath(file);
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    ::close(fd);
    return out;
}

bool ServerTree::remove(ServerNode *node)
{
    if (!node || !node->parent)
        return false;
    if (isBacked() && !removeRecursively(diskPath(node))) {
        qCWarning(lcServerTree) << "remove failed" << diskPath(node) << strerror(errno);
        return false;
    }
    ServerNode *parent = node->parent;
    parent->children.erase(node->name);
    touch(parent);
    return true;
}

ServerNode *ServerTree::move(ServerNode *node, ServerNode *newParent, const QByteArray &newName)
{
    if (!node || !node->parent || !newParent || !newParent->isDirectory || newName.isEmpty()
        || newName.contains('/') || newParent->child(newName) || node == newParent || node->isAncestorOf(newParent))
        return nullptr;
    if (isBacked()) {
        const QByteArray to = diskPath(newParent) + '/' + newName;
        if (::rename(diskPath(node).constData(), to.constData()) != 0) {
            qCWarning(lcServerTree) << "rename failed" << diskPath(node) << to << strerror(errno);
            return nullptr;
        }
    }
    ServerNode *oldParent = node->parent;
    auto owned = std::move(oldParent->children[node->name]);
    oldParent->children.erase(node->name);
    owned->name = newName;
    owned->parent = newParent;
    ServerNode *raw = owned.get();
    newParent->children[newName] = std::move(owned);
    touch(oldParent);
    touch(newParent);
    return raw;
}

ServerNode *ServerTree::copy(const ServerNode *node, ServerNode *newParent, const QByteArray &newName, bool recursive)
{
    if (!node || !newParent || !newParent->isDirectory || newName.isEmpty() || newName.contains('/')
        || newParent->child(newName) || node == newParent || node->isAncestorOf(newParent))
        return nullptr;
    ServerNode *n = node->isDirectory ? createDirectory(newParent, newName)
                                      : writeFile(newParent, newName, readContent(node), node->mtime);
    if (!n)
        return nullptr;
    n->mtime = node->mtime;
    n->permissions = node->permissions;
    n->checksums = node->checksums;
    n->properties = node->properties;
    if (node->isDirectory && recursive && !copyChildren(node, n))
        return nullptr;
    metadataChanged();
    return n;
}

bool ServerTree::copyChildren(const ServerNode *from, ServerNode *to)
{
    for (const auto &c : from->children) {
        if (!copy(c.second.get(), to, c.first, true))
            return false;
    }
    return true;
}

void ServerTree::touch(ServerNode *node)
{
    for (ServerNode *n = node; n; n = n->parent)
        n->etag = newEtag();
    metadataChanged();
}

void ServerTree::metadataChanged()
{
    if (isBacked())
        saveMetadata();
}

void ServerTree::setProperty(ServerNode *node, const QByteArray &ns, const QByteArray &name, const QByteArray &xmlContent)
{
    if (!node)
        return;
    node->properties.insert(propertyKey(ns, name), xmlContent);
    metadataChanged();
}

void ServerTree::setTextProperty(ServerNode *node, const QByteArray &ns, const QByteArray &name, const QString &text)
{
    setProperty(node, ns, name, escapeXml(text.toUtf8()));
}

QByteArray ServerTree::idOf(const ServerNode *node)
{
    return QByteArray::number(node->fileId).rightJustified(8, '0') + instanceId();
}

QByteArray ServerTree::propertyKey(const QByteArray &ns, const QByteArray &name)
{
    return '{' + ns + '}' + name;
}

QByteArray ServerTree::newEtag()
{
    static std::atomic<quint64> counter{0};
    return QByteArray::number(QRandomGenerator::global()->generate64() ^ ++counter, 16);
}

QByteArray ServerTree::escapeXml(const QByteArray &text)
{
    // Most texts need no escaping: hand back the same (shared) bytes.
    qsizetype first = 0;
    while (first < text.size() && !strchr("<>&\"", text.at(first)))
        ++first;
    if (first == text.size())
        return text;
    QByteArray out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char c = text.at(i);
        switch (c) {
        case '<': out.append("&lt;", 4); break;
        case '>': out.append("&gt;", 4); break;
        case '&': out.append("&amp;", 5); break;
        case '"': out.append("&quot;", 6); break;
        default: out.append(&c, 1);
        }
    }
    return out;
}

QByteArray ServerTree::diskPath(const ServerNode *node) const
{
    const QByteArray rel = node->path();
    return rel.isEmpty() ? _root : _root + '/' + rel;
}

void ServerTree::scan(ServerNode *dir)
{
    const QByteArray base = diskPath(dir);
    DIR *d = ::opendir(base.constData());
    if (!d)
        return;
    while (dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::lstat(QByteArray(base + '/' + name).constData(), &st) != 0)
            continue;
        // Links and special files are not served: nothing may point out of the data root.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue;
        ServerNode *n = newNode(dir, name, S_ISDIR(st.st_mode));
        n->mtime = st.st_mtime;
        n->fileSize = n->isDirectory ? 0 : st.st_size;
        if (n->isDirectory)
            scan(n);
    }
    ::closedir(d);
}

void ServerTree::loadMetadata()
{
    QFile f(_metadataFile);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject items = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("items")).toObject();
    qint64 maxId = 0;
    std::function<void(ServerNode *)> apply = [&](ServerNode *n) {
        const QJsonObject m = items.value(QString::fromLatin1(encodePath(n->path()))).toObject();
        if (!m.isEmpty() && m.value(QStringLiteral("dir")).toBool() == n->isDirectory) {
            n->fileId = m.value(QStringLiteral("fileId")).toInteger(n->fileId);
            n->permissions = m.value(QStringLiteral("permissions")).toString().toUtf8();
            n->checksums = m.value(QStringLiteral("checksums")).toString().toUtf8();
            // A file changed behind the server's back gets a new ETag.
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
    while (current <= maxId && !nextFileId.compare_exchange_weak(current, maxId + 1)) { }
}

void ServerTree::saveMetadata() const
{
    if (_metadataFile.isEmpty())
        return;
    QJsonObject items;
    std::function<void(const ServerNode *)> collect = [&](const ServerNode *n) {
        QJsonObject m;
        m.insert(QStringLiteral("dir"), n->isDirectory);
        m.insert(QStringLiteral("fileId"), n->fileId);
        m.insert(QStringLiteral("etag"), QString::fromUtf8(n->etag));
        m.insert(QStringLiteral("permissions"), QString::fromUtf8(n->permissions));
        m.insert(QStringLiteral("checksums"), QString::fromUtf8(n->checksums));
        m.insert(QStringLiteral("mtime"), n->mtime);
        m.insert(QStringLiteral("size"), n->fileSize);
        QJsonObject props;
        for (auto it = n->properties.begin(); it != n->properties.end(); ++it)
            props.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
        m.insert(QStringLiteral("properties"), props);
        items.insert(QString::fromLatin1(encodePath(n->path())), m);
        for (const auto &c : n->children)
            collect(c.second.get());
    };
    collect(_top.get());
    QSaveFile f(_metadataFile);
    if (!f.open(QIODevice::WriteOnly)) {
        qCWarning(lcServerTree) << "cannot write metadata store" << _metadataFile;
        return;
    }
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact));
    f.commit();
}

} // namespace HVC::TestServer
