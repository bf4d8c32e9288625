// A possible or actual recipient of a share: a user, group, e-mail address, federated account,
// team or conversation, or one of the two global-search rows of the sharee search.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace HVC {

// A plain value handed around as ShareePtr. The types 0 to 10 equal the share types, so a
// sharee's type is the share type of a new share. Main thread only (it reads the theme).
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type READ type WRITE setType)

public:
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    // "/black" and "/white" are dropped from the icon URL: the colour follows the theme.
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    // The display name with a suffix naming the kind for groups, e-mail, remote, team and room.
    [[nodiscard]] QString format() const;
    [[nodiscard]] QString shareWith() const { return _shareWith; }
    [[nodiscard]] QString displayName() const { return _displayName; }
    [[nodiscard]] Type type() const { return _type; }
    [[nodiscard]] QString iconUrl() const { return _iconUrl; }
    [[nodiscard]] QString iconUrlColoured() const { return _iconUrlColoured; }
    [[nodiscard]] bool isIconColourful() const { return _isIconColourful; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    // Only the plain URL; the coloured one changes with the next updateIconUrl().
    void setIconUrl(const QString &iconUrl);
    void setIsIconColourful(bool colourful);

    // Rebuilds the themed icon URL of a colourful icon; true when it changed.
    bool updateIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type;
    QString _iconUrl;
    bool _isIconColourful = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace HVC

Q_DECLARE_METATYPE(HVC::ShareePtr)
