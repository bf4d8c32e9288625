// OCS requests the account makes for itself: the user id after login, the direct editors, and
// the deletion of its app token.
#include "account.h"

#include "abstractcredentials.h"
#include "deletejob.h"
#include "directeditor.h"
#include "jsonapijob.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace HVC {

// Starts OCS jobs and handles their answers in slots and lambdas bound to the account, so callers
// do not wait for the network. Fetched credentials lead to a user id lookup unless the id is
// known, and credentialsFetched is passed on afterwards. Direct editors found in a reply are added
// to the current capabilities. Both JSON handlers read through ocsDataValue(), so an incomplete
// reply gives empty values, not an error.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {
    // The member `key` of an OCS reply's "ocs" -> "data"; undefined when any step is missing.
    QJsonValue ocsDataValue(const QJsonDocument &json, QLatin1String key)
    {
        // toObject() turns a missing or wrongly typed value into an empty object, so the chain
        // needs no checks in between.
        return json.object()
            .value(QLatin1String("ocs"))
            .toObject()
            .value(QLatin1String("data"))
            .toObject()
            .value(key);
    }
} // namespace

// A failed lookup leaves the id empty, so the next fetched signal tries again.
void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        emit credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // 100 is the success code of OCS version 1 and is not an HTTP status.
        if (statusCode == 100) {
            setDavUser(ocsDataValue(json, QLatin1String("id")).toString());
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        // Emitted after success and failure alike, so listeners are not left waiting; on success
        // the user id is already set by then.
        emit credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    emit credentialsAsked(_credentials.get());
}

// The two arguments only decide whether to ask; the request itself goes to a fixed path.
void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty())
        return;

    // Always asked again: the editors belong to the capabilities installed just before, which
    // start with an empty list.
    const auto job =
        new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    // The slot takes just the document, so Qt drops the status code. A reply without editors
    // simply adds none.
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject editors = ocsDataValue(json, QLatin1String("editors")).toObject();
    // A missing or non-array value becomes an empty list, so an editor may end up without types of
    // either kind.
    const auto addTypes = [](const QJsonValue &types, auto add) {
        const QJsonArray list = types.toArray();
        for (const auto &type : list)
            add(type.toString().toLatin1());
    };

    const QStringList keys = editors.keys();
    for (const auto &key : keys) {
        const QJsonObject entry = editors.value(key).toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const QString name = entry.value(QLatin1String("name")).toString();
        // Identity comes from the entry's own id and name, not from its key, so an entry lacking
        // either is passed over.
        if (id.isEmpty() || name.isEmpty())
            continue;

        auto editor = new DirectEditor(id, name);
        addTypes(entry.value(QLatin1String("mimetypes")),
            [editor](const QByteArray &type) { editor->addMimetype(type); });
        addTypes(entry.value(QLatin1String("optionalMimetypes")),
            [editor](const QByteArray &type) { editor->addOptionalMimetype(type); });
        _capabilities.addDirectEditor(editor);
    }
}

// The outcome is only logged: the method returns before the server has answered, and a failure
// changes nothing in the account.
void Account::deleteAppToken()
{
    const auto job = new DeleteJob(sharedFromThis(),
        Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")),
        {{QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true")}});
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // A missing reply, or one without an HTTP status, gives 0 and so ends in the warning
        // branch.
        const int statusCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (statusCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName()
                                 << " with code: " << statusCode;
        }
    });
    job->start();
}

} // namespace HVC
