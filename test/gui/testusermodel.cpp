// The account list: which user is current (also after a restart), what removing an account
// does to that choice, the roles, which accounts have sync problems; and the navigation apps
// with the pages they open.
#include "capabilitiesbuilder.h"
#include "folderregistryfixture.h"
#include "testcredentials.h"
#include "trayscenario.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderman.h"
#include "ocsaccountapps.h"
#include "ocsassistanthandler.h"
#include "userappsmodel.h"
#include "usermodel.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

AccountState *addAccount(const QString &id, const QString &url = QString())
{
    auto account = Account::create();
    account->setUrl(QUrl(url.isEmpty() ? QStringLiteral("https://host%1.example").arg(id) : url));
    account->setId(id);
    account->setCredentials(new TestCredentials(QStringLiteral("user") + id, QStringLiteral("secret")));
    return AccountManager::instance()->addAccount(account);
}

// Goes through the current user to its account id, not its row, so a test can tell whether the
// same account stayed current after rows moved. Returns an empty string when no user is current,
// which the last row of removal_data() relies on.
QString currentAccountId()
{
    const User *user = UserModel::instance()->currentUser();
    return user ? user->account()->id() : QString();
}

// Builds one navigation entry as the server would list it. The name is the upper-cased id, so
// "photos" reads "PHOTOS" and a check on the name cannot pass by returning the id.
QJsonObject app(const QString &id, const QString &href)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toUpper()},
        {QStringLiteral("href"), href},
        {QStringLiteral("icon"), QString(href + QStringLiteral("/icon.svg"))}};
}

} // namespace

