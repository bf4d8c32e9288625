// The depth-1 listing job and the property mapping.
#include "lscoljob.h"

#include "checksums.h"
#include "davnamespaces.h"
#include "utility.h"

#include <algorithm>
#include <QBuffer>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cmath>
#include <limits>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace HVC {

namespace {

    // Compared as case-sensitive substrings with exactly one space before "charset", so further
    // parameters may follow, but a type that names no charset does not count as a listing.
    bool acceptedContentType(const QByteArray &contentType)
    {
        return contentType.contains("application/xml; charset=utf-8")
            || contentType.contains("application/xml; charset=\"utf-8\"")
            || contentType.contains("text/xml; charset=utf-8")
            || contentType.contains("text/xml; charset=\"utf-8\"");
    }

    // Goes through a double so that fractions and exponents count as numbers too: "1.5e3" gives
    // 1500. Text that is no number gives -1, and values outside the 64-bit range end at its
    // nearest limit.
    qint64 parseQuotaValue(const QString &value)
    {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || std::isnan(number))
            return -1;
        constexpr double limit = 9223372036854775808.0; // 2^63, the first value out of range
        // The bounds are tested before the cast because converting a double outside the range of
        // qint64 is undefined. The limit is written as 2^63, which a double holds exactly; the
        // largest qint64 would round up to it.
        if (number >= limit)
            return std::numeric_limits<qint64>::max();
        if (number <= -limit)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }

    // Two kinds of excess end differently: "18446744073709551615" still fits 64 unsigned bits and
    // is lowered to the largest qint64, while one digit more fails to parse and gives 0, as
    // negative or non-numeric text does.
    qint64 parseUnsigned(const QString &value)
    {
        bool ok = false;
        const qulonglong number = value.toULongLong(&ok);
        if (!ok)
            return 0;
        return qint64(qMin<qulonglong>(number, qulonglong(std::numeric_limits<qint64>::max())));
    }

    // Seconds since the epoch of a modification time; 0 when it does not parse or is not after the epoch.
    qint64 parseModtime(const QString &value)
    {
        const std::optional<qint64> seconds = Utility::parseHttpDate(value);
        return seconds && *seconds >= 1 ? *seconds : 0;
    }

    // A packed entry: numbers as LEB128, texts as their length and UTF-8 bytes.
    void appendNumber(QByteArray &out, quint64 value)
    {
        // Seven bits go out at a time, lowest first, and the top bit marks that more follow: 300
        // becomes 0xAC 0x02. Testing at the end of the loop lets 0 still write its one byte.
        do {
            const char byte = char(value & 0x7f);
            value >>= 7;
            out.append(value ? char(byte | 0x80) : byte);
        } while (value);
    }

    // Reverses appendNumber and moves p past the bytes read: 0xAC 0x02 gives 44 + (2 << 7) = 300.
    // It stops at `end` or after ten bytes, since a shift by 64 or more would be undefined.
    quint64 takeNumber(const char *&p, const char *end)
    {
        quint64 value = 0;
        int shift = 0;
        while (p < end && shift < 64) {
            const auto byte = quint8(*p++);
            value |= quint64(byte & 0x7f) << shift;
            shift += 7;
            if (!(byte & 0x80))
                break;
        }
        return value;
    }

    // The length counts UTF-8 bytes, not characters, so a single "é" is written as 2 and its two
    // bytes. An empty text is the one byte 0.
    void appendText(QByteArray &out, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        appendNumber(out, quint64(utf8.size()));
        out.append(utf8);
    }

    // Counterpart of appendText. It leaves p on the byte after the text, so calls in a row walk
    // through a packed entry.
    QString takeText(const char *&p, const char *end)
    {
        const auto size = qsizetype(qMin<quint64>(takeNumber(p, end), quint64(end - p)));
        // This copies the bytes, so the text outlives the packed array that reportEntries lets go
        // before it emits.
        const QString text = QString::fromUtf8(p, size);
        p += size;
        return text;
    }

    // A listing that kept more than this gives the heap's free memory back when it is done.
    constexpr qint64 releaseAfterBytes = 32 * 1024 * 1024;

    enum class Key {
        ResourceType,
        LastModified,
        ContentLength,
        Etag,
        Id,
        DownloadUrl,
        DownloadCookies,
        Permissions,
        Checksums,
        ShareTypes,
        IsEncrypted,
        Lock,
        LockOwnerDisplayName,
        LockOwner,
        LockOwnerType,
        LockOwnerEditor,
        LockTime,
        LockTimeout,
        LockToken,
        LivePhoto,
    };

    // Looked up by local name alone, as the parser reports properties without their namespace. A
    // folder's "size" and the quota pair are missing on purpose: they are read after the loop,
    // once it is known whether the entry is a directory. A new key here also has to be requested
    // in defaultProperties to arrive in a default listing.
    const QHash<QString, Key> &mappedKeys()
    {
        static const QHash<QString, Key> keys{
            {QStringLiteral("resourcetype"), Key::ResourceType},
            {QStringLiteral("getlastmodified"), Key::LastModified},
            {QStringLiteral("getcontentlength"), Key::ContentLength},
            {QStringLiteral("getetag"), Key::Etag},
            {QStringLiteral("id"), Key::Id},
            {QStringLiteral("downloadURL"), Key::DownloadUrl},
            {QStringLiteral("dDC"), Key::DownloadCookies},
            {QStringLiteral("permissions"), Key::Permissions},
            {QStringLiteral("checksums"), Key::Checksums},
            {QStringLiteral("share-types"), Key::ShareTypes},
            {QStringLiteral("is-encrypted"), Key::IsEncrypted},
            {QStringLiteral("lock"), Key::Lock},
            {QStringLiteral("lock-owner-displayname"), Key::LockOwnerDisplayName},
            {QStringLiteral("lock-owner"), Key::LockOwner},
            {QStringLiteral("lock-owner-type"), Key::LockOwnerType},
            {QStringLiteral("lock-owner-editor"), Key::LockOwnerEditor},
            {QStringLiteral("lock-time"), Key::LockTime},
            {QStringLiteral("lock-timeout"), Key::LockTimeout},
            {QStringLiteral("lock-token"), Key::LockToken},
            {QStringLiteral("metadata-files-live-photo"), Key::LivePhoto},
        };
        return keys;
    }

} // namespace

