// Logging in again after the server rejected a login: the re-login window with its browser
// login (results, activation, closing), the credential pages' shared next page and clean-up,
// the password prompt of user-name-and-password accounts, and a browser-login account that works
// again after its app password was revoked.
#include "abstractcredswizardpage.h"
#include "accountstate.h"
#include "credentialsfactory.h"
#include "flow2authwidget.h"
#include "halvanewizard.h"
#include "httpcredentialsgui.h"
#include "keychainentries.h"
#include "logcapture.h"
#include "loginflowhandler.h"
#include "screenshot.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "urlcapture.h"
#include "webflowcredentials.h"
#include "webflowcredentialsdialog.h"
#include "windowtest.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;

namespace {

// Upper limit for each wait, in milliseconds. The waits end as soon as their condition holds, so a
// passing run rarely comes near it.
constexpr int waitMs = 20000;

// Counts the polls the fixture's server has logged so far. The total doesn't go back between steps
// of a test, so callers compare it before and after an action.
int pollRequests(ServerAccount &fixture)
{
    return fixture.server().journal().count("POST", QStringLiteral("^/index.php/login/v2/poll$"));
}

// Runs the event loop until the state is the wanted one and returns false after waitMs. The state
// is looked at between rounds of event handling, so one that is entered and left within a round
// can be missed.
bool reaches(const AccountStatePtr &state, AccountState::State wanted)
{
    return QTest::qWaitFor([&] { return state->state() == wanted; }, waitMs);
}

// A credentials page as the wizard's pages are, for the base's behaviour alone.
class PlainCredentialsPage : public AbstractCredentialsWizardPage
{
public:
    using AbstractCredentialsWizardPage::AbstractCredentialsWizardPage;
    // Null is enough here, as the tests with this page call only nextId() and cleanupPage().
    [[nodiscard]] AbstractCredentials *getCredentials() const override { return nullptr; }
};

// Finds an open window by type and object name, or returns null. Hidden widgets are passed over,
// so a window that is closed but not yet deleted counts as gone. The caller doesn't own the
// result.
template <typename T>
T *topLevel(const QString &objectName)
{
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<T *>(widget);
            found && found->isVisible() && widget->objectName() == objectName)
            return found;
    }
    return nullptr;
}

} // namespace

// The temporary configuration and the URL capture are shared by all test functions; servers,
// accounts and windows are made anew in each one.
class TestRelogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;
    // Records the URLs that would open in the browser. It is emptied after each test function, so
    // a count in one test doesn't include openings from an earlier one.
    std::unique_ptr<UrlCapture> _browser;

