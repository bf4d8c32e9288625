// The public link of one item against the test server's sharing endpoints: which existing share
// is reused, when one is created, the password the server may require, and the one error a
// failure or a cancelled prompt ends with.
#include "dialogdriver.h"
#include "serveraccount.h"
#include "sharingserver.h"

#include "getorcreatepubliclinkshare.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;
using ShareRecord = HVC::TestServer::OcsSharingHandler::ShareRecord;

namespace {

// Share types as the test server's records carry them. linkShareCount() counts records of
// typeLink, and reuse_data() makes a user share from a link record by swapping the type.
constexpr int typeUser = 0;
constexpr int typeLink = 3;
const auto itemPath = QStringLiteral("/A/f.txt");
// A link is reused when its name equals this one character for character, and a newly created link
// gets this name.
const auto contextMenuShare = QStringLiteral("Context menu share");

// A link share owned by alice on itemPath. The token is what tells records of the same name apart:
// it ends up in the link, so a test can see which record was used.
ShareRecord linkShare(const QString &name, const QString &token)
{
    ShareRecord share;
    share.shareType = typeLink;
    share.owner = QStringLiteral("alice");
    share.path = itemPath;
    share.permissions = 1;
    share.name = name;
    share.token = token;
    return share;
}

} // namespace

class TestPublicLinkShare : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // Set by init() from the server of the current test. cleanup() destroys the fixture without
    // resetting this pointer, so use it in test bodies, after init() has run.
    HVC::TestServer::OcsSharingHandler *_sharing = nullptr;

    // The outcome of one request: the link or the error, and whether the object is gone after.
    struct Outcome
    {
        // link and error both stay empty, and deleted stays false, when neither signal comes in
        // time. An empty error alone therefore does not prove success; compare the link or check
        // deleted as well.
        QString link;
        QString error;
        bool deleted = false;
    };

    // Runs one request to its end while the event loop turns, so dialogs opened on the way are
    // answered by a DialogDriver the caller has set up beforehand.
    Outcome run(bool secureFileDrop)
    {
        // Nothing here deletes the request, which is expected to delete itself. The QPointer turns
        // null when that happens, which is how the deletion is observed.
        QPointer<GetOrCreatePublicLinkShare> request =
            new GetOrCreatePublicLinkShare(_fixture->account(), itemPath, secureFileDrop);
        QSignalSpy done(request.data(), &GetOrCreatePublicLinkShare::done);
        QSignalSpy error(request.data(), &GetOrCreatePublicLinkShare::error);
        request->run();
        Outcome outcome;
        if (!QTest::qWaitFor([&] { return done.count() + error.count() > 0; }, 20000))
            return outcome;
        if (!done.isEmpty())
            outcome.link = done.first().first().toString();
        if (!error.isEmpty())
            outcome.error = error.first().first().toString();
        // The spies keep what they recorded after the sender is gone, so the counts below can
        // still be read once the request is deleted.
        outcome.deleted = QTest::qWaitFor([&] { return request.isNull(); }, 5000);
        // Counted after the wait for the deletion, so that a second signal sent in the meantime is
        // noticed too. done followed by error gives 2, and the replaced error text then fails the
        // caller's comparison.
        if (done.count() + error.count() != 1)
            outcome.error = QStringLiteral("more than one outcome");
        return outcome;
    }

    // The public address of a link as the tests expect it: the token "tokfirst" gives the server's
    // URL followed by "/index.php/s/tokfirst".
    QString urlOf(const QString &token) const
    {
        return _fixture->server().url().toString() + QStringLiteral("/index.php/s/") + token;
    }

    // User shares are left out. The first row of reuse_data() adds four records, of which this
    // counts three.
    int linkShareCount() const
    {
        const auto shares = _sharing->shares();
        return int(std::count_if(shares.cbegin(), shares.cend(),
            [](const ShareRecord &share) { return share.shareType == typeLink; }));
    }

