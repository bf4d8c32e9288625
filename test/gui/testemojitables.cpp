// The picker's built-in emoji: the category list, the eight tables as the program holds them
// before main, and the build step that refuses a bad row of the data file.
#include "emojitables.h"
#include "tray/emojimodel.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;

namespace {

// Pairs a table's name with the address of the list itself, so checks through it see the program's
// own rows and not a copy.
struct TableInfo
{
    const char *name;
    const QVariantList *list;
};

// The order matters: SeenBeforeMain records the sizes in it, and builtBeforeMain() compares them
// with a list written in the same order.
const TableInfo builtInTables[] = {
    {"people", &EmojiModel::people},
    {"nature", &EmojiModel::nature},
    {"food", &EmojiModel::food},
    {"activity", &EmojiModel::activity},
    {"travel", &EmojiModel::travel},
    {"objects", &EmojiModel::objects},
    {"symbols", &EmojiModel::symbols},
    {"flags", &EmojiModel::flags},
};

// Returns null for a name without a table. "history" is such a name, which categories() relies on;
// the other callers check the pointer before they use it.
const QVariantList *tableNamed(const QString &name)
{
    for (const TableInfo &table : builtInTables) {
        if (name == QLatin1String(table.name))
            return table.list;
    }
    return nullptr;
}

// Counts whole characters where QString counts UTF-16 units: U+1F600 is one element here but has
// size 2 as a QString. Expected values can thus be written as plain code points.
QList<uint> toCodePoints(const QString &text)
{
    return text.toUcs4();
}

// What a static constructor of another unit sees before main.
struct SeenBeforeMain
{
    // Runs during static initialisation, when no test is active to report a failure, so it only
    // records what it finds. builtBeforeMain() does the comparing later.
    SeenBeforeMain()
    {
        categoryCount = EmojiCategoriesModel::categories.size();
        for (const TableInfo &table : builtInTables)
            sizes.append(table.list->size());
        // constLast() must not be called on an empty list, and a table that is not built yet would
        // be empty here. The guard leaves lastFlag empty, which fails the later comparison and
        // avoids a crash before main.
        if (!EmojiModel::flags.isEmpty())
            lastFlag = EmojiModel::flags.constLast().value<Emoji>().shortname;
    }

    std::size_t categoryCount = 0;
    QList<qsizetype> sizes;
    QString lastFlag;
};
// Objects of one unit are initialised in the order of their definitions, so this one stays below
// builtInTables, which its constructor walks.
const SeenBeforeMain seenBeforeMain;

// One row of each table, so that a data file under test has all eight.
const QByteArray validRows = "people :grinning: 1F600\n"
                             "nature :see_no_evil: 1F648\n"
                             "food :grapes: 1F347\n"
                             "activity :horse_racing_tone1: 1F3C7-1F3FB\n"
                             "travel :race_car: 1F3CE\n"
                             "objects :rainbow_flag: 1F3F3-1F308\n"
                             "symbols :hash: 0023-20E3\n"
                             "flags :flag_gb: 1F1EC-1F1E7\n";

} // namespace

class TestEmojiTables : public QObject
{
    Q_OBJECT

    // Runs the build's generator on rows; its exit code, what it said, and what it wrote.
    struct Generated
    {
        // Stays -1 when the generator did not run to a normal end. Zero is success and a positive
        // code is a refusal, so neither kind of test can mistake a failed start for its expected
        // result.
        int exitCode = -1;
        QString messages;
        QByteArray output;
        // Kept apart from output, because an empty file and a missing one would both leave output
        // empty.
        bool written = false;
    };

