// Opening a file from a "bv://open" link: the link's parts, the server's confirmation, and the
// whole road against the test server (single-item sync, lock, open), with the failures a user
// sees instead of an opened file and the bounds of every wait.
#include "accountmanager.h"
#include "capabilitiesbuilder.h"
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "halvanegui.h"
#include "labeltext.h"
#include "localfiles.h"
#include "logcapture.h"
#include "ocseditlocallyhandler.h"
#include "quickwindows.h"
#include "screenshot.h"
#include "syncengine.h"
#include "systray.h"
#include "windowtest.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// The bound for waits on the server and the jobs. It is far above what the tests need, so reaching
// it means that something hangs.
constexpr int runTimeoutMs = 30000;

// Builds a token of exactly the given length: the fill character repeated, then one "Z". By
// default this is 127 times "a" and the "Z", 128 characters, the length that passes the form
// check. The same arguments always give the same token, so a test can register it and use it
// again.
QString token(int length = 128, QChar fill = QLatin1Char('a'))
{
    return QString(length - 1, fill) + QLatin1Char('Z');
}

// The file URLs the program hands to the desktop, caught on the thread that opens them.
class OpenCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
    // Runs in step with the list above: entry n tells whether URL n was opened on the main thread.
    QList<bool> onMainThread;

    // The handler is registered for the whole process and calls the slot by the name given here,
    // so the slot must keep the name "open". While a catcher lives, no real program starts for a
    // file URL.
    OpenCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, the desktop services would go on calling an object that no longer exists.
    ~OpenCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

public slots:
    void open(const QUrl &url)
    {
        opened.append(url);
        onMainThread.append(QThread::currentThread() == qApp->thread());
    }
};

// Finds the boxes among all top-level windows by their object name. Hidden ones are left out, so a
// box that was closed but not yet deleted does not count.
QList<QMessageBox *> errorBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == QStringLiteral("editLocallyErrorBox"))
            boxes.append(box);
    }
    return boxes;
}

