// The picker's categories and emoji with the history of used ones, and the stored form of an
// emoji; the built-in tables are defined in emojitables.cpp.
#include "emojimodel.h"

namespace HVC {

namespace {
    const QString historyKey = QStringLiteral("Editor/emojis");
}

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"));
    return stream;
}

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return int(categories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= categories.size())
        return {};
    const EmojiCategory &category = categories.at(std::size_t(index.row()));
    switch (role) {
    case EmojiRole:
        return category.emoji;
    case LabelRole:
        return category.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {{EmojiRole, "emoji"}, {LabelRole, "label"}};
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category)
        return;
    _category = category;
    emit modelChanged();
}

QVariantList EmojiModel::model() const
{
    const std::pair<const char *, const QVariantList *> tables[] = {{"people", &people}, {"nature", &nature},
        {"food", &food}, {"activity", &activity}, {"travel", &travel}, {"objects", &objects},
        {"symbols", &symbols}, {"flags", &flags}};
    for (const auto &[name, table] : tables) {
        if (_category == QLatin1String(name))
            return *table;
    }
    return history();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    QVariantList list = history();
    const Emoji used = modelData.value<Emoji>();
    list.removeIf([&used](const QVariant &entry) { return entry.value<Emoji>().unicode == used.unicode; });
    list.prepend(modelData);
    _settings.setValue(historyKey, list);
    emit historyChanged();
}

} // namespace HVC
