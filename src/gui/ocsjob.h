// The program's request job for the server's OCS interface with JSON answers: a verb, a path
// below the server URL, named parameters and raw headers; the OCS envelope read from the answer.
#pragma once

#include "abstractnetworkjob.h"

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>

namespace HVC {

// One request per job: construct, add headers, call one operation of a derived job (which
// starts it); it emits jobFinished (status in the pass list) or ocsError, then deletes itself.
// Authentication failures never mark the account's credentials invalid. Parameter values
// (share passwords among them) are never logged. Main thread only.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
protected:
    explicit OcsJob(AccountPtr account);

    void setVerb(const QByteArray &verb) { _verb = verb; }
    void addParam(const QString &name, const QString &value) { _params.insert(name, value); }
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }
    void appendPath(const QString &id) { setPath(path() + QLatin1Char('/') + id); }

public:
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    [[nodiscard]] QString getParamValue(const QString &key) const { return _params.value(key); }
    // The OCS status code of an envelope (0 without one); the message goes to `message`.
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

protected slots:
    void start() override;

signals:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

private slots:
    bool finished() override;

private:
    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes;
    QNetworkRequest _request;
};

} // namespace HVC
