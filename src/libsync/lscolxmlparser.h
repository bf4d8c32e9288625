// Reads the multistatus reply of a depth-1 WebDAV listing. Depends on QtCore only, so that the
// fuzz target builds it on its own.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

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

// Reads one multistatus reply and reports its entries. Accepts only the listed collection and
// its direct children: an href outside the expected path, or one whose decoded segments would
// carry a name out of its folder (".", "..", "/" or NUL), ends the parse with an error. One
// parser per reply; signals are emitted from inside parse().
class TOLVARYSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser();

    // True when the whole document parsed; the entries before a failure stay reported.
    // expectedPath: the decoded path that was listed, with or without a trailing slash.
    bool parse(
        const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

signals:
    // The collection hrefs (decoded, with the server's trailing slash) in document order.
    void directoryListingSubfolders(const QStringList &items);
    // One per response, in document order: the whole decoded path without trailing slash and the
    // properties of its status-200 propstat keyed by local name.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();
};

} // namespace HVC
