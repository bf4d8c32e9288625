// Reads the multistatus reply of a depth-1 WebDAV listing. Depends on QtCore only, so that the
// fuzz target builds it on its own.
#pragma once

#include "tolvarysynclib.h"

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

// What the parser keeps of a listed href beside its properties. A plain value.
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
// maxPropertyChars; and all it keeps stays within keptCharsAllowance plus maxKeptCharsPerEntry
// for every entry, so a listing's memory grows with its entries, never with what a server puts
// in one. One parser per reply; signals are emitted from inside the calls.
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
    static constexpr qsizetype maxKeptCharsPerEntry = 4 * 1024;
    static constexpr qsizetype keptCharsAllowance = 1024 * 1024;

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
    // begin, addData and finish for a whole document.
    bool parse(
        const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    // Why the document failed, for the user; empty while it has not.
    [[nodiscard]] QString errorText() const;

    // The local names of the properties to keep (those the listing asked for); every other
    // property is dropped. Empty, as at first: all are kept. Set before begin().
    void setWantedProperties(const QSet<QString> &localNames) { _wanted = localNames; }
    // Characters of the hrefs and property texts the entries reported so far keep.
    [[nodiscard]] qsizetype keptCharacters() const;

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
};

} // namespace HVC
