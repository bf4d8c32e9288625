// What the encryption API jobs share: their URLs, request headers, bodies and status reading.
#pragma once

#include "account.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace HVC::CseJobs {

// The job's path joined to the account URL, with an empty query.
QUrl url(const AccountPtr &account, const QString &path);
// The same with the query "format=json".
QUrl jsonUrl(const AccountPtr &account, const QString &path);
// A request with "OCS-APIREQUEST: true", form-encoded when asked.
QNetworkRequest ocsRequest(bool formEncoded = false);
// "name=" and the value with every byte but the unreserved ones percent-encoded, so the line
// breaks of PEM and Base64's "+", "/" and "=" survive the form decoding.
QByteArray formField(const QByteArray &name, const QByteArray &value);
// The reply's HTTP status; 0 when no answer came.
int httpStatus(const QNetworkReply *reply);
// Whether the account speaks API version 2 or later right now.
bool isApiV2(const AccountPtr &account);

} // namespace HVC::CseJobs
