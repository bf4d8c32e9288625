// The tray user's assistant conversation against the test server's assistant: the task type it
// picks, the history it sends, the polling, the answer it reads and the tasks it deletes, never
// one the user made elsewhere.
#include "folderregistryfixture.h"
#include "trayscenario.h"

#include "capabilitiesbuilder.h"
#include "faulttable.h"
#include "ocsassistanthandler.h"
#include "user.h"
#include "usermodel.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::OcsAssistantHandler;

namespace {

// The two task types the tray user can work with. taskTypeChoice() pins that chat is preferred
// when both are offered.
const QString chatType = QStringLiteral("core:text2text:chat");
const QString textType = QStringLiteral("core:text2text");

// A tray scenario whose server runs the assistant and announces it.
struct AssistantScenario
{
    // The server takes ownership of the handler, so the plain pointer has to be fetched before the
    // move. The capabilities are merged into the server first, because the account's are then
    // built from the server's merged map.
    AssistantScenario()
    {
        auto handler = std::make_unique<OcsAssistantHandler>();
        assistant = handler.get();
        tray.server().addHandler(std::move(handler));
        tray.server().mergeCapabilities(OcsAssistantHandler::capabilities());
        tray.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(tray.server().capabilities()).map());
    }

    // Each test checks this before anything else. An invalid tray scenario returns at once,
    // without waiting for a connection.
    [[nodiscard]] bool isValid() { return tray.isValid() && tray.waitConnected(); }

    // Returns null when the model has no user for the account, so callers verify the result. Tests
    // should get their user here, because this is where the polling is set for testing; with other
    // settings the waits of 10 seconds may not be enough.
    User *user()
    {
        User *found = UserModel::instance()->findUserForAccount(tray.accountState());
        if (found)
            found->setAssistantPollingForTesting(20, 60);
        return found;
    }

    // Flattens each message to "role:text", for example "user:hello", so that one comparison
    // covers the order, the roles and the texts of the whole conversation.
    QStringList messages(User *user) const
    {
        QStringList result;
        for (const QVariant &message : user->assistantMessages()) {
            const QVariantMap map = message.toMap();
            result << map.value(QStringLiteral("role")).toString() + QLatin1Char(':')
                    + map.value(QStringLiteral("text")).toString();
        }
        return result;
    }

    // The fields of the n-th schedule request's form whose names start with the prefix.
    QStringList formFields(int n, const QString &prefix)
    {
        // Reads the requests from the server's journal, which still has them after the tasks
        // themselves are deleted. The index n counts from 0 in the order of the journal.
        const auto posts =
            tray.server().journal().matching("POST", QStringLiteral("taskprocessing/schedule"));
        QStringList result;
        // A request that was not made yields an empty list, so the caller's comparison fails
        // instead of the index running out of range.
        if (n >= posts.size())
            return result;
        // Form encoding writes blanks as "+".
        const QUrlQuery form(QString::fromUtf8(QByteArray(posts.at(n).body).replace('+', "%20")));
        // Decoding comes after the blanks are restored, so a typed plus survives: "1+1" travels as
        // "1%2B1", has no "+" to replace, and is decoded back here. Matching by prefix collects
        // all the numbered or bracketed variants of a field, in the order they were sent.
        for (const auto &[name, value] : form.queryItems(QUrl::FullyDecoded)) {
            if (name.startsWith(prefix))
                result << value;
        }
        return result;
    }

    // Each item is one history entry as JSON text, to be compared with what entry() builds.
    QStringList history(int n) { return formFields(n, QStringLiteral("input[history]")); }

    TrayScenario tray;
    // Not owned: it points into the server held by tray and must not be used after tray is gone.
    OcsAssistantHandler *assistant = nullptr;
};

// The history is compared as text, so the exact form matters. QJsonObject writes its keys sorted,
// whatever order they are given in: the role "human" with "first" becomes
// {"content":"first","role":"human"}.
QString entry(const QString &role, const QString &content)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}})
            .toJson(QJsonDocument::Compact));
}

} // namespace

