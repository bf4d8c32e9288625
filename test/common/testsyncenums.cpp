// The shared vocabulary: value names the logs print and the socket words of file statuses.
#include "pinstate.h"
#include "syncenums.h"
#include "syncfilestatus.h"

#include <QMetaEnum>
#include <QTest>

using namespace HVC;

// Log names are checked through Qt's meta-enums, while the socket words come from SyncFileStatus
// itself. Renaming or renumbering a value checked here changes what other readers of logs or
// socket messages see.
class TestSyncEnums : public QObject
{
    Q_OBJECT

private slots:
    void instructionNames_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("none") << 0 << QByteArray("REZOD_INSTRUCTION_NONE");
        QTest::newRow("eval rename") << 2048 << QByteArray("REZOD_INSTRUCTION_EVAL_RENAME");
        QTest::newRow("encryption metadata")
            << 16384 << QByteArray("REZOD_INSTRUCTION_UPDATE_ENCRYPTION_METADATA");
    }
    void instructionNames()
    {
        QFETCH(int, value);
        QFETCH(QByteArray, name);
        const auto meta = QMetaEnum::fromType<REzodEnums::SyncInstructions>();
        // valueToKey returns a null pointer for a number without a name. That becomes an empty
        // QByteArray, so a changed number fails the comparison instead of crashing.
        QCOMPARE(QByteArray(meta.valueToKey(value)), name);
    }

    void instructionOrder()
    {
        // Logs list instructions in declaration order: EVAL_RENAME is the fourth after NONE.
        const auto meta = QMetaEnum::fromType<REzodEnums::SyncInstructions>();
        // Index and value are different things: EVAL_RENAME sits at index 4 but has the value
        // 2048. An instruction that is added or moved has to be reflected here.
        QCOMPARE(meta.keyCount(), 16);
        QCOMPARE(QByteArray(meta.key(4)), QByteArray("REZOD_INSTRUCTION_EVAL_RENAME"));
    }

    void debugStreamPrintsNames()
    {
        QString text;
        // QDebug puts one space between the values. The scoped enums print with their enum name,
        // the unscoped instruction without it, which is why the three expected parts are built
        // differently.
        QDebug(&text) << REzodEnums::REZOD_INSTRUCTION_EVAL_RENAME << PinState::OnlineOnly
                      << SyncFileItemEnums::LockOwnerType::TokenLock;
        // Without the meta-enums these would be bare numbers in the logs.
        QCOMPARE(text.trimmed(),
            QStringLiteral("REzodEnums::REZOD_INSTRUCTION_EVAL_RENAME HVC::PinState::OnlineOnly "
                           "HVC::SyncFileItemEnums::LockOwnerType::TokenLock"));
    }

    void statusCodes()
    {
        // The codes count up from 1024, so a code inserted between these two without a number of
        // its own would shift the last one away from 1052.
        QCOMPARE(int(REZOD_STATUS_ERROR), 1024);
        QCOMPARE(int(REZOD_STATUS_INDIVIDUAL_CANNOT_ENCODE), 1052);
        QCOMPARE(QByteArray(QMetaEnum::fromType<REzodEnums::ItemType>().valueToKey(7)),
            QByteArray("ItemTypeVirtualDirectory"));
        QCOMPARE(QByteArray(QMetaEnum::fromType<PinState>().valueToKey(3)), QByteArray("Unspecified"));
    }

    void journalEncryptionStatusPrintsNumber()
    {
        QString text;
        // Unlike the enums above, this one is printed as its bare number, 3 for
        // EncryptedMigratedV1_2.
        QDebug(&text) << EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        QCOMPARE(text.trimmed(), QStringLiteral("3"));
    }

    void socketString_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QByteArray>("word");
        QTest::newRow("none") << 0 << false << QByteArray("NOP");
        // The shared flag appends +SWM to the other words but leaves NOP alone, so a file without
        // a status does not claim to be shared.
        QTest::newRow("none shared stays NOP") << 0 << true << QByteArray("NOP");
        QTest::newRow("sync") << 1 << false << QByteArray("SYNC");
        QTest::newRow("warning") << 2 << false << QByteArray("IGNORE");
        QTest::newRow("warning shared") << 2 << true << QByteArray("IGNORE+SWM");
        QTest::newRow("up to date shared") << 3 << true << QByteArray("OK+SWM");
        QTest::newRow("error") << 4 << false << QByteArray("ERROR");
        QTest::newRow("excluded shared") << 5 << true << QByteArray("IGNORE+SWM");
        // Tag 9 names no status. The word is then empty, and with the shared flag just the suffix
        // remains; neither case may crash.
        QTest::newRow("out of range") << 9 << false << QByteArray("");
        QTest::newRow("out of range shared") << 9 << true << QByteArray("+SWM");
    }
    void socketString()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QByteArray, word);
        // The cast lets a row carry a number outside the enum, which the out-of-range rows depend
        // on.
        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void equality()
    {
        SyncFileStatus a(SyncFileStatus::StatusUpToDate);
        SyncFileStatus b(SyncFileStatus::StatusUpToDate);
        QCOMPARE(a, b);
        // The shared flag is part of the comparison, so a change in sharing alone counts as a
        // change of status.
        b.setShared(true);
        QVERIFY(a != b);
        // A status made without arguments answers NOP, the same word as tag 0.
        QCOMPARE(SyncFileStatus().toSocketAPIString(), QByteArray("NOP"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEnums)
#include "testsyncenums.moc"
