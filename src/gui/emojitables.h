// The built-in emoji as UTF-8 literals, generated at build time from emojirows.txt, and the steps
// that turn them into the picker's lists (the static members of EmojiModel and
// EmojiCategoriesModel, defined in emojitables.cpp).
#pragma once

#include "tray/emojimodel.h"

#include <cstddef>
#include <span>

namespace HVC::EmojiTables {

// A UTF-8 literal with its exact byte length, taken from the literal itself.
struct Utf8Literal
{
    template <std::size_t N>
    constexpr Utf8Literal(const char (&literal)[N])
        : data(literal)
        , size(qsizetype(N - 1))
    {
    }

    const char *data;
    qsizetype size;
};

// One row: the emoji's bytes and its short name (for a category: its icon and its label).
struct EmojiRowText
{
    Utf8Literal unicode;
    Utf8Literal shortname;
};

// The eight built-in tables, in the order they are built and the picker lists them.
enum class Table { People, Nature, Food, Activity, Travel, Objects, Symbols, Flags };
constexpr Table allTables[] = {Table::People, Table::Nature, Table::Food, Table::Activity, Table::Travel,
    Table::Objects, Table::Symbols, Table::Flags};

// The literals of one table, in its order.
std::span<const EmojiRowText> rows(Table table);
// The literals of the nine categories, "history" first.
std::span<const EmojiRowText> categoryRows();

// A new list of one table: every row decoded into an Emoji (isCustom false) held in a QVariant,
// in one allocation of exactly the row count.
QVariantList buildTable(Table table);
// A new category list of nine entries, with room for exactly nine.
std::vector<EmojiCategory> buildCategories();

} // namespace HVC::EmojiTables