// The tests share the UserModel and AccountManager singletons and the stored configuration, so
// each one starts from what cleanup() leaves behind. Most call resetForTesting() after preparing
// accounts and configuration, because that is when the model takes in both again.
class TestUserModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // Answers the removal question with yes, so that removeAccount() goes ahead without a
        // person. The returned bool decides: false cancels the removal.
        UserModel::instance()->setRemovalConfirmationForTesting(
            [](const QString &, const QString &) { return true; });
    }

    // The model is reset while the registry still exists, and only then is the registry destroyed.
    void cleanupTestCase()
    {
        UserModel::instance()->resetForTesting();
        _registry.reset();
    }

    // The registry goes first, so the model then resets against an empty account list;
    // noAccountsUntilTheListIsReady() counts on finding no rows. The confirmation is installed
    // again because removal() leaves one that refers to its own local variable, which is gone once
    // that test returns.
    void cleanup()
    {
        _registry->reset();
        UserModel::instance()->resetForTesting();
        UserModel::instance()->setRemovalConfirmationForTesting(
            [](const QString &, const QString &) { return true; });
    }

    // Both columns hold account ids, not rows. Id 9 matches none of the accounts 1 to 3, so the
    // choice falls back to the first account, "1".
    void initialUser_data()
    {
        QTest::addColumn<uint>("lastSelected");
        QTest::addColumn<QString>("current");
        QTest::newRow("the remembered account") << 2u << "2";
        QTest::newRow("a remembered account that is gone") << 9u << "1";
    }

    void initialUser()
    {
        QFETCH(uint, lastSelected);
        QFETCH(QString, current);
        for (const char *id : {"1", "2", "3"})
            addAccount(QString::fromLatin1(id));
        // Has to be stored before the reset below, since the model picks its initial user from it
        // at that point.
        ConfigFile().setLastSelectedAccount(lastSelected);
        UserModel::instance()->resetForTesting(); // as at a start
        QCOMPARE(UserModel::instance()->rowCount(), 3);
        QCOMPARE(currentAccountId(), current);
        QVERIFY(UserModel::instance()->currentUser()->isCurrentUser());
    }

    // With no accounts the current row is -1 and the current user is null. The first account added
    // becomes current by itself, without a reset, and this is announced.
    void noAccountsUntilTheListIsReady()
    {
        auto *model = UserModel::instance();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->currentUserId(), -1);
        QVERIFY(!model->currentUser());
        // Created before the account is added, otherwise the announcement would be missed.
        QSignalSpy changed(model, &UserModel::currentUserChanged);
        addAccount(QStringLiteral("4"));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(currentAccountId(), QStringLiteral("4"));
        QVERIFY(!changed.isEmpty());
        // Adding the same account object again adds no row.
        AccountManager::instance()->accountAdded(AccountManager::instance()->accounts().constFirst().data());
        QCOMPARE(model->rowCount(), 1);
    }

    // Rows count from 0 while the stored choice is an account id, so the two differ by one here:
    // row 2 is account "3", and choosing it stores 3.
    void choosingAndPersisting()
    {
        for (const char *id : {"1", "2", "3"})
            addAccount(QString::fromLatin1(id));
        // Makes row 0 current after the reset, so that choosing row 0 below is a true repeat.
        ConfigFile().setLastSelectedAccount(1);
        auto *model = UserModel::instance();
        model->resetForTesting();
        QSignalSpy changed(model, &UserModel::currentUserChanged);

        model->setCurrentUserId(0); // already current
        QCOMPARE(changed.size(), 0);
        // Three accounts fill rows 0 to 2, so 3 is the first row out of range. It is ignored, and
        // the current row stays 0.
        model->setCurrentUserId(3); // past the end
        QCOMPARE(changed.size(), 0);
        QCOMPARE(model->currentUserId(), 0);

        model->setCurrentUserId(2);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(ConfigFile().lastSelectedAccount(), 3u);
        QCOMPARE(model->data(model->index(2), UserModel::IsCurrentUserRole).toBool(), true);
        QCOMPARE(model->data(model->index(0), UserModel::IsCurrentUserRole).toBool(), false);

        // Unlike a row past the end, -1 is accepted: it clears the current user and is announced.
        // The stored id stays 3, so clearing the selection does not forget the remembered account.
        model->setCurrentUserId(-1);
        QCOMPARE(changed.size(), 2);
        QVERIFY(!model->currentUser());
        QCOMPARE(ConfigFile().lastSelectedAccount(), 3u);

        // After a restart the remembered account is current again.
        model->setCurrentUserId(1);
        // Choosing row 1 stored id 2, and the reset reads it back.
        model->resetForTesting();
        QCOMPARE(currentAccountId(), QStringLiteral("2"));
    }

    // The columns current, removed and currentAfter are rows; currentAccountAfter and
    // persistedAfter are account ids. Accounts are numbered from 1, so row 0 starts out as account
    // "1".
    void removal_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("currentAfter");
        QTest::addColumn<QString>("currentAccountAfter");
        QTest::addColumn<uint>("persistedAfter");

        // Account "3" in row 2 is removed and nothing follows it, so the choice moves up to row 1,
        // account "2", and id 2 is stored.
        QTest::newRow("last of three while current") << 3 << 2 << 2 << 1 << "2" << 2u;
        // Accounts "2" and "3" move up one row. The current account stays "3", so its row has to
        // drop from 2 to 1 while the stored id remains 3.
        QTest::newRow("first of three while the third is current") << 3 << 2 << 0 << 1 << "3" << 3u;
        // Account "2" moves into row 0 and becomes current there. The row number is unchanged and
        // the stored id stays 1.
        QTest::newRow("current with a row after it keeps the row number") << 3 << 0 << 0 << 0 << "2" << 1u;
        // Row 1 lies after the current row 0, so neither the current row nor its account moves.
        QTest::newRow("before the current changes nothing") << 3 << 0 << 1 << 0 << "1" << 1u;
        // No row is left to choose, so the current row becomes -1 and the account id reads as
        // empty. The stored id stays 1.
        QTest::newRow("the only account") << 1 << 0 << 0 << -1 << "" << 1u;
    }

    void removal()
    {
        QFETCH(int, accounts);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(int, currentAfter);
        QFETCH(QString, currentAccountAfter);
        QFETCH(uint, persistedAfter);
        for (int i = 1; i <= accounts; ++i)
            addAccount(QString::number(i));
        auto *model = UserModel::instance();
        ConfigFile().setLastSelectedAccount(1);
        model->resetForTesting();
        // For row 2 this stores id 3. For row 0 it is a repeat of the choice made by the reset,
        // and the stored id remains 1.
        model->setCurrentUserId(current);
        QSignalSpy changed(model, &UserModel::currentUserChanged);
        QString question;
        // Keeps the question's text for the check below. That text also proves that the
        // confirmation was asked, since the string would otherwise still be empty.
        model->setRemovalConfirmationForTesting([&question](const QString &, const QString &text) {
            question = text;
            return true;
        });

        model->removeAccount(removed);
        QVERIFY(question.contains(QStringLiteral("This will <b>not</b> delete any files.")));
        QCOMPARE(model->rowCount(), accounts - 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts - 1);
        QCOMPARE(model->currentUserId(), currentAfter);
        QCOMPARE(currentAccountId(), currentAccountAfter);
        QCOMPARE(ConfigFile().lastSelectedAccount(), persistedAfter);
        // Losing the last account must be announced; the other cases check only the resulting
        // state.
        if (accounts == 1)
            QVERIFY(!changed.isEmpty());
    }

    void cancelledRemovalChangesNothing()
    {
        addAccount(QStringLiteral("1"));
        auto *model = UserModel::instance();
        model->resetForTesting();
        // Refuses only under the expected title. Any other title would be answered with yes, the
        // account would go and the row count below would fail, so the title is tested too.
        model->setRemovalConfirmationForTesting([](const QString &title, const QString &) {
            return title != QStringLiteral("Confirm Account Removal");
        });
        model->removeAccount(0);
        // No such row exists, so this must return without touching the one account.
        model->removeAccount(5);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
    }

    void roles()
    {
        addAccount(QStringLiteral("1"));
        // The /s/ path makes this a public share link. Such an account is left rather than
        // removed, cannot be logged out, and shows a fixed name instead of a user's.
        addAccount(QStringLiteral("2"), QStringLiteral("https://cloud.example/s/Shared9"));
        auto *model = UserModel::instance();
        model->resetForTesting();
        QCOMPARE(model->data(model->index(0), UserModel::RemoveAccountTextRole).toString(),
            QStringLiteral("Remove account"));
        QCOMPARE(model->data(model->index(0), UserModel::CanLogoutRole).toBool(), true);
        QCOMPARE(
            model->data(model->index(0), UserModel::ServerRole).toString(), QStringLiteral("host1.example"));
        QCOMPARE(model->data(model->index(1), UserModel::RemoveAccountTextRole).toString(),
            QStringLiteral("Leave share"));
        QCOMPARE(model->data(model->index(1), UserModel::CanLogoutRole).toBool(), false);
        QCOMPARE(model->data(model->index(1), UserModel::NameRole).toString(),
            QStringLiteral("Public Share Link"));
        // The role gives the row, 1, and not the account's id, which is "2".
        QCOMPARE(model->data(model->index(1), UserModel::IdRole).toInt(), 1);
        QCOMPARE(model->data(model->index(0), UserModel::IsConnectedRole).toBool(), false);
        QVERIFY(!model->data(model->index(0), Qt::UserRole + 17).isValid());
        QCOMPARE(model->roleNames().value(UserModel::SyncStatusOkRole), QByteArray("syncStatusOk"));
        QCOMPARE(model->findUserIdForAccount(AccountManager::instance()->accounts().at(1).data()), 1);
        // Row 7 does not exist; the lookups answer false and null instead of failing.
        QVERIFY(!model->isUserConnected(7));
        QVERIFY(!model->userStatusConnector(7));
    }

    void syncErrorUsers()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        auto *model = UserModel::instance();
        model->resetForTesting();
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("S")));
        QVERIFY(folder);
        QVERIFY(!model->hasSyncErrors());
        QSignalSpy changed(model, &UserModel::syncErrorUsersChanged);
        // The listing of the user's root folder fails once with a 500, which makes the next sync
        // end with an error.
        scenario.server().faults().add(
            TestServer::Fault::onPath("^/remote.php/dav/files/alice/$").method("PROPFIND").once().reply(500));
        QVERIFY(FolderScenario::sync(folder));
        QTRY_VERIFY(model->hasSyncErrors());
        QCOMPARE(model->syncErrorUserCount(), 1);
        QCOMPARE(model->firstSyncErrorUserId(), 0);
        QCOMPARE(model->firstSyncErrorUser(), model->currentUser());
        // How many announcements the error caused is left open. What matters is that a refresh
        // finding the same users adds none.
        const int announced = int(changed.size());
        model->refreshSyncErrorUsers();
        QCOMPARE(changed.size(), announced);
        // A disconnected account never counts.
        scenario.accountState()->signOutByUi();
        QTRY_VERIFY(!model->hasSyncErrors());
        QCOMPARE(model->firstSyncErrorUserId(), -1);
    }

    void appsFollowTheCurrentAccount()
    {
        TrayScenario scenario;
        // Set before waiting for the connection, and the spy below is created early too, so the
        // list fetched after connecting holds these apps and its arrival is not missed.
        scenario.server().navigationApps().setApps(
            QJsonArray{app("files", scenario.server().url().toString() + "/apps/files"),
                app("vexalo", scenario.server().url().toString() + "/apps/vexalo"),
                app("photos", scenario.server().url().toString() + "/apps/photos")});
        QSignalSpy fetched(scenario.accountState(), &AccountState::hasFetchedNavigationApps);
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 20000);
        auto *model = UserModel::instance();
        model->resetForTesting();
        auto *apps = UserAppsModel::instance();
        apps->buildAppList();
        // Without the assistant the chat app is left out.
        QCOMPARE(apps->rowCount(), 2);
        QCOMPARE(apps->data(apps->index(1), UserAppsModel::NameRole).toString(), QStringLiteral("PHOTOS"));

        QSignalSpy removed(apps, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(apps, &QAbstractItemModel::rowsInserted);
        // Takes the server's own capabilities and adds the assistant entry, so that entry alone
        // brings the chat app into the list.
        scenario.accountState()->account()->setCapabilities(
            CapabilitiesBuilder(scenario.server().capabilities())
                .set(QStringLiteral("assistant"),
                    TestServer::OcsAssistantHandler::capabilities().value(QStringLiteral("assistant")))
                .map());
        apps->buildAppList();
        // One removal of all rows, then one insertion per app.
        QCOMPARE(removed.size(), 1);
        // Arguments 1 and 2 of rowsRemoved are the first and last row, so 0 and 1 cover the two
        // old apps.
        QCOMPARE(removed.constFirst().at(1).toInt(), 0);
        QCOMPARE(removed.constFirst().at(2).toInt(), 1);
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(apps->rowCount(), 3);
        // The chat app sits between files and photos, in the order the server gave them.
        QCOMPARE(apps->data(apps->index(1), UserAppsModel::UrlRole).toUrl(),
            QUrl(scenario.server().url().toString() + "/apps/vexalo"));
        QCOMPARE(apps->roleNames().value(UserAppsModel::IconUrlRole), QByteArray("appIconUrl"));
        QVERIFY(!apps->data(apps->index(5), UserAppsModel::NameRole).isValid());
    }

    // The server column is the account's address, picked is the app's link from the navigation
    // list, and page is what should be opened in its place.
    void appPages_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("page");
        QTest::newRow("dashboard") << "https://cloud.example"
                                   << "https://cloud.example/apps/dashboard/"
                                   << "https://cloud.example/apps/tolvary/";
        QTest::newRow("photos") << "https://cloud.example"
                                << "https://cloud.example/apps/photos"
                                << "https://cloud.example/apps/tolvary/#/my-files/Photos";
        QTest::newRow("activity") << "https://cloud.example"
                                  << "https://cloud.example/apps/activity"
                                  << "https://cloud.example/apps/tolvary/#/activity";
        QTest::newRow("anything else") << "https://cloud.example"
                                       << "https://cloud.example/apps/files"
                                       << "https://cloud.example/apps/tolvary/#/my-files";
        // The slash at the end of the server address must not turn into a double one before
        // "apps".
        QTest::newRow("trailing slash") << "https://cloud.example/"
                                        << "https://cloud.example/apps/files"
                                        << "https://cloud.example/apps/tolvary/#/my-files";
    }

    void appPages()
    {
        QFETCH(QString, server);
        QFETCH(QString, picked);
        QFETCH(QString, page);
        addAccount(QStringLiteral("1"), server);
        UserModel::instance()->resetForTesting();
        QCOMPARE(UserAppsModel::appPageUrl(QUrl(picked)).toString(), page);
    }

    // Without a scheme, QUrl reads "cloud.example" as a relative path with no host, so no complete
    // page address can be formed from the account and nothing may be opened.
    void appPageWithoutSchemeIsRefused()
    {
        addAccount(QStringLiteral("1"), QStringLiteral("cloud.example"));
        UserModel::instance()->resetForTesting();
        // Routes web addresses to noteOpened(), so an address that is opened gets recorded and no
        // browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "noteOpened");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "noteOpened");
        _opened.clear();
        UserAppsModel::instance()->openAppUrl(QUrl(QStringLiteral("https://cloud.example/apps/files")));
        // The handlers are removed before the check, because a failing QVERIFY returns at once and
        // would leave them registered for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QVERIFY(_opened.isEmpty());
    }

public slots:
    // QDesktopServices calls this by name through the meta-object, so it must be a slot. It is
    // public because Qt Test runs private slots as test functions.
    void noteOpened(const QUrl &url) { _opened.append(url); }

private:
    QList<QUrl> _opened;
};

QTEST_MAIN(TestUserModel)
#include "testusermodel.moc"
