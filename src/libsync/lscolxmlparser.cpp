// The multistatus parser of the directory listing.
#include "lscolxmlparser.h"

#include <QBuffer>
#include <QXmlStreamReader>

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

    // The property names of one document and the last value each had. A large listing repeats
    // both from entry to entry (names always, values such as permissions or the resource type
    // often), so its maps share them instead of allocating them once per property.
    class PropertyStrings
    {
    public:
        struct Slot
        {
            QString name;
            QString lastValue;
        };

        // The slot of a property name, made on its first use in the document.
        Slot &slot(QStringView name)
        {
            auto it = _slots.find(name);
            if (it == _slots.end()) {
                Slot s{name.toString(), QString()};
                // The key views the slot's own characters, which stay where they are when the
                // hash moves the slot.
                const QStringView key(s.name);
                it = _slots.insert(key, std::move(s));
            }
            return *it;
        }

        // The value `text` of the slot's property: the previous value when it is the same.
        static QString value(Slot &slot, const QString &text)
        {
            if (text.isEmpty())
                return QStringLiteral("");
            if (slot.lastValue != text)
                slot.lastValue = QString(text.constData(), text.size());
            return slot.lastValue;
        }

    private:
        QHash<QStringView, Slot> _slots;
    };

    // A property's content up to its end tag, into `content`: text as it stands, nested elements as
    // bare tags. Leaves the reader on the property's end element.
    void readPropertyContent(QXmlStreamReader &reader, QString &content)
    {
        content.truncate(0);
        int depth = 0;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::Characters:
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
                    return;
                --depth;
                content += QLatin1String("</");
                content += reader.name();
                content += QLatin1Char('>');
                break;
            default:
                break;
            }
        }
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
    bool decodeHref(QStringView raw, QString *path, qsizetype *segments, bool *trailingSlash,
        QByteArray &scratch, const char **reason)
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
    reader.addExtraNamespaceDeclaration(
        QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));

    QStringList subfolders;
    PropertyStrings strings;
    // The properties of the propstat being read; they make a map only when its status is 200.
    QList<std::pair<QString, QString>> propstatProperties;
    QMap<QString, QString> properties200;
    QString content;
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
    bool hasSize = false;
    qint64 size = -1;

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (insideProp) {
                PropertyStrings::Slot &slot = strings.slot(reader.name());
                const QString &name = slot.name;
                readPropertyContent(reader, content);
                if (name == QLatin1String("resourcetype")) {
                    isCollection |= content.contains(QLatin1String("collection"));
                } else if (name == QLatin1String("size")) {
                    bool ok = false;
                    const qint64 value = content.toLongLong(&ok);
                    if (ok) {
                        hasSize = true;
                        size = value;
                    }
                } else if (name == QLatin1String("fileid")) {
                    hasFileId = true;
                    fileId = content.toUtf8();
                }
                propstatProperties.append({name, PropertyStrings::value(slot, content)});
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
                    qCWarning(lcLsColJob)
                        << "Invalid href" << path << "expected starting with" << expectedPath;
                    return false;
                }
                href = trailingSlash ? path + QLatin1Char('/') : path;
            } else if (name == u"response") {
                insideResponse = true;
                href.clear();
                isCollection = false;
                hasFileId = false;
                fileId.clear();
                hasSize = false;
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
                    qCWarning(lcLsColJob)
                        << "Invalid response without href in the listing of" << expectedPath;
                    return false;
                }
                if (isCollection)
                    subfolders.append(href);
                if (folderInfos && (hasFileId || hasSize)) {
                    ExtraFolderInfo &info = (*folderInfos)[href];
                    if (hasFileId)
                        info.fileId = fileId;
                    if (hasSize)
                        info.size = size;
                }
                if (href.endsWith(QLatin1Char('/')))
                    href.chop(1);
                emit directoryListingIterated(href, properties200);
                href.clear();
                properties200.clear();
            } else if (name == u"propstat" && insidePropstat) {
                if (status200) {
                    properties200.clear();
                    for (const auto &property : std::as_const(propstatProperties))
                        properties200.insert(property.first, property.second);
                }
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
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << "at line" << reader.lineNumber()
                              << "column" << reader.columnNumber() << bodyForLog(xml);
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

} // namespace HVC
