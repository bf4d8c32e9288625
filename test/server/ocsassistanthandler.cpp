// The assistant endpoints of the test server.
#include "ocsassistanthandler.h"

#include "ocsrequestbody.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRegularExpression>

namespace HVC::TestServer {

namespace {
    // Keeps a table of assistant tasks in memory and answers requests on it. accepts() admits an
    // endpoint only with its method, and answer() then picks the branch by endpoint alone, so the
    // two have to change together. schedule() builds a finished task, stores it and sends it back;
    // list() and remove() work on the same table, limited to the user of the call. Tests steer the
    // outcome through the setters, addTask() and finishTask(). The mutex is not recursive, so a
    // method that holds it must not call another that takes it.
    const QByteArray taskTypesEndpoint = "taskprocessing/tasktypes";
    const QByteArray scheduleEndpoint = "taskprocessing/schedule";
    const QByteArray taskPrefix = "taskprocessing/task/";
    const QByteArray listEndpoint = "apps/assistant/api/v1/tasks";
    const QString textToText = QStringLiteral("core:text2text");
    const QString chat = QStringLiteral("core:text2text:chat");

    QJsonObject shape(const char *name, const char *description)
    {
        return QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("description"), QString::fromUtf8(description)},
            {QStringLiteral("type"), QStringLiteral("Text")}};
    }

    QJsonObject taskType(const char *name, const char *description)
    {
        return QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("description"), QString::fromUtf8(description)},
            {QStringLiteral("inputShape"), QJsonObject{{QStringLiteral("input"), shape("Prompt", "Text")}}},
            {QStringLiteral("outputShape"),
                QJsonObject{{QStringLiteral("output"), shape("Output", "Text")}}}};
    }

    // The data is set to an empty array as well, so a refused call carries nothing that was put
    // into the reply before.
    void fail(OcsReply &reply, int status, const QString &message)
    {
        reply.status = status;
        reply.message = message;
        reply.data = QJsonArray();
    }
}

QJsonObject OcsAssistantHandler::capabilities(const QString &version)
{
    return QJsonObject{{QStringLiteral("assistant"),
        QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("version"), version}}}};
}

QJsonArray OcsAssistantHandler::tasks(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    QJsonArray result;
    for (const auto &[id, task] : _tasks) {
        if (task.value(QStringLiteral("userId")).toString() == user)
            result.append(task);
    }
    return result;
}

bool OcsAssistantHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    if (endpoint == taskTypesEndpoint || endpoint == listEndpoint)
        return method == "GET";
    if (endpoint == scheduleEndpoint)
        return method == "POST";
    // The prefix ends in a slash, so "taskprocessing/tasktypes" does not match it. The id behind
    // it is not looked at here; remove() answers 404 when it is no number.
    return endpoint.startsWith(taskPrefix) && method == "DELETE";
}

// An empty list is not the same as never calling this: with an empty list no type is listed and
// scheduling refuses them all, while unset means the two built-in types.
void OcsAssistantHandler::setTaskTypes(const QStringList &ids)
{
    QMutexLocker locker(&_mutex);
    _taskTypes = ids;
}

void OcsAssistantHandler::setHoldTasks(bool hold)
{
    QMutexLocker locker(&_mutex);
    _holdTasks = hold;
}

void OcsAssistantHandler::setOmitScheduledId(bool omit)
{
    QMutexLocker locker(&_mutex);
    _omitScheduledId = omit;
}

void OcsAssistantHandler::finishTask(qint64 id, const QString &status, const QJsonValue &output)
{
    QMutexLocker locker(&_mutex);
    // An unknown id is ignored, so a test may finish a task that the client has deleted in the
    // meantime.
    const auto it = _tasks.find(id);
    if (it == _tasks.end())
        return;
    it->second.insert(QStringLiteral("status"), status);
    it->second.insert(QStringLiteral("output"), output);
}

qint64 OcsAssistantHandler::addTask(
    const QString &user, const QString &type, const QString &status, const QJsonValue &output)
{
    QMutexLocker locker(&_mutex);
    // Shares the id counter with schedule(), so tasks from both sources never collide and the
    // map's order by id is the order of creation.
    const qint64 id = _nextId++;
    _tasks[id] = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("type"), type},
        {QStringLiteral("status"), status}, {QStringLiteral("userId"), user},
        {QStringLiteral("appId"), QStringLiteral("elsewhere")}, {QStringLiteral("output"), output}};
    return id;
}

void OcsAssistantHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &)
{
    if (call.endpoint == taskTypesEndpoint) {
        QMutexLocker locker(&_mutex);
        QJsonObject types{{textToText, taskType("Free text to text prompt", "Runs a prompt")},
            {chat, taskType("Chat", "Chat with the assistant")}};
        // An id without a built-in description still gets an entry, named "Other", so tests can
        // list types a client does not know. schedule() refuses such a type all the same.
        if (_taskTypes) {
            QJsonObject chosen;
            for (const QString &id : *_taskTypes)
                chosen.insert(
                    id, types.contains(id) ? types.value(id) : QJsonValue(taskType("Other", "Another task")));
            types = chosen;
        }
        reply.data = QJsonObject{{QStringLiteral("types"), types}};
    } else if (call.endpoint == scheduleEndpoint) {
        schedule(call, reply);
    } else if (call.endpoint == listEndpoint) {
        list(call, reply);
    } else {
        remove(call, reply);
    }
}

