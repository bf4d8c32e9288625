// The emoji of the user-status picker: one emoji as a value, the picker's categories and the
// model that serves the built-in tables and the recently used emoji.
#pragma once

#include <QAbstractListModel>
#include <QDataStream>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <utility>
#include <vector>

namespace HVC {

// One emoji: its character sequence (or, for a custom emoji, an "image://" URL) and its short
// name between colons. A plain value, held in QVariant lists and read by name from QML.
struct Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(QString unicode, QString shortname)
        : unicode(std::move(unicode))
        , shortname(std::move(shortname))
    {
    }

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// The stored form, for the recent list in the settings: unicode, then shortname. Reading it back
// makes an "image://" emoji custom.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

// One tab of the picker: its icon and the key the picker passes to EmojiModel::setCategory.
struct EmojiCategory
{
    QString emoji;
    QString label;
};

// The picker's category tabs, as a list model.
class EmojiCategoriesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Nine entries, "history" first, then one per built-in table in the tables' order. Built
    // before main with the tables and never changed.
    static const std::vector<EmojiCategory> categories;
};

// The emoji of the picker's current category. The eight built-in tables are its static members:
// each a list of QVariant-held Emoji values (isCustom false) in the order the picker shows
// them, built before main and never changed; readers take shared copies.
class EmojiModel : public QObject
{
    Q_OBJECT
public:
    static const QVariantList people;
    static const QVariantList nature;
    static const QVariantList food;
    static const QVariantList activity;
    static const QVariantList travel;
    static const QVariantList objects;
    static const QVariantList symbols;
    static const QVariantList flags;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::Emoji)
