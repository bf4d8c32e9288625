// The multistatus parser of the directory listing.
#include "lscolxmlparser.h"

#include <QXmlStreamReader>

namespace HVC {

Q_LOGGING_CATEGORY(lcLsColJob, "brevora.sync.networkjob.lscol", QtInfoMsg)

namespace {

    constexpr QStringView davNamespace = u"DAV:";
    // How much of a rejected body goes into the log: enough to see what the server sent.
    constexpr qsizetype loggedBodyLimit = 4096;
    // The reader decodes what it is handed at once: whole entries go to it in slices of about
    // this, not a large document in one piece.
    constexpr qsizetype feedSliceBytes = 256 * 1024;
    // A closing tag of a response with a namespace prefix longer than this is not seen as the end
    // of an entry; the body then waits for the document's end.
    constexpr qsizetype maxBoundaryTagBytes = 256;

    bool isNameByte(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.' || (c & 0x80) != 0;
    }

    bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    // The end of the first closing "response" tag ("</response>", "</d:response >") starting at
    // or after `from`, or -1. Such a tag ends an entry: the bytes before it hold whole elements,
    // unless a comment or a property carries the same text, which the reader then finds cut.
    qsizetype nextEntryEnd(const QByteArray &data, qsizetype from)
    {
        static const QByteArray name("response");
        const qsizetype size = data.size();
        for (qsizetype i = data.indexOf(name, from); i >= 0; i = data.indexOf(name, i + name.size())) {
            qsizetype end = i + name.size();
            while (end < size && isBlank(data[end]))
                ++end;
            if (end >= size)
                return -1;
            if (data[end] != '>')
                continue;
            qsizetype k = i - 1;
            if (k >= 0 && data[k] == ':') {
                --k;
                while (k >= 0 && isNameByte(data[k]))
                    --k;
                if (k == i - 2)
                    continue;
            }
            if (k >= 1 && data[k] == '/' && data[k - 1] == '<')
                return end + 1;
        }
        return -1;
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
            // Kept in the entries' maps; otherwise only read past.
            bool kept = true;
            // Read by the parser itself, kept or not.
            bool interpreted = false;
        };

        // The slot of a property name, made on its first use in the document. A name that is
        // neither kept nor read gets a passing slot, never remembered: a server may send a new
        // one in every element. `madeBytes` grows by what a remembered new name holds.
        Slot &slot(QStringView name, const QSet<QString> &wanted, qint64 *madeBytes)
        {
            auto it = _slots.find(name);
            if (it == _slots.end()) {
                const bool interpreted = name == u"resourcetype" || name == u"size" || name == u"fileid";
                QString text = name.toString();
                const bool kept = wanted.isEmpty() || wanted.contains(text);
                if (!kept && !interpreted) {
                    _passing = Slot{std::move(text), QString(), false, false};
                    return _passing;
                }
                Slot s{std::move(text), QString(), kept, interpreted};
                *madeBytes += 2 * (qint64(name.size()) + 32);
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
        Slot _passing;
    };

    enum class PropertyRead { Whole, TooDeep, TooLong };

    // A property's content up to its end tag, into `content`: text as it stands, nested elements as
    // bare tags; without `content` only read past. Leaves the reader on the property's end
    // element. Stops when its elements nest deeper than maxDepth or the content grows past
    // maxChars.
    PropertyRead readPropertyContent(
        QXmlStreamReader &reader, QString *content, int maxDepth, qsizetype maxChars)
    {
        if (content)
            content->truncate(0);
        int depth = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement && ++depth > maxDepth)
                return PropertyRead::TooDeep;
            if (token == QXmlStreamReader::EndElement && depth-- == 0)
                return PropertyRead::Whole;
            if (!content)
                continue;
            switch (token) {
            case QXmlStreamReader::Characters:
                *content += reader.text();
                break;
            case QXmlStreamReader::StartElement:
                *content += QLatin1Char('<');
                *content += reader.name();
                *content += QLatin1Char('>');
                break;
            case QXmlStreamReader::EndElement:
                *content += QLatin1String("</");
                *content += reader.name();
                *content += QLatin1Char('>');
                break;
            default:
                break;
            }
            if (content->size() > maxChars)
                return PropertyRead::TooLong;
        }
        return PropertyRead::Whole;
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

