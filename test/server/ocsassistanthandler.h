// The assistant endpoints of the test server: the task types and task scheduling of the
// task-processing API, the assistant's task list, and task deletion.
#pragma once

#include "ocshandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <map>
#include <optional>

namespace HVC::TestServer {

// GET "taskprocessing/tasktypes", POST "taskprocessing/schedule" (a form: "input[input]",
// "input[system_prompt]", "input[history][N]", "type", "appId", "customId"), GET
// "apps/assistant/api/v1/tasks?taskType=T" and DELETE "taskprocessing/task/<id>". Unless held, a
// scheduled task is answered at once ("STATUS_SUCCESSFUL", its output repeating the input), so a client
// that polls the list finds the answer. Tasks belong to their user; another user's id is 404.
// Its state is guarded.
class OcsAssistantHandler : public OcsHandler
{
public:
    // The capability that announces the assistant ("assistant").
    static QJsonObject capabilities(const QString &version = QStringLiteral("1.1.0"));

    // The tasks of a user, in the order scheduled.
    QJsonArray tasks(const QString &user) const;

    // The task types listed (default: text to text and chat); scheduling accepts only these.
    void setTaskTypes(const QStringList &ids);
    // New tasks stay "STATUS_RUNNING" without output until finishTask().
    void setHoldTasks(bool hold);
    void finishTask(qint64 id, const QString &status, const QJsonValue &output);
    // A task the user made elsewhere; returns its id.
    qint64 addTask(const QString &user, const QString &type, const QString &status, const QJsonValue &output);
    // The schedule reply leaves out the task's id, as a broken server would.
    void setOmitScheduledId(bool omit);

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    void schedule(const OcsCall &call, OcsReply &reply);
    void list(const OcsCall &call, OcsReply &reply) const;
    void remove(const OcsCall &call, OcsReply &reply);

    mutable QMutex _mutex;
    qint64 _nextId = 1;
    std::optional<QStringList> _taskTypes;
    bool _holdTasks = false;
    bool _omitScheduledId = false;
    // Task id to task (with its owner in "userId").
    std::map<qint64, QJsonObject> _tasks;
};

} // namespace HVC::TestServer
