// The depth-1 listing job, its multistatus parser and the property mapping.
#include "lscoljob.h"

#include "checksums.h"
#include "davnamespaces.h"
#include "utility.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace HVC {

Q_LOGGING_CATEGORY(lcLsColJob, "brevora.sync.networkjob.lscol", QtInfoMsg)

namespace {

constexpr QStringView davNamespace = u"DAV:";
// How much of a rejected body goes into the log: enough to see what the server sent.
constexpr qsizetype loggedBodyLimit = 4096;

QByteArray bodyForLog(const QByteArray &body)
{
    if (body.size() <= loggedBodyLimit)
        return body;
    return body.left(loggedBodyLimit) + "... (" + QByteArray::number(body.size()) + " bytes)";
}

// Property names shared by every entry of a listing, so that the maps of a large listing share
// their keys instead of allocating one per property.
QString propertyKey(QStringView name)
{
    static const QHash<QStringView, QString> known = [] {
        static const QString names[] = {
            QStringLiteral("resourcetype"), QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"),
            QStringLiteral("getetag"), QStringLiteral("getcontenttype"), QStringLiteral("quota-available-bytes"),
            QStringLiteral("quota-used-bytes"), QStringLiteral("size"), QStringLiteral("id"), QStringLiteral("fileid"),
            QStringLiteral("downloadURL"), QStringLiteral("dDC"), QStringLiteral("permissions"),
            QStringLiteral("checksums"), QStringLiteral("is-encrypted"), QStringLiteral("metadata-files-live-photo"),
            QStringLiteral("share-attributes"), QStringLiteral("data-fingerprint"), QStringLiteral("share-types"),
            QStringLiteral("lock"), QStringLiteral("lock-owner-displayname"), QStringLiteral("lock-owner"),
            QStringLiteral("lock-owner-type"), QStringLiteral("lock-owner-editor"), QStringLiteral("lock-time"),
            QStringLiteral("lock-timeout"), QStringLiteral("lock-token"), QStringLiteral("is-mount-root"),
            QStringLiteral("privatelink"), QStringLiteral("owner-id"), QStringLiteral("owner-display-name")};
        QHash<QStringView, QString> table;
        for (const QString &n : names)
            table.insert(QStringView(n), n);
        return table;
    }();
    const auto it = known.constFind(name);
    return it != known.constEnd() ? *it : name.toString();
}

// A property's content up to its end tag: text as it stands, nested elements as bare tags.
// Leaves the reader on the property's end element.
QString readPropertyContent(QXmlStreamReader &reader)
{
    QString content;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            if (content.isNull())
                content = reader.text().toString();
            else
                content += reader.text();
            break;
        case QXmlStreamReader::StartElement:
            content += QLatin1Char('<');
            content += reader.name();
            content += QLatin1Char('>');
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 0)
                return content.isNull() ? QStringLiteral("") : content;
            --depth;
            content += QLatin1String("</");
            content += reader.name();
            content += QLatin1Char('>');
            break;
        default:
            break;
        }
    }
    return content;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A listed href as a decoded path: "/" before every non-empty segment, each percent-decoded.
// Refuses a segment that is not a plain name once decoded ("." or "..", or holding "/" or NUL),
// since the last segment becomes a file name on the user's disk.
bool decodeHref(QStringView raw, QString *path, qsizetype *segments, bool *trailingSlash, QByteArray &scratch,
    const char **reason)
{
    const QByteArray utf8 = raw.toUtf8();
    scratch.resize(0);
    *segments = 0;
    *trailingSlash = utf8.endsWith('/');
    const char *p = utf8.constData();
    const char *const end = p + utf8.size();
    while (p < end) {
        if (*p == '/') {
            ++p;
            continue;
        }
        const qsizetype segmentStart = scratch.size() + 1;
        scratch.append('/');
        while (p < end && *p != '/') {
            char c = *p++;
            if (c == '%' && end - p >= 2 && hexValue(p[0]) >= 0 && hexValue(p[1]) >= 0) {
                c = char(hexValue(p[0]) * 16 + hexValue(p[1]));
                p += 2;
                if (c == '/') {
                    *reason = "a name holding \"/\"";
                    return false;
                }
            }
            if (c == '\0') {
                *reason = "a name holding NUL";
                return false;
            }
            scratch.append(c);
        }
        const QByteArrayView segment = QByteArrayView(scratch).sliced(segmentStart);
        if (segment == ".") {
            *reason = "a \".\" segment";
            return false;
        }
        if (segment == "..") {
            *reason = "a \"..\" segment";
            return false;
        }
        ++*segments;
    }
    *path = QString::fromUtf8(scratch);
    return true;
}

// The expected path with single separators and without trailing slash ("" for "/").
QString normalisedExpectedPath(const QString &expectedPath, qsizetype *segments)
{
    const QStringList parts = expectedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    *segments = parts.size();
    QString path;
    for (const QString &part : parts) {
        path += QLatin1Char('/');
        path += part;
    }
    return path;
}

