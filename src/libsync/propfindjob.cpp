// The single-resource PROPFIND job.
#include "propfindjob.h"

#include "lscoljob.h"

#include "accessmanager.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>

#include <functional>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropfindJob, "brevora.sync.networkjob.propfind", QtInfoMsg)

namespace {

    // Names compare by local name only: the server's prefixes are its own business.
    QString localNameOf(const QDomNode &node)
    {
        const QString local = node.localName();
        return local.isEmpty() ? node.nodeName().section(QLatin1Char(':'), -1) : local;
    }

    // Every element below `root`, in document order.
    void forEachElement(const QDomNode &root, const std::function<void(const QDomElement &)> &visit)
    {
        QDomNode node = root.firstChild();
        while (!node.isNull()) {
            if (node.isElement())
                visit(node.toElement());
            if (node.hasChildNodes()) {
                node = node.firstChild();
                continue;
            }
            while (!node.isNull() && node.nextSibling().isNull()) {
                node = node.parentNode();
                if (node == root)
                    return;
            }
            if (!node.isNull())
                node = node.nextSibling();
        }
    }

} // namespace

PropfindJob::PropfindJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // The reply is read as one document.
    setReplyLimits(defaultMaxReplyBytes, httpTimeoutMsec());
}

PropfindJob::PropfindJob(AccountPtr account, const QUrl &url, QObject *parent)
    : PropfindJob(std::move(account), QString(), parent)
{
    _url = url;
}

void PropfindJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QNetworkRequest request;
    request.setPriority(QNetworkRequest::HighPriority);
    request.setRawHeader("Depth", "0");

    QByteArray propertyLines;
    for (const QByteArray &property : std::as_const(_properties)) {
        const qsizetype colon = property.lastIndexOf(':');
        if (colon < 0) {
            propertyLines += "    <d:" + property + " />\n";
        } else {
            propertyLines +=
                "    <" + property.mid(colon + 1) + " xmlns=\"" + property.left(colon) + "\" />\n";
        }
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\">\n"
                           "  <d:prop>\n"
        + propertyLines
        + "  </d:prop>\n"
          "</d:propfind>\n";

    auto *buffer = new QBuffer(this);
    buffer->setData(xml);
    buffer->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply->request().url().toString(QUrl::RemoveUserInfo)
                          << "FINISHED WITH STATUS" << replyStatusString();

    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207) {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpCode
                                 << (httpCode == 302 ? urlForLog(
                                         reply->header(QNetworkRequest::LocationHeader).toUrl(),
                                         reply->request())
                                                     : QString());
        emit finishedWithError(reply);
        return true;
    }

    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(reply->readAll(), true, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << errorMessage << errorLine << errorColumn;
        emit finishedWithError(reply);
        return true;
    }
    emit result(processPropfindDomDocument(document));
    return true;
}

// The kind of a resource is told by empty child elements ("collection"), which have no text.
QString PropfindJob::childElementNames(const QDomElement &element)
{
    QStringList names;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        names.append(localNameOf(child));
    return names.join(QLatin1Char(' '));
}

QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &document)
{
    QVariantMap items;
    if (!document.hasChildNodes())
        return items;

    forEachElement(document.documentElement(), [&](const QDomElement &prop) {
        if (localNameOf(prop) != QLatin1String("prop"))
            return;
        for (QDomElement property = prop.firstChildElement(); !property.isNull();
             property = property.nextSiblingElement()) {
            const QString name = localNameOf(property);
            if (name == QLatin1String("tags"))
                items.insert(name, processTagsInPropfindDomDocument(document));
            else if (name == QLatin1String("system-tags"))
                items.insert(name, processSystemTagsInPropfindDomDocument(document));
            else if (name == QLatin1String("resourcetype"))
                items.insert(name, childElementNames(property));
            else
                items.insert(name, property.text());
        }
    });
    return items;
}

QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &document)
{
    QStringList tags;
    forEachElement(document, [&](const QDomElement &element) {
        if (localNameOf(element) == QLatin1String("tag"))
            tags.append(element.text());
    });
    return tags;
}

QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &document)
{
    QVariantList systemTags;
    forEachElement(document, [&](const QDomElement &element) {
        if (localNameOf(element) != QLatin1String("system-tag"))
            return;
        QVariantMap tag{{QStringLiteral("tag"), element.text()}};
        const QDomNamedNodeMap attributes = element.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            tag.insert(localNameOf(attribute), attribute.value());
        }
        systemTags.append(tag);
    });
    return systemTags;
}

} // namespace HVC