LsColJob::LsColJob(AccountPtr account, const QString &path)
    : AbstractNetworkJob(account, path, nullptr)
{
    // Bounds the body's size and the time for the whole reply: with an inactivity time-out of 60
    // seconds, a listing that keeps trickling in is still given up after six minutes.
    setReplyLimits(maxListingBodyBytes, qint64(deadlineInTimeouts) * httpTimeoutMsec());
}

// The base class gets an empty path; start() sends to the URL instead whenever it is valid.
LsColJob::LsColJob(AccountPtr account, const QUrl &url)
    : AbstractNetworkJob(account, QString(), nullptr)
    , _url(url)
{
    setReplyLimits(maxListingBodyBytes, qint64(deadlineInTimeouts) * httpTimeoutMsec());
}

void LsColJob::setKeptBytesBudget(qint64 bytes)
{
    // A caller may narrow the bound, never lift or switch it off.
    _keptBytesBudget = std::clamp(bytes, qint64(1), LsColXMLParser::maxKeptBytes);
    // The body's bound follows the budget, while the deadline set by the constructor is passed on
    // unchanged. A budget of 1 MiB thus allows a body of 4 MiB.
    setReplyLimits(4 * _keptBytesBudget, replyDeadlineMsec());
}

void LsColJob::start()
{
    // The request is sent all the same. The parser then gets an empty set of wanted names, which
    // it takes as "keep every property".
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QByteArray propertyLines;
    for (const QByteArray &property : std::as_const(_properties)) {
        // A namespace URI can hold colons itself, so only the last one separates the name:
        // "urn:x:size" splits into "urn:x" and "size".
        const qsizetype colon = property.lastIndexOf(':');
        if (colon < 0) {
            propertyLines += "    <d:" + property + " />\n";
            continue;
        }
        const QByteArray ns = property.left(colon);
        const QByteArray name = property.mid(colon + 1);
        // The hv prefix is declared once on the root element; a property of another namespace
        // declares its own on the element. Names and URIs are inserted without escaping, so
        // callers must pass text that is valid in XML as it stands.
        if (ns == hvNamespaceC)
            propertyLines += "    <hv:" + name + " />\n";
        else
            propertyLines += "    <" + name + " xmlns=\"" + ns + "\" />\n";
    }
    const QByteArray xml = QByteArray("<?xml version=\"1.0\" ?>\n"
                                      "<d:propfind xmlns:d=\"DAV:\" xmlns:hv=\"")
        + hvNamespaceC + "\">\n  <d:prop>\n" + propertyLines + "  </d:prop>\n</d:propfind>\n";

    // Owned by the job, because the network layer reads the body from this device after start()
    // has returned; a local buffer would be gone by then.
    auto *buffer = new QBuffer(this);
    buffer->setData(xml);
    buffer->open(QIODevice::ReadOnly);

    QNetworkRequest request;
    // Depth 1 asks for the collection and its direct members. The parser relies on it: an href any
    // deeper makes it reject the whole listing.
    request.setRawHeader("Depth", "1");
    request.setDecompressedSafetyCheckThreshold(decompressionSafetyThreshold);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

// Everything collected from an earlier reply is dropped before the new one delivers data. The
// parser goes first, as it holds a pointer to _folderInfos, and the property names and their
// numbers are cleared together because each number is an index into the name list.
void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // A redirect or a retry brings a new document.
    _parser.reset();
    _entries = {};
    _propertyNames.clear();
    _propertyNumbers.clear();
    _subfolders.clear();
    _parsedWhole = false;
    _folderInfos.clear();
    // Read as it comes: the network thread holds no more than this meanwhile, however fast the
    // server sends and however slowly the entries are parsed. The body's bound is checked as it
    // arrives, not by the buffer.
    reply->setReadBufferSize(readBufferBytes);
    connect(reply, &QIODevice::readyRead, this, &LsColJob::slotReadyRead);
}

