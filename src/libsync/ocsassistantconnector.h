// The library side of the tray's assistant chat: lists the server's task types, schedules a chat
// task, fetches the assistant's task list and deletes tasks, handing the raw replies on.
#pragma once

#include "tolvarysynclib.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

namespace HVC {

class Account;
class AssistantApiJob;
class JsonApiJob;
using AccountPtr = QSharedPointer<Account>;

// Created by the tray's user object (its parent), for an account whose capabilities report the
// assistant; it checks no capability itself. Holds its account strongly for its life. Each of the
// four kinds of request runs at most once at a time: a call while one runs is logged and dropped.
// Every reply reaches its operation's signal; one whose status code lies outside 200 to 299 is
// announced by requestError first. Main thread only.
class TOLVARYSYNC_EXPORT OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsAssistantConnector() override;

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    // `history` entries go out unchanged; an empty one is replaced by the user's input as the
    // single entry of the role "human".
    void scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
        const QString &appId, const QString &customId);
    void deleteTask(qint64 taskId);

signals:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    // `context` is "taskTypes", "tasks", "schedule" or "deleteTask".
    void requestError(const QString &context, int statusCode);

private:
    // False (logged) when the account cannot send yet; the operation then sends nothing.
    bool canSend(const char *operation) const;
    void emitIfError(const QString &context, int statusCode);

    AccountPtr _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteTaskJob;
};

} // namespace HVC
