// The file manager status of paths as an engine's run goes: syncing up to the root during
// transfers, errors and warnings after failures, exclusions, touched paths and sharing.
#include "temporaryjournal.h"

#include "rezod_exclude.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

SyncFileItemPtr makeItem(
    const QString &file, SyncInstructions instruction, SyncFileItem::Status status = SyncFileItem::NoStatus)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_type = ItemTypeFile;
    item->_instruction = instruction;
    item->_direction = SyncFileItem::Up;
    item->_status = status;
    return item;
}

} // namespace

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        Fixture()
            : engine(AccountPtr(), folder.folderPath(), SyncOptions(), QStringLiteral("/"), &folder.journal())
        {
            engine.excludedFiles().reloadExcludeFiles();
        }

        SyncFileStatus::SyncFileStatusTag tag(const QString &path)
        {
            return engine.syncFileStatusTracker().fileStatus(path).tag();
        }
        // The last status the tracker announced for a relative path.
        SyncFileStatus::SyncFileStatusTag announced(QSignalSpy &spy, const QString &path) const
        {
            QString system = folder.folderPath() + path;
            if (system.endsWith(QLatin1Char('/')))
                system.chop(1);
            for (auto it = spy.crbegin(); it != spy.crend(); ++it) {
                if (it->at(0).toString() == system)
                    return it->at(1).value<SyncFileStatus>().tag();
            }
            return SyncFileStatus::SyncFileStatusTag(-1);
        }

        TemporaryJournal folder;
        SyncEngine engine;
    };