private slots:
    // The configuration is replaced before any test creates an account. The timing is set through
    // a static call, so it holds for every AccountState made later; its short intervals let checks
    // and reconnects happen well within waitMs.
    void initTestCase()
    {
        _config = std::make_unique<TemporaryConfig>();
        _browser = std::make_unique<UrlCapture>();
        AccountState::Timing timing;
        timing.checkIntervalMs = 300;
        timing.maxBackoffMs = 2400;
        timing.reconnectDelayBaseMs = 600;
        timing.reconnectDelaySpreadMs = 400;
        AccountState::setTiming(timing);
    }

    // Qt Test calls this after each test function, including one that failed or returned early.
    void cleanup() { _browser->clear(); }

    // A login reaches the credentials as urlCatched with an empty host; other results only
    // bring the window to the front.
    void dialogResults()
    {
        ServerAccount fixture;
        // Declared after the fixture, so the dialog is destroyed while the account it was given
        // still exists.
        WebFlowCredentialsDialog dialog(fixture.account().data(), true);
        QVERIFY(dialog.flow2AuthWidget());
        QSignalSpy caught(&dialog, &WebFlowCredentialsDialog::urlCatched);
        dialog.slotFlow2AuthResult(Flow2Auth::Error, QStringLiteral("bad"), QString(), QString());
        dialog.slotFlow2AuthResult(Flow2Auth::NotSupported, QString(), QString(), QString());
        // Neither a failed login nor an unsupported one may hand credentials on.
        QCOMPARE(caught.size(), 0);
        dialog.slotFlow2AuthResult(
            Flow2Auth::LoggedIn, QString(), QStringLiteral("alice"), QStringLiteral("pw"));
        QCOMPARE(caught.size(), 1);
        // The signal carries user, password and host in that order, while the slot takes the
        // result and an error text before user and password.
        QCOMPARE(caught.first(), QList<QVariant>({QStringLiteral("alice"), QStringLiteral("pw"), QString()}));

        // The error goes to the widget's line.
        dialog.show();
        // The dialog has to be shown first, because isVisible() is false for a child of a hidden
        // window, whatever the child's own setting.
        dialog.setError(QStringLiteral("Try again"));
        auto *widgetError = dialog.flow2AuthWidget()->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QVERIFY(widgetError->isVisible());
        QCOMPARE(widgetError->text(), QStringLiteral("Try again"));
        // An empty text hides the line again instead of leaving a blank one.
        dialog.setError(QString());
        QVERIFY(!widgetError->isVisible());
    }

    // Activating the window polls at once; closing it stops the flow and says so once.
    void dialogActivationAndClose()
    {
        ServerAccount fixture;
        auto *dialog = new WebFlowCredentialsDialog(fixture.account().data(), true);
        QPointer<WebFlowCredentialsDialog> guard(dialog);
        QSignalSpy closed(dialog, &WebFlowCredentialsDialog::onClose);
        dialog->show();
        // Waits until the login flow has started, since activation can only poll for a login that
        // the server already knows.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->flow2AuthWidget()
                                     ->findChild<QLabel *>(QStringLiteral("statusLabel"))
                                     ->text()
                                     .startsWith(QStringLiteral("Waiting for authorization")),
            waitMs);
        // No poll has gone out by itself yet, so the single one counted next comes from the
        // activation.
        QCOMPARE(pollRequests(fixture), 0);
        emit dialog->onActivate();
        QTRY_COMPARE_WITH_TIMEOUT(pollRequests(fixture), 1, waitMs);

        dialog->close();
        QCOMPARE(closed.size(), 1);
        // Closing drops the login widget, so flow2AuthWidget() is null from here on and code that
        // uses it after a close must check for that.
        QVERIFY(!dialog->flow2AuthWidget());
        // The second close must not emit onClose again; the count stays at 1.
        dialog->close();
        QCOMPARE(closed.size(), 1);
        // Activation after closing must cope with the missing widget and send nothing. The wait
        // gives a stray poll time to arrive before the count is compared with the earlier 1.
        emit dialog->onActivate();
        QTest::qWait(300);
        QCOMPARE(pollRequests(fixture), 1);
        delete dialog;
    }

    void nextPage_data()
    {
        QTest::addColumn<bool>("terms");
        QTest::addColumn<int>("next");
        QTest::newRow("terms pending") << true << int(WizardCommon::Page_TermsOfService);
        QTest::newRow("no terms") << false << int(WizardCommon::Page_AdvancedSetup);
    }

    // The choice rests on the wizard's flag alone: with terms still to accept the page leads to
    // the terms page, otherwise straight to the advanced setup.
    void nextPage()
    {
        QFETCH(bool, terms);
        QFETCH(int, next);
        HalvaneWizard wizard;
        auto *page = new PlainCredentialsPage(&wizard);
        // Adding the page makes the wizard its owner and lets the page reach the wizard, and with
        // it the flag set below.
        wizard.setPage(42, page);
        wizard.setNeedsToAcceptTermsOfService(terms);
        QCOMPARE(page->nextId(), next);
    }

    // Stepping back gives the account placeholder credentials again; an account without any
    // stays without.
    void cleanupResetsCredentials()
    {
        HalvaneWizard wizard;
        auto *page = new PlainCredentialsPage(&wizard);
        wizard.setPage(42, page);
        auto account = Account::create();
        wizard.setAccount(account);
        page->cleanupPage();
        // The first clean-up finds null credentials and must leave them null, not create
        // placeholders.
        QVERIFY(!account->credentials());

        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        page->cleanupPage();
        QCOMPARE(account->credentials()->authType(), QStringLiteral("dummy"));
        // The pointer is kept to show that a further clean-up leaves existing placeholders alone:
        // the same object is expected afterwards, not merely the same type.
        auto *dummy = account->credentials();
        page->cleanupPage();
        QCOMPARE(account->credentials(), dummy);
    }

    // The password prompt: a server that still takes passwords gets the dialog, filled with the
    // rejected password; its answer makes the credentials ready and stores them.
    void passwordPrompt()
    {
        ServerAccount fixture;
        // Makes the root path answer GET with a Basic challenge, which is how the credentials
        // learn that the server takes passwords. The pattern is anchored at both ends, so other
        // paths behave as usual.
        fixture.server().faults().add(Fault::onPath(QStringLiteral("^/$"))
                                          .method("GET")
                                          .reply(401)
                                          .withHeader("WWW-Authenticate", "Basic realm=\"files\""));
        fixture.account()->setId(QStringLiteral("7"));
        auto *credentials = new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("old"));
        fixture.account()->setCredentials(credentials);
        // As a stored account has it.
        fixture.account()->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // Brings the credentials into the state after a rejected login. The rejected "old" must
        // outlast this call, as the prompt is expected to offer it below.
        credentials->invalidateToken();
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();

        // Declared outside the macro because the condition assigns it anew on each try, until the
        // window appears. askFromUser() returns before that, as the server has to be asked first.
        QInputDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = topLevel<QInputDialog>(QStringLiteral("httpCredentialsDialog"))), waitMs);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter Password"));
        QVERIFY2(
            dialog->labelText().contains(QStringLiteral("Username: alice")), qPrintable(dialog->labelText()));
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        QCOMPARE(dialog->textValue(), QStringLiteral("old"));
        // While the prompt is open, asked must not have been emitted, since listeners take it as
        // the end of the question.
        QCOMPARE(asked.size(), 0);
        dialog->setTextValue(QStringLiteral("secret"));
        dialog->accept();
        // One answer gives one signal, and by then the new password is already in place, as the
        // next two checks expect.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, waitMs);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("secret"));
    }

    // A server that no longer takes passwords gets no dialog.
    void passwordPromptRefused()
    {
        // No Basic challenge is set up here, unlike in passwordPrompt(), so the server's own
        // answer decides the authentication type.
        ServerAccount fixture;
        auto *credentials = new HttpCredentialsGui;
        fixture.account()->setCredentials(credentials);
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        // Has to exist before askFromUser(), so that the message logged during the check is
        // captured.
        LogCapture log;
        credentials->askFromUser();
        // The signal comes even without a prompt, so a caller waiting for an answer isn't left
        // hanging. wait() only sees signals emitted after it starts, so this also relies on
        // askFromUser() not emitting before it returns.
        QVERIFY(asked.wait(waitMs));
        QVERIFY(log.contains(QStringLiteral("Bad http auth type:")));
        QVERIFY(!topLevel<QInputDialog>(QStringLiteral("httpCredentialsDialog")));
    }

    // A browser-login account whose app password the server revoked: signed out, then the
    // sign-in asks in the re-login window, the new login is stored, and the account connects.
    void reloginAfterRevokedAppPassword()
    {
        ServerAccount fixture;
        // The id is part of the keychain key that is built at the end, so it is set before any
        // credentials are stored.
        fixture.account()->setId(QStringLiteral("9"));
        const auto firstPassword = fixture.server().addAppPassword(QStringLiteral("alice"));
        fixture.account()->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), firstPassword));
        fixture.account()->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        const AccountStatePtr state(new AccountState(fixture.account()));
        // Connecting first proves that the app password worked, so the sign-out that follows is
        // due to its revocation.
        QVERIFY(reaches(state, AccountState::Connected));

        QVERIFY(fixture.server().revokeAppPassword(QStringLiteral("alice"), firstPassword));
        // Asks for a check at once rather than leaving it to the regular interval.
        state->checkConnectivity();
        QVERIFY(reaches(state, AccountState::SignedOut));
        QVERIFY(!fixture.account()->credentials()->ready());

        // signIn() lifts the signed-out state; the check after it finds credentials that aren't
        // ready, and that leads to the question.
        state->signIn();
        state->checkConnectivity();
        QVERIFY(reaches(state, AccountState::AskingCredentials));
        WebFlowCredentialsDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = topLevel<WebFlowCredentialsDialog>(QStringLiteral("WebFlowCredentialsDialog"))),
            waitMs);
        QVERIFY(dialog->isUsingFlow2());
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("infoLabel"))
                    ->text()
                    .startsWith(QStringLiteral("You have been logged out of your account")));
        // Exactly one page is opened for the login. Reaching the waiting text afterwards shows
        // that the flow is ready to be granted.
        QTRY_COMPARE_WITH_TIMEOUT(_browser->urls().size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->flow2AuthWidget()
                                     ->findChild<QLabel *>(QStringLiteral("statusLabel"))
                                     ->text()
                                     .startsWith(QStringLiteral("Waiting for authorization")),
            waitMs);
        Screenshot::save(dialog, QStringLiteral("relogin-dialog"));

        // Turns null when the dialog is deleted, which is how the test sees below that the window
        // goes away by itself after the login.
        QPointer<WebFlowCredentialsDialog> guard(dialog);
        // The newest token belongs to the flow this dialog has just started. Granting it stands in
        // for the user's approval in the browser.
        QVERIFY(fixture.server().loginFlows().grant(
            fixture.server().loginFlows().tokens().last(), QStringLiteral("alice")));
        // The grant alone changes nothing on the client; activation makes the dialog poll, and the
        // reply brings the new login.
        emit dialog->onActivate();
        QVERIFY(reaches(state, AccountState::Connected));
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), waitMs);

        const auto newPassword = fixture.account()->credentials()->password();
        // A different password that the server assigns to alice rules out that the account
        // reconnected with the revoked one.
        QVERIFY(newPassword != firstPassword);
        QCOMPARE(fixture.server().userOfAppPassword(newPassword), QStringLiteral("alice"));
        // Built from the same URL, user and id as the account has, so that it names the entry the
        // credentials wrote.
        const auto key = AbstractCredentials::keychainKey(
            fixture.account()->url().toString(), QStringLiteral("alice"), fixture.account()->id());
        // The entry may be written after the account has connected, so it is read repeatedly. A
        // missing entry counts as an empty value and merely leads to another try.
        QTRY_COMPARE_WITH_TIMEOUT(
            readKeychainEntry(key).value_or(QByteArray()), newPassword.toUtf8(), waitMs);
    }

    // Closing the re-login window counts as a cancel: asked once, the account stays signed out.
    void reloginCancelled()
    {
        ServerAccount fixture;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("pw"));
        fixture.account()->setCredentials(credentials);
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        WebFlowCredentialsDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = topLevel<WebFlowCredentialsDialog>(QStringLiteral("WebFlowCredentialsDialog"))),
            waitMs);
        // A second rejection while it is open opens no second window.
        credentials->askFromUser();
        // Taken before closing, because the dialog deletes itself and the plain pointer must not
        // be used after that.
        QPointer<WebFlowCredentialsDialog> guard(dialog);
        dialog->close();
        // Closing reports the cancel directly, with no need for the event loop. Although
        // askFromUser() ran twice, there is a single asked signal.
        QCOMPARE(asked.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), waitMs);
        // Leaves time for a late second signal or a window from the second request; the checks
        // after it expect neither.
        QTest::qWait(200);
        QCOMPARE(asked.size(), 1);
        QVERIFY(!topLevel<WebFlowCredentialsDialog>(QStringLiteral("WebFlowCredentialsDialog")));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestRelogin)
#include "testrelogin.moc"
