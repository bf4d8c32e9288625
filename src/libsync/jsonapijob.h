// The OCS API jobs: one OCS request reporting its HTTP status, the JSON form that finds the OCS
// status code in the reply, and an OCS-flagged DELETE below the WebDAV root.
#pragma once

#include "abstractnetworkjob.h"
#include "networkjobs.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <optional>

namespace HVC {

// The number of the first "statuscode" of an OCS reply (its XML element when the body is an XML
// document, else its JSON key written without blanks); nothing when there is none, 0 when it does
// not fit an int.
TOLVARYSYNC_EXPORT std::optional<int> ocsStatusCodeInBody(const QString &replyText);

// One request to a path below the account URL ("ocs/v2.php/..."), with the "OCS-APIREQUEST"
// header, the chosen verb, extra headers, query items and an optional body. Configure it before
// start(); it emits resultReceived once and deletes itself. Main thread only.
class TOLVARYSYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum Verb {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
    };

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // An OCS reply is read whole; none is near this.
    static constexpr qint64 maxOcsReplyBytes = qint64(8) * 1024 * 1024;

    // Sent only when not empty.
    void setBody(const QByteArray &body);
    [[nodiscard]] const QByteArray &body() const { return _body; }

    void setVerb(Verb verb) { _verb = verb; }
    // "GET" for any value that is not one of the other three.
    [[nodiscard]] QByteArray verbToString() const;
    // Exact, case-sensitive; anything unknown is Get. Does not change the job's verb.
    [[nodiscard]] Verb stringToVerb(const QString &text) const;

    // Replaces (does not merge) the query of the request URL.
    void addQueryParams(const QUrlQuery &query) { _additionalParams = query; }
    [[nodiscard]] const QUrlQuery &additionalParams() const { return _additionalParams; }

    // Sets (or replaces) one header of the request start() sends.
    void addRawHeader(const QByteArray &name, const QByteArray &value);
    // The request start() sends a copy of, for further headers and attributes.
    QNetworkRequest &request() { return _request; }

public slots:
    void start() override;

signals:
    void resultReceived(int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Get;
};

// Asks for JSON ("format=json" after the caller's query items) and hands the parsed reply and its
// OCS status code to jsonReceived: the number of the reply's first "statuscode" (JSON key, or XML
// element of an XML reply), 304 for an empty 304 reply, the HTTP status after a network error
// (with a null document), else 0.
class TOLVARYSYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // Indented JSON with the "application/json" content type; a null document sends no body.
    void setBody(const QJsonDocument &body);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    // Only when the reply has an ETag, always before jsonReceived.
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

// An OCS-flagged DELETE of a path below the account's WebDAV URL. Emits result with the HTTP
// status; on success finishedSignal follows. Deletes itself afterwards.
class TOLVARYSYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    DeleteApiJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    void result(int httpCode);

private slots:
    bool finished() override;
};

} // namespace HVC
