// The assistant connector against the test server: the shape of each request (verb, path,
// query, the form body and its order), the status codes its signals carry, the error signal
// before the operation's own, and dropped duplicates.
#include "account.h"
#include "logcapture.h"
#include "ocsassistantconnector.h"
#include "ocsassistanthandler.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;

namespace {

const QString schedulePattern = QStringLiteral("^/ocs/v2\\.php/taskprocessing/schedule$");
const QString tasksPattern = QStringLiteral("^/ocs/v2\\.php/apps/assistant/api/v1/tasks$");

// The form fields in their order, decoded as a form decoder does.
QList<QPair<QString, QString>> formFields(const QByteArray &body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = pair.left(equals);
        QByteArray value = pair.mid(equals + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

} // namespace

class TestAssistant : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    TestServer::OcsAssistantHandler *_assistant = nullptr;
    std::unique_ptr<OcsAssistantConnector> _connector;

    TestServer::FileServer &server() { return _fixture->server(); }

private slots:
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        auto handler = std::make_unique<TestServer::OcsAssistantHandler>();
        _assistant = handler.get();
        server().addHandler(std::move(handler));
        _connector = std::make_unique<OcsAssistantConnector>(_fixture->account());
    }

    void cleanup()
    {
        _connector.reset();
        _fixture.reset();
    }

