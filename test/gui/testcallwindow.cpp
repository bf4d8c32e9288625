// The incoming-call window as a person sees it: opened by a fetched call notification, ringing
// until the user joins elsewhere, the call empties or the user declines; none while the user
// does not want to be disturbed.
#include "folderregistryfixture.h"
#include "hostiletext.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "trayscenario.h"
#include "windowtest.h"

#include "callstatechecker.h"
#include "capabilitiesbuilder.h"
#include "halvanegui.h"
#include "ocsuserstatushandler.h"
#include "systray.h"
#include "user.h"
#include "usermodel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using HVC::TestServer::OcsNotificationsHandler;

namespace {

QList<QQuickWindow *> callWindows()
{
    QList<QQuickWindow *> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("CallNotificationDialog") && window->isVisible())
            found.append(qobject_cast<QQuickWindow *>(window));
    }
    return found;
}

QQuickItem *item(QQuickWindow *window, const char *name)
{
    return window->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// The image the style's icon label shows in a button, found by its recoloured source.
QQuickItem *iconImage(QQuickItem *button)
{
    QList<QQuickItem *> queue = button->childItems();
    while (!queue.isEmpty()) {
        QQuickItem *child = queue.takeFirst();
        if (child->property("source").toUrl().toString().startsWith(
                QLatin1String("image://svgimage-custom-color/")))
            return child;
        queue.append(child->childItems());
    }
    return nullptr;
}

bool imageReady(QQuickItem *image)
{
    return image && image->property("status").toInt() == 1 && image->property("paintedWidth").toReal() > 0;
}

} // namespace

class TestCallWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    std::unique_ptr<halvaneGui> _gui;
    std::unique_ptr<TrayScenario> _scenario;
    qint64 _nextId = 500;

    // Puts a call of the token on the server and lets the user fetch it; the window it opened.
    QQuickWindow *ring(const QString &token, const QJsonArray &participants, const QJsonArray &actions = {})
    {
        _scenario->notifications().setParticipants(token, participants);
        QJsonObject call = OcsNotificationsHandler::callNotification(++_nextId, token, QStringLiteral("ann"));
        if (!actions.isEmpty())
            call.insert(QStringLiteral("actions"), actions);
        _scenario->notifications().addNotification(QStringLiteral("alice"), call);
        User *user = UserModel::instance()->findUserForAccount(_scenario->accountState());
        if (!user || !QTest::qWaitFor([user] { return !user->isNotificationFetchRunning(); }, 10000))
            return nullptr;
        user->slotRefreshNotifications();
        if (!QTest::qWaitFor([] { return !callWindows().isEmpty(); }, 10000))
            return nullptr;
        return callWindows().first();
    }

    // Polls faster from now on, so the test need not wait the real period.
    static CallStateChecker *fastChecker(QQuickWindow *window)
    {
        auto *checker = window->findChild<CallStateChecker *>(QStringLiteral("callStateChecker"));
        if (checker) {
            checker->setIntervalsForTesting(100, 60000);
            checker->setChecking(true);
        }
        return checker;
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _gui = std::make_unique<halvaneGui>(nullptr);
        QVERIFY(Systray::instance()->trayEngine());
        _scenario = std::make_unique<TrayScenario>();
        QVERIFY(_scenario->isValid() && _scenario->waitConnected());
        // The caller is a user of the server, which has a picture of her.
        _scenario->server().addUser(QStringLiteral("ann"), QStringLiteral("secret"), QStringLiteral("Ann"));
    }

    void cleanupTestCase()
    {
        for (QQuickWindow *window : callWindows())
            Systray::instance()->destroyDialog(window);
        _scenario.reset();
        _gui.reset();
        _registry.reset();
    }

    // The window shows the caller and both buttons, polls the call and closes once the user's
    // own id is among the participants.
    void closesWhenJoinedElsewhere()
    {
        QQuickWindow *window = ring(QStringLiteral("joined"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("ann")}}});
        QVERIFY(window);
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(item(window, "declineCallButton"));
        QCOMPARE(item(window, "callNotificationSubject")->property("text").toString(),
            QStringLiteral("ann is calling"));
        QVERIFY(!Screenshot::save(window, QStringLiteral("call-window")).isNull());

        CallStateChecker *checker = fastChecker(window);
        QVERIFY(checker);
        QTRY_VERIFY(_scenario->server().journal().count("GET", QStringLiteral("api/v4/call/joined")) >= 1);
        QTest::qWait(300);
        QCOMPARE(callWindows().size(), 1);

        _scenario->notifications().setParticipants(QStringLiteral("joined"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("ann")}},
                QJsonObject{{QStringLiteral("actorId"), QStringLiteral("alice")}}});
        QTRY_VERIFY_WITH_TIMEOUT(callWindows().isEmpty(), 10000);
    }

    // As a person sees it: the caller's round avatar, the subject, and an answer and a decline
    // button whose texts and icons stand out from their fill.
    void looksAsACall()
    {
        const QJsonArray actions{OcsNotificationsHandler::action(_scenario->server().url(),
            QStringLiteral("answer"), QStringLiteral("WEB"), QStringLiteral("Answer"), true)};
        QQuickWindow *window = ring(QStringLiteral("looks"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("ann")}}}, actions);
        QVERIFY(window);
        QQuickItem *avatar = item(window, "callerAvatarImage");
        QQuickItem *decline = item(window, "declineCallButton");
        // The answer button is a delegate: it hangs in the item tree only.
        const QList<QQuickItem *> answers = quickItems(window, QStringLiteral("answerCallButton"));
        QCOMPARE(answers.size(), 1);
        QQuickItem *answer = answers.first();
        QVERIFY(avatar && decline);
        QTRY_VERIFY_WITH_TIMEOUT(imageReady(avatar) && avatar->implicitWidth() > 0, 10000);
        QVERIFY(answer->isVisible());
        QCOMPARE(answer->property("text").toString(), QStringLiteral("Answer"));
        QTRY_VERIFY(imageReady(iconImage(answer)));
        QTRY_VERIFY(imageReady(iconImage(decline)));

        QVERIFY(!Screenshot::save(window, QStringLiteral("call-window-answer-decline")).isNull());
        const QImage shot = window->grabWindow();
        QVERIFY(!shot.isNull());
        // The avatar's disc stands apart from the window's blurred and darkened background.
        const QPointF centre = avatar->mapToScene(QPointF(avatar->width() / 2, avatar->height() / 2));
        const QColor inAvatar = shot.pixelColor((centre * window->devicePixelRatio()).toPoint());
        const QColor inCorner = shot.pixelColor(QPoint(12, 12) * window->devicePixelRatio());
        QVERIFY2(qAbs(inAvatar.lightness() - inCorner.lightness()) > 24,
            qPrintable(inAvatar.name() + QStringLiteral(" on ") + inCorner.name()));
        for (QQuickItem *button : {answer, decline})
            QVERIFY2(Screenshot::inkPixels(shot, button) > 40, qPrintable(button->objectName()));
        TestSupport::clickItem(decline);
        QTRY_VERIFY_WITH_TIMEOUT(callWindows().isEmpty(), 10000);
    }

    // The caller's subject and the answer button's label are the server's: whatever markup they
    // hold shows as it is, nothing of it is fetched, and the window lives.
    void serverTextShowsAsItIs_data() { HostileTexts::addRows(); }
    void serverTextShowsAsItIs()
    {
        QFETCH(QByteArray, name);
        HostileTexts hostile(_scenario->server(), QStringLiteral("caller-image.png"));
        QVERIFY(hostile.isValid());
        const QString text = hostile.text(name);
        QVERIFY(!text.isEmpty());
        const QString token = QStringLiteral("markup") + QString::number(_nextId);
        _scenario->notifications().setParticipants(
            token, QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("ann")}}});
        QJsonObject call = OcsNotificationsHandler::callNotification(++_nextId, token, QStringLiteral("ann"));
        call.insert(QStringLiteral("subject"), text);
        call.insert(QStringLiteral("actions"),
            QJsonArray{OcsNotificationsHandler::action(
                _scenario->server().url(), QStringLiteral("answer"), QStringLiteral("WEB"), text, true)});
        _scenario->notifications().addNotification(QStringLiteral("alice"), call);
        User *user = UserModel::instance()->findUserForAccount(_scenario->accountState());
        QVERIFY(user);
        QTRY_VERIFY_WITH_TIMEOUT(!user->isNotificationFetchRunning(), 10000);
        user->slotRefreshNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(!callWindows().isEmpty(), 10000);
        QQuickWindow *window = callWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));

        const QList<QQuickItem *> answers = quickItems(window, QStringLiteral("answerCallButton"));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first()->property("text").toString(), text);
        QCOMPARE(plainTextProblem(answers.first(), text), QString());
        QCOMPARE(plainTextProblem(item(window, "callNotificationSubject"), text), QString());
        QCOMPARE(plainTextProblem(window, text), QString());
        QVERIFY(!Screenshot::save(
            window, QStringLiteral("call-window-markup-") + QString::fromLatin1(name).replace(' ', '-'))
                     .isNull());
        QVERIFY(!hostile.fetched());
        TestSupport::clickItem(item(window, "declineCallButton"));
        QTRY_VERIFY_WITH_TIMEOUT(callWindows().isEmpty(), 10000);
    }

    void closesWhenAbandoned()
    {
        QQuickWindow *window = ring(QStringLiteral("empty"), QJsonArray());
        QVERIFY(window);
        QVERIFY(fastChecker(window));
        QTRY_VERIFY_WITH_TIMEOUT(callWindows().isEmpty(), 10000);
    }

    void declineCloses()
    {
        QQuickWindow *window = ring(QStringLiteral("declined"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("ann")}}});
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));
        QQuickItem *decline = item(window, "declineCallButton");
        QVERIFY(decline);
        TestSupport::clickItem(decline);
        QTRY_VERIFY_WITH_TIMEOUT(callWindows().isEmpty(), 10000);
    }

    // While the server says do not disturb, a call opens no window.
    void doNotDisturb()
    {
        auto statuses = std::make_unique<TestServer::OcsUserStatusHandler>();
        TestServer::OcsUserStatusHandler *userStatus = statuses.get();
        _scenario->server().addHandler(std::move(statuses));
        _scenario->server().mergeCapabilities(TestServer::OcsUserStatusHandler::capabilities());
        userStatus->setStatus(QStringLiteral("alice"), {{QStringLiteral("status"), QStringLiteral("dnd")}});
        AccountPtr account = _scenario->accountState()->account();
        account->setCapabilities(CapabilitiesBuilder(_scenario->server().capabilities()).map());
        QVERIFY(account->userStatusConnector());
        account->userStatusConnector()->fetchUserStatus();
        QTRY_COMPARE(
            account->userStatusConnector()->userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);

        QVERIFY(!ring(QStringLiteral("quiet"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("ann")}}}));
        userStatus->setStatus(
            QStringLiteral("alice"), {{QStringLiteral("status"), QStringLiteral("online")}});
        account->userStatusConnector()->fetchUserStatus();
        QTRY_COMPARE(account->userStatusConnector()->userStatus().state(), UserStatus::OnlineStatus::Online);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestCallWindow)
#include "testcallwindow.moc"