// False means the reply is no listing; no parser is made then and the body stays unread. Called at
// the first data, and again from finished() when there is still no parser.
bool LsColJob::startParser(QNetworkReply *reply)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207 || reply->error() != QNetworkReply::NoError
        || !acceptedContentType(reply->rawHeader("Content-Type")))
        return false;
    _parser = std::make_unique<LsColXMLParser>();
    // What the listing did not ask for is not kept: a server could fill any entry with it.
    QSet<QString> wanted;
    // Cut to the local name, the form the parser compares: a name with its namespace in front
    // would match nothing and the property would be dropped.
    for (const QByteArray &property : std::as_const(_properties))
        wanted.insert(QString::fromUtf8(property.mid(property.lastIndexOf(':') + 1)));
    _parser->setWantedProperties(wanted);
    _parser->setKeptBytesBudget(_keptBytesBudget);
    // Job and parser live in the same thread, so these handlers run inside addData() and finish().
    // Entries, subfolders and _parsedWhole are therefore up to date as soon as those calls return.
    connect(_parser.get(), &LsColXMLParser::directoryListingIterated, this, &LsColJob::keepEntry);
    connect(_parser.get(), &LsColXMLParser::directoryListingSubfolders, this,
        [this](const QStringList &items) { _subfolders = items; });
    connect(_parser.get(), &LsColXMLParser::finishedWithoutError, this, [this] { _parsedWhole = true; });
    // The path is decoded because the parser compares it with decoded hrefs: "%20" in the URL has
    // to match a space. Taking it from the reply's own request keeps it right when the reply
    // belongs to another URL than the first.
    _parser->begin(&_folderInfos, reply->request().url().path(QUrl::FullyDecoded));
    return true;
}

// Needs a parser. A failure shows only through replyRefused(), which finished() checks before it
// goes on.
void LsColJob::parseAvailable(QNetworkReply *reply)
{
    if (!_parser->addData(reply->readAll()))
        refuseReply(_parser->errorText());
}

void LsColJob::slotReadyRead()
{
    QNetworkReply *const reply = this->reply();
    // Data signalled by a reply that is no longer the current one must not reach the parser of the
    // new one.
    if (!reply || sender() != reply || replyRefused())
        return;
    if (!_parser && !startParser(reply)) {
        // Not a listing: the body stays for the error message, within bounds.
        if (reply->bytesAvailable() > maxErrorBodyBytes)
            refuseReply(tr("The server's error reply is larger than %1 bytes.").arg(maxErrorBodyBytes));
        return;
    }
    if (_parser->addData(reply->readAll()))
        return;
    // A document gone wrong ends here, as one found wrong at its end does, rather than as a
    // network failure: the entries before the fault are reported, then the error.
    reply->disconnect(this);
    // With the reply disconnected first, nothing that refusing it sets off comes back into this
    // job. The steps finished() would take, reporting, releasing and deleting, are therefore done
    // here.
    refuseReply(_parser->errorText());
    reportEntries();
    emit finishedWithError(reply);
    releaseMemory();
    deleteLater();
}

