// How the program names a local item to the server: the folder's one place for it, what it gives
// inside and outside an encrypted folder, and that no other code of the program joins a folder's
// remote path with a local name.
#include "folder.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

using namespace HVC;
using namespace TestSupport;

namespace {

using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;

struct Row
{
    QByteArray path;
    ItemType type;
    Status status;
    QByteArray mangled;
};

// The journal as a sync leaves it: "enc" encrypted with a synced file and subfolder, "made" an
// encrypted folder this device made (its rows keep server names without a status), a plain
// folder beside them.
const QList<Row> journalRows{
    {"plain", ItemTypeDirectory, Status::NotEncrypted, {}},
    {"plain/a.txt", ItemTypeFile, Status::NotEncrypted, {}},
    {"enc", ItemTypeDirectory, Status::EncryptedMigratedV2_0, {}},
    {"enc/memo.txt", ItemTypeFile, Status::EncryptedMigratedV2_0, "enc/5e0d6c0a2f9b41c7"},
    {"enc/sub", ItemTypeDirectory, Status::EncryptedMigratedV2_0, "enc/77aa01c3d45e9f02"},
    {"enc/sub/deeper", ItemTypeDirectory, Status::EncryptedMigratedV2_0,
        "enc/77aa01c3d45e9f02/0b1c2d3e4f5a6b7c"},
    {"enc/nameless.txt", ItemTypeFile, Status::EncryptedMigratedV2_0, {}},
    {"top/made", ItemTypeDirectory, Status::NotEncrypted, "top/9d8c7b6a5f4e3d2c"},
};

} // namespace

class TestServerPaths : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        _registry->folderMan().setSyncEnabled(false);
    }
    void cleanupTestCase() { _registry.reset(); }

    void serverPathOf_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("hasPath");
        QTest::newRow("the folder's root") << ""
                                           << "/Photos/" << true;
        QTest::newRow("synced plain file") << "plain/a.txt"
                                           << "/Photos/plain/a.txt" << true;
        QTest::newRow("new plain file") << "plain/b.txt"
                                        << "/Photos/plain/b.txt" << true;
        QTest::newRow("encrypted folder itself") << "enc"
                                                 << "/Photos/enc" << true;
        QTest::newRow("synced encrypted file") << "enc/memo.txt"
                                               << "/Photos/enc/5e0d6c0a2f9b41c7" << true;
        QTest::newRow("synced encrypted subfolder, slashes around") << "/enc/sub/"
                                                                    << "/Photos/enc/77aa01c3d45e9f02" << true;
        QTest::newRow("new file of the encrypted folder") << "enc/draft.txt" << QString() << false;
        QTest::newRow("file of a new subfolder, two levels below the nearest record")
            << "enc/new/inner/x.txt" << QString() << false;
        QTest::newRow("new file of a synced subfolder") << "enc/sub/deeper/y.txt" << QString() << false;
        QTest::newRow("encrypted record without a server name") << "enc/nameless.txt" << QString() << false;
        QTest::newRow("below a folder made here, without a status") << "top/made/z.txt" << QString() << false;
        QTest::newRow("below an encrypted folder kept off this device") << "kept/w.txt" << QString() << false;
        QTest::newRow("a kept-off encrypted folder's own name") << "kept"
                                                                << "/Photos/kept" << true;
        QTest::newRow("a new file of the encrypted folder, spelt through a plain one")
            << "plain/../enc/./draft.txt" << QString() << false;
        QTest::newRow("a synced file, spelt through a plain one") << "plain/../enc/memo.txt"
                                                                  << "/Photos/enc/5e0d6c0a2f9b41c7" << true;
        QTest::newRow("a path that leaves the folder") << "../Other/x.txt" << QString() << false;
    }
    void serverPathOf()
    {
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        QFETCH(bool, hasPath);
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        Folder *folder =
            scenario.addFolder(scenario.definition(QStringLiteral("P"), QStringLiteral("/Photos")));
        QVERIFY(folder);
        for (const Row &row : journalRows) {
            SyncJournalFileRecord record;
            record._path = row.path;
            record._type = row.type;
            record._e2eEncryptionStatus = row.status;
            record._e2eMangledName = row.mangled;
            record._fileId = "00000001oc";
            record._etag = "e";
            QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        }
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeBlackList, {"kept/"});

        const auto path = folder->serverPathOf(relative);
        QCOMPARE(path.has_value(), hasPath);
        if (hasPath)
            QCOMPARE(*path, expected);
    }

    // Every other part of the program asks the folder: a join of a folder's remote path with a
    // name, directly or through a variable, is what sent plain names of encrypted items.
    void noCodeJoinsARemotePathWithALocalName()
    {
        const QString call = QStringLiteral(R"(remotePath(?:TrailingSlash)?\(\))");
        const QList<QRegularExpression> joins{
            // remotePath() + name, remotePathTrailingSlash().mid(1) + name
            QRegularExpression(call + QStringLiteral(R"((?:\.mid\([^)]*\))?\s*\+)")),
            // QDir(folder->remotePath()).filePath(name)
            QRegularExpression(
                QStringLiteral(R"(QDir\s*\([^;]*)") + call + QStringLiteral(R"(\s*\)\s*\.\s*filePath)")),
            // a helper that joins
            QRegularExpression(QStringLiteral(R"(joinRemotePath|concatUrlPath\s*\([^;]*)") + call
                + QStringLiteral(R"(\s*,)")),
        };
        // A variable that holds the remote path, joined later.
        const QRegularExpression alias(
            QStringLiteral(R"((?:QString|auto)\s+(\w+)\s*=\s*[^;]*)") + call + QStringLiteral(R"([^;]*;)"));
        // Joins of names the server gave, never a local one: the activity list shows where the
        // server's paths lie and finds them here; selective sync lists by the server's names.
        const QStringList allowed{
            QStringLiteral(
                "src/gui/tray/activitylistmodel.cpp: return folder->remotePathTrailingSlash() + name;"),
            QStringLiteral("src/gui/folderstatusmodel_fetch.cpp: path += relative;"),
        };

        QStringList faults;
        const QString root = QStringLiteral(TOLVARY_SOURCE_DIR "/");
        QDirIterator files(root + QStringLiteral("src/gui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
            QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString name = path.mid(root.size());
            if (name == QLatin1String("src/gui/folder.cpp"))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            QStringList aliases;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString line = lines.at(i).trimmed();
                const QString where = name + QStringLiteral(": ") + line;
                if (allowed.contains(where))
                    continue;
                bool joined = std::any_of(
                    joins.cbegin(), joins.cend(), [&line](const auto &join) { return line.contains(join); });
                for (const QString &variable : std::as_const(aliases)) {
                    const QRegularExpression use(QStringLiteral(
                        R"(\b%1\s*(?:\.mid\([^)]*\))?\s*\+|\b%1\s*\+=|QDir\s*\(\s*%1\s*\)\s*\.\s*filePath|joinRemotePath\s*\(\s*%1\b)")
                                                     .arg(QRegularExpression::escape(variable)));
                    joined = joined || line.contains(use);
                }
                if (joined)
                    faults << QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(line);
                const auto match = alias.match(line);
                if (match.hasMatch())
                    aliases << match.captured(1);
                // A function's variables end with it.
                if (lines.at(i).startsWith(QLatin1Char('}')))
                    aliases.clear();
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestServerPaths)
#include "testserverpaths.moc"
