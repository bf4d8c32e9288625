// Whether a local path may become a new sync folder, judged against the file system and the
// registered folders, and the free path the set-up proposes for one.
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "localfiles.h"

#include "account.h"
#include "folderman.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace HVC;
using namespace TestSupport;

using Validity = FolderMan::PathValidityResult;
Q_DECLARE_METATYPE(FolderMan::PathValidityResult)

namespace {

// The account's server URL with its user, as the set-up of that account passes it.
QUrl accountUrl(const AccountPtr &account, const QString &user)
{
    QUrl url = account->url();
    url.setUserName(user);
    return url;
}

} // namespace

class TestNewFolderPath : public QObject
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

    void cleanup() { _registry->reset(); }

    void pathValidity_data()
    {
        QTest::addColumn<QString>("path"); // below the scenario's root, "." the root, "-" the empty path
        QTest::addColumn<QString>("user"); // the user of the server URL; "-" for an invalid URL
        QTest::addColumn<Validity>("result");
        QTest::addColumn<QString>("text"); // %1: the root without its trailing "/", %2: the URL

        const QString used = "Please choose a different location. %1 is already being used as a sync folder.";
        const QString inside =
            "Please choose a different location. %1 is already contained in a folder used as a sync folder.";
        QTest::newRow("empty path") << "-"
                                    << "-" << Validity::ErrorInvalidPath
                                    << "Please choose a different location. The selected folder isn't valid.";
        QTest::newRow("missing below a writable folder") << "free/new/deeper"
                                                         << "-" << Validity::Valid << "";
        QTest::newRow("missing below a sync folder's journal")
            << "Sync/new"
            << "-" << Validity::ErrorInvalidPath << used.arg("%1/Sync");
        QTest::newRow("an existing file")
            << "file.txt"
            << "-" << Validity::ErrorInvalidPath
            << "Please choose a different location. The path %1/file.txt isn't a folder.";
        QTest::newRow("parent of a sync folder")
            << "."
            << "-" << Validity::ErrorContainsSyncFolder << used.arg("%1");
        QTest::newRow("inside a sync folder")
            << "Sync/sub"
            << "-" << Validity::ErrorInsideSyncFolder << inside.arg("%1/Sync/sub");
        QTest::newRow("through a link into a sync folder")
            << "link/sub"
            << "-" << Validity::ErrorInsideSyncFolder << inside.arg("%1/link/sub");
        QTest::newRow("same folder, same account")
            << "Other"
            << "alice" << Validity::ErrorUsedForSameAccount
            << "Please choose a different location. %1/Other is already being used as a sync folder for %2.";
        QTest::newRow("same folder, another user") << "Other"
                                                   << "bob" << Validity::Valid << "";
        QTest::newRow("same folder, no account compared") << "Other"
                                                          << "-" << Validity::Valid << "";
    }

    // Missing paths are judged by their nearest existing ancestor; the journal check comes before
    // the comparison with the registered folders; links are resolved before comparing.
    void pathValidity()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(Validity, result);
        QFETCH(QString, text);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        const QString root = QDir::cleanPath(scenario.localRoot());
        auto *sync = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(sync);
        QVERIFY(FolderMan::numberOfSyncJournals(sync->path()) >= 1);
        QVERIFY(makeDir(root + "/Sync/sub"));
        QVERIFY(makeSymlink(root + "/Sync", root + "/link"));
        QVERIFY(writeFile(root + "/file.txt", "x"));
        QVERIFY(makeDir(root + "/free"));
        // A registered folder whose journal is gone: only the registry still knows it.
        auto *other = scenario.addFolder(scenario.definition(QStringLiteral("Other")));
        QVERIFY(other);
        for (const auto &name : QDir(other->path()).entryList({".sync_*"}, QDir::Files | QDir::Hidden))
            QVERIFY(QFile::remove(other->path() + name));
        QCOMPARE(FolderMan::numberOfSyncJournals(other->path()), 0);

        const auto account = scenario.accountState()->account();
        const QUrl serverUrl = user == QLatin1String("-") ? QUrl() : accountUrl(account, user);
        const QString fullPath = path == QLatin1String("-") ? QString() : QDir::cleanPath(root + '/' + path);
        const auto [validity, message] =
            _registry->folderMan().checkPathValidityForNewFolder(fullPath, serverUrl);
        QCOMPARE(validity, result);
        QCOMPARE(message, QString(text).replace("%1", root).replace("%2", serverUrl.toString()));
    }

    // A path the user cannot write to is refused by the nearest existing level, which the text names.
    void readOnlyAncestor()
    {
        if (::geteuid() == 0)
            QSKIP("root writes everywhere");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString locked = dir.filePath("locked");
        QVERIFY(makeDir(locked, 0555));
        const auto [validity, message] =
            _registry->folderMan().checkPathValidityForNewFolder(locked + "/new/Sync", QUrl());
        setMode(locked, 0755);
        QCOMPARE(validity, Validity::ErrorInvalidPath);
        QCOMPARE(message,
            QStringLiteral(
                "Please choose a different location. You don't have enough permissions to write to %1.")
                .arg(locked));
    }

    void goodPath_data()
    {
        QTest::addColumn<QStringList>("existing"); // folders made below the root first
        QTest::addColumn<int>("strategy");
        QTest::addColumn<QString>("expected");

        QStringList allTaken{"Sync"};
        for (int number = 2; number <= 100; ++number)
            allTaken << QStringLiteral("Sync%1").arg(number);
        QTest::newRow("nothing there")
            << QStringList{} << int(FolderMan::GoodPathStrategy::NewPathOnly) << "Sync";
        QTest::newRow("Sync exists, new only")
            << QStringList{"Sync"} << int(FolderMan::GoodPathStrategy::NewPathOnly) << "Sync2";
        QTest::newRow("Sync and Sync2 exist, new only")
            << QStringList{"Sync", "Sync2"} << int(FolderMan::GoodPathStrategy::NewPathOnly) << "Sync3";
        QTest::newRow("Sync empty, existing allowed")
            << QStringList{"Sync"} << int(FolderMan::GoodPathStrategy::ExistingPathAllowed) << "Sync";
        QTest::newRow("all taken") << allTaken << int(FolderMan::GoodPathStrategy::NewPathOnly) << "Sync";
    }

    // Numbered variants follow the name without a blank; the base path when none is free.
    void goodPath()
    {
        QFETCH(QStringList, existing);
        QFETCH(int, strategy);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const auto &name : std::as_const(existing))
            QVERIFY(makeDir(dir.filePath(name)));
        QCOMPARE(_registry->folderMan().findGoodPathForNewSyncFolder(
                     dir.filePath("Sync"), QUrl(), FolderMan::GoodPathStrategy(strategy)),
            dir.filePath(expected));
    }

    // Below a registered folder no numbered variant helps: the base path comes back unchanged.
    void goodPathInsideSyncFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        QVERIFY(makeDir(folder->path() + "Inner"));
        const QString base = folder->path() + "Inner";
        QCOMPARE(_registry->folderMan().findGoodPathForNewSyncFolder(
                     base, QUrl(), FolderMan::GoodPathStrategy::NewPathOnly),
            base);
    }
};

QTEST_MAIN(TestNewFolderPath)
#include "testnewfolderpath.moc"