// Layout: the name, then a number and a value for each property. Name "/a" with permissions "RDN"
// as the first property seen packs into eight bytes: 2, "/a", 0, 3, "RDN".
void LsColJob::keepEntry(const QString &name, const QMap<QString, QString> &properties)
{
    QByteArray packed;
    appendText(packed, name);
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        auto number = _propertyNumbers.constFind(it.key());
        if (number == _propertyNumbers.constEnd()) {
            // The number is the list's size before the append, hence the index the name gets in
            // the next line; reportEntries looks it up there.
            number = _propertyNumbers.insert(it.key(), int(_propertyNames.size()));
            _propertyNames.append(it.key());
        }
        appendNumber(packed, quint64(*number));
        appendText(packed, it.value());
    }
    // Appending grows the array with room to spare, which would add up over the many entries of a
    // large listing.
    packed.squeeze();
    _entries.append(std::move(packed));
}

void LsColJob::reportEntries()
{
    // Each entry is let go once reported, so that its receiver's records take the room it held.
    for (QByteArray &packed : _entries) {
        const char *p = packed.constData();
        const char *const end = p + packed.size();
        const QString name = takeText(p, end);
        QMap<QString, QString> properties;
        while (p < end) {
            const auto number = takeNumber(p, end);
            const QString value = takeText(p, end);
            if (number < quint64(_propertyNames.size()))
                properties.insert(_propertyNames.at(qsizetype(number)), value);
        }
        // Dropped before the signal, which is possible because name and properties hold their own
        // copies; p and end must not be used from here on.
        packed = QByteArray();
        emit directoryListingIterated(name, properties);
    }
    _entries = {};
}

void LsColJob::releaseMemory()
{
    // Has to be read before the parser goes, as the count is kept there.
    const qint64 kept = _parser ? _parser->keptBytes() : 0;
    _parser.reset();
    _entries = {};
    _subfolders = {};
    // Folder infos are gone from here on, so a receiver that needs them later has to copy them in
    // its signal handler.
    _folderInfos = {};
    if (kept > releaseAfterBytes)
        releaseFreeHeap();
}

void LsColJob::releaseFreeHeap()
{
#ifdef __GLIBC__
    // glibc otherwise keeps freed memory for the process. Built against another C library, this
    // method does nothing.
    malloc_trim(0);
#endif
}

bool LsColJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcLsColJob) << "LSCOL of" << reply->request().url().toString(QUrl::RemoveUserInfo)
                       << "FINISHED WITH STATUS" << replyStatusString();

    // A reply this job refused can carry a network error as well, but it still reports what was
    // read before the refusal. Any other network error reports no entries.
    const bool broken = reply->error() != QNetworkReply::NoError && !replyRefused();
    // No parser exists yet if no data was signalled before the end, as with an empty body. A reply
    // with the right status and type then gets one here, and finish() rejects it for holding no
    // multistatus.
    if (!broken && (_parser || startParser(reply))) {
        if (!replyRefused()) {
            parseAvailable(reply);
            // finish() makes the parser emit its subfolders and its success, which set _subfolders
            // and _parsedWhole before the check below.
            if (!replyRefused() && !_parser->finish())
                refuseReply(_parser->errorText());
        }
        // A document that went wrong keeps the entries read before the fault.
        reportEntries();
        if (_parsedWhole && !replyRefused()) {
            emit directoryListingSubfolders(_subfolders);
            emit finishedWithoutError();
        } else {
            emit finishedWithError(reply);
        }
        // Queued events run inside this call, up to 100 ms, while the folder infos are still
        // filled; releasing and deleting come after it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    } else {
        emit finishedWithError(reply);
    }
    releaseMemory();
    deleteLater();
    return false;
}

// Without an account, the properties that depend on server version or capabilities are left out.
// What is not in the list is also dropped by the parser, even if the server sends it.
QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, const AccountPtr &account)
{
    const QByteArray hv = QByteArray(hvNamespaceC) + ':';
    const QByteArray bv = QByteArray(bvNamespaceC) + ':';
    QList<QByteArray> properties{"resourcetype", "getlastmodified", "getcontentlength", "getetag",
        "quota-available-bytes", "quota-used-bytes", hv + "size", hv + "id", hv + "fileid",
        hv + "downloadURL", hv + "dDC", hv + "permissions", hv + "checksums", bv + "is-encrypted",
        bv + "metadata-files-live-photo", bv + "share-attributes"};
    if (folderType == RootFolder)
        properties << hv + "data-fingerprint";
    if (account && account->serverVersionInt() >= 0x0A0000)
        properties << hv + "share-types";
    if (account && account->capabilities().filesLockAvailable()) {
        properties << bv + "lock" << bv + "lock-owner-displayname" << bv + "lock-owner"
                   << bv + "lock-owner-type" << bv + "lock-owner-editor" << bv + "lock-time"
                   << bv + "lock-timeout" << bv + "lock-token";
    }
    properties << bv + "is-mount-root";
    return properties;
}

