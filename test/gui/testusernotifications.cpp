// Desktop notifications on the test session bus, through a recording service: one slot per
// kind, the update's actions opening its page, and a chat reply offered only when the service
// takes typed replies.
#include "accountmanager.h"
#include "fakenotifications.h"
#include "logcapture.h"
#include "temporaryconfig.h"
#include "usernotifications.h"
#include "webflowcredentials.h"

#include <QDesktopServices>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestUserNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;
    UrlRecorder _browser;

private slots:
    void initTestCase()
    {
        _config = std::make_unique<TemporaryConfig>();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_browser, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void noService() { QVERIFY(!canOsXSendUserNotification()); }

    // A second notice of a kind takes the first one's place, also when it comes before the service
    // has named the first; other kinds keep their own.
    void oneSlotPerKind()
    {
        FakeNotifications service({QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(service.isRegistered());
        QVERIFY(canOsXSendUserNotification());
        setUserNotificationCenterDelegate();
        sendOsXUserNotification(QStringLiteral("Sync Activity"), QStringLiteral("<b>3</b> files & more"));
        sendOsXUserNotification(QStringLiteral("Sync Activity"), QStringLiteral("again"));
        sendOsXUpdateNotification(
            QStringLiteral("Update"), QStringLiteral("new"), QUrl(QStringLiteral("https://dl.example/x")));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 3, 20000);

        // The second activity notice waits for the first one's number, so the update may come between.
        QList<FakeNotifications::Call> activity;
        QList<FakeNotifications::Call> update;
        for (const auto &call : service.calls())
            (call.summary == QLatin1String("Update") ? update : activity).append(call);
        QCOMPARE(activity.size(), 2);
        QCOMPARE(activity[0].replacesId, 0u);
        QCOMPARE(activity[0].body, QStringLiteral("&lt;b&gt;3&lt;/b&gt; files &amp; more"));
        QCOMPARE(activity[1].replacesId, activity[0].id);
        QCOMPARE(activity[1].body, QStringLiteral("again"));
        QCOMPARE(update.size(), 1);
        QCOMPARE(update[0].replacesId, 0u);
        QVERIFY(update[0].actions.contains(QStringLiteral("default")));
        QVERIFY(update[0].actions.contains(QStringLiteral("DOWNLOAD_ACTION")));
    }

    void bodyMarkup_data()
    {
        const QString subject =
            QStringLiteral("<a href=\"https://evil.example/\">x</a><img src=\"http://127.0.0.1:1/x.png\">");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("markup service, hostile subject")
            << QStringList{"body", "body-markup", "body-hyperlinks", "body-images"} << subject
            << QStringLiteral("&lt;a href=&quot;https://evil.example/&quot;&gt;x&lt;/a&gt;"
                              "&lt;img src=&quot;http://127.0.0.1:1/x.png&quot;&gt;");
        QTest::newRow("plain-text service, hostile subject") << QStringList{"body"} << subject << subject;
        QTest::newRow("plain-text service, ampersand")
            << QStringList{"body", "actions"} << QStringLiteral("Tom & Ann shared a.txt")
            << QStringLiteral("Tom & Ann shared a.txt");
    }

    // Server text in the body never becomes a link or a fetched image on a service that renders
    // markup, and reads as sent on one that shows plain text.
    void bodyMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        FakeNotifications service(capabilities);
        QVERIFY(service.isRegistered());
        setUserNotificationCenterDelegate();
        sendOsXUserNotification(subject, subject);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 20000);
        QCOMPARE(service.calls().first().body, body);
        QCOMPARE(service.calls().first().summary, subject);
    }

    void updateActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("opens");
        QTest::newRow("click on the notification") << "default" << true;
        QTest::newRow("download button") << "DOWNLOAD_ACTION" << true;
        QTest::newRow("something else") << "dismiss" << false;
    }

    void updateActions()
    {
        QFETCH(QString, action);
        QFETCH(bool, opens);
        FakeNotifications service;
        setUserNotificationCenterDelegate();
        registerNotificationCategories(QStringLiteral("Get it"));
        _browser.opened.clear();
        const QUrl page(QStringLiteral("https://dl.example/client"));
        sendOsXUpdateNotification(QStringLiteral("Update"), QStringLiteral("new"), page);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 20000);
        QVERIFY(service.calls().first().actions.contains(QStringLiteral("Get it")));
        QTest::qWait(100);
        service.invokeAction(service.calls().first().id, action);
        if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(_browser.opened.size(), 1, 20000);
            QCOMPARE(_browser.opened.first(), page);
        } else {
            QTest::qWait(300);
            QVERIFY(_browser.opened.isEmpty());
        }
    }

    void chatReply_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("offered");
        QTest::newRow("service takes replies") << QStringList{"body", "actions", "inline-reply"} << true;
        QTest::newRow("service without replies") << QStringList{"body", "actions"} << false;
    }

    // The reply action is offered only when the service can take one; a typed reply goes to the
    // chat of the notification's account and conversation, its text kept out of the logs.
    void chatReply()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, offered);
        FakeNotifications service(capabilities);
        setUserNotificationCenterDelegate();
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://chat.example")));
        account->setDavUser(QStringLiteral("ann"));
        account->setCredentials(new WebFlowCredentials(QStringLiteral("ann"), QStringLiteral("pw")));
        auto *state = AccountManager::instance()->addAccount(account);

        sendOsXTalkNotification(QStringLiteral("Ben"), QStringLiteral("hi"), QStringLiteral("tok123"),
            QStringLiteral("42"), AccountStatePtr(state));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 20000);
        QCOMPARE(service.calls().first().actions.contains(QStringLiteral("inline-reply")), offered);

        LogCapture log;
        QTest::qWait(100);
        service.reply(service.calls().first().id, QStringLiteral("on my way"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("apps/vexalo/api/v1/chat/tok123")), 20000);
        // The typed text travels in the query, which the logs leave out.
        QVERIFY(!log.contains(QStringLiteral("on my way")));
        AccountManager::instance()->shutdown();
    }

    // Without an account it is an ordinary notice, with no reply to offer.
    void chatWithoutAccount()
    {
        FakeNotifications service({QStringLiteral("inline-reply")});
        setUserNotificationCenterDelegate();
        sendOsXTalkNotification(
            QStringLiteral("Ben"), QStringLiteral("hi"), QStringLiteral("t"), QString(), {});
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 20000);
        QVERIFY(service.calls().first().actions.isEmpty());
    }
};

QTEST_MAIN(TestUserNotifications)
#include "testusernotifications.moc"
