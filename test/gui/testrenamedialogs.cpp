// The dialogs that rename a file a sync refused (an invalid name, a case clash) against the test
// server, and the dialog that creates a sub-folder, driven by keys and clicks.
#include "capabilitiesbuilder.h"
#include "caseclashfilenamedialog.h"
#include "dialogdriver.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "foldercreationdialog.h"
#include "invalidfilenamedialog.h"
#include "linkswap.h"
#include "localfiles.h"
#include "screenshot.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "windowtest.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Upper limit for one wait, not a pause: the waits that use it poll or listen and return as soon
// as their condition holds, so only a failing test spends the full ten seconds.
constexpr int replyTimeoutMs = 10000;

// Finds a widget at any depth below the dialog by object name and by type; a widget of the right
// name but another class gives null as well. The helpers below use the result at once, so the
// warning is what names the missing widget. T must be a class with Q_OBJECT, which findChild needs
// to tell types apart.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    auto *widget = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qWarning("no %s in the dialog", name);
    return widget;
}

// Gives null when the box holds no button of that kind. invalidNameTyping relies on this to tell
// whether the dialog offers "No" at all, so a null here is an answer and not only a failed lookup.
QPushButton *button(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
    return child<QDialogButtonBox>(dialog, "buttonBox")->button(which);
}

// Reads the label whether or not it is visible. An empty text stands for "no complaint"; comparing
// it with QString() works because Qt treats null and empty strings as equal.
QString errorText(QWidget *dialog)
{
    return child<QLabel>(dialog, "errorLabel")->text();
}

// Replaces the text the way a user does, through key events. QLineEdit emits textEdited for these
// but not for setText(), and the dialog sees every prefix on the way: "good name.txt" passes
// through "good ", which ends in a space. Only the state after the last key counts for the
// callers. The edit must be enabled first, so tests that start with a server check wait for that.
void typeName(QWidget *dialog, const char *editName, const QString &text)
{
    auto *edit = child<QLineEdit>(dialog, editName);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Waits until the error label shows something other than the given text.
bool waitForErrorChange(QWidget *dialog, const QString &from)
{
    // The caller passes the text on display before the action. If the label already differs from
    // it, this returns at once without waiting for anything; false means the text was still the
    // same when the time ran out.
    return QTest::qWaitFor([&] { return errorText(dialog) != from; }, replyTimeoutMs);
}

} // namespace

// Each dialog test opens a dialog on a path, works it with keys and clicks, and then compares what
// the dialog shows with what really happened: the requests in the server's journal, the server's
// tree and the files on disk. The folder registry is shared by all tests and reset after each one.
// Scenarios are declared before the dialogs, so a dialog is destroyed while its account and folder
// still exist.
class TestRenameDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // A folder of the scenario's account that syncs the server's "Photos", which holds
    // "bad:name.txt"; the registry runs no sync, so only the dialogs talk to the server.
    Folder *photosFolder(FolderScenario &scenario)
    {
        // Returns null instead of using QVERIFY, whose bare return does not fit a function with a
        // result. Each caller therefore checks the pointer itself before going on.
        if (!scenario.isValid() || !scenario.waitConnected())
            return nullptr;
        // The server's content is in place before the folder is added, and syncing is off by then
        // too, so adding the folder cannot start a sync. As none runs, the server's files never
        // reach the disk: a test that needs a local file writes it itself. cleanup() turns syncing
        // on again.
        scenario.tree().mkpath("Photos/sub");
        scenario.tree().putFile("Photos/bad:name.txt", "server content");
        _registry->folderMan().setSyncEnabled(false);
        return scenario.addFolder(scenario.definition(QStringLiteral("Photos"), QStringLiteral("/Photos")));
    }

    // The file need not exist on disk: the tests using this never write "bad:name.txt" locally.
    // The relative path is appended directly, which relies on folder->path() ending in a slash.
    std::unique_ptr<InvalidFilenameDialog> knownToServerDialog(Folder *folder, const QString &relative)
    {
        return std::make_unique<InvalidFilenameDialog>(folder->accountState()->account(), folder,
            folder->path() + relative, InvalidFilenameDialog::KnownToServer,
            InvalidFilenameDialog::InvalidOnThisSystem);
    }

