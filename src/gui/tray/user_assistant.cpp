// The tray user's assistant conversation: the task type, one scheduled task per question, its
// polling and the answer. Only the task this user scheduled is read or deleted: the server's
// list also holds tasks the user made elsewhere.
#include "user.h"

#include "ocsassistantconnector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace HVC {

namespace {
    // Carries one assistant question at a time to the server and its answer back.
    // submitAssistantQuestion() records the question and schedules a task at once if a task type
    // is known, or asks for the types first. The schedule reply supplies the task id and starts
    // the poll timer, and each tick fetches the task list until that id has a final status or the
    // polls run out. The later steps run in slots, so the task id, poll count and in-progress flag
    // carry the state from one reply to the next. Failed replies meet in
    // slotAssistantRequestError(), which stops polling and lets another question in.
    const QString chatTaskType = QStringLiteral("core:text2text:chat");
    const QString textTaskType = QStringLiteral("core:text2text");
    const QString statusFailed = QStringLiteral("STATUS_FAILED");
    const QString statusSuccessful = QStringLiteral("STATUS_SUCCESSFUL");

    // Both ends count: 200 and 299 pass, while 0, 199 and 300 do not.
    bool isSuccess(int statusCode)
    {
        return statusCode >= 200 && statusCode <= 299;
    }

    // A missing or wrongly typed level becomes an empty object at each toObject(), so a malformed
    // reply reads as one without content and the callers need no check of their own.
    QJsonObject ocsData(const QJsonDocument &json)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // A missing member, a member of another type and an empty string all give an empty result. A
    // caller that must tell them apart has to look at the value itself, as answerText() does.
    QString stringMember(const QJsonObject &object, const QString &key)
    {
        const QJsonValue value = object.value(key);
        return value.isString() ? value.toString() : QString();
    }

    // The Markdown of a message as the rich text its bubble shows. Raw HTML stays text, and every
    // image becomes its alternative text: shown, an image would be fetched from wherever the
    // answer points it.
    QString shownRichText(const QString &markdown)
    {
        QTextDocument document;
        document.setMarkdown(markdown,
            QTextDocument::MarkdownFeatures(
                QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
        struct Image
        {
            int position;
            int length;
            QTextCharFormat format;
        };
        QList<Image> images;
        // The images are only collected here. Replacing them inside the loop would alter the very
        // blocks and fragments it is walking through.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().isImageFormat())
                    images.append({fragment.position(), fragment.length(), fragment.charFormat()});
            }
        }
        // From the end, so that the positions of the images before stay as they were.
        for (auto it = images.crbegin(); it != images.crend(); ++it) {
            // Starting from the image's own format keeps the other character properties it had.
            // The object type and image name have to go, or the inserted text would still be
            // marked as an image. An image without alternative text is replaced by nothing.
            QTextCharFormat text = it->format;
            text.setObjectType(QTextFormat::NoObject);
            text.clearProperty(QTextFormat::ImageName);
            QTextCursor cursor(&document);
            cursor.setPosition(it->position);
            cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
            cursor.insertText(it->format.property(QTextFormat::ImageAltText).toString(), text);
        }
        return document.toHtml();
    }

    // One entry of the conversation: who said it, the text as said, and the text as shown.
    QVariantMap assistantMessage(const QString &role, const QString &text)
    {
        // The unrendered text stays beside the HTML because assistantHistory() sends it to the
        // server with later questions.
        return {{QStringLiteral("role"), role}, {QStringLiteral("text"), text},
            {QStringLiteral("shownText"), shownRichText(text)}};
    }

    // Servers nest the answer differently: a string, or an object holding "output", "text" or
    // "answer", one level deeper at most.
    QString answerText(const QJsonObject &task)
    {
        // The more deeply nested form is tried before the flatter one. {"output": "Hi"},
        // {"output": {"output": "Hi"}}, {"output": {"output": {"answer": "Hi"}}} and {"output":
        // {"text": "Hi"}} all give "Hi"; a form not covered gives an empty string.
        const QJsonValue output = task.value(QStringLiteral("output"));
        if (output.isString())
            return output.toString();
        if (!output.isObject())
            return {};
        const QJsonObject outer = output.toObject();
        const QJsonValue inner = outer.value(QStringLiteral("output"));
        if (inner.isString())
            return inner.toString();
        if (inner.isObject()) {
            const QJsonObject innerObject = inner.toObject();
            for (const auto *key : {"text", "answer"}) {
                const QString text = stringMember(innerObject, QString::fromLatin1(key));
                // An empty string that is really present counts as the answer, so an empty "text"
                // is returned and "answer" is not consulted.
                if (!text.isEmpty() || innerObject.value(QString::fromLatin1(key)).isString())
                    return text;
            }
        }
        for (const auto *key : {"text", "answer"}) {
            if (outer.value(QString::fromLatin1(key)).isString())
                return outer.value(QString::fromLatin1(key)).toString();
        }
        return {};
    }
}

