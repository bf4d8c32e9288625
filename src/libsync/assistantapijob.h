// The request job of the assistant's task scheduling: an OCS call with a form-encoded body that
// hands the parsed reply and its status code on.
#pragma once

#include "jsonapijob.h"

namespace HVC {

// Configure it (verb, query, setFormBody), start() it; it emits jsonReceived once and deletes
// itself. Differs from JsonApiJob in one point: a reply without a status code in its body
// reports its HTTP status, not 0. Main thread only.
class TOLVARYSYNC_EXPORT AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form's fields as an "application/x-www-form-urlencoded" body, every byte outside the
    // unreserved characters escaped ("+" too: a form decoder reads a bare one as a blank).
    void setFormBody(const QUrlQuery &form);

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace HVC