qint64 LsColJob::quotaFromProperty(const QString &value)
{
    return parseQuotaValue(value);
}

// A field is written only when its property is present, so `result` should come in fresh or old
// values remain. The map iterates in key order, which puts "permissions" before "share-types".
void LsColJob::propertyMapToRemoteInfo(const QMap<QString, QString> &map,
    RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    const QHash<QString, Key> &keys = mappedKeys();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto key = keys.constFind(it.key());
        if (key == keys.constEnd())
            continue;
        const QString &value = it.value();
        switch (*key) {
        case Key::ResourceType:
            // The parser hands over nested elements as bare tags, so a folder's value reads
            // "<collection></collection>" and a file's is empty.
            result.isDirectory = value.contains(QLatin1String("collection"));
            break;
        case Key::LastModified:
            result.modtime = parseModtime(value);
            break;
        case Key::ContentLength: {
            bool ok = false;
            const qint64 size = value.toLongLong(&ok);
            result.size = ok && size >= 0 ? size : 0;
            break;
        }
        case Key::Etag:
            result.etag = Utility::normalizeEtag(value.toUtf8());
            break;
        case Key::Id:
            result.fileId = value.toUtf8();
            break;
        case Key::DownloadUrl:
            result.directDownloadUrl = value;
            break;
        case Key::DownloadCookies:
            result.directDownloadCookies = value;
            break;
        case Key::Permissions:
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
            break;
        case Key::Checksums:
            result.checksumHeader = findBestChecksum(value.toUtf8());
            break;
        case Key::ShareTypes:
            if (value.isEmpty())
                break;
            // Permissions, if sent, are already set here thanks to the key order; the shared flag
            // is not added to a null set.
            if (result.remotePerm.isNull()) {
                qWarning() << "Server returned a share type, but no permissions?";
                break;
            }
            result.remotePerm.addPermission(RemotePermissions::IsShared);
            result.sharedByMe = true;
            break;
        case Key::IsEncrypted:
            // Any value but "1" leaves the flag as it was, unlike the lock below, which is set
            // either way.
            if (value == QLatin1String("1"))
                result.isE2eEncrypted = true;
            break;
        case Key::Lock:
            result.locked = value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                        : SyncFileItemEnums::LockStatus::UnlockedItem;
            break;
        case Key::LockOwnerDisplayName:
            result.lockOwnerDisplayName = value;
            break;
        case Key::LockOwner:
            result.lockOwnerId = value;
            break;
        case Key::LockOwnerType: {
            bool ok = false;
            const uint type = value.toUInt(&ok);
            result.lockOwnerType = ok ? static_cast<SyncFileItemEnums::LockOwnerType>(type)
                                      : SyncFileItemEnums::LockOwnerType::UserLock;
            break;
        }
        case Key::LockOwnerEditor:
            result.lockEditorApp = value;
            break;
        case Key::LockTime:
            result.lockTime = parseUnsigned(value);
            break;
        case Key::LockTimeout:
            result.lockTimeout = parseUnsigned(value);
            break;
        case Key::LockToken:
            result.lockToken = value;
            break;
        case Key::LivePhoto:
            result.livePhotoFile = value;
            // The property's presence alone marks a live photo, even with an empty value.
            result.isLivePhoto = true;
            break;
        }
    }

    // Decided after the loop, when the resource type has been seen. Files stop here and take their
    // size from the content length alone.
    if (!result.isDirectory)
        return;
    static const QString sizeKey = QStringLiteral("size");
    static const QString usedKey = QString::fromLatin1(FolderQuota::usedBytesC);
    static const QString availableKey = QString::fromLatin1(FolderQuota::availableBytesC);
    const auto size = map.constFind(sizeKey);
    if (size != map.constEnd()) {
        bool ok = false;
        const qint64 folderSize = size->toLongLong(&ok);
        result.folderSize = ok ? folderSize : 0;
    }
    const auto used = map.constFind(usedKey);
    const auto available = map.constFind(availableKey);
    // Quota is taken over only as a pair, so one half never appears next to an old or default
    // other half. Negative numbers pass through: "-3" stays -3.
    if (used != map.constEnd() && available != map.constEnd()) {
        result.folderQuota.bytesUsed = parseQuotaValue(*used);
        result.folderQuota.bytesAvailable = parseQuotaValue(*available);
    }
}

} // namespace HVC