void User::setAssistantInProgress(bool inProgress)
{
    _assistantRequestInProgress = inProgress;
    emit assistantRequestInProgressChanged();
}

void User::setAssistantResponse(const QString &response)
{
    _assistantResponse = response;
    emit assistantResponseChanged();
}

void User::setAssistantError(const QString &error)
{
    _assistantError = error;
    emit assistantErrorChanged();
}

// Turns each message into one compact JSON string, so a user message "Hi" becomes
// {"content":"Hi","role":"human"}. The role "user" is sent as "human", and only "assistant" keeps
// its name. Messages without text are left out, such as an answer that came in an unknown form.
QStringList User::assistantHistory() const
{
    QStringList history;
    for (const QVariant &entry : _assistantMessages) {
        const QVariantMap message = entry.toMap();
        const QString text = message.value(QStringLiteral("text")).toString();
        if (text.isEmpty())
            continue;
        const QString role = message.value(QStringLiteral("role")).toString() == QLatin1String("assistant")
            ? QStringLiteral("assistant")
            : QStringLiteral("human");
        const QJsonObject object{{QStringLiteral("role"), role}, {QStringLiteral("content"), text}};
        history.append(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    return history;
}

// The checks run before anything is changed, so a refused question leaves the conversation
// untouched. An accepted one resets the poll count and task id, which separates it from the
// question before it.
void User::submitAssistantQuestion(const QString &question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!isBvAssistantEnabled()) {
        setAssistantError(tr("Assistant is not available for this account."));
        return;
    }
    if (_assistantRequestInProgress) {
        setAssistantError(tr("Assistant is already processing a request."));
        return;
    }
    // The connections belong inside this branch. Made for each question, they would pile up and
    // each reply would run its slot several times.
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(_assistantConnector, &OcsAssistantConnector::taskTypesFetched, this,
            &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this,
            &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this,
            &User::slotAssistantTaskScheduled);
        connect(
            _assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this,
            &User::slotAssistantRequestError);
    }

    // Read before the question is appended, so that a task scheduled directly below gets the
    // earlier messages as history and the new question only as its input.
    const QStringList history = assistantHistory();
    _assistantQuestion = trimmed;
    emit assistantQuestionChanged();
    _assistantError.clear();
    emit assistantErrorChanged();
    setAssistantResponse(tr("Sending your request…"));
    _assistantMessages.append(assistantMessage(QStringLiteral("user"), trimmed));
    emit assistantMessagesChanged();
    // Set before a request goes out, so that a second question is refused from this point on.
    setAssistantInProgress(true);
    _assistantPollCount = 0;
    _assistantTaskId = -1;

    if (!_assistantTaskType.isEmpty())
        _assistantConnector->scheduleTask(
            trimmed, _assistantTaskType, history, QStringLiteral("assistant"), {});
    else
        _assistantConnector->fetchTaskTypes();
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    const QJsonObject types = ocsData(json).value(QStringLiteral("types")).toObject();
    QString chosen;
    // QJsonObject keeps its keys sorted.
    for (auto it = types.begin(); it != types.end(); ++it) {
        if (it.key() == textTaskType) {
            qCDebug(lcActivity) << "assistant task type" << it.key() << it.value().toObject();
            chosen = textTaskType;
        } else if (it.key() == chatTaskType) {
            qCDebug(lcActivity) << "assistant task type" << it.key() << it.value().toObject();
            chosen = chatTaskType;
            break;
        }
    }
    // Stored even when empty, so that the next question asks the server for its types again.
    _assistantTaskType = chosen;
    if (chosen.isEmpty()) {
        setAssistantError(tr("No supported assistant task types were returned."));
        setAssistantInProgress(false);
        return;
    }
    if (_assistantConnector)
        _assistantConnector->scheduleTask(
            _assistantQuestion, _assistantTaskType, assistantHistory(), QStringLiteral("assistant"), {});
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    const QJsonValue id = ocsData(json).value(QStringLiteral("task")).toObject().value(QStringLiteral("id"));
    // JSON numbers arrive as doubles. An id that is missing or sent as a string becomes -1 and is
    // treated as a failure below.
    _assistantTaskId = id.isDouble() ? static_cast<qint64>(id.toDouble()) : -1;
    // Without its id the answer could not be told from the user's other tasks.
    if (_assistantTaskId <= 0) {
        qCWarning(lcActivity) << "Assistant task scheduled without an id";
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    setAssistantResponse(tr("Waiting for the assistant response…"));
    _assistantPollCount = 0;
    if (!_assistantPollTimer.isActive())
        _assistantPollTimer.start();
}

// One tick of the poll. It only sends the request; the reply is judged in
// slotAssistantTasksFetched().
void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskType.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    // The count rises when a request is sent, not when it is answered. With a maximum of 3, ticks
    // one to three fetch, and the fourth stops the timer and ends the question.
    if (_assistantPollCount < _assistantMaxPollCount) {
        ++_assistantPollCount;
        _assistantConnector->fetchTasks(_assistantTaskType);
        return;
    }
    _assistantPollTimer.stop();
    setAssistantInProgress(false);
    if (_assistantResponse.isEmpty())
        setAssistantResponse(tr("No response yet. Please try again later."));
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // Drops a reply that was still under way when the panel was cleared, a request failed or
    // polling gave up. Without this check it could add an answer to a conversation that is already
    // over.
    if (_assistantTaskId <= 0 || !_assistantRequestInProgress)
        return;

    const QJsonArray tasks = ocsData(json).value(QStringLiteral("tasks")).toArray();
    std::optional<QJsonObject> finished;
    for (const QJsonValue &value : tasks) {
        const QJsonObject task = value.toObject();
        const QJsonValue id = task.value(QStringLiteral("id"));
        if (!id.isDouble() || static_cast<qint64>(id.toDouble()) != _assistantTaskId)
            continue;
        // A task without a status is treated as still running, as is one with a status other than
        // the two final ones.
        if (!task.contains(QStringLiteral("status")))
            break;
        const QString status = task.value(QStringLiteral("status")).toString();
        qCDebug(lcActivity) << "assistant task" << _assistantTaskId << "status" << status;
        if (status == statusFailed || status == statusSuccessful)
            finished = task;
        break;
    }

    // Still running: the poll count goes on, so polling gives up after its maximum.
    if (!finished) {
        if (!_assistantPollTimer.isActive()) {
            _assistantPollCount = 0;
            _assistantPollTimer.start();
        }
        return;
    }

    // The id is copied for the delete at the end and reset before any signal goes out. A second
    // task list already under way then fails the check at the top, so the answer is not added
    // twice.
    _assistantPollTimer.stop();
    const qint64 taskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (finished->value(QStringLiteral("status")).toString() == statusFailed) {
        setAssistantResponse({});
        setAssistantError(tr("The assistant could not answer this question."));
    } else {
        const QString answer = answerText(*finished);
        _assistantMessages.append(assistantMessage(QStringLiteral("assistant"), answer));
        emit assistantMessagesChanged();
        // The response still holds the waiting text; the answer is now in the messages, so it is
        // emptied.
        setAssistantResponse({});
    }
    setAssistantInProgress(false);
    if (_assistantConnector)
        _assistantConnector->deleteTask(taskId);
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    if (!isSuccess(statusCode))
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
}

// The common end of failed requests. The context names the step for the log only, while the panel
// shows the status code.
void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    _assistantPollTimer.stop();
    setAssistantInProgress(false);
    setAssistantError(tr("Assistant request failed (%1).").arg(statusCode));
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

void User::clearAssistantResponse()
{
    // Worked out before anything is emptied, so that clearing an already empty panel emits no
    // content signals.
    const bool hadContent = !_assistantResponse.isEmpty() || !_assistantError.isEmpty()
        || !_assistantQuestion.isEmpty() || !_assistantMessages.isEmpty();
    _assistantPollTimer.stop();
    // Copied and reset first, so that a task list arriving later finds no task to match, while the
    // delete below still knows which one to remove.
    const qint64 taskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (_assistantRequestInProgress)
        setAssistantInProgress(false);
    if (hadContent) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        emit assistantQuestionChanged();
        emit assistantResponseChanged();
        emit assistantErrorChanged();
        emit assistantMessagesChanged();
    }
    if (_assistantConnector && taskId > 0)
        _assistantConnector->deleteTask(taskId);
}

} // namespace HVC
