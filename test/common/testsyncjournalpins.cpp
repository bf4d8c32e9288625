// Pin states in the journal: what is stored per path, the effective state up the ancestor
// chain, the recursive state of a subtree, wiping and stale rows.
#include "syncjournaldb.h"
#include "temporaryjournal.h"

#include <QTest>

using namespace HVC;
using TestSupport::TemporaryJournal;

namespace {
using Pins = QList<QPair<QByteArray, PinState>>;

// Writes the pins in list order through setForPath. An empty list touches nothing, so a test that
// then uses raw SQL must open the journal itself.
void store(TemporaryJournal &j, const Pins &pins)
{
    for (const auto &pin : pins)
        j->internalPinStates().setForPath(pin.first, pin.second);
}
} // namespace

// Each test builds its own journal, so no pin carries over from one data row to the next. Expected
// states are compared through a dereferenced optional, which relies on the lookup having
// succeeded. The recursive state uses Inherited to say that the subtree holds mixed states.
class TestSyncJournalPins : public QObject
{
    Q_OBJECT

private slots:
    void emptyTable()
    {
        TemporaryJournal j;
        auto pins = j->internalPinStates();
        // A path without a row reads as Inherited and not as a failure. The two effective lookups
        // never end there: with no row on the path, its ancestors or the root, they fall back to
        // AlwaysLocal.
        QCOMPARE(*pins.rawForPath("a"), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPath("a"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::AlwaysLocal);
        const auto list = pins.rawList();
        // An empty list and a failed read are told apart: the optional must hold a value, and that
        // value must be empty.
        QVERIFY(list);
        QVERIFY(list->isEmpty());
    }

    void effective_data()
    {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<PinState>("effective");
        QTest::addColumn<PinState>("recursive");
        // The empty path is the root's own row, and the other paths are relative to it without a
        // leading slash.
        const Pins rootAndFolder = {{"", PinState::OnlineOnly}, {"a", PinState::AlwaysLocal}};
        QTest::newRow("below the pinned folder")
            << rootAndFolder << QByteArray("a/x") << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("beside it the root decides")
            << rootAndFolder << QByteArray("b") << PinState::OnlineOnly << PinState::OnlineOnly;
        // The root itself is OnlineOnly, but "a" below it is AlwaysLocal, so no single state
        // covers the subtree and the recursive answer is Inherited.
        QTest::newRow("root with a different folder below")
            << rootAndFolder << QByteArray() << PinState::OnlineOnly << PinState::Inherited;
        QTest::newRow("the folder itself")
            << rootAndFolder << QByteArray("a") << PinState::AlwaysLocal << PinState::AlwaysLocal;
        // The search for "a/x" passes the Inherited row on "a" and goes on to the root, just as if
        // "a" had no row.
        QTest::newRow("an inherited row hides nothing")
            << Pins{{"", PinState::OnlineOnly}, {"a", PinState::Inherited}} << QByteArray("a/x")
            << PinState::OnlineOnly << PinState::OnlineOnly;
        // Only whole path components make an ancestor. "b" is a prefix of "bb/x" but not a folder
        // above it, and there is no root row, so the default applies.
        QTest::newRow("a sibling sharing the name's start")
            << Pins{{"b", PinState::OnlineOnly}} << QByteArray("bb/x") << PinState::AlwaysLocal
            << PinState::AlwaysLocal;
        // "a/b/c" has no row, so the search stops at "a/b" with Unspecified and never reaches "a".
        // Below it "a/b/c/d" is AlwaysLocal, which differs, so the recursive state is Inherited.
        QTest::newRow("the nearest explicit state wins")
            << Pins{{"a", PinState::OnlineOnly}, {"a/b", PinState::Unspecified},
                   {"a/b/c/d", PinState::AlwaysLocal}}
            << QByteArray("a/b/c") << PinState::Unspecified << PinState::Inherited;
        // A row below that repeats the folder's own state is no disagreement, so the recursive
        // state stays OnlineOnly.
        QTest::newRow("agreeing states below")
            << Pins{{"a", PinState::OnlineOnly}, {"a/b", PinState::OnlineOnly}} << QByteArray("a")
            << PinState::OnlineOnly << PinState::OnlineOnly;
        // An excluded entry is outside the sync and disagrees with nothing; the other states
        // below still do.
        const Pins onlineRootWithExcluded = {{"", PinState::OnlineOnly},
            {".sync_0123.db", PinState::Excluded}, {"a/~tmp", PinState::Excluded}};
        QTest::newRow("excluded entries below the root")
            << onlineRootWithExcluded << QByteArray() << PinState::OnlineOnly << PinState::OnlineOnly;
        QTest::newRow("an excluded entry below a folder")
            << onlineRootWithExcluded << QByteArray("a") << PinState::OnlineOnly << PinState::OnlineOnly;
        // Excluded is skipped only when it is found below the path asked for. Asked about
        // directly, the entry reports its own state.
        QTest::newRow("the excluded entry itself")
            << onlineRootWithExcluded << QByteArray("a/~tmp") << PinState::Excluded << PinState::Excluded;
        QTest::newRow("excluded and a different state below")
            << Pins{{"", PinState::OnlineOnly}, {"a/~tmp", PinState::Excluded}, {"b", PinState::AlwaysLocal}}
            << QByteArray() << PinState::OnlineOnly << PinState::Inherited;
        // Unspecified is a state of its own. Unlike Excluded it does count as a difference below
        // the root.
        QTest::newRow("unspecified below an online-only root")
            << Pins{{"", PinState::OnlineOnly}, {"b", PinState::Unspecified}} << QByteArray()
            << PinState::OnlineOnly << PinState::Inherited;
    }
    void effective()
    {
        QFETCH(Pins, pins);
        QFETCH(QByteArray, path);
        QFETCH(PinState, effective);
        QFETCH(PinState, recursive);
        TemporaryJournal j;
        store(j, pins);
        QCOMPARE(*j->internalPinStates().effectiveForPath(path), effective);
        QCOMPARE(*j->internalPinStates().effectiveForPathRecursive(path), recursive);
    }

    void inheritedIsStoredButIgnored()
    {
        TemporaryJournal j;
        auto pins = j->internalPinStates();
        pins.setForPath("", PinState::OnlineOnly);
        pins.setForPath("a", PinState::AlwaysLocal);
        // Setting Inherited overwrites the AlwaysLocal row and keeps it with the value 0. The raw
        // lookup then finds Inherited, while the effective one goes past it to the root's
        // OnlineOnly.
        pins.setForPath("a", PinState::Inherited);
        QCOMPARE(j.queryValue("SELECT pinState FROM flags WHERE path='a'"), QStringLiteral("0"));
        QCOMPARE(*pins.rawForPath("a"), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPath("a"), PinState::OnlineOnly);
    }

    void wipe_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("left");
        // "a", "a/x" and "a/x/y" go. "ab" and "a0" only begin like the folder, and "0" is the byte
        // right after "/", so "a0" would be the first to fall to a range that ends one step too
        // far.
        QTest::newRow("a folder and what is below") << QByteArray("a") << QStringList({"", "a0", "ab", "b"});
        QTest::newRow("a leaf") << QByteArray("a/x/y") << QStringList({"", "a", "a/x", "a0", "ab", "b"});
        // The empty path wipes the whole table, the root's own row included.
        QTest::newRow("everything") << QByteArray() << QStringList();
    }
    void wipe()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, left);
        TemporaryJournal j;
        for (const char *p : {"", "a", "a/x", "a/x/y", "ab", "a0", "b"})
            j->internalPinStates().setForPath(p, PinState::OnlineOnly);
        j->internalPinStates().wipeForPathAndBelow(path);
        const auto list = j->internalPinStates().rawList();
        QVERIFY(list);
        QStringList paths;
        for (const auto &entry : *list)
            paths.append(QString::fromUtf8(entry.first));
        // The test relies on no order from rawList, so the paths are sorted to match the expected
        // lists, which are already in sorted order.
        paths.sort();
        QCOMPARE(paths, left);
    }

    void staleRows()
    {
        TemporaryJournal j;
        QVERIFY(j.addRecord("kept", ItemTypeDirectory));
        // Only "kept" has a file record. "kept/gone" must go although its parent exists, and the
        // root row must stay although the root has no record of its own.
        for (const char *p : {"", "kept", "gone", "kept/gone"})
            j->internalPinStates().setForPath(p, PinState::AlwaysLocal);
        j->deleteStaleFlagsEntries();
        QCOMPARE(j.queryColumn("SELECT path FROM flags ORDER BY path"), QStringList({"", "kept"}));
    }

    // A state this client does not know (a newer client's, or damage) is no state: the search
    // goes on up to the ancestors and the root, and an effective state is never Inherited.
    void unknownStoredStateCountsAsNone_data()
    {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<int>("unknown");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<PinState>("effective");
        QTest::addColumn<PinState>("recursive");
        const Pins onlineRoot = {{"", PinState::OnlineOnly}};
        QTest::newRow("the row itself, the root decides")
            << onlineRoot << 17 << QByteArray("a") << PinState::OnlineOnly << PinState::OnlineOnly;
        QTest::newRow("below the row, the root decides")
            << onlineRoot << 17 << QByteArray("a/x") << PinState::OnlineOnly << PinState::OnlineOnly;
        // The unknown row is "b/a" itself. Its parent "b" answers with Unspecified before the
        // root's OnlineOnly is reached.
        QTest::newRow("negative, an ancestor decides")
            << Pins{{"", PinState::OnlineOnly}, {"b", PinState::Unspecified}} << -1 << QByteArray("b/a")
            << PinState::Unspecified << PinState::Unspecified;
        QTest::newRow("no other row: the default")
            << Pins{} << 17 << QByteArray("a") << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("below the root it disagrees with nothing")
            << onlineRoot << 17 << QByteArray() << PinState::OnlineOnly << PinState::OnlineOnly;
    }
    void unknownStoredStateCountsAsNone()
    {
        QFETCH(Pins, pins);
        QFETCH(int, unknown);
        QFETCH(QByteArray, path);
        QFETCH(PinState, effective);
        QFETCH(PinState, recursive);
        TemporaryJournal j;
        QVERIFY(j->open());
        store(j, pins);
        // Puts the unknown row at "a", or at "b/a" when the path lies below "b". The paths "a/x"
        // and the root therefore meet it as a row above or below them.
        const QByteArray unknownPath = path.startsWith("b/") ? "b/a" : "a";
        // setForPath takes a PinState, so a number outside the enum is written with plain SQL.
        // This needs the flags table, hence the explicit open before it.
        j.queryColumn(
            "INSERT INTO flags VALUES ('" + unknownPath + "', " + QByteArray::number(unknown) + ")");
        if (path == unknownPath) {
            // The warning is announced just before the call that prints it, and QTest fails the
            // test if it never comes. It is expected only when the path asked for is the unknown
            // row itself.
            QTest::ignoreMessage(
                QtWarningMsg, qPrintable(QStringLiteral("Ignoring unknown pin state %1").arg(unknown)));
            QCOMPARE(*j->internalPinStates().rawForPath(path), PinState::Inherited);
        }
        QCOMPARE(*j->internalPinStates().effectiveForPath(path), effective);
        QCOMPARE(*j->internalPinStates().effectiveForPathRecursive(path), recursive);
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalPins)
#include "testsyncjournalpins.moc"