    void scheduleFormBody_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("historyFields");
        QTest::newRow("empty history")
            << "What is 1+1 & 2=2? ü" << QStringList()
            << QStringList{"{\"content\":\"What is 1+1 & 2=2? ü\",\"role\":\"human\"}"};
        const QStringList three{"{\"role\":\"human\",\"content\":\"hi\"}",
            "{\"role\":\"assistant\",\"content\":\"hello\"}", "plain text"};
        QTest::newRow("three entries") << "again" << three << three;
    }

    void scheduleFormBody()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, history);
        QFETCH(QStringList, historyFields);
        QSignalSpy scheduled(_connector.get(), &OcsAssistantConnector::taskScheduled);
        QSignalSpy errors(_connector.get(), &OcsAssistantConnector::requestError);
        _connector->scheduleTask(input, QStringLiteral("core:text2text:chat"), history,
            QStringLiteral("assistant"), QStringLiteral("c1"));
        QVERIFY(scheduled.wait());
        QCOMPARE(errors.count(), 0);
        QCOMPARE(scheduled.first().at(1).toInt(), 200);
        QCOMPARE(scheduled.first()
                     .first()
                     .toJsonDocument()
                     .object()
                     .value("ocs")
                     .toObject()
                     .value("data")
                     .toObject()
                     .value("task")
                     .toObject()
                     .value("input")
                     .toObject()
                     .value("input")
                     .toString(),
            input);

        const auto entry = server().journal().matching("POST", schedulePattern).first();
        QCOMPARE(entry.query, QByteArray("format=json"));
        QCOMPARE(entry.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(entry.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QStringList names;
        QStringList sentHistory;
        for (const auto &[name, value] : formFields(entry.body)) {
            names << name;
            if (name.startsWith(QLatin1String("input[history]")))
                sentHistory << value;
            if (name == QLatin1String("input[input]"))
                QCOMPARE(value, input);
            if (name == QLatin1String("input[system_prompt]"))
                QVERIFY(value.startsWith(QLatin1String("This is a conversation in a specific language")));
        }
        QStringList expectedNames{"input[input]", "input[system_prompt]"};
        for (int i = 0; i < historyFields.size(); ++i)
            expectedNames << QStringLiteral("input[history][%1]").arg(i);
        expectedNames << "type"
                      << "appId"
                      << "customId";
        QCOMPARE(names, expectedNames);
        QCOMPARE(sentHistory, historyFields);
        QCOMPARE(_assistant->tasks(QStringLiteral("alice")).size(), 1);
    }

    void requestShapes()
    {
        QSignalSpy types(_connector.get(), &OcsAssistantConnector::taskTypesFetched);
        QSignalSpy tasks(_connector.get(), &OcsAssistantConnector::tasksFetched);
        _connector->fetchTaskTypes();
        _connector->fetchTasks(QStringLiteral("core:text2text"));
        QTRY_COMPARE(types.count() + tasks.count(), 2);
        QCOMPARE(types.first().at(1).toInt(), 200);
        QVERIFY(types.first()
                    .first()
                    .toJsonDocument()
                    .object()
                    .value("ocs")
                    .toObject()
                    .value("data")
                    .toObject()
                    .value("types")
                    .toObject()
                    .contains("core:text2text"));
        const auto typesEntry = server().journal().matching("GET", "tasktypes$").first();
        QCOMPARE(typesEntry.path, QByteArray("/ocs/v2.php/taskprocessing/tasktypes"));
        QCOMPARE(typesEntry.query, QByteArray("format=json"));
        const auto tasksEntry = server().journal().matching("GET", tasksPattern).first();
        QCOMPARE(tasksEntry.query, QByteArray("taskType=core:text2text&format=json"));
    }

    void deletingATask()
    {
        QSignalSpy scheduled(_connector.get(), &OcsAssistantConnector::taskScheduled);
        _connector->scheduleTask(
            QStringLiteral("hi"), QStringLiteral("core:text2text"), {}, QStringLiteral("assistant"), {});
        QVERIFY(scheduled.wait());
        const qint64 id =
            qint64(_assistant->tasks(QStringLiteral("alice")).first().toObject().value("id").toDouble());

        QSignalSpy deleted(_connector.get(), &OcsAssistantConnector::taskDeleted);
        _connector->deleteTask(id);
        QVERIFY(deleted.wait());
        QCOMPARE(deleted.first().first().toInt(), 200);
        QCOMPARE(server().journal().last().method, QByteArray("DELETE"));
        QCOMPARE(server().journal().last().path,
            QStringLiteral("/ocs/v2.php/taskprocessing/task/%1").arg(id).toUtf8());
        QVERIFY(_assistant->tasks(QStringLiteral("alice")).isEmpty());
    }

    void failedRepliesAnnounceTheErrorFirst_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("context");
        QTest::addColumn<int>("status");
        QTest::newRow("task types 404") << 0 << Fault::onPath("tasktypes$").reply(404) << "taskTypes" << 404;
        QTest::newRow("tasks dropped") << 1 << Fault::onPath(tasksPattern).closeBeforeReply() << "tasks" << 0;
        QTest::newRow("schedule 404") << 2 << Fault::onPath(schedulePattern).reply(404) << "schedule" << 404;
        QTest::newRow("schedule ocs 100 in a 200")
            << 2 << Fault::onPath(schedulePattern).reply(200, "{\"ocs\":{\"meta\":{\"statuscode\":100}}}")
            << "schedule" << 100;
        QTest::newRow("delete unknown task") << 3 << Fault::onPath("^/nothing$") << "deleteTask" << 404;
    }

    void failedRepliesAnnounceTheErrorFirst()
    {
        QFETCH(int, operation);
        QFETCH(Fault, fault);
        QFETCH(QString, context);
        QFETCH(int, status);
        server().faults().add(fault);
        QStringList order;
        int signalled = -1;
        connect(_connector.get(), &OcsAssistantConnector::requestError, this,
            [&](const QString &c, int s) { order << QStringLiteral("error %1 %2").arg(c).arg(s); });
        const auto record = [&](const QJsonDocument &json, int s) {
            order << QStringLiteral("signal");
            signalled = s;
            QVERIFY(json.isNull() || s == 100);
        };
        connect(_connector.get(), &OcsAssistantConnector::taskTypesFetched, this, record);
        connect(_connector.get(), &OcsAssistantConnector::tasksFetched, this, record);
        connect(_connector.get(), &OcsAssistantConnector::taskScheduled, this, record);
        connect(_connector.get(), &OcsAssistantConnector::taskDeleted, this,
            [&](int s) { record(QJsonDocument(), s); });
        switch (operation) {
        case 0:
            _connector->fetchTaskTypes();
            break;
        case 1:
            _connector->fetchTasks(QStringLiteral("core:text2text"));
            break;
        case 2:
            _connector->scheduleTask(
                QStringLiteral("hi"), QStringLiteral("core:text2text"), {}, QStringLiteral("assistant"), {});
            break;
        default:
            _connector->deleteTask(42);
        }
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order,
            QStringList({QStringLiteral("error %1 %2").arg(context).arg(status), QStringLiteral("signal")}));
        QCOMPARE(signalled, status);
    }

    void statusCodesAtTheEdges_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("error");
        QTest::newRow("no status code in the body") << QByteArray("{\"task\":{}}") << 200 << 200 << false;
        QTest::newRow("299") << QByteArray("{}") << 299 << 299 << false;
        QTest::newRow("html page") << QByteArray("<html>ok</html>") << 200 << 200 << false;
        QTest::newRow("code too large") << QByteArray("{\"statuscode\":99999999999}") << 200 << 0 << true;
    }

    void statusCodesAtTheEdges()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(bool, error);
        server().faults().add(Fault::onPath(schedulePattern).reply(httpStatus, body, "application/json"));
        QSignalSpy scheduled(_connector.get(), &OcsAssistantConnector::taskScheduled);
        QSignalSpy errors(_connector.get(), &OcsAssistantConnector::requestError);
        _connector->scheduleTask(
            QStringLiteral("hi"), QStringLiteral("core:text2text"), {}, QStringLiteral("assistant"), {});
        QVERIFY(scheduled.wait());
        QCOMPARE(scheduled.first().at(1).toInt(), status);
        QCOMPARE(errors.count(), error ? 1 : 0);
    }

    void duplicatesAreDroppedPerKind()
    {
        server().faults().add(Fault::onPath(tasksPattern).once().delay(200));
        LogCapture log(QStringLiteral("brevora.sync.ocsassistantconnector.debug=true"));
        QSignalSpy tasks(_connector.get(), &OcsAssistantConnector::tasksFetched);
        QSignalSpy scheduled(_connector.get(), &OcsAssistantConnector::taskScheduled);
        _connector->fetchTasks(QStringLiteral("core:text2text"));
        _connector->fetchTasks(QStringLiteral("core:text2text"));
        // Another kind runs beside it.
        _connector->scheduleTask(
            QStringLiteral("hi"), QStringLiteral("core:text2text"), {}, QStringLiteral("assistant"), {});
        QCOMPARE(log.count(QStringLiteral("Tasks job already running.")), 1);
        QTRY_COMPARE(tasks.count(), 1);
        QCOMPARE(scheduled.count(), 1);
        QTest::qWait(100);
        QCOMPARE(tasks.count(), 1);
        QCOMPARE(server().journal().count("GET", tasksPattern), 1);
        // Once answered, the same kind may be asked again at once.
        _connector->fetchTasks(QStringLiteral("core:text2text"));
        QVERIFY(tasks.wait());
        QCOMPARE(tasks.last()
                     .first()
                     .toJsonDocument()
                     .object()
                     .value("ocs")
                     .toObject()
                     .value("data")
                     .toObject()
                     .value("tasks")
                     .toArray()
                     .size(),
            1);
    }
};

QTEST_GUILESS_MAIN(TestAssistant)
#include "testassistant.moc"
