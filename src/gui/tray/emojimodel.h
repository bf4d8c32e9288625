// The emoji of the user-status picker: one emoji as a value, the picker's categories and the
// model that serves the built-in tables and the recently used emoji.
#pragma once

#include <QAbstractListModel>
#include <QDataStream>
#include <QObject>
#include <QSettings>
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

// The picker's category tabs, as a list model: role 0 "emoji", role 1 "label".
class EmojiCategoriesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { EmojiRole = 0, LabelRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Nine entries, "history" first, then one per built-in table in the tables' order. Built
    // before main with the tables and never changed.
    static const std::vector<EmojiCategory> categories;
};

// The emoji of the picker's current category and the recently used ones. The history lives under
// "Editor/emojis" in the application's default settings store (not the configuration file),
// most recent first, each emoji once, shared by all pickers. One per picker; GUI thread only.
// The eight built-in tables are its static members: each a list of QVariant-held Emoji values
// (isCustom false) in the order the picker shows them, built before main and never changed;
// readers take shared copies.
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people MEMBER people CONSTANT)
    Q_PROPERTY(QVariantList nature MEMBER nature CONSTANT)
    Q_PROPERTY(QVariantList food MEMBER food CONSTANT)
    Q_PROPERTY(QVariantList activity MEMBER activity CONSTANT)
    Q_PROPERTY(QVariantList travel MEMBER travel CONSTANT)
    Q_PROPERTY(QVariantList objects MEMBER objects CONSTANT)
    Q_PROPERTY(QVariantList symbols MEMBER symbols CONSTANT)
    Q_PROPERTY(QVariantList flags MEMBER flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);

    // The list of the current category; a name of no category shows the history.
    [[nodiscard]] QVariantList model() const;
    [[nodiscard]] QAbstractListModel *emojiCategoriesModel() { return &_emojiCategoriesModel; }

    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    // Puts the emoji at the front of the history, dropping its earlier entry.
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    static const QVariantList people;
    static const QVariantList nature;
    static const QVariantList food;
    static const QVariantList activity;
    static const QVariantList travel;
    static const QVariantList objects;
    static const QVariantList symbols;
    static const QVariantList flags;

signals:
    void historyChanged();
    void modelChanged();

private:
    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::Emoji)
