// Reads the multistatus reply of a depth-1 WebDAV listing. Depends on QtCore only, so that the
// fuzz target builds it on its own.
#pragma once

#include "tolvarysynclib.h"

#include <algorithm>
#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkReply;

namespace HVC {

// The listing's category, shared by the job and the single-resource PROPFIND.
Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

// What the parser keeps of a listed collection beside its properties. A plain value.
struct ExtraFolderInfo
{
    // The "fileid" property, UTF-8.
    QByteArray fileId;
    // The "size" property; -1 when the entry had none that parses.
    qint64 size = -1;
};

// Reads one multistatus reply and reports its entries, as the body arrives or from a whole
// document. Accepts only the listed collection and its direct children: an href outside the
// expected path, or one whose decoded segments would carry a name out of its folder (".", "..",
// "/" or NUL), ends the parse with an error. The body is parsed one whole entry at a time and not
// kept, so a listing of any length holds only its entries in memory; a listing with more entries
// than maxEntries, elements nested deeper than maxElementDepth or one entry longer than
// maxEntryBytes fails. What the entries keep is bounded too: a property the listing did not ask
// for is read past and dropped, however long; one it keeps may not be longer than
// maxPropertyChars; and all that the entries reported so far keep (their hrefs and kept
// properties, the table of extra folder data and the list of subfolders, counted as keptBytes
// says) stays within one budget, keptBytesBudget() (maxKeptBytes unless set), so no server can
// make a listing hold more. One parser per reply; signals are emitted from inside the calls.
class TOLVARYSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    // Far beyond any folder a person keeps, small enough that a hostile listing cannot exhaust
    // memory.
    static constexpr qsizetype maxEntries = 500000;
    static constexpr int maxElementDepth = 64;
    static constexpr qsizetype maxEntryBytes = qsizetype(16) * 1024 * 1024;
    // Far above any name, ETag, id, checksum, permission string or download link.
    static constexpr qsizetype maxPropertyChars = 8 * 1024;
    // What all entries of one listing may keep, as keptBytes counts it. An ordinary entry keeps
    // some 500-1,000 bytes (its path, an ETag, ids, permissions, a checksum, a date, for a shared
    // and locked one its share and lock), so a listing of maxEntries ordinary entries fits with
    // room; one whose entries each keep thousands of bytes fails long before maxEntries. The
    // receivers of the entries take them over one at a time as the job lets each go, so a
    // listing stays within about a gigabyte.
    static constexpr qint64 maxKeptBytes = qint64(640) * 1024 * 1024;
    // What an entry costs besides its texts, and a property besides its value: the record that
    // holds them and its bookkeeping.
    static constexpr qint64 keptBytesPerEntry = 64;
    static constexpr qint64 keptBytesPerProperty = 2;

    LsColXMLParser();
    ~LsColXMLParser() override;

    // Starts a document. expectedPath: the decoded path that was listed, with or without a
    // trailing slash.
    void begin(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    // Parses the entries that the next bytes of the body complete. False once the document
    // failed (then for good).
    bool addData(QByteArray data);
    // The end of the body: parses the rest and emits directoryListingSubfolders and
    // finishedWithoutError when the whole document was good. The entries before a failure stay
    // reported.
    bool finish();
    // begin, addData and finish for a whole document. folderInfos gets the collections that carry
    // a "fileid" or a numeric "size" (files keep theirs in their properties).
    bool parse(
        const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    // Why the document failed, for the user; empty while it has not.
    [[nodiscard]] QString errorText() const;

    // The local names of the properties to keep (those the listing asked for); every other
    // property is dropped. Empty, as at first: all are kept. Set before begin().
    void setWantedProperties(const QSet<QString> &localNames) { _wanted = localNames; }
    // The budget of what the entries keep; set before begin(). Tests lower it.
    // Narrows the budget; it never goes above maxKeptBytes or to nothing.
    void setKeptBytesBudget(qint64 bytes) { _keptBytesBudget = std::clamp(bytes, qint64(1), maxKeptBytes); }
    [[nodiscard]] qint64 keptBytesBudget() const { return _keptBytesBudget; }
    // What the entries reported so far keep: per entry keptBytesPerEntry and its href (in UTF-8,
    // or its last segment in UTF-16 when that is more), per kept property keptBytesPerProperty
    // and its value in UTF-16, and for a collection what the subfolder list and the table of
    // extra folder data hold for it.
    [[nodiscard]] qint64 keptBytes() const;

signals:
    // The collection hrefs (decoded, with the server's trailing slash) in document order.
    void directoryListingSubfolders(const QStringList &items);
    // One per response, in document order: the whole decoded path without trailing slash and the
    // properties of its status-200 propstat keyed by local name.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    struct Document;
    // Hands the reader whole entries from the pending bytes, all of them when final.
    bool feed(bool final);
    // Reads the tokens the reader has; without final, running out of them is no error.
    bool run(bool final);
    bool fail(const QString &text);

    std::unique_ptr<Document> _d;
    QSet<QString> _wanted;
    qint64 _keptBytesBudget = maxKeptBytes;
};

} // namespace HVC
