// The emoji picker's models: the category rows, the list of each category, and the history of
// used emoji in the application's default settings store, read back by a new process.
#include "tray/emojimodel.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;

namespace {

// Only the presence of this variable counts, not its value: isChild() tests whether it is set, and
// historyAfterRestart() sets it for the process it starts.
const char childEnvironment[] = "TOLVARY_EMOJI_HISTORY_CHILD";

QVariant emoji(const QString &unicode, const QString &shortname)
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// Keeps only the unicode part, so comparisons made through this helper ignore the shortname and
// isCustom.
QStringList unicodes(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &entry : list)
        out << entry.value<Emoji>().unicode;
    return out;
}

} // namespace

class TestEmojiModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;

    static bool isChild() { return qEnvironmentVariableIsSet(childEnvironment); }

private slots:
    void initTestCase()
    {
        // A settings store of this run only, which the child below shares.
        if (!isChild()) {
            QVERIFY(_config.isValid());
            // Set before the first QSettings object exists, because Qt on Unix takes the settings
            // directory from this variable. The child skips the block and inherits the parent's
            // value, so both open the same store.
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(_config.path()));
        }
        // Parent and child must agree on these names and on the format below, since a
        // default-constructed QSettings finds its file from them.
        QCoreApplication::setOrganizationName(QStringLiteral("tolvary-test"));
        QCoreApplication::setApplicationName(QStringLiteral("testemojimodel"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }

    void init()
    {
        // Runs before each test function and each data row, so no history carries over. The child
        // must not do it: its own init() comes before readHistoryInChild() and would erase what
        // the parent wrote.
        if (!isChild())
            QSettings().remove(QStringLiteral("Editor"));
    }

    void categories()
    {
        EmojiModel model;
        QAbstractListModel *categories = model.emojiCategoriesModel();
        QCOMPARE(categories->rowCount(), 9);
        QCOMPARE(categories->roleNames(), (QHash<int, QByteArray>{{0, "emoji"}, {1, "label"}}));
        QStringList labels;
        for (int i = 0; i < categories->rowCount(); ++i) {
            labels << categories->index(i).data(EmojiCategoriesModel::LabelRole).toString();
            QVERIFY(!categories->index(i).data(EmojiCategoriesModel::EmojiRole).toString().isEmpty());
            // Qt::DisplayRole is 0, so this asks for role 5, which is outside the two entries of
            // roleNames().
            QVERIFY(!categories->index(i).data(Qt::DisplayRole + 5).isValid());
        }
        QCOMPARE(labels,
            (QStringList{
                "history", "people", "nature", "food", "activity", "travel", "objects", "symbols", "flags"}));
        QVERIFY(!categories->index(9).data(EmojiCategoriesModel::LabelRole).isValid());
    }

    void firstUseHasEmptyHistory()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QVERIFY(model.model().isEmpty());
    }

    // Each name picks its table; a name of no category shows the history; an equal name
    // changes nothing.
    void categoryLists()
    {
        EmojiModel model;
        // One used emoji tells the history apart from an empty list in the checks below. It comes
        // before the spy, so its signals are not counted.
        model.emojiUsed(emoji("🍕", ":pizza:"));
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        model.setCategory("people");
        model.setCategory("people");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.model().size(), EmojiModel::people.size());
        QCOMPARE(model.model().first().value<Emoji>().shortname, QStringLiteral(":grinning:"));
        model.setCategory("flags");
        QCOMPARE(model.model().size(), EmojiModel::flags.size());
        // Names are matched by case: "People" is no category and falls back to the history.
        model.setCategory("People");
        QCOMPARE(unicodes(model.model()), QStringList{"🍕"});
        model.setCategory("history");
        QCOMPARE(unicodes(model.model()), QStringList{"🍕"});
        // The four signals are for people, flags, "People" and history. The last comes although
        // the list stays the same, because the name differs.
        QCOMPARE(changed.size(), 4);
    }

    // Most recent first, each emoji once; the shortname plays no part.
    void history_data()
    {
        QTest::addColumn<QStringList>("used");
        QTest::addColumn<QStringList>("history");
        QTest::newRow("one") << QStringList{"A"} << QStringList{"A"};
        QTest::newRow("same twice") << QStringList{"A", "A"} << QStringList{"A"};
        QTest::newRow("A B A") << QStringList{"A", "B", "A"} << QStringList{"A", "B"};
        // The history grows to C, B, A; the second use of B then moves it to the front, giving B,
        // C, A.
        QTest::newRow("A B C B") << QStringList{"A", "B", "C", "B"} << QStringList{"B", "C", "A"};
    }
    void history()
    {
        QFETCH(QStringList, used);
        QFETCH(QStringList, history);
        const QHash<QString, QString> bytes{{"A", "😀"}, {"B", "🎉"}, {"C", "🇫🇷"}};
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        // The number in the shortname is the count of signals so far, so A, B, A are used as
        // ":A0:", ":B1:" and ":A2:". A repeat can therefore be recognised by its unicode alone.
        for (const QString &name : used)
            model.emojiUsed(
                emoji(bytes.value(name), ":" + name + QString::number(historyChanged.size()) + ":"));
        QStringList expected;
        for (const QString &name : history)
            expected << bytes.value(name);
        QCOMPARE(unicodes(model.history()), expected);
        // Each use is announced, even one that leaves the list as it was: "same twice" gives two
        // signals for a history of one entry.
        QCOMPARE(historyChanged.size(), used.size());
        QVERIFY(modelChanged.isEmpty());
        // Another picker sees the same history.
        QCOMPARE(unicodes(EmojiModel().history()), expected);
    }

    // The history outlives the process: a new one reads it back, custom emoji included.
    void historyAfterRestart()
    {
        {
            EmojiModel model;
            model.emojiUsed(emoji("🎉", ":tada:"));
            // Used last, so the child expects it at index 0 and the tada emoji at index 1.
            model.emojiUsed(emoji("image://emoji/party.png", ":party:"));
        }
        QProcess child;
        // Starting from the system environment passes on the XDG_CONFIG_HOME set in
        // initTestCase().
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childEnvironment, "1");
        child.setProcessEnvironment(environment);
        // Forwarding puts the child's own test report into this run's output, where a failed check
        // in it can be read.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same executable with one function name, so QtTest calls initTestCase(), init()
        // and that function but none of the other tests.
        child.start(QCoreApplication::applicationFilePath(), {"readHistoryInChild"});
        QVERIFY(child.waitForFinished(60000));
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void readHistoryInChild()
    {
        // QtTest also calls this slot in an ordinary run, where no parent has prepared the two
        // entries.
        if (!isChild())
            QSKIP("runs in the child of historyAfterRestart");
        const QVariantList history = EmojiModel().history();
        QCOMPARE(history.size(), 2);
        const Emoji custom = history.at(0).value<Emoji>();
        QCOMPARE(custom.unicode, QStringLiteral("image://emoji/party.png"));
        QCOMPARE(custom.shortname, QStringLiteral(":party:"));
        QVERIFY(custom.isCustom);
        const Emoji tada = history.at(1).value<Emoji>();
        QCOMPARE(tada.unicode, QStringLiteral("🎉"));
        QVERIFY(!tada.isCustom);
    }
};

QTEST_MAIN(TestEmojiModel)
#include "testemojimodel.moc"
