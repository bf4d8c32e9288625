// The stored form of an emoji; the built-in tables are defined in emojitables.cpp.
#include "emojimodel.h"

namespace HVC {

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

} // namespace HVC