// Works on the list as it was when the call began, since closing boxes changes what errorBoxes()
// finds. Pending deletions are then carried out at once, so that no closed box lingers into the
// next test.
void closeErrorBoxes()
{
    for (QMessageBox *box : errorBoxes())
        box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Most tests of the whole road run alike: prepare() fills the server, a folder is added, the token
// is registered with the handler, and request() sends the link and waits. The outcome is then read
// from the catcher, the error boxes, the files on disk and the server's journal. The registry is
// shared between tests, so cleanup() has to put it back.
class TestEditLocally : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;
    // Not owned: prepare() hands the handler to the scenario's server and keeps this pointer. It
    // is only good while that scenario lives, and each prepare() sets it anew.
    OcsEditLocallyHandler *_editLocally = nullptr;

    // The account's server confirms links, offers locking when asked, and holds "A/b.txt" and
    // "Documents/notes.txt"; nothing syncs until a test or the job starts it.
    bool prepare(FolderScenario &scenario, bool locking)
    {
        auto handler = std::make_unique<OcsEditLocallyHandler>();
        // Taken before the move below, after which the local pointer is empty.
        _editLocally = handler.get();
        scenario.server().addHandler(std::move(handler));
        // Without this capability the job must open the file without asking for a lock, which
        // opensTheSyncedFile() counts in both cases.
        if (locking)
            scenario.server().mergeCapabilities(QJsonObject{{"files", QJsonObject{{"locking", "1.0"}}}});
        scenario.tree().mkpath("A");
        scenario.tree().putFile("A/b.txt", "server content");
        scenario.tree().mkpath("Documents/sub");
        scenario.tree().putFile("Documents/notes.txt", "notes");
        scenario.tree().putFile("Documents/sub/deep.txt", "deep");
        // Reports failure through the return value, so callers have to wrap the call in QVERIFY to
        // stop the test.
        if (!scenario.isValid() || !scenario.waitConnected())
            return false;
        // Folders added later would otherwise start syncing on their own and bring the file before
        // the job had to.
        _registry->folderMan().setSyncEnabled(false);
        return true;
    }

    // The path consists of the user id with host and port, then the path within the account; the
    // token goes into the query. The relative path is joined as it is, so parent segments stay in
    // the link for the refusal tests.
    QUrl link(FolderScenario &scenario, const QString &relPath, const QString &tokenText) const
    {
        QUrl url(QStringLiteral("bv://open"));
        url.setPath(QLatin1Char('/') + scenario.accountState()->account()->userIdAtHostWithPort()
            + QLatin1Char('/') + relPath);
        url.setQuery(QStringLiteral("token=") + tokenText);
        return url;
    }

    // Hands the link to the manager and waits until it has dropped the request.
    bool request(FolderScenario &scenario, const QString &relPath, const QString &tokenText)
    {
        auto *manager = EditLocallyManager::instance();
        // The job's forced sync needs the scheduler.
        _registry->folderMan().setSyncEnabled(true);
        manager->handleRequest(link(scenario, relPath, tokenText));
        // Asks about both stages, because a request counts as dropped only when its token is
        // neither being verified nor edited. True does not mean that a file was opened: the
        // callers still have to look at the boxes and the catcher.
        return QTest::qWaitFor(
            [&] { return !manager->isVerifying(tokenText) && !manager->isEditing(tokenText); }, runTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    // Torn down here, while the application still exists, rather than with the test object.
    void cleanupTestCase() { _registry.reset(); }
    void cleanup()
    {
        // Runs after every test function and every data row, also after a failed one, so a box
        // left open by one test is not counted by the next.
        closeErrorBoxes();
        // The bound is static and outlives the job. forcedSyncWithoutTheItemEnds() shortens it,
        // and the short value would otherwise cut off slower syncs in later tests.
        EditLocallyJob::setWaitBound(std::chrono::minutes(2));
        _registry->reset();
        // prepare() switches syncing off on the shared folder manager; this undoes it.
        _registry->folderMan().setSyncEnabled(true);
    }

    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        // The first segment of the path is the user id, and everything after it is the path within
        // the account.
        QTest::newRow("plain") << "bv://open/alice@cloud.example/A/b.txt?token=t1"
                               << "alice@cloud.example"
                               << "A/b.txt"
                               << "t1";
        // The port stays part of the user id, which is compared with the account's id including
        // host and port.
        QTest::newRow("port") << "bv://open/alice@cloud.example:8443/b.txt?token=t1"
                              << "alice@cloud.example:8443"
                              << "b.txt"
                              << "t1";
        // Empty segments are dropped wherever they stand: before the user, between folders and at
        // the end.
        QTest::newRow("loose slashes") << "bv://open//alice@h//A///b.txt/?token=t"
                                       << "alice@h"
                                       << "A/b.txt"
                                       << "t";
        QTest::newRow("escaped space") << "bv://open/alice@h/My%20file.txt?token=t"
                                       << "alice@h"
                                       << "My file.txt"
                                       << "t";
        // The path is decoded before it is split, so an escaped slash separates folders just like
        // a plain one.
        QTest::newRow("escaped slash splits") << "bv://open/alice@h/A%2Fb.txt?token=t"
                                              << "alice@h"
                                              << "A/b.txt"
                                              << "t";
        // With the parameter given twice, the first value wins.
        QTest::newRow("first of two tokens") << "bv://open/alice@h/b.txt?token=one&token=two"
                                             << "alice@h"
                                             << "b.txt"
                                             << "one";
        // A missing token does not make the link unreadable: user and path are still filled in,
        // and only the token is empty.
        QTest::newRow("no token") << "bv://open/alice@h/b.txt"
                                  << "alice@h"
                                  << "b.txt"
                                  << "";
        // A link without a file yields nothing at all: even the token, which is there, comes back
        // empty.
        QTest::newRow("user only") << "bv://open/alice@h?token=t"
                                   << ""
                                   << ""
                                   << "";
    }

    void parseUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(QString, relPath);
        QFETCH(QString, token);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(url));
        QCOMPARE(data.userId, userId);
        QCOMPARE(data.relPath, relPath);
        QCOMPARE(data.token, token);
    }

    // Each failure gets its own box; the call returns at once, and closing one box leaves the other.
    void errorsShowIndependentBoxes()
    {
        EditLocallyManager::showError(QStringLiteral("First"), QStringLiteral("one"));
        EditLocallyManager::showError(QStringLiteral("Second"), QStringLiteral("two"));
        // Both calls have returned and both boxes are still open, so showing one does not wait for
        // the user to close it.
        QCOMPARE(errorBoxes().size(), 2);
        // The order of the top-level windows is not defined, so the first box is recognised by its
        // text.
        QMessageBox *first = errorBoxes().constFirst()->text() == QStringLiteral("First")
            ? errorBoxes().constFirst()
            : errorBoxes().constLast();
        QCOMPARE(first->informativeText(), QStringLiteral("one"));
        QCOMPARE(first->icon(), QMessageBox::Warning);
        QVERIFY(!first->isModal());
        first->close();
        // The second box must survive the first one's closing, with its own text.
        QCOMPARE(errorBoxes().size(), 1);
        QCOMPARE(errorBoxes().constFirst()->text(), QStringLiteral("Second"));
    }

    // The informative line is often the link's path: it shows as it is, never as a link.
    void errorBoxShowsThePathAsText()
    {
        // A name that is legal for a file but reads as markup. A label left to detect rich text by
        // itself would show a link with the words "Click here" instead of the path.
        const QString path = QStringLiteral("A/<a href=\"https://evil.example/\">Click here</a>.txt");
        EditLocallyManager::showError(QStringLiteral("Could not find a file for local editing."), path);
        QCOMPARE(errorBoxes().size(), 1);
        QMessageBox *box = errorBoxes().constFirst();
        // The object name Qt itself gives to the label with the informative text; the message box
        // has no accessor for that label.
        auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(shownText(informative), path);
        QVERIFY(!showsLink(informative));
        Screenshot::save(box, QStringLiteral("edit-locally-error-box"));
    }

    void tokenAndPathForm_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        // Token and path are judged by separate functions, so each row states both results, and a
        // bad token leaves the verdict on the path untouched.
        QTest::addColumn<bool>("tokenValid");
        QTest::addColumn<bool>("pathValid");
        QTest::newRow("valid") << token() << "A/b.txt" << true << true;
        // One character short and, in the next row, one too many: the length must be exactly 128.
        QTest::newRow("127 characters") << token(127) << "b.txt" << false << true;
        QTest::newRow("129 characters") << token(129) << "b.txt" << false << true;
        // The length is right here and in the next row, so it is the character that is refused,
        // even though both characters are common in tokens elsewhere.
        QTest::newRow("a dash") << token(128, QLatin1Char('-')) << "b.txt" << false << true;
        QTest::newRow("an underscore") << token(128, QLatin1Char('_')) << "b.txt" << false << true;
        QTest::newRow("parent segment") << token() << "A/../b.txt" << true << false;
        // cleanPath leaves these as they are.
        QTest::newRow("leading parent segments") << token() << "/../../../../etc/passwd" << true << false;
        QTest::newRow("leading parent segment, no slash") << token() << "../etc/passwd" << true << false;
        QTest::newRow("only a parent segment") << token() << ".." << true << false;
        // Two dots only matter as a whole segment. "..a" and "b..txt" are ordinary names and must
        // pass.
        QTest::newRow("dots inside names") << token() << "..a/b..txt" << true << true;
        // A trailing slash names a folder, not a file. parseEditLocallyUrl() drops such slashes,
        // but the check does not rely on that.
        QTest::newRow("trailing slash") << token() << "A/" << true << false;
        QTest::newRow("doubled slash") << token() << "A//b.txt" << true << false;
        QTest::newRow("empty path") << token() << "" << true << false;
    }

    void tokenAndPathForm()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        QFETCH(bool, tokenValid);
        QFETCH(bool, pathValid);
        QCOMPARE(EditLocallyVerificationJob::isTokenValid(token), tokenValid);
        QCOMPARE(EditLocallyVerificationJob::isRelPathValid(relPath), pathValid);
    }

    void verification_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        // The answer registered for the token at the server: 0 in the rows that expect a
        // confirmation, otherwise the status to send. With -1 nothing is registered.
        QTest::addColumn<int>("registeredStatus");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("message");
        // How often the server is asked; 0 means that the request was refused before anything was
        // sent.
        QTest::addColumn<int>("requests");
        const QString refused = QStringLiteral("Could not start editing locally.");
        QTest::newRow("confirmed") << token() << "A/b.txt" << 0 << true << QString() << 1;
        // Covers the escaping of the path, which verification() compares byte for byte.
        QTest::newRow("non-ASCII and blanks") << token() << "Ä ö/b c.txt" << 0 << true << QString() << 1;
        // A success code alone is not enough: 201 is refused just like 403.
        QTest::newRow("201 is no confirmation") << token() << "A/b.txt" << 201 << true << refused << 1;
        QTest::newRow("refused by the server") << token() << "A/b.txt" << 403 << true << refused << 1;
        // The token has the right form but was never registered, so only the server can refuse it,
        // and it is asked once.
        QTest::newRow("unknown token")
            << token(128, QLatin1Char('b')) << "A/b.txt" << -1 << true << refused << 1;
        // From here on the refusals are local. Each has its own message and none costs a request.
        QTest::newRow("127 characters")
            << token(127) << "A/b.txt" << 0 << true << "Invalid token received." << 0;
        QTest::newRow("parent segment")
            << token() << "A/../b.txt" << 0 << true << "Invalid file path was provided." << 0;
        QTest::newRow("leading parent segments")
            << token() << "../../../../etc/passwd" << 0 << true << "Invalid file path was provided." << 0;
        QTest::newRow("no account") << token() << "A/b.txt" << 0 << false
                                    << "Could not find an account for local editing." << 0;
        // Both things are wrong, and the message about the token wins: the token is checked before
        // the account.
        QTest::newRow("bad token and no account")
            << token(127) << "A/b.txt" << 0 << false << "Invalid token received." << 0;
    }

    void verification()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        QFETCH(int, registeredStatus);
        QFETCH(bool, withAccount);
        QFETCH(QString, message);
        QFETCH(int, requests);

        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        // The plain name means the column fetched above, so the function of the same name needs
        // "::". It is always the well-formed token that is registered, not necessarily the one the
        // job is given.
        if (registeredStatus >= 0)
            _editLocally->addToken(
                QStringLiteral("alice"), ::token().toLatin1(), QLatin1Char('/') + relPath, registeredStatus);
        // An empty pointer stands for a link for which no account was found.
        EditLocallyVerificationJob job(
            withAccount ? AccountStatePtr(scenario.accountState()) : AccountStatePtr(), relPath, token);
        // Takes in all debug output from before the start, so what is logged about the request
        // itself is searched for the token as well.
        LogCapture log(QStringLiteral("*.debug=true"));
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        QSignalSpy failed(&job, &EditLocallyVerificationJob::error);
        job.start();
        QVERIFY(QTest::qWaitFor([&] { return finished.size() + failed.size() > 0; }, runTimeoutMs));
        // Leaves time for a second signal to arrive. The sum below must then still be 1: either
        // finished or error, and only once.
        QTest::qWait(50);
        QCOMPARE(finished.size() + failed.size(), 1);
        // A success has no message, so the empty string in the table stands for "no error signal
        // at all".
        QCOMPARE(failed.isEmpty() ? QString() : failed.constFirst().constFirst().toString(), message);

        // Not even the request and its failure name the token.
        QCOMPARE(log.count(token), 0);
        const auto calls = _editLocally->calls();
        QCOMPARE(int(calls.size()), requests);
        if (requests) {
            QCOMPARE(calls.constFirst().token, token.toLatin1());
            // The path travels as one segment, with its slashes escaped too: "A/b.txt" is sent as
            // "/A%2Fb.txt", and "Ä ö/b c.txt" as "/%C3%84%20%C3%B6%2Fb%20c.txt".
            QCOMPARE(calls.constFirst().rawPath, QByteArray("/") + QUrl::toPercentEncoding(relPath));
            const auto posts = scenario.server().journal().matching("POST", "openlocaleditor");
            QCOMPARE(posts.size(), 1);
            QCOMPARE(posts.constFirst().headers.value("OCS-APIREQUEST"), QByteArray("true"));
            // Token and path are already in the request's address, so nothing is left for the
            // body.
            QVERIFY(posts.constFirst().body.isEmpty());
        }
    }

    void findsTheFolderThatHoldsTheFile()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        // "Doc" sorts before "Documents" and its remote path is a text prefix of the file's.
        Folder *doc = scenario.addFolder(scenario.definition(QStringLiteral("Doc"), QStringLiteral("/Doc")));
        Folder *documents = scenario.addFolder(
            scenario.definition(QStringLiteral("Documents"), QStringLiteral("/Documents")));
        QVERIFY(doc && documents);
        const QString userId = scenario.accountState()->account()->userIdAtHostWithPort();
        // Remote paths have to match by whole segments. As plain text "/Doc" is the beginning of
        // "/Documents/notes.txt" as well, and the wrong folder would be found first.
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Documents/notes.txt"), userId), documents);
        // The server was given no such file: the lookup goes by the path alone.
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Doc/x.txt"), userId), doc);
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Docs/x.txt"), userId), nullptr);
        // A file in the account's root needs a folder of the whole account.
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("x.txt"), userId), nullptr);
        // The path would match, but it belongs to another user, so no folder is offered.
        QCOMPARE(
            EditLocallyJob::findFolderForFile(QStringLiteral("Documents/notes.txt"), QStringLiteral("bob@h")),
            nullptr);

        // The entries of the list are relative to the folder, not to the account, and end with a
        // slash: "sub/" in this folder shuts out "Documents/sub/".
        documents->journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("sub/")});
        QCOMPARE(
            EditLocallyJob::findFolderForFile(QStringLiteral("Documents/sub/deep.txt"), userId), nullptr);
        // Only the excluded sub-folder is lost; a file beside it is still found in the same
        // folder.
        QCOMPARE(EditLocallyJob::findFolderForFile(QStringLiteral("Documents/notes.txt"), userId), documents);
    }

    void lockMinutes_data()
    {
        QTest::addColumn<qint64>("fromNow");
        QTest::addColumn<int>("minutes");
        // Whole minutes, rounded down: 90 seconds give 1, and 59 seconds give 0.
        QTest::newRow("90 seconds") << qint64(90) << 1;
        QTest::newRow("59 seconds") << qint64(59) << 0;
        // A lock that has run out gives 0 rather than a negative number.
        QTest::newRow("expired") << qint64(-10) << 0;
        QTest::newRow("an hour") << qint64(3600) << 60;
    }

    void lockMinutes()
    {
        QFETCH(qint64, fromNow);
        QFETCH(int, minutes);
        // The lock was taken 100 s ago; its time-out ends fromNow seconds from now.
        const qint64 lockTime = QDateTime::currentSecsSinceEpoch() - 100;
        // The second argument counts from the moment of locking, not from now. With 90 seconds to
        // go it is 190; 100 of them have passed, which leaves 90 seconds or 1 full minute.
        QCOMPARE(EditLocallyJob::fileLockTimeRemainingMinutes(lockTime, 100 + fromNow), minutes);
    }

    void opensTheSyncedFile_data()
    {
        QTest::addColumn<bool>("locking");
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("relPath");
        // The same file seen from the synced folder. For a folder of the remote "/Documents",
        // "Documents/notes.txt" becomes "notes.txt"; for a folder of the whole account the two
        // paths are equal.
        QTest::addColumn<QString>("inFolder");
        QTest::newRow("sub-folder, locked") << true << "/"
                                            << "A/b.txt"
                                            << "A/b.txt";
        QTest::newRow("sub-folder, no locking") << false << "/"
                                                << "A/b.txt"
                                                << "A/b.txt";
        QTest::newRow("folder's root, beside a prefix folder") << true << "/Documents"
                                                               << "Documents/notes.txt"
                                                               << "notes.txt";
        QTest::newRow("below a remote folder") << true << "/Documents"
                                               << "Documents/sub/deep.txt"
                                               << "sub/deep.txt";
    }

    void opensTheSyncedFile()
    {
        QFETCH(bool, locking);
        QFETCH(QString, remoteRoot);
        QFETCH(QString, relPath);
        QFETCH(QString, inFolder);

        FolderScenario scenario;
        QVERIFY(prepare(scenario, locking));
        // Puts a folder beside the right one whose name is a prefix of its remote path, so that
        // the whole road also has to choose between them.
        if (remoteRoot != QStringLiteral("/"))
            QVERIFY(scenario.addFolder(scenario.definition(QStringLiteral("Doc"), QStringLiteral("/Doc"))));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main"), remoteRoot));
        QVERIFY(folder);
        // The handler expects the path with a leading slash, while links and jobs work with it
        // without one.
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QLatin1Char('/') + relPath);

        // Has to exist before the link is handled, or the file would go to the desktop's real
        // program.
        OpenCatcher catcher;
        QVERIFY(request(scenario, relPath, token()));
        QCOMPARE(errorBoxes().size(), 0);
        // Comparing the whole list also shows that the file was opened exactly once.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder->path() + inFolder)});
        QCOMPARE(catcher.onMainThread, QList<bool>{true});
        // Nothing was synced before the request, so this content can only have come from the job's
        // own sync of the file.
        QCOMPARE(readFile(folder->path() + inFolder), scenario.tree().contentOf(relPath.toUtf8()));
        // One lock when the server offers locking, and not even an attempt when it does not.
        QCOMPARE(scenario.server().journal().count("LOCK"), locking ? 1 : 0);
        if (locking)
            QCOMPARE(scenario.tree().find(relPath.toUtf8())->properties.isEmpty(), false);
    }

    // Without a program to open files with, the synced file stays as it came and the box says
    // what is missing, where a second try could not help.
    void noProgramToOpenWith()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QStringLiteral("/A/b.txt"));
        // An empty directory serves as the whole PATH, so the helper that opens files cannot be
        // found. No catcher is set up here, because it would take the URL before the missing
        // program mattered.
        QTemporaryDir noPrograms;
        QVERIFY(noPrograms.isValid());
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(noPrograms.path()));
        // Restores the variable on every way out, including a failed QVERIFY, which returns from
        // the function at once.
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        QVERIFY(request(scenario, QStringLiteral("A/b.txt"), token()));
        // Keeps looking for a while, since the box may appear only after the manager has dropped
        // the request.
        QTRY_COMPARE(errorBoxes().size(), 1);
        QMessageBox *box = errorBoxes().constFirst();
        QCOMPARE(box->text(), QStringLiteral("Could not open b.txt"));
        const QString why = box->informativeText();
        // The text has to name both the missing program and the package that brings it.
        QVERIFY2(why.contains(QLatin1String("xdg-open")) && why.contains(QLatin1String("xdg-utils")),
            qPrintable(why));
        QCOMPARE(readFile(folder->path() + QStringLiteral("A/b.txt")), QByteArray("server content"));
        QVERIFY(!Screenshot::save(box, QStringLiteral("edit-locally-no-opener")).isNull());
    }

    // The same link after its job ended runs again; the journal now knows the lock, so the file
    // opens without a second lock request.
    void reopenedLinkFindsTheLock()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, true));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QStringLiteral("/A/b.txt"));
        OpenCatcher catcher;
        QVERIFY(request(scenario, QStringLiteral("A/b.txt"), token()));
        // Sent only after the first request was dropped, with the very same token, so a finished
        // token must not stay blocked.
        QVERIFY(request(scenario, QStringLiteral("A/b.txt"), token()));
        QCOMPARE(errorBoxes().size(), 0);
        const QUrl file = QUrl::fromLocalFile(folder->path() + QStringLiteral("A/b.txt"));
        QCOMPARE(catcher.opened, (QList<QUrl>{file, file}));
        QCOMPARE(scenario.server().journal().count("LOCK"), 1);
        // The second opening saves the lock but not the confirmation: the server is asked again
        // for every link.
        QCOMPARE(int(_editLocally->calls().size()), 2);
    }

    void refusedRequestsOpenNothing_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("tokenText");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherAccount");
        // Tells refusals made on this side from the one that needs the server's answer.
        QTest::addColumn<bool>("serverAsked");
        QTest::newRow("127 characters") << "A/b.txt" << token(127) << 0 << false << false;
        // Resolved, this path would be the existing "A/b.txt". It is refused for its form, not
        // because the file is missing.
        QTest::newRow("parent segment") << "A/../A/b.txt" << token() << 0 << false << false;
        // A server that would confirm it is never asked, and nothing is listed outside the account.
        QTest::newRow("leading parent segments")
            << "../../../../etc/passwd" << token() << 0 << false << false;
        QTest::newRow("another account") << "A/b.txt" << token() << 0 << true << false;
        QTest::newRow("server answers 201") << "A/b.txt" << token() << 201 << false << true;
    }

    void refusedRequestsOpenNothing()
    {
        QFETCH(QString, relPath);
        QFETCH(QString, tokenText);
        QFETCH(int, status);
        QFETCH(bool, otherAccount);
        QFETCH(bool, serverAsked);

        FolderScenario scenario;
        QVERIFY(prepare(scenario, true));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        // Registered for the malformed rows too, so their refusal cannot come from the server not
        // knowing the token.
        _editLocally->addToken(
            QStringLiteral("alice"), tokenText.toLatin1(), QLatin1Char('/') + relPath, status);

        OpenCatcher catcher;
        auto *manager = EditLocallyManager::instance();
        QUrl url = link(scenario, relPath, tokenText);
        // Another user in the link, for whom no account is set up; path and token stay
        // well-formed.
        if (otherAccount)
            url.setPath(QStringLiteral("/bob@127.0.0.1/") + relPath);
        manager->handleRequest(url);
        // The box is awaited first and the end of the verification after it, since request() would
        // only tell that the request is over.
        QVERIFY(QTest::qWaitFor([&] { return !errorBoxes().isEmpty(); }, runTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return !manager->isVerifying(tokenText); }, runTimeoutMs));
        // Whatever the reason, the user sees the same two lines; the more exact messages of the
        // verification job do not reach the box.
        QCOMPARE(errorBoxes().constFirst()->text(),
            QStringLiteral("Could not validate the request to open a file from server."));
        QCOMPARE(errorBoxes().constFirst()->informativeText(), QStringLiteral("Please try again."));
        // Gives a late opening or a late request the chance to show before the counts are taken.
        QTest::qWait(100);
        QVERIFY(catcher.opened.isEmpty());
        QCOMPARE(scenario.server().journal().count("LOCK"), 0);
        QCOMPARE(int(_editLocally->calls().size()), serverAsked ? 1 : 0);
        QCOMPARE(scenario.server().journal().count("PROPFIND", "/etc"), 0);
    }

    // The job itself refuses a path outside the account, before it asks the server anything.
    void jobRefusesPathsOutsideTheAccount()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        QVERIFY(scenario.addFolder(scenario.definition(QStringLiteral("Main"))));
        // Drops what connecting has left in the journal, so the entries examined below stem from
        // after this point.
        scenario.server().journal().clear();
        // Built directly, without the manager and its verification, so the job has to catch the
        // path on its own.
        EditLocallyJob job(AccountStatePtr(scenario.accountState()), QStringLiteral("../../etc/passwd"));
        QSignalSpy failed(&job, &EditLocallyJob::error);
        job.startSetup();
        // Compared without any waiting: the error comes from within startSetup().
        QCOMPARE(failed.size(), 1);
        QCOMPARE(
            failed.constFirst().constFirst().toString(), QStringLiteral("Could not start editing locally."));
        QTest::qWait(100);
        for (const auto &entry : scenario.server().journal().entries())
            QVERIFY2(!entry.path.contains("etc"), entry.path.constData());
    }

    // A link below the folder never leads the open outside it: neither one the run refused to
    // write through nor one made after the run had brought the file, when only the open is left.
    void linkBelowTheFolderOpensNothing_data()
    {
        QTest::addColumn<QString>("relPath");
        // Chooses the moment of the swap: before the sync, which then meets the link, or between
        // the finished sync and the opening.
        QTest::addColumn<bool>("linkAfterTheRun");
        QTest::newRow("folder replaced by a link before the run") << "lnk/secret.txt" << false;
        QTest::newRow("folder replaced by a link after the run") << "A/b.txt" << true;
    }

    void linkBelowTheFolderOpensNothing()
    {
        QFETCH(QString, relPath);
        QFETCH(bool, linkAfterTheRun);
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        scenario.tree().putFile("lnk/secret.txt", "server secret");
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QLatin1Char('/') + relPath);

        QTemporaryDir outside;
        const QString fileName = relPath.section(QLatin1Char('/'), -1);
        // The outside folder holds a file of the same name, so following the link would find
        // something to open. Its content shows afterwards whether anything was written through the
        // link.
        QVERIFY(writeFile(outside.filePath(fileName), "outside"));
        // The top folder of the file's path, "lnk" or "A", is what becomes the link.
        const QString linked = folder->path() + relPath.section(QLatin1Char('/'), 0, 0);
        if (!linkAfterTheRun)
            QVERIFY(QFile::link(outside.path(), linked));
        // Once the file's item is done, before the job looks at it, the folder above the file
        // becomes a link to the outside folder.
        const auto swap = connect(
            &folder->syncEngine(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
                // The signal comes for other items too, and the swap may only follow the file that
                // was asked for.
                if (!linkAfterTheRun || item->_file != relPath)
                    return;
                // The folder that was just synced is moved aside and the link takes its name. The
                // path of "A/b.txt" still exists, but now leads to the outside file.
                QVERIFY(QFile::rename(linked, linked + QStringLiteral(".real")));
                QVERIFY(QFile::link(outside.path(), linked));
            });
        // The context object of the connection is the test itself, which outlives this function.
        // Without the disconnect, a later signal would use local variables that are gone.
        const auto disconnectSwap = qScopeGuard([&] { disconnect(swap); });

        OpenCatcher catcher;
        QVERIFY(request(scenario, relPath, token()));
        QCOMPARE(errorBoxes().size(), 1);
        QVERIFY(catcher.opened.isEmpty());
        // Holds for both rows: the sync has not overwritten the outside file either.
        QCOMPARE(readFile(outside.filePath(fileName)), QByteArray("outside"));
        Screenshot::save(errorBoxes().constFirst(),
            linkAfterTheRun ? QStringLiteral("edit-locally-link-after-run")
                            : QStringLiteral("edit-locally-link-refused"));
    }

    // A run that could not bring the file leaves the older copy on disk: it is not opened as if
    // it were current.
    void failedDownloadOpensNothing()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        // A first complete run puts the older copy on disk, which is the file that must not be
        // opened later.
        QVERIFY(FolderScenario::sync(folder, runTimeoutMs));
        // Switched off so that no ordinary run picks up the newer content before the request does.
        _registry->folderMan().setSyncEnabled(false);
        QCOMPARE(readFile(folder->path() + QStringLiteral("A/b.txt")), QByteArray("server content"));
        scenario.tree().putFile("A/b.txt", "newer content");
        // Without its record the job runs the file's sync rather than trusting the journal.
        QVERIFY(folder->journalDb().deleteFileRecord(QStringLiteral("A/b.txt")));
        // Only the download fails. The listing still works, so the job learns about the file and
        // then cannot fetch it.
        scenario.server().faults().add(Fault::onPath("/A/b\\.txt$").method("GET").reply(500));
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QStringLiteral("/A/b.txt"));

        OpenCatcher catcher;
        QVERIFY(request(scenario, QStringLiteral("A/b.txt"), token()));
        QCOMPARE(errorBoxes().size(), 1);
        QCOMPARE(errorBoxes().constFirst()->text(), QStringLiteral("Could not start editing locally."));
        QVERIFY(catcher.opened.isEmpty());
        // Makes sure the test fails for the intended reason: the download was really tried.
        QVERIFY(scenario.server().journal().count("GET", "/A/b.txt") > 0);
    }

    // The folder goes while the server takes the lock: the job ends with its error, and opens
    // nothing.
    void folderRemovedWhileLocking()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, true));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QStringLiteral("/A/b.txt"));
        // Holds back the answer to the lock for 1.5 seconds, which is the time in which the folder
        // is removed.
        scenario.server().faults().add(Fault::onPath("/A/b\\.txt$").method("LOCK").once().delay(1500));

        OpenCatcher catcher;
        auto *manager = EditLocallyManager::instance();
        // The steps of request() without its wait, because the test has to step in while the job
        // is still running.
        _registry->folderMan().setSyncEnabled(true);
        manager->handleRequest(link(scenario, QStringLiteral("A/b.txt"), token()));
        QVERIFY(QTest::qWaitFor([&] { return scenario.server().journal().count("LOCK") > 0; }, runTimeoutMs));
        // Becomes null when the folder is deleted; the plain pointer must not be used after the
        // removal.
        QPointer<Folder> removed(folder);
        _registry->folderMan().removeFolder(folder);
        QVERIFY(QTest::qWaitFor([&] { return removed.isNull(); }, runTimeoutMs));
        // The job has to end by itself although its folder is gone, and not stay registered for
        // the token.
        QVERIFY(QTest::qWaitFor([&] { return !manager->isEditing(token()); }, runTimeoutMs));
        QCOMPARE(errorBoxes().size(), 1);
        QCOMPARE(errorBoxes().constFirst()->text(), QStringLiteral("Could not start editing locally."));
        QVERIFY(catcher.opened.isEmpty());
    }

    void runningSyncIsInterruptedAndRestarted()
    {
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QStringLiteral("/A/b.txt"));
        // The folder's own run hangs in its listing of Documents until it is aborted.
        scenario.server().faults().add(
            Fault::onPath("/alice/Documents/?$").method("PROPFIND").once().neverAnswer());
        // Created before the folder's own run, so that run is the first of the three starts
        // counted below.
        QSignalSpy started(folder, &Folder::syncStarted);
        // Started directly, since prepare() has switched the scheduler off. The run then hangs and
        // stands in the way of the job.
        folder->startSync();
        QVERIFY(QTest::qWaitFor([&] { return folder->isSyncRunning(); }, runTimeoutMs));

        OpenCatcher catcher;
        QSignalSpy finishedRuns(folder, &Folder::syncFinished);
        QVERIFY(request(scenario, QStringLiteral("A/b.txt"), token()));
        QCOMPARE(errorBoxes().size(), 0);
        QCOMPARE(
            catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder->path() + QStringLiteral("A/b.txt"))});
        // Aborted, the single-item run, and the restarted whole run that follows the open.
        QVERIFY(QTest::qWaitFor([&] { return started.size() >= 3; }, runTimeoutMs));
        // The aborted run and the single-item run have ended by now. The third has only been seen
        // to start, so it is not required here.
        QVERIFY(finishedRuns.size() >= 2);
    }

    void forcedSyncWithoutTheItemEnds_data()
    {
        QTest::addColumn<bool>("hang");
        // The sync ends normally in this row but never mentions the file, because the server does
        // not have it. In the next row the sync does not end at all.
        QTest::newRow("file gone from the server") << false;
        QTest::newRow("listing never answered") << true;
    }

    void forcedSyncWithoutTheItemEnds()
    {
        QFETCH(bool, hang);
        FolderScenario scenario;
        QVERIFY(prepare(scenario, false));
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Main")));
        QVERIFY(folder);
        // The server confirms the link although prepare() puts no such file into the tree, so the
        // job gets as far as its sync.
        _editLocally->addToken(QStringLiteral("alice"), token().toLatin1(), QStringLiteral("/A/gone.txt"));
        // Two minutes would be too long to wait for in a test; cleanup() sets the normal bound
        // again.
        EditLocallyJob::setWaitBound(std::chrono::milliseconds(1500));
        if (hang)
            scenario.server().faults().add(
                Fault::onPath("/alice/A/?$").method("PROPFIND").after(1).neverAnswer());

        OpenCatcher catcher;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(request(scenario, QStringLiteral("A/gone.txt"), token()));
        QVERIFY(clock.elapsed() < runTimeoutMs);
        // Both rows end in the same box, whether the sync finished without the file or had to be
        // given up.
        QCOMPARE(errorBoxes().size(), 1);
        QCOMPARE(errorBoxes().constFirst()->text(), QStringLiteral("Could not start editing locally."));
        QCOMPARE(errorBoxes().constFirst()->informativeText(),
            QStringLiteral("An error occurred trying to synchronise the file to edit locally."));
        QVERIFY(catcher.opened.isEmpty());
        // The unanswered listing may still hold the folder's run; it is stopped here so that
        // cleanup() does not take the registry apart around it.
        if (hang)
            folder->slotTerminateSync();
    }

    // The loading window: centred, the busy indicator and the message, the file's name only
    // when there is one and shortened in its middle; one window at a time.
    void loadingWindow()
    {
        halvaneGui gui(nullptr);
        auto *tray = Systray::instance();
        const QString longName =
            QStringLiteral("A quarterly report with a name far too long to fit - final.odt");
        tray->createEditFileLocallyLoadingDialog(longName);
        QQuickWindow *window = nullptr;
        // The condition also stores the window it finds, which the rest of the test uses. A null
        // pointer means "not there yet" and keeps the wait going.
        QVERIFY(QTest::qWaitFor(
            [&] { return (window = quickWindow(QStringLiteral("editFileLocallyLoadingDialog"))); }));
        // Called while the first window is open. There must still be one window afterwards, and it
        // keeps the first file's name, as the label shows below.
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("other.txt"));
        QCOMPARE(quickWindows(QStringLiteral("editFileLocallyLoadingDialog")).size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(window, TestSupport::windowTimeoutMs));
        // The fixed width is what makes the long name overflow, so the label has to shorten it.
        QCOMPARE(window->width(), 320);

        auto *name = window->findChild<QQuickItem *>(QStringLiteral("fileNameLabel"));
        auto *message = window->findChild<QQuickItem *>(QStringLiteral("messageLabel"));
        QVERIFY(name && message);
        QVERIFY(name->isVisible());
        // The property holds the full name even though it is shown shortened; "truncated" tells
        // that the display is cut.
        QCOMPARE(name->property("text").toString(), longName);
        QVERIFY(name->property("truncated").toBool());
        QCOMPARE(message->property("text").toString(), QStringLiteral("Opening file for local editing"));
        Screenshot::save(window, QStringLiteral("edit-locally-loading-window"));

        QPointer<QQuickWindow> guarded(window);
        tray->destroyEditFileLocallyLoadingDialog();
        // Waits until the old window is really deleted. Otherwise the search below could find it
        // again instead of the new one.
        QVERIFY(QTest::qWaitFor([&] { return guarded.isNull(); }));

        tray->createEditFileLocallyLoadingDialog(QString());
        QVERIFY(QTest::qWaitFor(
            [&] { return (window = quickWindow(QStringLiteral("editFileLocallyLoadingDialog"))); }));
        name = window->findChild<QQuickItem *>(QStringLiteral("fileNameLabel"));
        // Without a name the label still exists but is hidden.
        QVERIFY(name && !name->isVisible());
        tray->destroyEditFileLocallyLoadingDialog();
    }
};

// The generated code included after this line covers both classes with Q_OBJECT in this source
// file, the catcher and the test, so it has to come after their definitions.
TOLVARY_WINDOW_TEST_MAIN(TestEditLocally)
#include "testeditlocally.moc"
