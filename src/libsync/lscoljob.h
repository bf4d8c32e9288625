// The depth-1 WebDAV listing of one collection: the job and the mapping of an entry's properties
// onto the record discovery works with.
#pragma once

#include "abstractnetworkjob.h"
#include "lscolxmlparser.h"
#include "remoteinfo.h"
#include "remotepermissions.h"
#include "replysizelimit.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace HVC {

// Lists one collection with a depth-1 PROPFIND. Start it once; once the reply has ended it
// reports every entry, then either directoryListingSubfolders and finishedWithoutError, or
// finishedWithError, and then deletes itself, so users keep no pointer past its signals. The body
// is parsed as it streams and not kept; the parser bounds the entries. Main thread only.
class TOLVARYSYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // Which default property list a listing asks for.
    enum FolderType {
        ChildFolder = 0,
        // The sync root: asks for the data fingerprint too.
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    // Lists `path` below the account's DAV URL.
    LsColJob(AccountPtr account, const QString &path);
    // Lists an absolute URL (the chunked upload's collection).
    LsColJob(AccountPtr account, const QUrl &url);

    void start() override;

    // Bare names are of "DAV:"; others are "<namespace URI>:<name>", split at the last colon.
    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    [[nodiscard]] QList<QByteArray> properties() const { return _properties; }

    // The collections of the listing that carry a "fileid" or a numeric "size", keyed by the
    // decoded href as the server sent it (trailing slash kept); readable from the signal
    // handlers. Files keep theirs in their properties.
    [[nodiscard]] const QHash<QString, ExtraFolderInfo> &folderInfos() const { return _folderInfos; }

    static QList<QByteArray> defaultProperties(FolderType folderType, const AccountPtr &account);

    // Fills the listed fields of `result` from one entry's properties; the caller sets the name.
    static void propertyMapToRemoteInfo(const QMap<QString, QString> &map,
        RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // A quota property as a whole byte count: the number truncated, -1 when it is none.
    static qint64 quotaFromProperty(const QString &value);

    // Decompressed bytes a reply may reach before the decompression-ratio check applies: large
    // enough for any real listing, finite so that a compression bomb is refused.
    static constexpr qint64 decompressionSafetyThreshold = qint64(512) * 1024 * 1024;
    // The whole listing must have come within this many inactivity time-outs.
    static constexpr int deadlineInTimeouts = 6;
    // An error reply's body is kept for its message; beyond this it is no error document.
    static constexpr qint64 maxErrorBodyBytes = 1024 * 1024;
    // What the network thread may read ahead of the parser: enough for an error body past its
    // bound to show.
    static constexpr qint64 readBufferBytes = readBufferSizeFor(maxErrorBodyBytes);
    // The body of a listing: its markup around what the entries keep is a few times that, and
    // a body past this would keep more than the parser allows long before it ends.
    static constexpr qint64 maxListingBodyBytes = 4 * LsColXMLParser::maxKeptBytes;

    // Returns the heap's free memory to the system, as after a large listing: its many small
    // blocks are otherwise kept for the process.
    static void releaseFreeHeap();

    // The parser's budget for what the entries keep (LsColXMLParser::keptBytesBudget), and with
    // it the body's bound, four times that. Tests lower them; set before start().
    void setKeptBytesBudget(qint64 bytes);

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    void newReplyHook(QNetworkReply *reply) override;

private slots:
    bool finished() override;
    void slotReadyRead();

private:
    // The parser of the current reply, made once it shows a multistatus body.
    [[nodiscard]] bool startParser(QNetworkReply *reply);
    void parseAvailable(QNetworkReply *reply);
    void reportEntries();

    // Keeps one reported entry until the reply has ended.
    void keepEntry(const QString &name, const QMap<QString, QString> &properties);
    // Returns the heap's free memory to the system after a large listing.
    void releaseMemory();

    std::unique_ptr<LsColXMLParser> _parser;
    qint64 _keptBytesBudget = LsColXMLParser::maxKeptBytes;
    // What the parser read so far, reported once the reply has ended: a reply that breaks off
    // gives no entries. Each entry is packed into one byte array (its name and property values in
    // UTF-8, the property names as numbers into _propertyNames), so that it holds about what the
    // parser counts for it rather than a map's nodes and strings.
    QList<QByteArray> _entries;
    QStringList _propertyNames;
    QHash<QString, int> _propertyNumbers;
    QStringList _subfolders;
    bool _parsedWhole = false;
    QHash<QString, ExtraFolderInfo> _folderInfos;
    QList<QByteArray> _properties;
    QUrl _url;
};

} // namespace HVC