// The folder registry fixture is shared by all tests and reset after each one, while each test
// builds an AssistantScenario of its own. The tasks are looked up under the server's user "alice".
// Answers arrive through the event loop, so tests start a question, wait for
// assistantRequestInProgress() to turn false, and then look at the conversation, the journal and
// the tasks.
class TestTrayAssistant : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }
    // Runs after the test function has returned, so its local scenario is already destroyed when
    // the registry is reset.
    void cleanup() { _registry->reset(); }

    void taskTypeChoice_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("chosen");
        // The plain type is offered first, yet chat is chosen: the preference decides, not the
        // server's order.
        QTest::newRow("chat and plain") << QStringList{textType, chatType} << chatType;
        QTest::newRow("plain only") << QStringList{textType} << textType;
        // An empty choice tells the test to expect the error and no task.
        QTest::newRow("neither") << QStringList{QStringLiteral("core:text2image")} << QString();
    }

    void taskTypeChoice()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, chosen);
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        // Must come before the question, since asking is what makes the user fetch the types.
        scenario.assistant->setTaskTypes(offered);
        User *user = scenario.user();
        QVERIFY(user);
        // The blanks around the text are trimmed: the conversation below holds "user:hello".
        user->submitAssistantQuestion(QStringLiteral("  hello  "));
        // The flag is set within the call itself. If it were set later, the wait below could end
        // before the request had begun.
        QVERIFY(user->assistantRequestInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        const QJsonArray tasks = scenario.assistant->tasks(QStringLiteral("alice"));
        if (chosen.isEmpty()) {
            QCOMPARE(
                user->assistantError(), QStringLiteral("No supported assistant task types were returned."));
            QCOMPARE(tasks.size(), 0);
            return;
        }
        QCOMPARE(user->assistantError(), QString());
        // The test server's assistant answers by repeating the question after "You asked: ", so
        // the answer also shows what the server received.
        QCOMPARE(scenario.messages(user),
            (QStringList{QStringLiteral("user:hello"), QStringLiteral("assistant:You asked: hello")}));
        // The finished task is deleted on the server.
        QTRY_COMPARE(scenario.assistant->tasks(QStringLiteral("alice")).size(), 0);
        // Read from the recorded request, because the task is gone from the server by now.
        QCOMPARE(scenario.formFields(0, QStringLiteral("type")), QStringList{chosen});
    }

    // The types are fetched once; the first history holds the question, later ones only what
    // came before.
    void conversationHistory()
    {
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        user->submitAssistantQuestion(QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);

        QCOMPARE(
            scenario.tray.server().journal().count("GET", QStringLiteral("taskprocessing/tasktypes")), 1);
        // On the wire the user's role is "human", while the conversation shown by the tray calls
        // it "user".
        QCOMPARE(scenario.history(0), QStringList{entry(QStringLiteral("human"), QStringLiteral("first"))});
        // "second" is missing here on purpose: it travels as the input, and the history holds only
        // the finished exchange before it.
        QCOMPARE(scenario.history(1),
            (QStringList{entry(QStringLiteral("human"), QStringLiteral("first")),
                entry(QStringLiteral("assistant"), QStringLiteral("You asked: first"))}));
        // Two questions and two answers.
        QCOMPARE(scenario.messages(user).size(), 4);
    }

    // The question travels as a form value: the server reads exactly what was typed, and so
    // does the history sent with the next question.
    void questionReachesTheServerAsTyped_data()
    {
        QTest::addColumn<QString>("question");
        // An unescaped plus in a form value would be read as a blank, giving "1 1".
        QTest::newRow("plus") << QStringLiteral("1+1");
        // Unless the percent sign is escaped itself, "%41" decodes to "A" and the server reads
        // "what is cAd?".
        QTest::newRow("percent escape") << QStringLiteral("what is c%41d?");
        // Unescaped, this would end the input at "a" and add a second field named "type".
        QTest::newRow("ampersand and equals") << QStringLiteral("a&type=x");
        QTest::newRow("hash") << QStringLiteral("#1 tip");
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße 👋");
    }

    void questionReachesTheServerAsTyped()
    {
        QFETCH(QString, question);
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(question);
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        QCOMPARE(scenario.messages(user),
            (QStringList{
                QStringLiteral("user:") + question, QStringLiteral("assistant:You asked: ") + question}));
        // Checks the form value itself, besides the echo in the answer.
        QCOMPARE(scenario.formFields(0, QStringLiteral("input[input]")), QStringList{question});
        user->submitAssistantQuestion(QStringLiteral("next"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        // The question now passes through two encodings, JSON inside a form value, and must come
        // out of both unchanged.
        QCOMPARE(scenario.history(1),
            (QStringList{entry(QStringLiteral("human"), question),
                entry(QStringLiteral("assistant"), QStringLiteral("You asked: ") + question)}));
    }

    // Blank questions do nothing; a second question while one runs changes nothing but the error.
    void refusedQuestions()
    {
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        // Held tasks stay unfinished, so "one" is still running when "two" is asked.
        scenario.assistant->setHoldTasks(true);
        User *user = scenario.user();
        QVERIFY(user);
        // Connected before the blank question, so that a change it caused would be counted.
        QSignalSpy messages(user, &User::assistantMessagesChanged);
        user->submitAssistantQuestion(QStringLiteral("   "));
        QCOMPARE(messages.size(), 0);
        QVERIFY(!user->assistantRequestInProgress());

        user->submitAssistantQuestion(QStringLiteral("one"));
        // The schedule requests are counted below without waiting, so the first one must have
        // reached the server before the test goes on.
        QTRY_COMPARE(user->assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        user->submitAssistantQuestion(QStringLiteral("two"));
        QCOMPARE(user->assistantError(), QStringLiteral("Assistant is already processing a request."));
        // The refused question replaces neither the current one nor adds a message; only the error
        // tells of it.
        QCOMPARE(user->assistantQuestion(), QStringLiteral("one"));
        QCOMPARE(scenario.messages(user), QStringList{QStringLiteral("user:one")});
        QCOMPARE(
            scenario.tray.server().journal().count("POST", QStringLiteral("taskprocessing/schedule")), 1);
    }

    // Only the scheduled task counts: another task of the user, finished or not, is neither read
    // nor deleted; polling gives up after its count with the waiting text kept.
    void onlyOwnTaskIsRead()
    {
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        // Finished, of the chat type and with an output, this task is just what a user reading any
        // successful task would take for its answer.
        const qint64 elsewhere = scenario.assistant->addTask(QStringLiteral("alice"), chatType,
            QStringLiteral("STATUS_SUCCESSFUL"),
            QJsonObject{{QStringLiteral("output"), QStringLiteral("not yours")}});
        // The user's own task never finishes, so the request can end only by running out of polls.
        scenario.assistant->setHoldTasks(true);
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(QStringLiteral("mine"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        QCOMPARE(user->assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        // Giving up is not reported as an error, and the question stays in the conversation
        // without an answer.
        QCOMPARE(user->assistantError(), QString());
        QCOMPARE(scenario.messages(user), QStringList{QStringLiteral("user:mine")});
        // A poll while the previous one runs is dropped by the connector, so fewer may go out.
        QVERIFY(scenario.tray.server().journal().count("GET", QStringLiteral("apps/assistant/api/v1/tasks"))
            >= 2);
        const QJsonArray left = scenario.assistant->tasks(QStringLiteral("alice"));
        // The task made elsewhere and the user's own, which is not deleted when the polling gives
        // up. The one added first is at the front.
        QCOMPARE(left.size(), 2);
        QCOMPARE(left.first().toObject().value(QStringLiteral("id")).toInteger(), elsewhere);
    }

    // The answer nested one level deeper, a failed task, and a schedule reply without an id.
    void answers_data()
    {
        QTest::addColumn<QString>("status");
        // A QJsonValue, because the output may be a string, an object or null.
        QTest::addColumn<QJsonValue>("output");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("string") << QStringLiteral("STATUS_SUCCESSFUL") << QJsonValue(QStringLiteral("plain"))
                                << QStringLiteral("plain") << QString();
        // The output is {"output":{"answer":"deep"}}: the text is found one object further in and
        // under another key.
        QTest::newRow("nested answer")
            << QStringLiteral("STATUS_SUCCESSFUL")
            << QJsonValue(QJsonObject{{QStringLiteral("output"),
                   QJsonObject{{QStringLiteral("answer"), QStringLiteral("deep")}}}})
            << QStringLiteral("deep") << QString();
        // The output is {"text":"outer"}, with the text directly in the outer object.
        QTest::newRow("outer text") << QStringLiteral(
            "STATUS_SUCCESSFUL") << QJsonValue(QJsonObject{{QStringLiteral("text"), QStringLiteral("outer")}})
                                    << QStringLiteral("outer") << QString();
        // With an error expected, the empty answer column is not compared.
        QTest::newRow("failed") << QStringLiteral("STATUS_FAILED") << QJsonValue(QJsonValue::Null)
                                << QString()
                                << QStringLiteral("The assistant could not answer this question.");
    }

    void answers()
    {
        QFETCH(QString, status);
        QFETCH(QJsonValue, output);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        // Keeps the server from answering by itself, so that finishTask() decides the status and
        // the output of the row.
        scenario.assistant->setHoldTasks(true);
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(QStringLiteral("q"));
        // The task exists only once the schedule request has arrived. Taking first() from an empty
        // array is not allowed, so the wait has to come before the id is read.
        QTRY_COMPARE(scenario.assistant->tasks(QStringLiteral("alice")).size(), 1);
        const qint64 id = scenario.assistant->tasks(QStringLiteral("alice"))
                              .first()
                              .toObject()
                              .value(QStringLiteral("id"))
                              .toInteger();
        scenario.assistant->finishTask(id, status, output);
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        QCOMPARE(user->assistantError(), error);
        // A failed task adds no message of the assistant: the question stands alone and the error
        // is kept apart from the conversation.
        QStringList expected{QStringLiteral("user:q")};
        if (error.isEmpty())
            expected << QStringLiteral("assistant:") + answer;
        QCOMPARE(scenario.messages(user), expected);
        // The task is deleted after a failure as well as after an answer. The deletion is a
        // request of its own, hence the wait.
        QTRY_COMPARE(scenario.assistant->tasks(QStringLiteral("alice")).size(), 0);
    }

    // Without an id in the reply the user cannot tell which task is its own. It has to report an
    // error and delete nothing, even though a finished task of the same type lies ready.
    void scheduledWithoutId()
    {
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        const qint64 elsewhere = scenario.assistant->addTask(QStringLiteral("alice"), chatType,
            QStringLiteral("STATUS_SUCCESSFUL"), QJsonValue(QStringLiteral("not yours")));
        scenario.assistant->setOmitScheduledId(true);
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        // Only the start is compared; what stands in the brackets is left open.
        QVERIFY(user->assistantError().startsWith(QStringLiteral("Assistant request failed (")));
        // That no request is sent cannot be waited for as a condition, so a stray deletion gets a
        // fixed time to show up in the journal.
        QTest::qWait(100);
        QCOMPARE(scenario.tray.server().journal().count("DELETE", QStringLiteral("taskprocessing/task/")), 0);
        bool kept = false;
        // Looks for the id and not for a number of tasks, because the task scheduled here may be
        // in the list too.
        for (const QJsonValue &task : scenario.assistant->tasks(QStringLiteral("alice")))
            kept = kept || task.toObject().value(QStringLiteral("id")).toInteger() == elsewhere;
        QVERIFY(kept);
    }

    // Clearing while a task runs deletes that task and empties the conversation.
    void clearDeletesScheduledTask()
    {
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        scenario.assistant->setHoldTasks(true);
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(QStringLiteral("q"));
        // Clearing is meant to hit a running task, so the test waits for the polling text before
        // it clears.
        QTRY_COMPARE(user->assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        user->clearAssistantResponse();
        // The local state is empty as soon as the call returns; only the deletion on the server
        // takes a round trip and is waited for.
        QVERIFY(!user->assistantRequestInProgress());
        QVERIFY(user->assistantMessages().isEmpty());
        QCOMPARE(user->assistantQuestion(), QString());
        QTRY_COMPARE(scenario.assistant->tasks(QStringLiteral("alice")).size(), 0);
    }

    void requestErrors()
    {
        AssistantScenario scenario;
        QVERIFY(scenario.isValid());
        // The fault has to be in place before the question, which triggers the fetch of the types.
        // It applies to one request only.
        scenario.tray.server().faults().add(
            TestServer::Fault::onPath(QStringLiteral("taskprocessing/tasktypes")).once().reply(500));
        User *user = scenario.user();
        QVERIFY(user);
        user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY_WITH_TIMEOUT(!user->assistantRequestInProgress(), 10000);
        // The HTTP status of the failed request is put into the message.
        QCOMPARE(user->assistantError(), QStringLiteral("Assistant request failed (500)."));
        // The question is kept in the conversation after the error, with no answer added.
        QCOMPARE(scenario.messages(user), QStringList{QStringLiteral("user:q")});
    }
};

QTEST_MAIN(TestTrayAssistant)
#include "testtrayassistant.moc"