private slots:
    // Built once for the whole run. If the check fails here, Qt Test runs none of the test
    // functions, so they can use _registry without testing it.
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanupTestCase() { _registry.reset(); }
    void cleanup()
    {
        // This calls the fixture's own reset() and keeps the object; cleanupTestCase() above, with
        // a dot in place of the arrow, destroys it. Syncing is enabled only afterwards, so the
        // folder of the finished test is not handed a running sync. Qt Test calls cleanup() after
        // each data row as well.
        _registry->reset();
        _registry->folderMan().setSyncEnabled(true);
    }

    // A status of 0 means that no fault is set and the tree answers by itself; empty permissions
    // leave the node as photosFolder() made it.
    void invalidNamePermissionCheck_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral(
            "You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // "RGDNVW" has both N and V. "RGDVW" lacks N and "RGDNW" lacks V, and either gap alone is
        // enough for a refusal, so the dialog must look for both letters. A 404 leaves the name
        // editable without a message, while a 500 says nothing about the permissions and keeps it
        // locked.
        QTest::newRow("rename and move allowed") << QByteArray("RGDNVW") << 0 << true << QString();
        QTest::newRow("no rename letter") << QByteArray("RGDVW") << 0 << false << refused;
        QTest::newRow("no move letter") << QByteArray("RGDNW") << 0 << false << refused;
        QTest::newRow("gone from the server") << QByteArray() << 404 << true << QString();
        QTest::newRow("server error")
            << QByteArray() << 500 << false << QStringLiteral("Failed to fetch permissions with error 500");
    }

    // Follows the permission check that a dialog for a file known to the server makes on opening:
    // locked while the PROPFIND is under way, then editable or refused depending on its answer.
    void invalidNamePermissionCheck()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(int, status);
        QFETCH(bool, editable);
        QFETCH(QString, message);

        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        if (!permissions.isEmpty())
            scenario.tree().find("Photos/bad:name.txt")->permissions = permissions;
        // Limited to PROPFIND on this one file, so the requests that connect the account and any
        // others are answered normally.
        if (status)
            scenario.server().faults().add(Fault::onPath("bad:name\\.txt$").method("PROPFIND").reply(status));

        auto dialog = knownToServerDialog(folder, QStringLiteral("bad:name.txt"));
        dialog->show();
        const QString checking = QStringLiteral("Checking rename permissions …");
        // No event loop has run since show(), so a reply cannot have been handled yet and the
        // waiting state can be checked without a race. The qWaitFor below is what lets the answer
        // in.
        QCOMPARE(errorText(dialog.get()), checking);
        QVERIFY(!child<QLineEdit>(dialog.get(), "filenameLineEdit")->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return errorText(dialog.get()) != checking; }, replyTimeoutMs));
        QCOMPARE(errorText(dialog.get()), message);
        QCOMPARE(child<QLineEdit>(dialog.get(), "filenameLineEdit")->isEnabled(), editable);
        QCOMPARE(button(dialog.get(), QDialogButtonBox::Ok)->isEnabled(), editable);
        // One request for the file is enough for the decision, and its path joins the folder's
        // remote path "/Photos" with the name. The journal is compared with the colon unescaped,
        // unlike the Destination header in invalidNameRename, which is percent-encoded.
        const auto propfinds = scenario.server().journal().matching("PROPFIND", "bad:name\\.txt$");
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(propfinds.constFirst().path, QByteArray("/remote.php/dav/files/alice/Photos/bad:name.txt"));
    }

    // Two outcomes are told apart: forbidden characters disable OK, while spaces at the ends only
    // warn, leave OK enabled and add a second button that keeps the name.
    void invalidNameTyping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<bool>("useInvalidName");
        // The colon occurs twice in "a:b?a:c" but is listed once, so the message ends in ": ?" and
        // not in ": ? :".
        QTest::newRow("two forbidden characters, each once")
            << "a:b?a:c"
            << "Filename contains illegal characters: : ?" << false << false;
        // The full stop is refused for its place at the end and is not listed, so nothing follows
        // "characters: ". The trailing space belongs to the compared text.
        QTest::newRow("final full stop") << "name."
                                         << "Filename contains illegal characters: " << false << false;
        // Typing the old name again disables OK, although the dialog opens on that same name with
        // OK enabled. The check follows the typing, not the opening.
        QTest::newRow("unchanged name") << "bad:name.txt"
                                        << "Filename contains illegal characters: :" << false << false;
        QTest::newRow("leading space") << " good.txt"
                                       << "Filename contains leading spaces." << true << true;
        QTest::newRow("trailing space") << "good.txt "
                                        << "Filename contains trailing spaces." << true << true;
        QTest::newRow("both ends") << " good.txt "
                                   << "Filename contains leading and trailing spaces." << true << true;
        QTest::newRow("valid") << "good.txt" << QString() << true << false;
    }

    // Runs the check made while typing for a file that is only local, so no permission request
    // comes between opening the dialog and the first key.
    void invalidNameTyping()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, okEnabled);
        QFETCH(bool, useInvalidName);

        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        InvalidFilenameDialog dialog(folder->accountState()->account(), folder,
            folder->path() + QStringLiteral("bad:name.txt"), InvalidFilenameDialog::LocalOnly,
            InvalidFilenameDialog::InvalidOnServer);
        dialog.show();
        // A local file needs no permission: editing starts at once, OK although the name is old.
        QCOMPARE(errorText(&dialog), QString());
        QVERIFY(button(&dialog, QDialogButtonBox::Ok)->isEnabled());
        // The whole name is selected on opening, extension included, so the first key typed by a
        // user replaces it.
        QCOMPARE(
            child<QLineEdit>(&dialog, "filenameLineEdit")->selectedText(), QStringLiteral("bad:name.txt"));

        typeName(&dialog, "filenameLineEdit", text);
        QCOMPARE(errorText(&dialog), message);
        QCOMPARE(button(&dialog, QDialogButtonBox::Ok)->isEnabled(), okEnabled);
        // Null is the expected value in the rows with forbidden characters and in the valid one.
        // The button appears in the button box only for a name with a space at either end.
        QPushButton *no = button(&dialog, QDialogButtonBox::No);
        QCOMPARE(no != nullptr, useInvalidName);
        if (no)
            QCOMPARE(no->text(), QStringLiteral("Use invalid name"));
        // Neither opening the dialog nor typing may ask the server about the old name when the
        // file is known to be local only.
        QCOMPARE(scenario.server().journal().count("PROPFIND", "bad:name"), 0);
    }

    // Covers the way out that renames nothing: the user keeps a name with a space at its end, and
    // the dialog reports this by a signal of its own.
    void invalidNameTrailingSpaceCanBeKept()
    {
        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        // No such file is written to disk; the dialog judges the name alone. The space at the end
        // is part of the path and must come back unchanged in the signal.
        const QString filePath = folder->path() + QStringLiteral("sub/notes.txt ");
        InvalidFilenameDialog dialog(folder->accountState()->account(), folder, filePath,
            InvalidFilenameDialog::LocalOnly, InvalidFilenameDialog::InvalidOnThisSystem);
        QSignalSpy kept(&dialog, &InvalidFilenameDialog::acceptedInvalidName);
        dialog.show();
        // Here the warning, and with it the "No" button clicked below, is present on opening
        // without a key typed.
        QCOMPARE(errorText(&dialog), QStringLiteral("Filename contains trailing spaces."));
        Screenshot::save(&dialog, QStringLiteral("invalid-filename-dialog"));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::No), Qt::LeftButton);
        // acceptedInvalidName carries the full local path. The dialog's result is Rejected all the
        // same, so code that uses this dialog must listen for the signal: the result cannot tell
        // keeping the name from cancelling.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.constFirst().constFirst().toString(), filePath);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Checks the texts built from the server's own rules. The dialog is never shown, so the labels
    // have to be filled by the time its constructor returns.
    void invalidNameExplainsTheServerRules()
    {
        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        AccountPtr account = folder->accountState()->account();
        // Set before the dialog is built, because its texts are read straight after construction.
        // The dialog gets this same account object, so it sees these rules.
        account->setCapabilities(
            CapabilitiesBuilder()
                .set(QStringLiteral("files/forbidden_filename_characters"), QJsonArray{"<", ">"})
                .set(QStringLiteral("files/forbidden_filename_extensions"), QJsonArray{".part", ".filepart"})
                .map());
        InvalidFilenameDialog dialog(account, folder, folder->path() + QStringLiteral("a<b>.part"),
            InvalidFilenameDialog::LocalOnly, InvalidFilenameDialog::InvalidOnServer);
        // Both lists keep the server's order and are joined by single spaces. Extensions appear
        // with their dot, as the server sent them, and each kind of rule has a line of its own.
        QCOMPARE(child<QLabel>(&dialog, "explanationLabel")->text(),
            QStringLiteral("The following characters are not allowed: < >\n"
                           "The following file extensions are not allowed: .part .filepart"));
        QCOMPARE(child<QLabel>(&dialog, "descriptionLabel")->text(),
            QStringLiteral("The file \"a<b>.part\" could not be synced because the name contains characters "
                           "which are not allowed on the server."));
    }

    // A status of 0 again means that the tree answers by itself. destinationFault is only tested
    // for being non-empty: it sets no fault but puts another file at the new name.
    void invalidNameRename_data()
    {
        QTest::addColumn<QString>("destinationFault");
        QTest::addColumn<int>("destinationStatus");
        QTest::addColumn<int>("moveStatus");
        // The server does the first MOVE and closes the connection unanswered: Qt sends it again,
        // and moveStatus answers that.
        QTest::addColumn<bool>("answerLost");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("message");
        // Whether the server lists the checksum of its file, as after this client's upload: only
        // that shows a MOVE sent again took that file.
        QTest::addColumn<bool>("checksumListed");
        const QString connection =
            QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        const QString taken =
            QStringLiteral("Cannot rename file because a file with the same name does already "
                           "exist on the server. Please pick another name.");
        QTest::newRow("free name moves") << QString() << 0 << 0 << false << true << QString() << true;
        QTest::newRow("name taken") << QStringLiteral("taken") << 0 << 0 << false << false << taken << true;
        // With a 500 the dialog cannot know whether the name is free, so it must not send the
        // MOVE; the count at the end of the test expects none.
        QTest::newRow("destination check fails")
            << QString() << 500 << 0 << false << false << connection << true;
        // The check finds the name free, but the MOVE meets a 412, the WebDAV answer when
        // "Overwrite: F" forbids replacing an existing target. The user gets the same message as
        // if the check had found the file.
        QTest::newRow("taken between check and move")
            << QString() << 0 << 412 << false << false << taken << true;
        QTest::newRow("move fails") << QString() << 0 << 503 << false << false << connection << true;
        // The first MOVE has already taken the file away, so the repeated one finds no source and
        // fails. With the checksum listed the dialog can still recognise its file under the new
        // name and count the rename as done.
        QTest::newRow("answer lost, sent again: no source")
            << QString() << 0 << 0 << true << true << QString() << true;
        QTest::newRow("answer lost, sent again: the name there")
            << QString() << 0 << 412 << true << true << QString() << true;
        // The same course without a checksum: the file does sit under the new name, but nothing
        // proves that it is this one. The dialog reports a failure and stays open.
        QTest::newRow("answer lost, no checksum listed: no source")
            << QString() << 0 << 0 << true << false << connection << false;
        QTest::newRow("answer lost, no checksum listed: the name there")
            << QString() << 0 << 412 << true << false << taken << false;
    }

    // The server's file is moved only to a name the server confirmed free, never over another.
    void invalidNameRename()
    {
        QFETCH(QString, destinationFault);
        QFETCH(int, destinationStatus);
        QFETCH(int, moveStatus);
        QFETCH(bool, answerLost);
        QFETCH(bool, renamed);
        QFETCH(QString, message);
        QFETCH(bool, checksumListed);

        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        ServerTree &tree = scenario.tree();
        // The checksum is taken from the node's real content and written as "SHA1:" plus the hex
        // digest. It is set before the dialog opens, so that the dialog's very first request can
        // already find it.
        if (checksumListed) {
            ServerNode *source = tree.find("Photos/bad:name.txt");
            QVERIFY(source);
            source->checksums = "SHA1:"
                + QCryptographicHash::hash(tree.contentOf("Photos/bad:name.txt"), QCryptographicHash::Sha1)
                      .toHex();
        }
        if (!destinationFault.isEmpty())
            tree.putFile("Photos/good name.txt", "other");
        if (destinationStatus)
            scenario.server().faults().add(
                Fault::onPath("good name\\.txt$").method("PROPFIND").reply(destinationStatus));
        // Added before the status fault for the same path and method, and good for one use. The
        // first MOVE is carried out and its connection closed; the repeated one then meets
        // moveStatus or, when that is 0, the tree without its source.
        if (answerLost)
            scenario.server().faults().add(
                Fault::onPath("bad:name\\.txt$").method("MOVE").once().doneThenClose());
        if (moveStatus)
            scenario.server().faults().add(Fault::onPath("bad:name\\.txt$").method("MOVE").reply(moveStatus));

        auto dialog = knownToServerDialog(folder, QStringLiteral("bad:name.txt"));
        dialog->show();
        // The edit stays disabled until the permission check has been answered, and keys typed
        // before that would be lost.
        QVERIFY(QTest::qWaitFor(
            [&] { return child<QLineEdit>(dialog.get(), "filenameLineEdit")->isEnabled(); }, replyTimeoutMs));
        typeName(dialog.get(), "filenameLineEdit", QStringLiteral("good name.txt"));
        QTest::mouseClick(button(dialog.get(), QDialogButtonBox::Ok), Qt::LeftButton);
        if (renamed) {
            QVERIFY(QTest::qWaitFor([&] { return !dialog->isVisible(); }, replyTimeoutMs));
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            QCOMPARE(tree.contentOf("Photos/good name.txt"), QByteArray("server content"));
            QVERIFY(!tree.find("Photos/bad:name.txt"));
            // Two MOVE requests are expected when the answer was lost, one otherwise. The
            // Destination is an encoded path without a host, and "Overwrite: F" is what makes the
            // server refuse if the name was taken after the check.
            const auto moves = scenario.server().journal().matching("MOVE");
            QCOMPARE(moves.size(), answerLost ? 2 : 1);
            QCOMPARE(moves.constFirst().headers.value("Destination"),
                QByteArray("/remote.php/dav/files/alice/Photos/good%20name.txt"));
            QCOMPARE(moves.constFirst().headers.value("Overwrite"), QByteArray("F"));
            return;
        }
        // The typed name is valid, so the label is empty before the click and any text in it now
        // comes from the attempt to rename.
        QVERIFY(waitForErrorChange(dialog.get(), QString()));
        QCOMPARE(errorText(dialog.get()), message);
        QVERIFY(dialog->isVisible());
        // Unproven, a MOVE whose first try the server did stays refused; the next sync finds it.
        const QByteArray stays = answerLost ? "Photos/good name.txt" : "Photos/bad:name.txt";
        QVERIFY(tree.find(stays));
        QCOMPARE(tree.contentOf(stays), QByteArray("server content"));
        if (!destinationFault.isEmpty())
            QCOMPARE(tree.contentOf("Photos/good name.txt"), QByteArray("other"));
        // Looks only at the rows without a status for MOVE. A taken name or a failed check must
        // end before any MOVE, giving 0; a lost answer gives the first try and its repetition, 2.
        if (!moveStatus)
            QCOMPARE(scenario.server().journal().count("MOVE"), answerLost ? 2 : 0);
    }

    // A file the server does not have yet is renamed on disk alone, but the server is still asked
    // about names first.
    void invalidNameRenamesALocalFile()
    {
        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        QVERIFY(makeDir(folder->path() + QStringLiteral("sub")));
        QVERIFY(writeFile(folder->path() + QStringLiteral("sub/new:file.txt"), "local content"));
        InvalidFilenameDialog dialog(folder->accountState()->account(), folder,
            folder->path() + QStringLiteral("sub/new:file.txt"), InvalidFilenameDialog::LocalOnly,
            InvalidFilenameDialog::InvalidOnServer);
        dialog.show();
        typeName(&dialog, "filenameLineEdit", QStringLiteral("new file.txt"));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !dialog.isVisible(); }, replyTimeoutMs));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(readFile(folder->path() + QStringLiteral("sub/new file.txt")), QByteArray("local content"));
        QVERIFY(!entryExists(folder->path() + QStringLiteral("sub/new:file.txt")));
        // The pattern counts only paths below "Photos/sub/", so requests for the folder itself do
        // not disturb the number. Two lookups and no MOVE show that the server was consulted but
        // not changed.
        const auto propfinds =
            scenario.server().journal().matching("PROPFIND", "^/remote.php/dav/files/alice/Photos/sub/");
        QCOMPARE(propfinds.size(), 2);
        QCOMPARE(scenario.server().journal().count("MOVE"), 0);
    }

    // Inside an encrypted folder the server knows the file by another name: the dialog asks the
    // server nothing by the plain names, known to the server or not, and renames the file here.
    void invalidNameInAnEncryptedFolderAsksTheServerNothing_data()
    {
        // Carried as an int so that the enum needs no metatype registration for QFETCH; it is
        // turned back into a FileLocation where the dialog is built.
        QTest::addColumn<int>("location");
        // The permissions the last sync listed for the file; empty: no record of it.
        QTest::addColumn<QByteArray>("permissions");
        QTest::newRow("local only") << int(InvalidFilenameDialog::LocalOnly) << QByteArray();
        QTest::newRow("known to the server") << int(InvalidFilenameDialog::KnownToServer) << QByteArray();
        QTest::newRow("known to the server, renaming allowed")
            << int(InvalidFilenameDialog::KnownToServer) << QByteArray("RGDNVW");
        QTest::newRow("known to the server, no rename letter")
            << int(InvalidFilenameDialog::KnownToServer) << QByteArray("RGDVW");
    }
    void invalidNameInAnEncryptedFolderAsksTheServerNothing()
    {
        QFETCH(int, location);
        QFETCH(QByteArray, permissions);
        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        // On the server only the mangled name exists inside "enc", so a request by the plain name
        // would ask for something that is not there.
        scenario.tree().mkpath("Photos/enc/5e0d6c0a2f9b41c7");
        QVERIFY(makeDir(folder->path() + QStringLiteral("enc")));
        QVERIFY(writeFile(folder->path() + QStringLiteral("enc/plan:june.txt"), "local content"));
        // This journal record is what marks "enc" as encrypted for the client; on disk it is an
        // ordinary directory. It has to be stored before the dialog is built.
        SyncJournalFileRecord record;
        record._path = "enc";
        record._type = ItemTypeDirectory;
        record._etag = "e";
        record._fileId = "7";
        record._remotePerm = RemotePermissions::fromDbValue("RDNVCKS");
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        if (!permissions.isEmpty()) {
            // The record is reused, so the etag and the encryption status set for the folder carry
            // over to the file. Path, type, file id and permissions are replaced, and the mangled
            // name ties the entry to its server name.
            record._path = "enc/plan:june.txt";
            record._type = ItemTypeFile;
            record._fileId = "8";
            record._remotePerm = RemotePermissions::fromDbValue(permissions);
            record._e2eMangledName = "enc/5e0d6c0a2f9b41c7";
            QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        }
        // Drops the requests made while connecting and setting up, so that the checks below see
        // only what came after this point.
        scenario.server().journal().clear();

        InvalidFilenameDialog dialog(folder->accountState()->account(), folder,
            folder->path() + QStringLiteral("enc/plan:june.txt"),
            InvalidFilenameDialog::FileLocation(location), InvalidFilenameDialog::InvalidOnServer);
        dialog.show();
        // The refusal is there right after show(), with no wait: the letters come from the journal
        // record and not from a PROPFIND. "RGDVW" lacks N, as in the row "no rename letter" of
        // invalidNamePermissionCheck.
        if (permissions == "RGDVW") {
            QCOMPARE(errorText(&dialog),
                QStringLiteral("You don't have the permission to rename this file. Please ask the author of "
                               "the file to rename it."));
            QVERIFY(!button(&dialog, QDialogButtonBox::Ok)->isEnabled());
            QVERIFY(!dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->isEnabled());
            QCOMPARE(scenario.server().journal().size(), 0);
            return;
        }
        typeName(&dialog, "filenameLineEdit", QStringLiteral("plan june.txt"));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !dialog.isVisible(); }, replyTimeoutMs));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(readFile(folder->path() + QStringLiteral("enc/plan june.txt")), QByteArray("local content"));
        QVERIFY(!entryExists(folder->path() + QStringLiteral("enc/plan:june.txt")));
        // Other requests of the account may be in the journal. Both the old and the new name
        // contain "plan" and the mangled one does not, so this one word catches a request by
        // either plain name.
        for (const auto &entry : scenario.server().journal().entries())
            QVERIFY2(!entry.path.contains("plan"), entry.path.constData());
    }

    // The file's folder swapped for a link to a folder outside while the dialog is open: the
    // outside file of the old name is not renamed, and the dialog says so and stays.
    void invalidNameRenameNeverGoesThroughALink()
    {
        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        QVERIFY(makeDir(folder->path() + QStringLiteral("sub")));
        QVERIFY(writeFile(folder->path() + QStringLiteral("sub/new:file.txt"), "local content"));
        QTemporaryDir outside;
        // The outside folder holds a file of the same old name, so a rename that followed the link
        // would succeed there. The listing taken next would then differ from the one at the end.
        QVERIFY(writeFile(outside.filePath(QStringLiteral("new:file.txt")), "outside"));
        const QStringList before = stateBelow(outside.path());
        InvalidFilenameDialog dialog(folder->accountState()->account(), folder,
            folder->path() + QStringLiteral("sub/new:file.txt"), InvalidFilenameDialog::LocalOnly,
            InvalidFilenameDialog::InvalidOnServer);
        dialog.show();
        typeName(&dialog, "filenameLineEdit", QStringLiteral("new file.txt"));
        // The swap comes after the typing and just before OK, so the dialog opened on the real
        // folder and must notice the change when it renames. The real folder is kept beside the
        // link as "sub-kept", where the last check finds the file untouched.
        QVERIFY(swapFolderForLink(folder->path() + QStringLiteral("sub"), outside.path()));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        const QString refused = QStringLiteral("Could not rename local file.");
        // Ends on either outcome. If the rename went through, the dialog closes and the next check
        // fails at once instead of after the full wait. Only the start of the message is compared,
        // since more text may follow.
        QVERIFY(QTest::qWaitFor(
            [&] { return !dialog.isVisible() || errorText(&dialog).startsWith(refused); }, replyTimeoutMs));
        QVERIFY2(dialog.isVisible(), qPrintable(errorText(&dialog)));
        QCOMPARE(stateBelow(outside.path()), before);
        QCOMPARE(
            readFile(folder->path() + QStringLiteral("sub-kept/new:file.txt")), QByteArray("local content"));
    }

    // Exercises the search by itself, without a dialog or a server. The fixture needs a file
    // system that keeps names differing only in case apart.
    void caseClashFindsTheExistingFile()
    {
        QTemporaryDir dir;
        QVERIFY(makeDir(dir.filePath(QStringLiteral("deeper"))));
        QVERIFY(makeDir(dir.filePath(QStringLiteral("REPORT.TXT"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Report.txt")), "server name"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("deeper/report.TXT")), "below"));
        // A directory of a matching name does not count for a file; the given path never does.
        const QString found =
            CaseClashFilenameDialog::caseClashConflictFile(dir.filePath(QStringLiteral("Report.txt")));
        // Three entries equal "Report.txt" when case is ignored: the directory "REPORT.TXT", the
        // given file itself and "deeper/report.TXT". Only the last qualifies, which also shows
        // that the search goes into sub-folders. Without a match the result is empty.
        QCOMPARE(found, dir.filePath(QStringLiteral("deeper/report.TXT")));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(dir.filePath(QStringLiteral("other.txt"))),
            QString());
    }

    // Goes through a whole case clash: the dialog shows both versions, refuses a name the server
    // already has, then accepts a free one and clears up the local copy and its record.
    void caseClashRenamesOnTheServer()
    {
        FolderScenario scenario;
        Folder *folder = photosFolder(scenario);
        QVERIFY(folder);
        ServerTree &tree = scenario.tree();
        tree.putFile("Photos/sub/a.txt", "lower");
        tree.putFile("Photos/sub/A.txt", "upper");
        // ext4 keeps both names apart, so the pair the sync would leave is built by hand.
        const QString clashCopyRelative = Utility::makeCaseClashConflictFileName(
            QStringLiteral("sub/A.txt"), QDateTime(QDate(2026, 12, 27), QTime(9, 0), Qt::UTC));
        QVERIFY(makeDir(folder->path() + QStringLiteral("sub")));
        QVERIFY(writeFile(folder->path() + QStringLiteral("sub/a.txt"), "lower"));
        QVERIFY(writeFile(folder->path() + clashCopyRelative, "upper"));
        // Links the copy on disk to the name the file has on the server. The record is looked up
        // by that name, "sub/A.txt", at the end of the test.
        ConflictRecord record;
        record.path = clashCopyRelative.toUtf8();
        record.initialBasePath = "sub/A.txt";
        folder->journalDb().setCaseConflictRecord(record);

        CaseClashFilenameDialog dialog(folder->accountState()->account(), folder,
            folder->path() + QStringLiteral("sub/A.txt"), folder->path() + clashCopyRelative);
        QSignalSpy renamed(&dialog, &CaseClashFilenameDialog::successfulRename);
        dialog.show();
        // The local side shows the file found on disk under the other spelling, "a.txt"; the
        // remote side shows the server's name, although its content lies in the conflict copy.
        // "upper" is 5 bytes long, hence the 5 in the expected size, formatted in the dialog's own
        // locale.
        QCOMPARE(child<QLabel>(&dialog, "localVersionFilename")->text(), QStringLiteral("a.txt"));
        QCOMPARE(child<QLabel>(&dialog, "remoteVersionFilename")->text(), QStringLiteral("A.txt"));
        QCOMPARE(child<QLabel>(&dialog, "remoteVersionSize")->text(),
            dialog.locale().formattedDataSize(5, 2, QLocale::DataSizeIecFormat));
        QVERIFY(QTest::qWaitFor(
            [&] { return child<QLineEdit>(&dialog, "filenameLineEdit")->isEnabled(); }, replyTimeoutMs));

        // "a.txt" is a valid name, but the server has it already. The refusal must leave the
        // dialog open, because the second attempt below continues in the same one.
        typeName(&dialog, "filenameLineEdit", QStringLiteral("a.txt"));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(waitForErrorChange(&dialog, QString()));
        QCOMPARE(errorText(&dialog),
            QStringLiteral(
                "Cannot rename file because a file with the same name already exists on the server. "
                "Please pick another name."));
        QVERIFY(dialog.isVisible());
        Screenshot::save(&dialog, QStringLiteral("case-clash-dialog"));

        typeName(&dialog, "filenameLineEdit", QStringLiteral("A (2).txt"));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        // QSignalSpy::wait() counts only signals that arrive after it is called, so this also
        // requires the rename to finish later, in the event loop, and not inside the click.
        QVERIFY(renamed.wait(replyTimeoutMs));
        // The signal gives the new path from the root of the account's files, with a leading
        // slash, whereas the tree is addressed without one.
        QCOMPARE(renamed.constFirst().constFirst().toString(), QStringLiteral("/Photos/sub/A (2).txt"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(tree.contentOf("Photos/sub/A (2).txt"), QByteArray("upper"));
        QCOMPARE(tree.contentOf("Photos/sub/a.txt"), QByteArray("lower"));
        // The conflict copy goes away and nothing takes its place, as no sync runs to download "A
        // (2).txt". The record must go too: an empty path means that the lookup found none.
        QVERIFY(!entryExists(folder->path() + clashCopyRelative));
        QCOMPARE(readFile(folder->path() + QStringLiteral("sub/a.txt")), QByteArray("lower"));
        QVERIFY(folder->journalDb().caseConflictRecordByBasePath(QStringLiteral("sub/A.txt")).path.isEmpty());
    }

    // Numbering starts at 2: with "New folder" and "New folder (2)" present the next suggestion is
    // "New folder (3)". A plain file of that name is passed over, so the suggestion can collide
    // with it; folderCreationOverAFileFails shows what OK does then.
    void folderCreationSuggestsAFreeName_data()
    {
        QTest::addColumn<QStringList>("directories");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("empty destination") << QStringList() << QStringList() << "New folder";
        QTest::newRow("after New folder and (2)")
            << QStringList{"New folder", "New folder (2)"} << QStringList() << "New folder (3)";
        QTest::newRow("a plain file does not count")
            << QStringList() << QStringList{"New folder"} << "New folder";
    }

    void folderCreationSuggestsAFreeName()
    {
        QFETCH(QStringList, directories);
        QFETCH(QStringList, files);
        QFETCH(QString, suggestion);
        QTemporaryDir dir;
        for (const QString &name : directories)
            QVERIFY(makeDir(dir.filePath(name)));
        for (const QString &name : files)
            QVERIFY(writeFile(dir.filePath(name), "x"));
        FolderCreationDialog dialog(dir.path());
        auto *edit = child<QLineEdit>(&dialog, "newFolderNameEdit");
        QCOMPARE(edit->text(), suggestion);
        QCOMPARE(edit->selectedText(), suggestion);
        // The dialog is never shown here, so isVisible() would be false in any case. isVisibleTo()
        // tells whether the label would appear once the dialog does.
        QVERIFY(!child<QLabel>(&dialog, "labelErrorMessage")->isVisibleTo(&dialog));
    }

    // The refused rows are names that could otherwise work: "a" exists, so "a/b" could be made,
    // and "../escaped" would land beside the destination. A name must stay a single new entry
    // directly inside the destination.
    void folderCreationCreatesOneFolderInside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::newRow("plain name") << "Holiday" << true;
        QTest::newRow("spaces kept") << " spaced " << true;
        QTest::newRow("existing directory") << "taken" << false;
        QTest::newRow("a path") << "a/b" << false;
        QTest::newRow("parent") << "../escaped" << false;
        QTest::newRow("dot dot") << ".." << false;
    }

    void folderCreationCreatesOneFolderInside()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        QTemporaryDir root;
        // The destination lies one level below the temporary directory, so a folder that got out
        // through ".." would still land inside root, where the test looks for it and where it is
        // cleaned up.
        const QString destination = root.filePath(QStringLiteral("Sync"));
        QVERIFY(makeDir(destination + QStringLiteral("/taken")));
        QVERIFY(makeDir(destination + QStringLiteral("/a")));
        FolderCreationDialog dialog(destination);
        QSignalSpy folders(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        typeName(&dialog, "newFolderNameEdit", name);
        auto *label = child<QLabel>(&dialog, "labelErrorMessage");
        // The verdict is given while typing, before OK is pressed. isVisible() is meaningful here
        // because the dialog has been shown.
        QCOMPARE(label->isVisible(), !created);
        if (name == QStringLiteral("taken"))
            QCOMPARE(label->text(), QStringLiteral("Folder already exists"));
        // Clicked in the refused rows as well: the dialog must then stay open, send no signal and
        // create nothing. The checks follow without a wait, so the click has to do its work before
        // it returns.
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);

        QCOMPARE(dialog.isVisible(), !created);
        QCOMPARE(folders.size(), created ? 1 : 0);
        if (created) {
            // The name is compared with its outer spaces, so " spaced " must reach both the signal
            // and the disk untrimmed.
            QCOMPARE(folders.constFirst().constFirst().toString(), destination + QLatin1Char('/') + name);
            QVERIFY(QFileInfo(destination + QLatin1Char('/') + name).isDir());
        }
        QVERIFY(!entryExists(root.filePath(QStringLiteral("escaped"))));
        QVERIFY(!entryExists(destination + QStringLiteral("/a/b")));
    }

    // The destination swapped for a link to a folder outside while the dialog is open: the new
    // folder is not made there, and the dialog says it could not be made.
    void folderCreationNeverGoesThroughALink()
    {
        QTemporaryDir root;
        const QString sync = root.filePath(QStringLiteral("Sync"));
        const QString destination = sync + QStringLiteral("/sub");
        QVERIFY(makeDir(destination));
        QTemporaryDir outside;
        const QStringList before = stateBelow(outside.path());
        FolderCreationDialog dialog(destination);
        // Tells the dialog which folder is the root of the sync. The destination lies below it,
        // and it is this part of the path that is exchanged for a link while the dialog is open.
        dialog.setSyncFolder(sync);
        QSignalSpy folders(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        QVERIFY(swapFolderForLink(destination, outside.path()));
        DialogDriver driver;
        QString shown;
        // Registered before the click, because the message box opens inside it and has to be
        // answered before the click returns. The handler picks the box by type, keeps its text and
        // presses OK; if no box appeared, the text would stay empty and the comparison fail.
        driver.onDialog([](QDialog *d) { return qobject_cast<QMessageBox *>(d) != nullptr; },
            [&shown](QDialog *d) {
                shown = static_cast<QMessageBox *>(d)->text();
                static_cast<QMessageBox *>(d)->button(QMessageBox::Ok)->click();
            });
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(shown, QStringLiteral("Could not create a folder! Check your write permissions."));
        QCOMPARE(folders.size(), 0);
        // The suggested name was left as it was, so a folder made through the link would turn up
        // as a new entry in this listing.
        QCOMPARE(stateBelow(outside.path()), before);
    }

    // The file has the very name the dialog suggests, and because files are not counted the
    // suggestion stays "New folder". Pressing OK unchanged therefore runs into the existing file.
    void folderCreationOverAFileFails()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("New folder")), "x"));
        FolderCreationDialog dialog(dir.path());
        QSignalSpy folders(&dialog, &FolderCreationDialog::folderCreated);
        dialog.show();
        Screenshot::save(&dialog, QStringLiteral("folder-creation-dialog"));
        DialogDriver driver;
        QString shown;
        driver.onDialog([](QDialog *d) { return qobject_cast<QMessageBox *>(d) != nullptr; },
            [&shown](QDialog *d) {
                shown = static_cast<QMessageBox *>(d)->text();
                static_cast<QMessageBox *>(d)->button(QMessageBox::Ok)->click();
            });
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(shown, QStringLiteral("Could not create a folder! Check your write permissions."));
        QCOMPARE(folders.size(), 0);
        // The dialog ends as Accepted although no folder was made. Only folderCreated tells that
        // one exists, so a caller must not go by the result.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("New folder"))), QByteArray("x"));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestRenameDialogs)
#include "testrenamedialogs.moc"