bool acceptedContentType(const QByteArray &contentType)
{
    return contentType.contains("application/xml; charset=utf-8")
        || contentType.contains("application/xml; charset=\"utf-8\"")
        || contentType.contains("text/xml; charset=utf-8") || contentType.contains("text/xml; charset=\"utf-8\"");
}

qint64 parseQuota(const QString &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || std::isnan(number))
        return -1;
    constexpr double limit = 9223372036854775808.0; // 2^63, the first value out of range
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    if (number <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

qint64 parseUnsigned(const QString &value)
{
    bool ok = false;
    const qulonglong number = value.toULongLong(&ok);
    if (!ok)
        return 0;
    return qint64(qMin<qulonglong>(number, qulonglong(std::numeric_limits<qint64>::max())));
}

// Seconds since the epoch of an RFC 2822 date with "GMT" read as "+0000"; 0 when it does not
// parse or is not after the epoch.
qint64 parseModtime(const QString &value)
{
    QString date = value;
    date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime parsed = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!parsed.isValid())
        return 0;
    const qint64 seconds = parsed.toSecsSinceEpoch();
    return seconds >= 1 ? seconds : 0;
}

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

LsColXMLParser::LsColXMLParser() = default;

bool LsColXMLParser::parse(
    const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    qsizetype expectedSegments = 0;
    const QString expected = normalisedExpectedPath(expectedPath, &expectedSegments);
    const QString expectedChildPrefix = expected + QLatin1Char('/');

    // Through a device the reader decodes the body piece by piece; handed the whole array it
    // would hold all of it decoded at once, four times the size of a large listing.
    QBuffer device;
    device.setData(xml);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));

    QStringList subfolders;
    QMap<QString, QString> propstatProperties;
    QMap<QString, QString> properties200;
    QByteArray scratch;
    bool multistatusSeen = false;
    bool insideResponse = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool status200 = false;

    // The entry being read.
    QString href;
    bool isCollection = false;
    bool hasFileId = false;
    QByteArray fileId;
    qint64 size = -1;

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (insideProp) {
                const QString name = propertyKey(reader.name());
                const QString content = readPropertyContent(reader);
                if (name == QLatin1String("resourcetype")) {
                    isCollection |= content.contains(QLatin1String("collection"));
                } else if (name == QLatin1String("size")) {
                    bool ok = false;
                    const qint64 value = content.toLongLong(&ok);
                    if (ok)
                        size = value;
                } else if (name == QLatin1String("fileid")) {
                    hasFileId = true;
                    fileId = content.toUtf8();
                }
                propstatProperties.insert(name, content);
                continue;
            }
            if (reader.namespaceUri() != davNamespace)
                continue;
            const QStringView name = reader.name();
            if (name == u"href") {
                if (!insideResponse || insidePropstat)
                    continue;
                const QString raw = reader.readElementText();
                if (reader.hasError())
                    break;
                QString path;
                qsizetype segments = 0;
                bool trailingSlash = false;
                const char *reason = nullptr;
                if (!decodeHref(raw, &path, &segments, &trailingSlash, scratch, &reason)) {
                    qCWarning(lcLsColJob) << "Invalid href" << raw << "refused for" << reason;
                    return false;
                }
                const bool isListedFolder = path == expected;
                const bool isChild = segments == expectedSegments + 1 && path.startsWith(expectedChildPrefix);
                if (!isListedFolder && !isChild) {
                    qCWarning(lcLsColJob) << "Invalid href" << path << "expected starting with" << expectedPath;
                    return false;
                }
                href = trailingSlash ? path + QLatin1Char('/') : path;
            } else if (name == u"response") {
                insideResponse = true;
                href.clear();
                isCollection = false;
                hasFileId = false;
                fileId.clear();
                size = -1;
            } else if (name == u"propstat") {
                insidePropstat = insideResponse;
            } else if (name == u"status") {
                if (insidePropstat)
                    status200 = reader.readElementText().startsWith(QLatin1String("HTTP/1.1 200"));
            } else if (name == u"prop") {
                insideProp = insidePropstat;
            } else if (name == u"multistatus") {
                multistatusSeen = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.namespaceUri() != davNamespace)
                continue;
            const QStringView name = reader.name();
            if (name == u"response" && insideResponse) {
                insideResponse = false;
                if (href.isEmpty()) {
                    qCWarning(lcLsColJob) << "Invalid response without href in the listing of" << expectedPath;
                    return false;
                }
                if (isCollection)
                    subfolders.append(href);
                if (folderInfos && (hasFileId || size >= 0)) {
                    ExtraFolderInfo &info = (*folderInfos)[href];
                    if (hasFileId)
                        info.fileId = fileId;
                    if (size >= 0)
                        info.size = size;
                }
                if (href.endsWith(QLatin1Char('/')))
                    href.chop(1);
                emit directoryListingIterated(href, properties200);
                href.clear();
                properties200.clear();
            } else if (name == u"propstat" && insidePropstat) {
                if (status200)
                    properties200 = propstatProperties;
                propstatProperties.clear();
                status200 = false;
                insidePropstat = false;
                insideProp = false;
            } else if (name == u"prop") {
                insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << "at line" << reader.lineNumber() << "column"
                              << reader.columnNumber() << bodyForLog(xml);
        return false;
    }
    if (!multistatusSeen) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << bodyForLog(xml);
        return false;
    }
    emit directoryListingSubfolders(subfolders);
    emit finishedWithoutError();
    return true;
}