    // Each early return leaves exitCode at -1 and written false, so a missing cmake, a failed
    // write or a timeout fails the calling test whether it expects success or refusal.
    Generated generate(const QByteArray &rows)
    {
        Generated result;
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        if (cmake.isEmpty()) {
            result.messages = QStringLiteral("cmake not found");
            return result;
        }
        // A new directory for each call means that an output file found afterwards comes from this
        // run. It is removed on return, so the output has to be read into the result before that.
        QTemporaryDir dir;
        QFile data(dir.filePath(QStringLiteral("rows.txt")));
        // A short write counts as a failure too; otherwise the generator would judge a cut-off
        // file.
        if (!data.open(QIODevice::WriteOnly) || data.write(rows) != rows.size())
            return result;
        // Flushes the buffered rows to disk before the other process reads them.
        data.close();
        const QString output = dir.filePath(QStringLiteral("rows.inc"));
        QProcess process;
        // The -D definitions have to come before -P, since cmake hands a script only the variables
        // defined ahead of it.
        process.start(cmake,
            {QStringLiteral("-DEMOJI_ROWS=") + data.fileName(), QStringLiteral("-DEMOJI_OUTPUT=") + output,
                QStringLiteral("-P"), QStringLiteral(TOLVARY_SOURCE_DIR "/cmake/GenerateEmojiRows.cmake")});
        if (!process.waitForFinished(60000))
            return result;
        // After a crash exitCode() has no meaning, so a crash is reported as -1 and not as a
        // refusal.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // simplified() turns line breaks and indentation into single spaces. A message that cmake
        // wrapped over several lines can then be found as one piece of text.
        result.messages =
            QString::fromUtf8(process.readAllStandardError() + process.readAllStandardOutput()).simplified();
        QFile generated(output);
        // Whether the file can be opened is the test for its existence; a refusal is expected to
        // leave none.
        result.written = generated.open(QIODevice::ReadOnly);
        if (result.written)
            result.output = generated.readAll();
        return result;
    }

private slots:
    // The count together with the first and last shortname pins down both ends of each table, so a
    // row added, dropped or moved at an end shows up here.
    void tables_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("people") << "people" << 207 << ":grinning:"
                                << ":briefcase:";
        QTest::newRow("nature") << "nature" << 160 << ":see_no_evil:"
                                << ":bamboo:";
        QTest::newRow("food") << "food" << 85 << ":grapes:"
                              << ":spoon:";
        QTest::newRow("activity") << "activity" << 139 << ":space_invader:"
                                  << ":bow_and_arrow:";
        QTest::newRow("travel") << "travel" << 118 << ":race_car:"
                                << ":checkered_flag:";
        QTest::newRow("objects") << "objects" << 180 << ":skull_crossbones:"
                                 << ":rainbow_flag:";
        QTest::newRow("symbols") << "symbols" << 275 << ":eye_in_speech_bubble:"
                                 << ":blue_circle:";
        QTest::newRow("flags") << "flags" << 257 << ":flag_ac:"
                               << ":flag_zw:";
    }

    void tables()
    {
        QFETCH(QString, table);
        QFETCH(int, rows);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const QVariantList *list = tableNamed(table);
        // Stops on an unknown table name before the pointer is dereferenced below.
        QVERIFY(list);
        QCOMPARE(list->size(), rows);
        // The list holds exactly its rows, with no spare room allocated.
        QCOMPARE(list->capacity(), list->size());
        QCOMPARE(list->constFirst().value<Emoji>().shortname, first);
        QCOMPARE(list->constLast().value<Emoji>().shortname, last);
        // A reader's copy shares the rows rather than copying them.
        const QVariantList copy = *list;
        // Equal data pointers show that both lists use one block. constData() is used because it
        // never detaches, while a non-const data() could make the copy this check rules out.
        QCOMPARE(copy.constData(), list->constData());
    }

    void totalRows()
    {
        qsizetype total = 0;
        for (const TableInfo &table : builtInTables)
            total += table.list->size();
        // 207 + 160 + 85 + 139 + 118 + 180 + 275 + 257 = 1421. allRows() expects the same number
        // of distinct shortnames, so a change to the data touches both places.
        QCOMPARE(total, qsizetype(1421));
    }

    void builtBeforeMain()
    {
        QCOMPARE(seenBeforeMain.categoryCount, std::size_t(9));
        // The sizes follow the order of builtInTables and repeat the counts of tables_data(); all
        // three change together.
        QCOMPARE(seenBeforeMain.sizes, (QList<qsizetype>{207, 160, 85, 139, 118, 180, 275, 257}));
        QCOMPARE(seenBeforeMain.lastFlag, QStringLiteral(":flag_zw:"));
    }

    void categories_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QList<uint>>("icon");
        // The only icon here with two code points: the second, U+FE0F, is a variation selector,
        // which the table rows must not contain.
        QTest::newRow("history") << 0 << "history" << QList<uint>{0x231B, 0xFE0F};
        QTest::newRow("people") << 1 << "people" << QList<uint>{0x1F60F};
        QTest::newRow("nature") << 2 << "nature" << QList<uint>{0x1F332};
        QTest::newRow("food") << 3 << "food" << QList<uint>{0x1F35B};
        QTest::newRow("activity") << 4 << "activity" << QList<uint>{0x1F681};
        QTest::newRow("travel") << 5 << "travel" << QList<uint>{0x1F685};
        QTest::newRow("objects") << 6 << "objects" << QList<uint>{0x1F4A1};
        QTest::newRow("symbols") << 7 << "symbols" << QList<uint>{0x1F523};
        QTest::newRow("flags") << 8 << "flags" << QList<uint>{0x1F3C1};
    }

    void categories()
    {
        QFETCH(int, index);
        QFETCH(QString, label);
        QFETCH(QList<uint>, icon);
        const auto &list = EmojiCategoriesModel::categories;
        QCOMPARE(list.size(), std::size_t(9));
        // As with the tables, the container has no unused capacity.
        QCOMPARE(list.capacity(), list.size());
        QCOMPARE(list[index].label, label);
        QCOMPARE(toCodePoints(list[index].emoji), icon);
        // Every label but the first names the table the picker shows for it.
        QCOMPARE(tableNamed(label) != nullptr, index != 0);
    }

    // The history icon and the hourglass row look alike but differ by the selector at the end.
    // Code that compares or looks up emoji by their text must treat them as two.
    void historyIconIsNotTheHourglassRow()
    {
        const QString history = EmojiCategoriesModel::categories.front().emoji;
        // Indexes start at 0, so this is the twenty-first row of the table.
        const Emoji hourglass = EmojiModel::objects.at(20).value<Emoji>();
        QCOMPARE(hourglass.shortname, QStringLiteral(":hourglass:"));
        // U+231B and U+FE0F take one UTF-16 unit each, which gives 2 here against 1 for the bare
        // hourglass.
        QCOMPARE(history.size(), 2);
        QCOMPARE(hourglass.unicode.size(), 1);
        QVERIFY(history.startsWith(hourglass.unicode));
        QVERIFY(history != hourglass.unicode);
    }

    void spotRows_data()
    {
        QTest::addColumn<QString>("table");
        // Rows are counted from 1 in this column and in the row names; spotRows() subtracts 1 to
        // get the list index.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("shortname");
        QTest::addColumn<QList<uint>>("codePoints");
        QTest::addColumn<int>("utf8Bytes");
        QTest::addColumn<int>("utf16Units");

        // U+263A lies between U+0800 and U+FFFF, so it takes three UTF-8 bytes and one UTF-16
        // unit.
        QTest::newRow("people 18, no selector after a text-default character")
            << "people" << 18 << ":relaxed:" << QList<uint>{0x263A} << 3 << 1;
        // Both characters are above U+FFFF, so each takes four UTF-8 bytes and a surrogate pair: 4
        // + 4 = 8 bytes and 2 + 2 = 4 units.
        QTest::newRow("activity 5, toned")
            << "activity" << 5 << ":horse_racing_tone1:" << QList<uint>{0x1F3C7, 0x1F3FB} << 8 << 4;
        // The base is below U+10000 and the tone above it: 3 + 4 = 7 bytes and 1 + 2 = 3 units.
        QTest::newRow("activity 34, toned base below U+10000")
            << "activity" << 34 << ":basketball_player_tone3:" << QList<uint>{0x26F9, 0x1F3FD} << 7 << 3;
        QTest::newRow("travel 1, above U+FFFF")
            << "travel" << 1 << ":race_car:" << QList<uint>{0x1F3CE} << 4 << 2;
        QTest::newRow("travel 5, below U+10000")
            << "travel" << 5 << ":mountain:" << QList<uint>{0x26F0} << 3 << 1;
        QTest::newRow("travel 102, no selector")
            << "travel" << 102 << ":airplane:" << QList<uint>{0x2708} << 3 << 1;
        QTest::newRow("objects 180, two pictographs without a joiner")
            << "objects" << 180 << ":rainbow_flag:" << QList<uint>{0x1F3F3, 0x1F308} << 8 << 4;
        QTest::newRow("symbols 1, two pictographs without a joiner")
            << "symbols" << 1 << ":eye_in_speech_bubble:" << QList<uint>{0x1F441, 0x1F5E8} << 8 << 4;
        QTest::newRow("symbols 199, two-byte character")
            << "symbols" << 199 << ":registered:" << QList<uint>{0x00AE} << 2 << 1;
        // The '#' is a single byte and U+20E3 takes three, so 4 bytes, with one UTF-16 unit for
        // each character.
        QTest::newRow("symbols 201, keycap")
            << "symbols" << 201 << ":hash:" << QList<uint>{0x23, 0x20E3} << 4 << 2;
        QTest::newRow("symbols 212, keycap")
            << "symbols" << 212 << ":nine:" << QList<uint>{0x39, 0x20E3} << 4 << 2;
        QTest::newRow("flags 74") << "flags" << 74 << ":flag_eu:" << QList<uint>{0x1F1EA, 0x1F1FA} << 8 << 4;
        QTest::newRow("flags 82") << "flags" << 82 << ":flag_gb:" << QList<uint>{0x1F1EC, 0x1F1E7} << 8 << 4;
    }

    void spotRows()
    {
        QFETCH(QString, table);
        QFETCH(int, row);
        QFETCH(QString, shortname);
        QFETCH(QList<uint>, codePoints);
        QFETCH(int, utf8Bytes);
        QFETCH(int, utf16Units);
        const QVariantList *list = tableNamed(table);
        QVERIFY(list);
        // at() takes an index from 0: row 1 of the data is index 0, and row 180 of objects is
        // index 179, its last.
        const Emoji emoji = list->at(row - 1).value<Emoji>();
        QCOMPARE(emoji.shortname, shortname);
        QCOMPARE(toCodePoints(emoji.unicode), codePoints);
        QCOMPARE(emoji.unicode.toUtf8().size(), utf8Bytes);
        QCOMPARE(emoji.unicode.size(), utf16Units);
    }

    void toneRowsFollowTheirBase()
    {
        const QVariantList &activity = EmojiModel::activity;
        // Index 3 is row 4, and its five toned forms follow at indexes 4 to 8. The first of them
        // is the row that spotRows_data() calls "activity 5".
        const Emoji base = activity.at(3).value<Emoji>();
        QCOMPARE(base.shortname, QStringLiteral(":horse_racing:"));
        for (int tone = 1; tone <= 5; ++tone) {
            const Emoji toned = activity.at(3 + tone).value<Emoji>();
            QCOMPARE(toned.shortname, QStringLiteral(":horse_racing_tone%1:").arg(tone));
            // Tones 1 to 5 give U+1F3FB to U+1F3FF, the five skin tone modifiers.
            const char32_t modifier = 0x1F3FA + tone;
            // The length 1 is needed because modifier is a single character without a terminating
            // zero; by default fromUcs4() would read on until it found one.
            QCOMPARE(toned.unicode, base.unicode + QString::fromUcs4(&modifier, 1));
        }
    }

    void allRows()
    {
        static const QRegularExpression shortnameRule(QStringLiteral("^:[a-z0-9_-]+:$"));
        // Both sets live outside the loop over the tables, so a name or a sequence has to be
        // unique across all eight and not just within its own.
        QSet<QString> shortnames;
        QSet<QString> sequences;
        int toned = 0;
        for (const TableInfo &table : builtInTables) {
            for (const QVariant &element : *table.list) {
                // Checked before value<Emoji>(), which would return a default-constructed Emoji
                // for an element of an unrelated type and hide the real cause.
                QCOMPARE(element.metaType(), QMetaType::fromType<Emoji>());
                const Emoji emoji = element.value<Emoji>();
                const QString where = QLatin1String(table.name) + QLatin1Char(' ') + emoji.shortname;
                QVERIFY2(!emoji.unicode.isEmpty() && !emoji.shortname.isEmpty(), qPrintable(where));
                QVERIFY2(!emoji.isCustom, qPrintable(where));
                QVERIFY2(shortnameRule.match(emoji.shortname).hasMatch(), qPrintable(where));
                // The generator refuses a row with this selector or with the joiner below; here
                // the same rule is checked on the finished tables.
                QVERIFY2(!emoji.unicode.contains(QChar(0xFE0F)), qPrintable(where));
                QVERIFY2(!emoji.unicode.contains(QChar(0x200D)), qPrintable(where));
                // A literal that is not valid UTF-8 decodes to replacement characters.
                QVERIFY2(!emoji.unicode.contains(QChar::ReplacementCharacter), qPrintable(where));
                QVERIFY2(!shortnames.contains(emoji.shortname),
                    qPrintable(where + QStringLiteral(": name twice")));
                QVERIFY2(!sequences.contains(emoji.unicode),
                    qPrintable(where + QStringLiteral(": sequence twice")));
                // Inserted only after the two checks above, or each row would be reported as its
                // own duplicate.
                shortnames.insert(emoji.shortname);
                sequences.insert(emoji.unicode);
                const QList<uint> points = toCodePoints(emoji.unicode);
                // The comparison adds 0 or 1. The size test comes first, so points[1] is not read
                // from a list with one element. Only a modifier in second place of exactly two
                // code points is counted.
                toned += points.size() == 2 && points[1] >= 0x1F3FB && points[1] <= 0x1F3FF;
            }
        }
        QCOMPARE(shortnames.size(), 1421);
        QCOMPARE(toned, 70);
    }

    void rowsAreGadgets()
    {
        // QML finds the type by name and reads the properties of each element by name.
        QCOMPARE(QMetaType::fromName("HVC::Emoji"), QMetaType::fromType<Emoji>());
        const QMetaObject *meta = QMetaType::fromType<Emoji>().metaObject();
        QVERIFY(meta);
        // Taken by reference, so the properties are read from the element stored in the table.
        const QVariant &row = EmojiModel::symbols.constFirst();
        // constData() points to the Emoji held inside the variant, which is the address
        // readOnGadget() needs for a type that is not a QObject.
        const auto read = [&](const char *name) {
            return meta->property(meta->indexOfProperty(name)).readOnGadget(row.constData());
        };
        QCOMPARE(read("shortname").toString(), QStringLiteral(":eye_in_speech_bubble:"));
        QCOMPARE(read("unicode").toString(), QString::fromUcs4(U"\U0001F441\U0001F5E8"));
        QCOMPARE(read("isCustom").toBool(), false);
    }

    void streamForm_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("isCustom");
        QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600") << false;
        QTest::newRow("image url") << "image://emoji/party" << true;
        QTest::newRow("image url in capitals") << "IMAGE://emoji/party" << false;
        QTest::newRow("image url not at the start") << "x image://emoji" << false;
    }

    void streamForm()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, isCustom);
        Emoji written(unicode, QStringLiteral(":party:"));
        // The flag is set to the wrong value before writing. The right value after reading can
        // then only have been worked out from unicode, not carried in the stream.
        written.isCustom = !isCustom;
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << written;
        }
        // Reading the bytes as plain strings fixes the stored form: unicode, then shortname, and
        // nothing after them, as atEnd() confirms. Another field or another order would make
        // histories already saved unreadable to this form.
        QDataStream plain(bytes);
        QString first, second;
        plain >> first >> second;
        QCOMPARE(first, unicode);
        QCOMPARE(second, QStringLiteral(":party:"));
        QVERIFY(plain.atEnd());

        QDataStream in(bytes);
        Emoji read;
        in >> read;
        QCOMPARE(read.unicode, unicode);
        QCOMPARE(read.shortname, QStringLiteral(":party:"));
        QCOMPARE(read.isCustom, isCustom);
    }

    void generatorWritesExactLiterals()
    {
        // The comment line and the blank line in front must be skipped without an error and
        // without output.
        const Generated result = generate("# a comment\n\n" + validRows);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.written);
        // U+1F3C7 is F0 9F 8F 87 in UTF-8 and U+1F3FB is F0 9F 8F BB. The raw string is needed
        // because the backslashes are part of the generated text being searched for.
        QVERIFY(result.output.contains(R"({"\xF0\x9F\x8F\x87\xF0\x9F\x8F\xBB", ":horse_racing_tone1:"},)"));
        // Plain ASCII is escaped as well: '#' comes out as \x23, followed by the three bytes of
        // U+20E3.
        QVERIFY(result.output.contains(R"({"\x23\xE2\x83\xA3", ":hash:"},)"));
        QVERIFY(result.output.contains("constexpr EmojiRowText flagsRows[] = {"));
    }

    void generatorRefusesBadRows_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QString>("message");

        // The rows above fill lines 1 to 8; the flags table is the last, so a ninth flags line
        // stands with its table.
        const auto withLine = [](const QByteArray &line) -> QByteArray { return validRows + line + '\n'; };
        QTest::newRow("variation selector") << withLine("flags :flag_fr: 1F1EB-1F1F7-FE0F")
                                            << "rows.txt:9: :flag_fr: holds the variation selector U+FE0F";
        QTest::newRow("joiner") << withLine("flags :flag_fr: 1F1EB-200D-1F1F7")
                                << "rows.txt:9: :flag_fr: holds the zero-width joiner U+200D";
        QTest::newRow("upper-case short name")
            << withLine("flags :Flag_fr: 1F1EB-1F1F7") << "rows.txt:9: short name ':Flag_fr:' is not";
        QTest::newRow("short name without colons")
            << withLine("flags flag_fr 1F1EB-1F1F7") << "rows.txt:9: short name 'flag_fr' is not";
        QTest::newRow("short name of colons alone")
            << withLine("flags :: 1F1EB-1F1F7") << "rows.txt:9: short name '::'";
        QTest::newRow("no code points") << withLine("flags :flag_fr:") << "rows.txt:9: expected three fields";
        QTest::newRow("a field too many")
            << withLine("flags :flag_fr: 1F1EB 1F1F7") << "rows.txt:9: expected three fields";
        // Two hyphens in a row leave an empty part between them when the sequence is split.
        QTest::newRow("empty code point") << withLine("flags :flag_fr: 1F1EB--1F1F7")
                                          << "rows.txt:9: code points '1F1EB--1F1F7' hold an empty one";
        QTest::newRow("lower-case code point")
            << withLine("flags :flag_fr: 1f1eb-1f1f7") << "rows.txt:9: code point '1f1eb' is not";
        QTest::newRow("three digits")
            << withLine("flags :flag_fr: 263") << "rows.txt:9: code point '263' is not";
        // U+D83C belongs to the surrogate range U+D800 to U+DFFF, which encodes halves of UTF-16
        // pairs and no characters.
        QTest::newRow("surrogate") << withLine("flags :flag_fr: D83C")
                                   << "rows.txt:9: U+D83C of :flag_fr: is not a character";
        // One past U+10FFFF, the last code point of Unicode.
        QTest::newRow("beyond Unicode")
            << withLine("flags :flag_fr: 110000") << "rows.txt:9: U+110000 of :flag_fr: is not a character";
        QTest::newRow("name of another table's row") << withLine(
            "flags :grinning: 1F1EB-1F1F7") << "rows.txt:9: short name :grinning: is already on line 1";
        QTest::newRow("sequence of another table's row")
            << withLine("flags :flag_xx: 1F3F3-1F308")
            << "rows.txt:9: the sequence 1F3F3-1F308 of :flag_xx: is already on line 6";
        QTest::newRow("same sequence with a leading zero") << withLine(
            "flags :flag_xx: 01F600") << "rows.txt:9: the sequence 01F600 of :flag_xx: is already on line 1";
        QTest::newRow("unknown table")
            << withLine("animals :cat: 1F431") << "rows.txt:9: unknown table 'animals'";
        QTest::newRow("table split in two")
            << withLine("people :grin: 1F601") << "rows.txt:9: the rows of table people must stand together";
        // A semicolon separates list elements in CMake, so one inside a row could split it while
        // the script handles it.
        QTest::newRow("semicolon") << withLine("flags :flag;fr: 1F1EB-1F1F7")
                                   << "rows.txt:9: the character ';'";
        // replace() edits in place, so it works on a copy of the constant rows. A missing table
        // belongs to no line, which is why this message has no line number.
        QTest::newRow("missing table") << QByteArray(validRows).replace("food :grapes: 1F347\n", "")
                                       << "rows.txt: table food has no rows";
    }

    void generatorRefusesBadRows()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QString, message);
        const Generated result = generate(rows);
        // Greater than zero, not merely different from it: generate() returns -1 when the script
        // never ran to its end, and that is no refusal.
        QVERIFY2(result.exitCode > 0, qPrintable(result.messages));
        QVERIFY2(result.messages.contains(message), qPrintable(result.messages));
        // A refused data file must leave no output behind, not even the rows accepted before the
        // bad one.
        QVERIFY(!result.written);
    }
};

// The guiless form creates a QCoreApplication, so the tests need no display; QProcess and the
// emoji tables do not use one.
QTEST_GUILESS_MAIN(TestEmojiTables)
#include "testemojitables.moc"