private slots:
    void uploadShowsSyncUpToTheRoot()
    {
        Fixture f;
        QVERIFY(f.folder.addRecord("a", ItemTypeDirectory));
        QVERIFY(f.folder.addRecord("a/b", ItemTypeDirectory));
        QVERIFY(f.folder.addRecord("a/b/other.txt"));
        QSignalSpy spy(&f.engine.syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged);
        SyncFileItemVector items{makeItem(QStringLiteral("a/b/c.txt"), REZOD_INSTRUCTION_NEW),
            makeItem(QStringLiteral("a/b/d.txt"), REZOD_INSTRUCTION_NEW)};

        emit f.engine.aboutToPropagate(items);
        for (const QString &path :
            {QStringLiteral("a/b/c.txt"), QStringLiteral("a/b"), QStringLiteral("a"), QString()})
            QCOMPARE(f.tag(path), SyncFileStatus::StatusSync);
        QCOMPARE(f.tag(QStringLiteral("a/b/other.txt")), SyncFileStatus::StatusUpToDate);
        QCOMPARE(f.announced(spy, QString()), SyncFileStatus::StatusSync);

        // The folders keep syncing while one child still transfers.
        items[0]->_status = SyncFileItem::Success;
        QVERIFY(f.folder.addRecord("a/b/c.txt"));
        emit f.engine.itemCompleted(items[0], ErrorCategory::NoError);
        QCOMPARE(f.tag(QStringLiteral("a/b/c.txt")), SyncFileStatus::StatusUpToDate);
        QCOMPARE(f.tag(QStringLiteral("a/b")), SyncFileStatus::StatusSync);

        items[1]->_status = SyncFileItem::Success;
        QVERIFY(f.folder.addRecord("a/b/d.txt"));
        emit f.engine.itemCompleted(items[1], ErrorCategory::NoError);
        for (const QString &path : {QStringLiteral("a/b"), QStringLiteral("a"), QString()}) {
            QCOMPARE(f.tag(path), SyncFileStatus::StatusUpToDate);
            QCOMPARE(f.announced(spy, path), SyncFileStatus::StatusUpToDate);
        }
    }

    void errorShowsWarningOnItsFolders()
    {
        Fixture f;
        QVERIFY(f.folder.addRecord("a", ItemTypeDirectory));
        QVERIFY(f.folder.addRecord("a/b", ItemTypeDirectory));
        QVERIFY(f.folder.addRecord("a/b/c.txt"));
        QSignalSpy spy(&f.engine.syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged);
        SyncFileItemVector items{makeItem(QStringLiteral("a/b/c.txt"), REZOD_INSTRUCTION_SYNC)};
        emit f.engine.aboutToPropagate(items);
        items[0]->_status = SyncFileItem::NormalError;
        emit f.engine.itemCompleted(items[0], ErrorCategory::GenericError);
        emit f.engine.finished(false);

        QCOMPARE(f.tag(QStringLiteral("a/b/c.txt")), SyncFileStatus::StatusError);
        for (const QString &path : {QStringLiteral("a/b"), QStringLiteral("a"), QString()}) {
            QCOMPARE(f.tag(path), SyncFileStatus::StatusWarning);
            QCOMPARE(f.announced(spy, path), SyncFileStatus::StatusWarning);
        }
        // The lookup ignores case.
        QCOMPARE(f.tag(QStringLiteral("A/B/C.TXT")), SyncFileStatus::StatusError);

        // The next run that has nothing to do for the file clears the marks.
        SyncFileItemVector none;
        emit f.engine.aboutToPropagate(none);
        for (const QString &path :
            {QStringLiteral("a/b/c.txt"), QStringLiteral("a/b"), QStringLiteral("a"), QString()}) {
            QCOMPARE(f.tag(path), SyncFileStatus::StatusUpToDate);
            QCOMPARE(f.announced(spy, path), SyncFileStatus::StatusUpToDate);
        }
    }

    void itemClassification_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        QTest::newRow("blacklisted") << int(REZOD_INSTRUCTION_IGNORE) << int(SyncFileItem::BlacklistedError)
                                     << int(SyncFileStatus::StatusError);
        QTest::newRow("locked is excluded, not an error")
            << int(REZOD_INSTRUCTION_SYNC) << int(SyncFileItem::FileLocked)
            << int(SyncFileStatus::StatusExcluded);
        QTest::newRow("ignored") << int(REZOD_INSTRUCTION_IGNORE) << int(SyncFileItem::FileIgnored)
                                 << int(SyncFileStatus::StatusExcluded);
        QTest::newRow("conflict") << int(REZOD_INSTRUCTION_CONFLICT) << int(SyncFileItem::Conflict)
                                  << int(SyncFileStatus::StatusExcluded);
        QTest::newRow("success") << int(REZOD_INSTRUCTION_SYNC) << int(SyncFileItem::Success)
                                 << int(SyncFileStatus::StatusUpToDate);
    }

    void itemClassification()
    {
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(int, expected);
        Fixture f;
        QVERIFY(f.folder.addRecord("x.txt"));
        SyncFileItemVector items{makeItem(QStringLiteral("x.txt"), SyncInstructions(instruction))};
        emit f.engine.aboutToPropagate(items);
        items[0]->_status = SyncFileItem::Status(status);
        emit f.engine.itemCompleted(items[0], ErrorCategory::NoError);
        emit f.engine.finished(true);
        QCOMPARE(int(f.tag(QStringLiteral("x.txt"))), expected);
    }

    void pathStatusWithoutRun_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("shared");
        QTest::newRow("not in the journal") << "new.txt" << int(SyncFileStatus::StatusNone) << false;
        QTest::newRow("synced") << "known.txt" << int(SyncFileStatus::StatusUpToDate) << false;
        QTest::newRow("shared") << "shared.txt" << int(SyncFileStatus::StatusUpToDate) << true;
        QTest::newRow("excluded whatever the journal says")
            << "known.tmp" << int(SyncFileStatus::StatusExcluded) << false;
        QTest::newRow("root") << "" << int(SyncFileStatus::StatusUpToDate) << false;
    }

    void pathStatusWithoutRun()
    {
        QFETCH(QString, path);
        QFETCH(int, expected);
        QFETCH(bool, shared);
        Fixture f;
        f.engine.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        f.engine.excludedFiles().reloadExcludeFiles();
        QVERIFY(f.folder.addRecord("known.txt"));
        QVERIFY(f.folder.addRecord("known.tmp"));
        SyncJournalFileRecord sharedRecord = TemporaryJournal::makeRecord("shared.txt");
        sharedRecord._remotePerm = RemotePermissions::fromDbValue("SRDNVW");
        QVERIFY(f.folder.addRecord(sharedRecord));

        const SyncFileStatus status = f.engine.syncFileStatusTracker().fileStatus(path);
        QCOMPARE(int(status.tag()), expected);
        QCOMPARE(status.shared(), shared);
    }

    void touchedPathSyncsUntilPropagation()
    {
        Fixture f;
        QVERIFY(f.folder.addRecord("a.txt"));
        QSignalSpy spy(&f.engine.syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged);
        f.engine.syncFileStatusTracker().slotPathTouched(f.folder.folderPath() + QStringLiteral("a.txt"));
        QCOMPARE(f.tag(QStringLiteral("a.txt")), SyncFileStatus::StatusSync);
        QCOMPARE(f.announced(spy, QStringLiteral("a.txt")), SyncFileStatus::StatusSync);

        SyncFileItemVector none;
        emit f.engine.aboutToPropagate(none);
        QCOMPARE(f.tag(QStringLiteral("a.txt")), SyncFileStatus::StatusUpToDate);
        QCOMPARE(f.announced(spy, QStringLiteral("a.txt")), SyncFileStatus::StatusUpToDate);
    }

    void silentExclusions()
    {
        Fixture f;
        QVERIFY(f.folder.addRecord("dir", ItemTypeDirectory));
        QSignalSpy spy(&f.engine.syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged);
        f.engine.syncFileStatusTracker().slotAddSilentlyExcluded(QStringLiteral("dir"));
        QCOMPARE(f.tag(QStringLiteral("dir")), SyncFileStatus::StatusExcluded);
        QCOMPARE(f.announced(spy, QStringLiteral("dir")), SyncFileStatus::StatusExcluded);

        f.engine.syncFileStatusTracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("DIR"));
        QCOMPARE(f.announced(spy, QStringLiteral("DIR")), SyncFileStatus::StatusUpToDate);
    }

    // Counts end with the run, even when a completion never came.
    void finishedClearsSyncCounts()
    {
        Fixture f;
        QVERIFY(f.folder.addRecord("a.txt"));
        SyncFileItemVector items{makeItem(QStringLiteral("a.txt"), REZOD_INSTRUCTION_SYNC)};
        emit f.engine.aboutToPropagate(items);
        QCOMPARE(f.tag(QStringLiteral("a.txt")), SyncFileStatus::StatusSync);
        emit f.engine.finished(false);
        QCOMPARE(f.tag(QStringLiteral("a.txt")), SyncFileStatus::StatusUpToDate);
        QCOMPARE(f.tag(QString()), SyncFileStatus::StatusUpToDate);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "testsyncfilestatustracker.moc"