    // The length of a text in UTF-8, without making it.
    qint64 utf8Length(QStringView text)
    {
        qint64 bytes = text.size();
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // A surrogate pair is two units and four bytes; any other unit past ASCII two or three.
            if (u >= 0x80)
                bytes += u < 0x800 || QChar::isSurrogate(u) ? 1 : 2;
        }
        return bytes;
    }

    // What a QString key or value held in a table costs: its UTF-16 units and their header.
    qint64 heldStringBytes(const QString &text)
    {
        return 2 * qint64(text.size()) + 32;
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

// Everything one document needs between the pieces of its body.
struct LsColXMLParser::Document
{
    QXmlStreamReader reader;
    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    QString expected;
    QString expectedChildPrefix;
    qsizetype expectedSegments = 0;

    // Bytes not yet handed to the reader: the start of an entry still arriving.
    QByteArray pending;
    // Where the search for the end of an entry goes on in `pending`.
    qsizetype searchFrom = 0;
    // The start of the body and its length, for the log of a rejected one.
    QByteArray logHead;
    qint64 bodyBytes = 0;
    QString error;
    bool failed = false;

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
    int depth = 0;
    qsizetype entries = 0;
    qint64 keptBytes = 0;

    // The entry being read.
    QString href;
    bool isCollection = false;
    bool hasFileId = false;
    QByteArray fileId;
    bool hasSize = false;
    qint64 size = -1;

    QByteArray bodyForLog() const
    {
        if (bodyBytes <= loggedBodyLimit)
            return logHead;
        return logHead + "... (" + QByteArray::number(bodyBytes) + " bytes)";
    }
};

LsColXMLParser::LsColXMLParser() = default;

LsColXMLParser::~LsColXMLParser() = default;

void LsColXMLParser::begin(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    _d = std::make_unique<Document>();
    _d->folderInfos = folderInfos;
    _d->expectedPath = expectedPath;
    _d->expected = normalisedExpectedPath(expectedPath, &_d->expectedSegments);
    _d->expectedChildPrefix = _d->expected + QLatin1Char('/');
    _d->reader.addExtraNamespaceDeclaration(
        QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
}

bool LsColXMLParser::parse(
    const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    begin(folderInfos, expectedPath);
    return addData(xml) && finish();
}

qint64 LsColXMLParser::keptBytes() const
{
    return _d ? _d->keptBytes : 0;
}

QString LsColXMLParser::errorText() const
{
    return _d ? _d->error : QString();
}

bool LsColXMLParser::fail(const QString &text)
{
    _d->failed = true;
    _d->error = text;
    _d->pending.clear();
    return false;
}

bool LsColXMLParser::addData(QByteArray data)
{
    if (!_d)
        begin(nullptr, QString());
    if (_d->failed)
        return false;
    if (_d->logHead.size() < loggedBodyLimit)
        _d->logHead += data.left(loggedBodyLimit - _d->logHead.size());
    _d->bodyBytes += data.size();
    // A fast server's listing arrives in few large pieces: taken over, not copied, each is held
    // once, and the parsed slices leave its front without moving the rest.
    if (_d->pending.isEmpty()) {
        _d->pending = std::move(data);
        return feed(false);
    }
    // The entry begun in what is pending mostly ends early in the new piece: only that head is
    // joined to it, so that a large piece is not copied whole beside itself.
    const qsizetype tail = qMin(_d->pending.size(), maxBoundaryTagBytes);
    QByteArray window = _d->pending.right(tail);
    window.append(QByteArrayView(data).first(qMin(data.size(), feedSliceBytes)));
    const qsizetype end = nextEntryEnd(window, 0) - tail;
    if (end <= 0) {
        _d->pending += data;
        return feed(false);
    }
    _d->pending.append(QByteArrayView(data).first(end));
    if (!feed(false))
        return false;
    data.remove(0, end);
    if (_d->pending.isEmpty())
        _d->pending = std::move(data);
    else
        _d->pending += data;
    return feed(false);
}

bool LsColXMLParser::finish()
{
    if (!_d)
        begin(nullptr, QString());
    if (_d->failed || !feed(true))
        return false;
    if (!_d->multistatusSeen) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << _d->bodyForLog();
        return fail(tr("The server's listing is not a WebDAV multistatus document."));
    }
    emit directoryListingSubfolders(_d->subfolders);
    emit finishedWithoutError();
    return true;
}

bool LsColXMLParser::feed(bool final)
{
    Document &d = *_d;
    while (!d.pending.isEmpty()) {
        qsizetype cut = -1;
        for (qsizetype end = nextEntryEnd(d.pending, d.searchFrom); end >= 0;
             end = nextEntryEnd(d.pending, end)) {
            cut = end;
            if (cut >= feedSliceBytes)
                break;
        }
        if (cut < 0) {
            if (final)
                cut = d.pending.size();
            else if (d.pending.size() > maxEntryBytes)
                return fail(
                    tr("An entry of the server's listing is longer than %1 bytes.").arg(maxEntryBytes));
            else {
                d.searchFrom = qMax<qsizetype>(0, d.pending.size() - maxBoundaryTagBytes);
                return true;
            }
        }
        d.reader.addData(d.pending.left(cut));
        d.pending.remove(0, cut);
        d.searchFrom = 0;
        if (!run(final && d.pending.isEmpty()))
            return false;
    }
    return final ? run(true) : true;
}

bool LsColXMLParser::run(bool final)
{
    Document &d = *_d;
    QXmlStreamReader &reader = d.reader;
    // Set when the reader ran out inside an element it was reading whole: what arrived was cut
    // inside an entry, which only a text that looks like an entry's end does.
    bool cutInside = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (d.insideProp) {
                PropertyStrings::Slot &slot = d.strings.slot(reader.name(), _wanted, &d.keptBytes);
                const QString &name = slot.name;
                const bool read = slot.kept || slot.interpreted;
                switch (readPropertyContent(
                    reader, read ? &d.content : nullptr, maxElementDepth - d.depth, maxPropertyChars)) {
                case PropertyRead::Whole:
                    break;
                case PropertyRead::TooDeep:
                    return fail(
                        tr("The server's listing nests elements deeper than %1.").arg(maxElementDepth));
                case PropertyRead::TooLong:
                    qCWarning(lcLsColJob)
                        << "Property" << name << "of" << d.href << "in the listing of" << d.expectedPath
                        << "is longer than" << maxPropertyChars << "characters";
                    return fail(tr("A property of the server's listing is longer than %1 characters.")
                                    .arg(maxPropertyChars));
                }
                if (reader.hasError()) {
                    cutInside = true;
                    break;
                }
                if (!read)
                    continue;
                if (name == QLatin1String("resourcetype")) {
                    d.isCollection |= d.content.contains(QLatin1String("collection"));
                } else if (name == QLatin1String("size")) {
                    bool ok = false;
                    const qint64 value = d.content.toLongLong(&ok);
                    if (ok) {
                        d.hasSize = true;
                        d.size = value;
                    }
                } else if (name == QLatin1String("fileid")) {
                    d.hasFileId = true;
                    d.fileId = d.content.toUtf8();
                }
                if (slot.kept)
                    d.propstatProperties.append({name, PropertyStrings::value(slot, d.content)});
                continue;
            }
            if (++d.depth > maxElementDepth)
                return fail(tr("The server's listing nests elements deeper than %1.").arg(maxElementDepth));
            if (reader.namespaceUri() != davNamespace)
                continue;
            const QStringView name = reader.name();
            if (name == u"href") {
                if (!d.insideResponse || d.insidePropstat)
                    continue;
                const QString raw = reader.readElementText();
                if (reader.hasError()) {
                    cutInside = true;
                    break;
                }
                --d.depth;
                QString path;
                qsizetype segments = 0;
                bool trailingSlash = false;
                const char *reason = nullptr;
                if (!decodeHref(raw, &path, &segments, &trailingSlash, d.scratch, &reason)) {
                    qCWarning(lcLsColJob) << "Invalid href" << raw << "refused for" << reason;
                    return fail(tr("The server's listing holds an invalid name."));
                }
                const bool isListedFolder = path == d.expected;
                const bool isChild =
                    segments == d.expectedSegments + 1 && path.startsWith(d.expectedChildPrefix);
                if (!isListedFolder && !isChild) {
                    qCWarning(lcLsColJob)
                        << "Invalid href" << path << "expected starting with" << d.expectedPath;
                    return fail(tr("The server's listing holds an entry outside the listed folder."));
                }
                d.href = trailingSlash ? path + QLatin1Char('/') : path;
            } else if (name == u"response") {
                d.insideResponse = true;
                d.href.clear();
                d.isCollection = false;
                d.hasFileId = false;
                d.fileId.clear();
                d.hasSize = false;
            } else if (name == u"propstat") {
                d.insidePropstat = d.insideResponse;
            } else if (name == u"status") {
                if (d.insidePropstat) {
                    d.status200 = reader.readElementText().startsWith(QLatin1String("HTTP/1.1 200"));
                    if (reader.hasError()) {
                        cutInside = true;
                        break;
                    }
                    --d.depth;
                }
            } else if (name == u"prop") {
                d.insideProp = d.insidePropstat;
            } else if (name == u"multistatus") {
                d.multistatusSeen = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --d.depth;
            if (reader.namespaceUri() != davNamespace)
                continue;
            const QStringView name = reader.name();
            if (name == u"response" && d.insideResponse) {
                d.insideResponse = false;
                if (d.href.isEmpty()) {
                    qCWarning(lcLsColJob)
                        << "Invalid response without href in the listing of" << d.expectedPath;
                    return fail(tr("The server's listing holds an entry without a name."));
                }
                if (++d.entries > maxEntries)
                    return fail(tr("The server's listing holds more than %1 entries.").arg(maxEntries));
                // Counted as the job and the receivers hold texts: the values in UTF-16, and for
                // a collection its href in the subfolder list and the table.
                qint64 kept = keptBytesPerEntry;
                if (d.isCollection) {
                    d.subfolders.append(d.href);
                    kept += heldStringBytes(d.href);
                    if (d.folderInfos && (d.hasFileId || d.hasSize)) {
                        ExtraFolderInfo &info = (*d.folderInfos)[d.href];
                        if (d.hasFileId)
                            info.fileId = d.fileId;
                        if (d.hasSize)
                            info.size = d.size;
                        kept += heldStringBytes(d.href) + info.fileId.size() + 64;
                    }
                }
                if (d.href.endsWith(QLatin1Char('/')))
                    d.href.chop(1);
                // The href is held as UTF-8 until it is reported, its last segment as the name
                // in UTF-16 after that.
                const qsizetype slash = d.href.lastIndexOf(QLatin1Char('/'));
                kept += qMax(utf8Length(d.href), 2 * qint64(d.href.size() - slash - 1));
                for (const QString &value : std::as_const(d.properties200))
                    kept += keptBytesPerProperty + 2 * qint64(value.size());
                d.keptBytes += kept;
                if (d.keptBytes > _keptBytesBudget) {
                    qCWarning(lcLsColJob) << "The listing of" << d.expectedPath << "keeps more than"
                                          << _keptBytesBudget << "bytes after" << d.entries << "entries";
                    return fail(tr("The server's listing holds more than %1 MiB of names and properties.")
                                    .arg(_keptBytesBudget / (1024 * 1024)));
                }
                emit directoryListingIterated(d.href, d.properties200);
                d.href.clear();
                d.properties200.clear();
            } else if (name == u"propstat" && d.insidePropstat) {
                if (d.status200) {
                    d.properties200.clear();
                    for (const auto &property : std::as_const(d.propstatProperties))
                        d.properties200.insert(property.first, property.second);
                }
                d.propstatProperties.clear();
                d.status200 = false;
                d.insidePropstat = false;
                d.insideProp = false;
            } else if (name == u"prop") {
                d.insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        // Between entries the reader only ran out of what has arrived so far.
        if (!final && !cutInside && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            return true;
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << "at line" << reader.lineNumber()
                              << "column" << reader.columnNumber() << d.bodyForLog();
        return fail(tr("The server's listing is not a well-formed document."));
    }
    return true;
}

} // namespace HVC