private slots:
    // Runs before each test function and each data row, so every row starts with a new server and
    // without shares left by the row before.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        _sharing = addSharing(_fixture->server());
        _fixture->account()->setCapabilities(sharingCapabilities().map());
        _fixture->server().tree(QStringLiteral("alice")).putFile("A/f.txt", "content");
    }

    void cleanup() { _fixture.reset(); }

    void reuse_data()
    {
        QTest::addColumn<QList<ShareRecord>>("existing");
        QTest::addColumn<QString>("reusedToken");

        // Has the wanted name but the wrong type and no token, so a lookup by name alone would
        // pick it and fail the test.
        ShareRecord userShare = linkShare(contextMenuShare, QString());
        userShare.shareType = typeUser;
        userShare.shareWith = QStringLiteral("bob");

        // The user share comes first and two links carry the right name, so the row checks the
        // type, the name and the order: "tokfirst" wins over "toksecond".
        QTest::newRow("first named link among others")
            << QList<ShareRecord>{userShare, linkShare(QStringLiteral("other"), QStringLiteral("tokother")),
                   linkShare(contextMenuShare, QStringLiteral("tokfirst")),
                   linkShare(contextMenuShare, QStringLiteral("toksecond"))}
            << QStringLiteral("tokfirst");
        // An empty token in the second column means that no record fits and a new link is
        // expected.
        QTest::newRow("name with a trailing blank")
            << QList<ShareRecord>{linkShare(contextMenuShare + QLatin1Char(' '), QStringLiteral("tokblank"))}
            << QString();
        QTest::newRow("a user share of that name") << QList<ShareRecord>{userShare} << QString();
        QTest::newRow("no shares") << QList<ShareRecord>() << QString();
    }

    // The first link share named exactly so is reused; anything else makes a new one.
    void reuse()
    {
        QFETCH(QList<ShareRecord>, existing);
        QFETCH(QString, reusedToken);
        for (const auto &share : existing)
            _sharing->addShare(share);
        // Taken after the existing shares are added, so that the difference afterwards is what the
        // request itself created.
        const int linksBefore = linkShareCount();

        const auto outcome = run(false);
        QCOMPARE(outcome.error, QString());
        QVERIFY(outcome.deleted);
        if (!reusedToken.isEmpty()) {
            QCOMPARE(outcome.link, urlOf(reusedToken));
            QCOMPARE(linkShareCount(), linksBefore);
            return;
        }
        QCOMPARE(linkShareCount(), linksBefore + 1);
        // The server's list keeps the newest share at its end, so the last record is the one just
        // created.
        const auto created = _sharing->shares().last();
        QCOMPARE(created.name, contextMenuShare);
        QCOMPARE(created.shareType, typeLink);
        QCOMPARE(outcome.link, urlOf(created.token));
    }

    // An upload-only drop stays one when the server asks for a password.
    void secureFileDropWithPassword()
    {
        _sharing->setLinkPasswordEnforced(true);
        DialogDriver driver;
        // Must be installed before run(), because the prompt appears while run() waits. A failed
        // comparison in the answering lambda leaves the lambda before accept(), so the prompt is
        // then not answered by it.
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QInputDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) {
                auto *input = static_cast<QInputDialog *>(dialog);
                QCOMPARE(input->windowTitle(), QStringLiteral("Password for share required"));
                QCOMPARE(input->textEchoMode(), QLineEdit::Password);
                input->setTextValue(QStringLiteral("drop-secret-1"));
                input->accept();
            });
        const auto outcome = run(true);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(driver.answered(), 1);
        QCOMPARE(linkShareCount(), 1);
        const auto created = _sharing->shares().last();
        QCOMPARE(created.password, QStringLiteral("drop-secret-1"));
        QCOMPARE(created.name, contextMenuShare);
        // Create only: the drop never becomes a readable link.
        QCOMPARE(created.permissions, 4);
        QCOMPARE(outcome.link, urlOf(created.token));
    }

    void cancelledPasswordPromptEndsWithError()
    {
        _sharing->setLinkPasswordEnforced(true);
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QInputDialog *>(dialog) != nullptr; },
            [](QDialog *dialog) { dialog->reject(); });
        const auto outcome = run(false);
        // One prompt, not two: a rejected prompt must not lead to another question, and no link
        // may exist afterwards.
        QCOMPARE(driver.answered(), 1);
        QCOMPARE(outcome.link, QString());
        QCOMPARE(outcome.error, QStringLiteral("Passwords are enforced for link and mail shares"));
        QVERIFY(outcome.deleted);
        QCOMPARE(linkShareCount(), 0);
    }

    void serverErrorShowsOneMessage_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("fetching") << QByteArray("GET");
        // The server holds no shares here, so the fetch succeeds with an empty list and the
        // request goes on to the POST that fails.
        QTest::newRow("creating") << QByteArray("POST");
    }

    void serverErrorShowsOneMessage()
    {
        QFETCH(QByteArray, method);
        using HVC::TestServer::Fault;
        // The method limits the fault to one step of the request, so each row fails at a different
        // point while the other step answers normally.
        _fixture->server().faults().add(Fault::onPath("files_sharing/api/v1/shares$")
                                            .method(method)
                                            .reply(500,
                                                R"({"ocs":{"meta":{"status":"failure","statuscode":996,)"
                                                R"("message":"Storage is gone"},"data":[]}})"));
        QStringList texts;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&texts](QDialog *dialog) {
                texts << static_cast<QMessageBox *>(dialog)->windowTitle();
                dialog->accept();
            });
        const auto outcome = run(false);
        // The list is compared as a whole, so a second message box, whatever its title, fails the
        // test as surely as a missing one.
        QCOMPARE(texts, QStringList{QStringLiteral("Sharing error")});
        QVERIFY(!outcome.error.isEmpty());
        QCOMPARE(outcome.link, QString());
        QVERIFY(outcome.deleted);
    }
};

QTEST_MAIN(TestPublicLinkShare)
#include "testpubliclinkshare.moc"
