// The assistant connector: its four requests and their replies.
#include "ocsassistantconnector.h"

#include "account.h"
#include "assistantapijob.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HVC {

// Sends the assistant's requests for an account, with one job pointer for each kind so that only
// one of a kind runs at a time. Each method checks its pointer, then the account, and only then
// builds, connects and starts the job. Each reply takes the same way: the pointer is cleared, the
// JSON logged, a status outside 2xx reported through requestError, and the request's own signal
// emitted. A failed request therefore gives two signals, the error first.
Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "brevora.sync.ocsassistantconnector", QtInfoMsg)

namespace {
    // Prefix for the task types, the scheduling and the deletion of a task; the task list has a
    // path of its own.
    const QString taskProcessingBasePath = QStringLiteral("/ocs/v2.php/taskprocessing");
    // Joined to the account URL with one slash.
    const QString assistantTasksPath = QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks");
    // Goes out with every scheduled task as a form field of its own, apart from the input and the
    // history. It is not passed through tr(), so it stays English whatever the language of the
    // interface.
    const QString systemPrompt = QStringLiteral(
        "This is a conversation in a specific language between the user and you, Brevora Assistant. You are a kind, "
        "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
        "you will ask for clarification. Detect the language that the user is using. Make sure to use the same language "
        "in your response. Do not mention the language explicitly.");

    void logReply(const char *what, const QJsonDocument &json, int statusCode)
    {
        qCInfo(lcOcsAssistantConnector)
            << what << "status" << statusCode << QString::fromUtf8(json.toJson(QJsonDocument::Compact));
    }
}

OcsAssistantConnector::OcsAssistantConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

OcsAssistantConnector::~OcsAssistantConnector() = default;

// A refusal is only logged: the caller gets neither a result signal nor requestError. The account
// pointer is tested first, since the credentials are reached through it.
bool OcsAssistantConnector::canSend(const char *operation) const
{
    if (_account && _account->credentials())
        return true;
    qCWarning(lcOcsAssistantConnector) << operation << "not sent: the account has no credentials yet";
    return false;
}

void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    // 200 and 299 both count as success, while 199, 300 or a status of 0 are reported.
    if (statusCode >= 200 && statusCode <= 299)
        return;
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    emit requestError(context, statusCode);
}

void OcsAssistantConnector::fetchTaskTypes()
{
    // A call made while a job runs is dropped, not queued; the running job's reply serves both
    // callers.
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }
    if (!canSend("Task types"))
        return;
    _taskTypesJob = new JsonApiJob(_account, taskProcessingBasePath + QStringLiteral("/tasktypes"), this);
    connect(
        _taskTypesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
            // Cleared before the signals go out, so that a receiver can fetch again from within
            // its slot.
            _taskTypesJob.clear();
            logReply("Task types", json, statusCode);
            emitIfError(QStringLiteral("taskTypes"), statusCode);
            emit taskTypesFetched(json, statusCode);
        });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    // The guard does not compare task types: a call for another type is dropped too, and the reply
    // that arrives is for the type asked first.
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }
    if (!canSend("Tasks"))
        return;
    _tasksJob = new JsonApiJob(_account, assistantTasksPath, this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _tasksJob.clear();
        logReply("Tasks", json, statusCode);
        emitIfError(QStringLiteral("tasks"), statusCode);
        emit tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType,
    const QStringList &history, const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }
    if (!canSend("Schedule"))
        return;

    // QUrlQuery takes encoded text: a "%41" the user wrote must not arrive as "A".
    QUrlQuery form;
    const auto add = [&form](const QString &name, const QString &value) {
        // Only the value is encoded: "a+b & c" becomes "a%2Bb%20%26%20c". The result is plain
        // ASCII, so fromLatin1() loses nothing.
        form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("input[input]"), input);
    add(QStringLiteral("input[system_prompt]"), systemPrompt);
    // Without a history the input doubles as its only entry: "Hi" is sent as
    // {"content":"Hi","role":"human"} under index 0.
    if (history.isEmpty()) {
        const QJsonObject entry{
            {QStringLiteral("role"), QStringLiteral("human")}, {QStringLiteral("content"), input}};
        add(QStringLiteral("input[history][0]"),
            QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    } else {
        // Given entries are sent as they are, numbered from 0 in list order, so the caller must
        // supply them in the form the server reads. The current input is not added to them; it
        // travels in input[input] alone.
        for (qsizetype index = 0; index < history.size(); ++index)
            add(QStringLiteral("input[history][%1]").arg(index), history.at(index));
    }
    add(QStringLiteral("type"), taskType);
    add(QStringLiteral("appId"), appId);
    add(QStringLiteral("customId"), customId);

    _scheduleJob = new AssistantApiJob(_account, taskProcessingBasePath + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Post);
    QUrlQuery query;
    // The format goes into the URL's query, while the fields collected above form the body of the
    // POST.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    _scheduleJob->addQueryParams(query);
    _scheduleJob->setFormBody(form);
    connect(_scheduleJob, &AssistantApiJob::jsonReceived, this,
        [this](const QJsonDocument &json, int statusCode) {
            _scheduleJob.clear();
            logReply("Schedule", json, statusCode);
            emitIfError(QStringLiteral("schedule"), statusCode);
            emit taskScheduled(json, statusCode);
        });
    _scheduleJob->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    if (_deleteTaskJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }
    if (!canSend("Delete task"))
        return;
    // The id becomes the last part of the path: 42 gives "/task/42" after the base path.
    _deleteTaskJob = new JsonApiJob(
        _account, taskProcessingBasePath + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteTaskJob->setVerb(SimpleApiJob::Delete);
    connect(
        _deleteTaskJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
            _deleteTaskJob.clear();
            logReply("Delete task", json, statusCode);
            emitIfError(QStringLiteral("deleteTask"), statusCode);
            // Carries the status alone, without the task's id; a receiver that needs the id has to
            // remember which deletion it asked for.
            emit taskDeleted(statusCode);
        });
    _deleteTaskJob->start();
}

} // namespace HVC
