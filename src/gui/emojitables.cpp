// The picker's category list and its eight built-in emoji tables, built before main in the order
// the categories list them and never changed afterwards.
#include "emojitables.h"

namespace HVC {

namespace EmojiTables {

    namespace {

        // people, nature, ... flags: <table>Rows[], checked and written by the build.
#include "emojirows.inc"

        constexpr EmojiRowText categoryRowTexts[] = {
            {"\xE2\x8C\x9B\xEF\xB8\x8F", "history"}, // U+231B U+FE0F
            {"\xF0\x9F\x98\x8F", "people"},          // U+1F60F
            {"\xF0\x9F\x8C\xB2", "nature"},          // U+1F332
            {"\xF0\x9F\x8D\x9B", "food"},            // U+1F35B
            {"\xF0\x9F\x9A\x81", "activity"},        // U+1F681
            {"\xF0\x9F\x9A\x85", "travel"},          // U+1F685
            {"\xF0\x9F\x92\xA1", "objects"},         // U+1F4A1
            {"\xF0\x9F\x94\xA3", "symbols"},         // U+1F523
            {"\xF0\x9F\x8F\x81", "flags"},           // U+1F3C1
        };

        QString decode(const Utf8Literal &literal)
        {
            return QString::fromUtf8(literal.data, literal.size);
        }

    } // namespace

    std::span<const EmojiRowText> rows(Table table)
    {
        switch (table) {
        case Table::People:
            return peopleRows;
        case Table::Nature:
            return natureRows;
        case Table::Food:
            return foodRows;
        case Table::Activity:
            return activityRows;
        case Table::Travel:
            return travelRows;
        case Table::Objects:
            return objectsRows;
        case Table::Symbols:
            return symbolsRows;
        case Table::Flags:
            return flagsRows;
        }
        Q_UNREACHABLE();
    }

    std::span<const EmojiRowText> categoryRows()
    {
        return categoryRowTexts;
    }

    QVariantList buildTable(Table table)
    {
        const std::span<const EmojiRowText> texts = rows(table);
        // Registered before the first row is wrapped, so that QML finds the type by name.
        qRegisterMetaType<Emoji>();
        QVariantList list;
        list.reserve(qsizetype(texts.size()));
        for (const EmojiRowText &row : texts) {
            // Decoded straight into the variant's own Emoji: no copy of the row, no reference
            // count touched.
            QVariant element{QMetaType::fromType<Emoji>()};
            auto *emoji = static_cast<Emoji *>(element.data());
            emoji->unicode = decode(row.unicode);
            emoji->shortname = decode(row.shortname);
            list.append(std::move(element));
        }
        return list;
    }

    std::vector<EmojiCategory> buildCategories()
    {
        std::vector<EmojiCategory> categories;
        categories.reserve(std::size(categoryRowTexts));
        for (const EmojiRowText &row : categoryRowTexts)
            categories.push_back({decode(row.unicode), decode(row.shortname)});
        return categories;
    }

} // namespace EmojiTables

// Defined here together and in this order, so static initialisation builds them in this order and
// releases them in reverse at exit. The priority builds them ahead of every other static object,
// so that one whose constructor reads them finds them complete, whichever unit it is in.
using EmojiTables::buildTable;
using EmojiTables::Table;

[[gnu::init_priority(1000)]] const std::vector<EmojiCategory> EmojiCategoriesModel::categories =
    EmojiTables::buildCategories();
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::people = buildTable(Table::People);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::nature = buildTable(Table::Nature);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::food = buildTable(Table::Food);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::activity = buildTable(Table::Activity);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::travel = buildTable(Table::Travel);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::objects = buildTable(Table::Objects);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::symbols = buildTable(Table::Symbols);
[[gnu::init_priority(1000)]] const QVariantList EmojiModel::flags = buildTable(Table::Flags);

} // namespace HVC