void OcsAssistantHandler::schedule(const OcsCall &call, OcsReply &reply)
{
    const auto form = formBody(call.request);
    if (!form) {
        fail(reply, 400, QStringLiteral("The task must be sent as a form"));
        return;
    }
    // Matches "input[history][0]" and the like. The number is not used: the entries keep the order
    // they have in the form.
    static const QRegularExpression historyField(QStringLiteral("^input\\[history\\]\\[(\\d+)\\]$"));
    QJsonObject input;
    QJsonArray history;
    QString type;
    QString appId;
    QString customId;
    for (const auto &[name, value] : *form) {
        if (name == QLatin1String("input[input]"))
            input.insert(QStringLiteral("input"), value);
        else if (name == QLatin1String("input[system_prompt]"))
            input.insert(QStringLiteral("system_prompt"), value);
        else if (historyField.match(name).hasMatch())
            history.append(value);
        else if (name == QLatin1String("type"))
            type = value;
        else if (name == QLatin1String("appId"))
            appId = value;
        else if (name == QLatin1String("customId"))
            customId = value;
    }
    // Taken only after the form is read, and kept to the end, so that the type check, the new id
    // and the stored task belong to one unbroken step.
    QMutexLocker locker(&_mutex);
    if ((type != textToText && type != chat) || (_taskTypes && !_taskTypes->contains(type))) {
        fail(reply, 400, QStringLiteral("Unknown task type"));
        return;
    }
    if (input.value(QStringLiteral("input")).toString().isEmpty() || appId.isEmpty()) {
        fail(reply, 400, QStringLiteral("Invalid input"));
        return;
    }
    // Set even when the form had no history fields, so a stored input has a "history" array,
    // possibly empty.
    input.insert(QStringLiteral("history"), history);

    const qint64 id = _nextId++;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject task{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), type},
        {QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL")},
        {QStringLiteral("userId"), call.auth->user},
        {QStringLiteral("appId"), appId},
        {QStringLiteral("customId"), customId},
        {QStringLiteral("input"), input},
        {QStringLiteral("output"),
            QJsonObject{{QStringLiteral("output"),
                QString(QStringLiteral("You asked: ") + input.value(QStringLiteral("input")).toString())}}},
        {QStringLiteral("lastUpdated"), now},
        {QStringLiteral("scheduledAt"), now},
        {QStringLiteral("completionExpectedAt"), now},
        {QStringLiteral("progress"), 1},
    };
    // Holding changes only this copy: with it on, both the table and the reply show a running task
    // without output, which finishTask() completes later.
    QJsonObject stored = task;
    if (_holdTasks) {
        stored.insert(QStringLiteral("status"), QStringLiteral("STATUS_RUNNING"));
        stored.remove(QStringLiteral("output"));
    }
    _tasks[id] = stored;
    // Has to come after the task is stored. Only the reply loses the id; the task list still shows
    // it.
    if (_omitScheduledId)
        stored.remove(QStringLiteral("id"));
    reply.data = QJsonObject{{QStringLiteral("task"), stored}};
}

void OcsAssistantHandler::list(const OcsCall &call, OcsReply &reply) const
{
    const QString type = call.request.queryItem(QStringLiteral("taskType"));
    QJsonArray result;
    // tasks() takes the mutex itself and returns a copy, so this method must not lock. An empty
    // "taskType" lets every task of the user through.
    for (const auto &task : tasks(call.auth->user)) {
        if (type.isEmpty() || task.toObject().value(QStringLiteral("type")).toString() == type)
            result.append(task);
    }
    reply.data = QJsonObject{{QStringLiteral("tasks"), result}};
}

void OcsAssistantHandler::remove(const OcsCall &call, OcsReply &reply)
{
    bool ok = false;
    const qint64 id = call.endpoint.mid(taskPrefix.size()).toLongLong(&ok);
    QMutexLocker locker(&_mutex);
    // An id that is no number is treated like one that is not in the table: "task/7" looks up 7,
    // "task/x" goes straight to the 404. A task of another user gets the same answer, so the reply
    // does not tell the two apart.
    const auto it = ok ? _tasks.find(id) : _tasks.end();
    if (it == _tasks.end() || it->second.value(QStringLiteral("userId")).toString() != call.auth->user) {
        fail(reply, 404, QStringLiteral("Task not found"));
        return;
    }
    _tasks.erase(it);
    reply.data = QJsonValue::Null;
}

} // namespace HVC::TestServer
