// Share recipients and their themed icons.
#include "sharee.h"

#include "theme.h"

namespace HVC {

namespace {
    QString themeIconColour()
    {
        return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
    }
} // namespace

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColour = themeIconColour();
    }
    updateIconUrl();
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    default:
        return _displayName;
    }
}

void Sharee::setDisplayName(const QString &displayName)
{
    if (_displayName != displayName)
        _displayName = displayName;
}

void Sharee::setType(Type type)
{
    if (_type != type)
        _type = type;
}

void Sharee::setIconUrl(const QString &iconUrl)
{
    if (_iconUrl != iconUrl)
        _iconUrl = iconUrl;
}

void Sharee::setIsIconColourful(bool colourful)
{
    if (_isIconColourful == colourful)
        return;
    _isIconColourful = colourful;
    updateIconUrl();
}

bool Sharee::updateIconUrl()
{
    if (_iconUrl.isEmpty() || !_isIconColourful)
        return false;
    _iconColour = themeIconColour();
    const QString coloured =
        QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColour;
    if (coloured == _iconUrlColoured)
        return false;
    _iconUrlColoured = coloured;
    return true;
}

} // namespace HVC
