// Reads chosen WebDAV properties of one resource, with the special forms of tags and system tags.
#pragma once

#include "abstractnetworkjob.h"

#include <QList>
#include <QUrl>
#include <QVariantMap>

class QDomDocument;
class QDomElement;

namespace HVC {

// A depth-0 PROPFIND. Start it once; it emits result or finishedWithError and deletes itself,
// so receivers read the reply inside their slot. Main thread only.
class TOLVARYSYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's DAV URL.
    explicit PropfindJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    // A resource outside the DAV URL (an upload folder), by its full URL.
    PropfindJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

    void start() override;

    // Bare names are of "DAV:"; others are "<namespace URI>:<name>", split at the last colon.
    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    [[nodiscard]] QList<QByteArray> properties() const { return _properties; }

signals:
    // Keyed by local name: texts, "resourcetype" as the names of its child elements
    // ("collection" for a folder), "tags" as a QStringList, "system-tags" as a list of maps.
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply = nullptr);

private slots:
    bool finished() override;

private:
    static QVariantMap processPropfindDomDocument(const QDomDocument &document);
    static QString childElementNames(const QDomElement &element);
    static QStringList processTagsInPropfindDomDocument(const QDomDocument &document);
    static QVariantList processSystemTagsInPropfindDomDocument(const QDomDocument &document);

    QList<QByteArray> _properties;
    QUrl _url;
};

} // namespace HVC