LsColJob::LsColJob(AccountPtr account, const QString &path)
    : AbstractNetworkJob(account, path, nullptr)
{
}

LsColJob::LsColJob(AccountPtr account, const QUrl &url)
    : AbstractNetworkJob(account, QString(), nullptr)
    , _url(url)
{
}

void LsColJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QByteArray propertyLines;
    for (const QByteArray &property : std::as_const(_properties)) {
        const qsizetype colon = property.lastIndexOf(':');
        if (colon < 0) {
            propertyLines += "    <d:" + property + " />\n";
            continue;
        }
        const QByteArray ns = property.left(colon);
        const QByteArray name = property.mid(colon + 1);
        if (ns == hvNamespaceC)
            propertyLines += "    <hv:" + name + " />\n";
        else
            propertyLines += "    <" + name + " xmlns=\"" + ns + "\" />\n";
    }
    const QByteArray xml = QByteArray("<?xml version=\"1.0\" ?>\n"
                                      "<d:propfind xmlns:d=\"DAV:\" xmlns:hv=\"")
        + hvNamespaceC + "\">\n  <d:prop>\n" + propertyLines + "  </d:prop>\n</d:propfind>\n";

    auto *buffer = new QBuffer(this);
    buffer->setData(xml);
    buffer->open(QIODevice::ReadOnly);

    QNetworkRequest request;
    request.setRawHeader("Depth", "1");
    request.setDecompressedSafetyCheckThreshold(decompressionSafetyThreshold);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcLsColJob) << "LSCOL of" << reply->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const QByteArray contentType = reply->rawHeader("Content-Type");
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode == 207 && reply->error() == QNetworkReply::NoError && acceptedContentType(contentType)) {
        LsColXMLParser parser;
        connect(&parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(&parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(&parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
        connect(&parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

        const QString expectedPath = reply->request().url().path(QUrl::FullyDecoded);
        if (!parser.parse(reply->readAll(), &_folderInfos, expectedPath))
            emit finishedWithError(reply);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    } else {
        emit finishedWithError(reply);
    }
    deleteLater();
    return false;
}

QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, const AccountPtr &account)
{
    const QByteArray hv = QByteArray(hvNamespaceC) + ':';
    const QByteArray bv = QByteArray(bvNamespaceC) + ':';
    QList<QByteArray> properties{"resourcetype", "getlastmodified", "getcontentlength", "getetag",
        "quota-available-bytes", "quota-used-bytes", hv + "size", hv + "id", hv + "fileid", hv + "downloadURL",
        hv + "dDC", hv + "permissions", hv + "checksums", bv + "is-encrypted", bv + "metadata-files-live-photo",
        bv + "share-attributes"};
    if (folderType == RootFolder)
        properties << hv + "data-fingerprint";
    if (account && account->serverVersionInt() >= 0x0A0000)
        properties << hv + "share-types";
    if (account && account->capabilities().filesLockAvailable()) {
        properties << bv + "lock" << bv + "lock-owner-displayname" << bv + "lock-owner" << bv + "lock-owner-type"
                   << bv + "lock-owner-editor" << bv + "lock-time" << bv + "lock-timeout" << bv + "lock-token";
    }
    properties << bv + "is-mount-root";
    return properties;
}

void LsColJob::propertyMapToRemoteInfo(
    const QMap<QString, QString> &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    const QHash<QString, Key> &keys = mappedKeys();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto key = keys.constFind(it.key());
        if (key == keys.constEnd())
            continue;
        const QString &value = it.value();
        switch (*key) {
        case Key::ResourceType:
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
            if (result.remotePerm.isNull()) {
                qWarning() << "Server returned a share type, but no permissions?";
                break;
            }
            result.remotePerm.addPermission(RemotePermissions::IsShared);
            result.sharedByMe = true;
            break;
        case Key::IsEncrypted:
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
            result.lockOwnerType =
                ok ? static_cast<SyncFileItemEnums::LockOwnerType>(type) : SyncFileItemEnums::LockOwnerType::UserLock;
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
            result.isLivePhoto = true;
            break;
        }
    }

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
    if (used != map.constEnd() && available != map.constEnd()) {
        result.folderQuota.bytesUsed = parseQuota(*used);
        result.folderQuota.bytesAvailable = parseQuota(*available);
    }
}

} // namespace HVC
