// The virtual-files interface: mode texts, what the "off" mode answers, the setup parameters it
// keeps, and the journal-backed pin states and availability that implementations share.
#include "syncfileitem.h"
#include "temporaryjournal.h"
#include "vfs.h"

#include <QTest>

using namespace HVC;
using TestSupport::TemporaryJournal;

namespace {

// Exposes the shared helpers that implementations use.
class TestableVfs : public VfsOff
{
public:
    using Vfs::availabilityInDb;
    using Vfs::pinStateInDb;
    using Vfs::setPinStateInDb;
    // The reference points into the Vfs itself, so it shows what start() has stored so far and
    // must not be used after the object is gone.
    const VfsSetupParams &params() const { return _setupParams; }
};

using Pins = QList<QPair<QByteArray, PinState>>;

} // namespace

// QTest runs each private slot as a test and calls a slot once per row when a companion slot
// ending in _data exists. Each test builds its own Vfs and, where it needs one, its own journal,
// so no state passes from one test to the next.
class TestVfs : public QObject
{
    Q_OBJECT

private slots:
    // Modes travel as int, which lets a row carry a number that no listed mode is expected to
    // have.
    void modeToString_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("off") << int(Vfs::Off) << "off";
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << "suffix";
        QTest::newRow("windows") << int(Vfs::WindowsCfApi) << "wincfapi";
        QTest::newRow("xattr") << int(Vfs::XAttr) << "xattr";
        // An unknown number falls back to "off" and is not reported as an error, so the text alone
        // cannot tell an invalid mode from Vfs::Off.
        QTest::newRow("out of range") << 9 << "off";
    }
    void modeToString()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(mode)), text);
    }

    void modeFromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::newRow("off") << "off" << int(Vfs::Off);
        QTest::newRow("suffix") << "suffix" << int(Vfs::WithSuffix);
        QTest::newRow("windows") << "wincfapi" << int(Vfs::WindowsCfApi);
        // The two conversions are not full inverses: modeToString() gives "xattr" for Vfs::XAttr,
        // but reading that text back gives no mode. In this table -1 stands for "no mode
        // expected".
        QTest::newRow("xattr has no text to come back from") << "xattr" << -1;
        QTest::newRow("case matters") << "Suffix" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void modeFromString()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        const auto result = Vfs::modeFromString(text);
        // A row with -1 makes the right side false, so the result must be empty. The value is
        // compared only when there is one, because an empty result must not be dereferenced.
        QCOMPARE(bool(result), mode >= 0);
        if (result)
            QCOMPARE(int(*result), mode);
    }

    void availabilityCheck() { QVERIFY(Vfs::checkAvailability(QStringLiteral("/tmp"), Vfs::WithSuffix)); }

    // start() is not called here, so none of these answers may depend on setup parameters or on a
    // journal.
    void offAnswers()
    {
        VfsOff vfs;
        SyncFileItem item;
        item._file = QStringLiteral("a");
        item._type = ItemTypeFile;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.updateMetadata(item, QStringLiteral("a"), QString()));
        // This is the one operation here that is expected to fail, and it does so without any
        // error text. A caller therefore has to test the result itself and cannot take an empty
        // error for success.
        const auto mark = vfs.updatePlaceholderMarkInSync(QStringLiteral("a"), item);
        QVERIFY(!mark);
        QVERIFY(mark.error().isEmpty());
        QVERIFY(vfs.isPlaceHolderInSync(QStringLiteral("a")));
        QVERIFY(vfs.createPlaceholder(item));
        // An empty batch counts as success, just like the batch with one item below.
        QVERIFY(vfs.createPlaceholders({}));
        QList<SyncFileItemPtr> items;
        items.append(SyncFileItemPtr::create(item));
        QVERIFY(vfs.createPlaceholders(items));
        QVERIFY(vfs.dehydratePlaceholder(item));
        QVERIFY(!vfs.needsMetadataUpdate(item));
        const auto converted =
            vfs.convertToPlaceholder(QStringLiteral("a"), item, QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("a")));

        // The name ends in the suffix that the test plug-in reports in testvfsplugin.cpp. With
        // virtual files off, such a name has no special meaning: the entry is not claimed and its
        // type stays a plain file.
        rezod_file_stat_t entry;
        entry.type = ItemTypeFile;
        entry.path = "a.testvfs";
        QVERIFY(!vfs.statTypeVirtualFile(&entry, nullptr));
        QCOMPARE(entry.type, ItemTypeFile);

        // Setting a pin state reports success but has no effect: "a" was just set to OnlineOnly,
        // and the loop still reads AlwaysLocal for it. Paths that were never mentioned get the
        // same answer, so pinState() and availability() return a value even for an item that does
        // not exist.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        for (const char *path : {"a", "no/such/path", ""}) {
            QCOMPARE(*vfs.pinState(QString::fromLatin1(path)), PinState::AlwaysLocal);
            const auto availability = vfs.availability(
                QString::fromLatin1(path), Vfs::AvailabilityRecursivity::RecursiveAvailability);
            QVERIFY(availability);
            QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);
        }
    }

    void startKeepsTheParameters()
    {
        bool released = false;
        // The account is a heap-allocated int behind an Account pointer, so nothing reached from
        // start() may dereference it. The deleter casts back to int before deleting, to match the
        // allocation, and sets the flag that shows when the last reference is dropped.
        auto account = AccountPtr(reinterpret_cast<Account *>(new int(0)), [&released](Account *p) {
            delete reinterpret_cast<int *>(p);
            released = true;
        });
        // Declared outside the inner block so that the journal outlives the Vfs, which keeps only
        // a plain pointer to it.
        TemporaryJournal j;
        {
            TestableVfs vfs;
            // Before start() both pointers are null, not indeterminate.
            QVERIFY(!vfs.params().account);
            QVERIFY(!vfs.params().journal);
            // Declared after the Vfs and therefore destroyed before it, which leaves the Vfs
            // holding the last account reference when the block ends.
            VfsSetupParams params;
            params.localPath = j.folderPath();
            params.remotePath = QStringLiteral("/Photos/");
            params.account = account;
            params.journal = &j.journal();
            params.hasMultipleAccounts = true;
            vfs.start(params);
            // Drops one of three references; the ones in params and in the Vfs remain, so the
            // deleter must not have run yet.
            account.reset();
            QVERIFY(!released);
            QCOMPARE(vfs.params().localPath, j.folderPath());
            QCOMPARE(vfs.params().remotePath, QStringLiteral("/Photos/"));
            QCOMPARE(vfs.params().journal, &j.journal());
            QVERIFY(vfs.params().hasMultipleAccounts);
        }
        // The last reference went with the Vfs.
        QVERIFY(released);
    }

    void pinStatesInDb()
    {
        TemporaryJournal j;
        TestableVfs vfs;
        VfsSetupParams params;
        params.journal = &j.journal();
        vfs.start(params);
        // Writes through this object reach the same journal that the Vfs was given, so rows set up
        // here are visible to the helpers under test.
        auto pins = j->internalPinStates();

        pins.setForPath("a/b", PinState::OnlineOnly);
        pins.setForPath("a/b/c", PinState::AlwaysLocal);
        pins.setForPath("ab", PinState::OnlineOnly);
        // Setting a folder's state also clears the states stored below it, so the rows for a/b and
        // a/b/c disappear. The row for "ab" stays, because "below" is decided by path segment and
        // not by a shared text prefix.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::Unspecified));
        // Exactly one row remains at or below a: its own.
        QCOMPARE(j.queryColumn("SELECT path || '=' || pinState FROM flags ORDER BY path"),
            QStringList({"a=3", "ab=2"}));
        // With its own AlwaysLocal row gone, a/b/c takes its state from the nearest ancestor that
        // has one, which is now "a".
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a/b/c")), PinState::Unspecified);

        // Inherited is not stored as a row. It removes the folder's own row, so that the state
        // comes from above again.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::Inherited));
        QCOMPARE(j.queryColumn("SELECT path FROM flags ORDER BY path"), QStringList({"ab"}));
        // Neither "a" nor anything above it has a row now, so the lookup ends at the default,
        // AlwaysLocal.
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("a")), PinState::AlwaysLocal);
    }

    // The item types below the folder decide first: only hydrated items give AllHydrated, only
    // dehydrated ones AllDehydrated, and both give Mixed. The folder's pin then refines a uniform
    // result if it agrees with it: hydrated with AlwaysLocal becomes AlwaysLocal, and dehydrated
    // with OnlineOnly becomes OnlineOnly. A pin that disagrees leaves the plain result.
    void availabilityInDb_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<Pins>("below");
        QTest::addColumn<int>("pin");
        QTest::addColumn<int>("availability");
        QTest::addColumn<int>("error");
        // Marks an unset pin, and also whichever of the two expectation columns does not apply.
        // The test reads a negative error as "a value is expected".
        const int none = -1;
        const int file = ItemTypeFile;
        const int virt = ItemTypeVirtualFile;
        const Pins noPins;
        // Without any stored state the effective pin is AlwaysLocal.
        QTest::newRow("files, no pin")
            << QList<int>{file} << noPins << none << int(VfsItemAvailability::AlwaysLocal) << none;
        QTest::newRow("files, unspecified") << QList<int>{file} << noPins << int(PinState::Unspecified)
                                            << int(VfsItemAvailability::AllHydrated) << none;
        QTest::newRow("files, always local") << QList<int>{file, file} << noPins << int(PinState::AlwaysLocal)
                                             << int(VfsItemAvailability::AlwaysLocal) << none;
        // The default pin AlwaysLocal does not agree with dehydrated content, so the answer
        // describes the content and not the pin.
        QTest::newRow("virtual files, no pin")
            << QList<int>{virt} << noPins << none << int(VfsItemAvailability::AllDehydrated) << none;
        QTest::newRow("virtual files, online only") << QList<int>{virt} << noPins << int(PinState::OnlineOnly)
                                                    << int(VfsItemAvailability::OnlineOnly) << none;
        QTest::newRow("both, whatever the pin")
            << QList<int>{file, virt} << noPins << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::Mixed) << none;
        // The item still has its data, so it counts as hydrated; the OnlineOnly pin does not agree
        // with that and is ignored.
        QTest::newRow("dehydration pending counts as hydrated")
            << QList<int>{int(ItemTypeVirtualFileDehydration)} << noPins << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::AllHydrated) << none;
        QTest::newRow("download pending counts as dehydrated")
            << QList<int>{int(ItemTypeVirtualFileDownload)} << noPins << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::OnlineOnly) << none;

        // The pins below the folder: one that differs takes the pin's word away, an agreeing one
        // or an excluded entry's does not, nor one beside the folder.
        const Pins excludedBelow = {{"dir/~lock", PinState::Excluded}};
        // The only record is dir/f0, yet the pin on dir/f1 still counts: pins below the folder are
        // compared whether or not a record exists for their path.
        QTest::newRow("a different pin below")
            << QList<int>{file} << Pins{{"dir/f1", PinState::OnlineOnly}} << int(PinState::AlwaysLocal)
            << int(VfsItemAvailability::AllHydrated) << none;
        // Unspecified is a stored state of its own, so it differs from OnlineOnly just as
        // AlwaysLocal would.
        QTest::newRow("an unspecified pin below")
            << QList<int>{virt} << Pins{{"dir/f0", PinState::Unspecified}} << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::AllDehydrated) << none;
        QTest::newRow("an agreeing pin below")
            << QList<int>{virt} << Pins{{"dir/f0", PinState::OnlineOnly}} << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::OnlineOnly) << none;
        QTest::newRow("excluded below, online only")
            << QList<int>{virt} << excludedBelow << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::OnlineOnly) << none;
        QTest::newRow("excluded below, always local")
            << QList<int>{file} << excludedBelow << int(PinState::AlwaysLocal)
            << int(VfsItemAvailability::AlwaysLocal) << none;
        // Skipping the excluded entry must not end the search; the AlwaysLocal pin on dir/f0 still
        // has to be found.
        QTest::newRow("excluded and a different pin below")
            << QList<int>{virt} << Pins{{"dir/~lock", PinState::Excluded}, {"dir/f0", PinState::AlwaysLocal}}
            << int(PinState::OnlineOnly) << int(VfsItemAvailability::AllDehydrated) << none;
        // "dir0" is the closest neighbour to test with, because the character 0 directly follows
        // the slash in ASCII. An upper bound that is off by one when selecting paths below "dir/"
        // would let it in.
        QTest::newRow("a different pin beside the folder")
            << QList<int>{virt} << Pins{{"dir0", PinState::AlwaysLocal}} << int(PinState::OnlineOnly)
            << int(VfsItemAvailability::OnlineOnly) << none;

        // Directories have no hydration state of their own, so a folder that holds nothing else is
        // reported like an empty one.
        QTest::newRow("directories only") << QList<int>{int(ItemTypeDirectory)} << noPins << none << none
                                          << int(Vfs::AvailabilityError::NoSuchItem);
        QTest::newRow("nothing") << QList<int>{} << noPins << none << none
                                 << int(Vfs::AvailabilityError::NoSuchItem);
    }
    void availabilityInDb()
    {
        QFETCH(QList<int>, types);
        QFETCH(Pins, below);
        QFETCH(int, pin);
        QFETCH(int, availability);
        QFETCH(int, error);

        TemporaryJournal j;
        QVERIFY(j.addRecord("dir", ItemTypeDirectory));
        QVERIFY(j.addRecord("other.txt"));
        // This virtual file lies beside the folder and must not be counted. If it were, the rows
        // with only plain files would turn into Mixed, and the row "nothing" would get an
        // availability instead of NoSuchItem.
        QVERIFY(j.addRecord("dir0", ItemTypeVirtualFile));
        // Items are named by position, so the types {file, virt} become dir/f0 and dir/f1. The
        // pins in the table refer to these names.
        for (int i = 0; i < types.size(); ++i)
            QVERIFY(j.addRecord("dir/f" + QByteArray::number(i), static_cast<ItemType>(types.at(i))));
        // For -1 no row is written at all, which is different from storing Unspecified.
        if (pin >= 0)
            j->internalPinStates().setForPath("dir", static_cast<PinState>(pin));
        for (const auto &pinBelow : below)
            j->internalPinStates().setForPath(pinBelow.first, pinBelow.second);

        TestableVfs vfs;
        VfsSetupParams params;
        params.journal = &j.journal();
        vfs.start(params);
        const auto result = vfs.availabilityInDb(QStringLiteral("dir"));
        QCOMPARE(bool(result), error < 0);
        if (result)
            QCOMPARE(int(*result), availability);
        else
            QCOMPARE(int(result.error()), error);
    }

    // The folder does not exist, so the database cannot be opened. That has to surface as DbError,
    // distinct from NoSuchItem, and the pin lookup must return no value instead of falling back to
    // AlwaysLocal.
    void availabilityWithoutDatabase()
    {
        SyncJournalDb journal(QStringLiteral("/nonexistent/folder/.sync_000000000000.db"));
        TestableVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);
        const auto result = vfs.availabilityInDb(QStringLiteral("dir"));
        QVERIFY(!result);
        QCOMPARE(result.error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("dir")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
