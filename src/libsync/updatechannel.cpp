// Names, order and the fixed channel lists of the update channels.
#include "updatechannel.h"

#include <QHash>

namespace {

// Built on first use, so the static channels below can be made from them while the library loads.
const QHash<UpdateChannel::ChannelName, QString> &namesByChannel()
{
    static const QHash<UpdateChannel::ChannelName, QString> table = {
        {UpdateChannel::ChannelName::Invalid, QStringLiteral("invalid")},
        {UpdateChannel::ChannelName::Daily, QStringLiteral("daily")},
        {UpdateChannel::ChannelName::Beta, QStringLiteral("beta")},
        {UpdateChannel::ChannelName::Stable, QStringLiteral("stable")},
        {UpdateChannel::ChannelName::Enterprise, QStringLiteral("enterprise")},
    };
    return table;
}

const QHash<QString, UpdateChannel::ChannelName> &channelsByName()
{
    // Derived from the other table, so a channel added there can be parsed without a second edit.
    // The names must stay distinct, or a later insert would replace an earlier one.
    static const QHash<QString, UpdateChannel::ChannelName> table = [] {
        QHash<QString, UpdateChannel::ChannelName> result;
        const auto &names = namesByChannel();
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            result.insert(it.value(), it.key());
        return result;
    }();
    return table;
}

} // namespace

// These objects are set at load time, in this order. Static initialisers in other source files of
// the library must not rely on them: until then they hold zero, which equals Invalid.
const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

UpdateChannel::UpdateChannel(ChannelName name)
    : _name(name)
{
}

QString UpdateChannel::toString() const
{
    // value() returns an empty string for a missing key and does not add it.
    return namesByChannel().value(_name);
}

UpdateChannel UpdateChannel::fromString(const QString &name)
{
    return UpdateChannel(channelsByName().value(name, ChannelName::Invalid));
}

UpdateChannel UpdateChannel::mostStable(const UpdateChannel &a, const UpdateChannel &b)
{
    // Enterprise (4) against Beta (2) gives Enterprise; on a tie b is returned, which equals a.
    return a > b ? a : b;
}

QList<UpdateChannel> UpdateChannel::defaultUpdateChannelList()
{
    // Runs from most to least stable and leaves out Enterprise.
    return {Stable, Beta, Daily};
}

UpdateChannel UpdateChannel::defaultUpdateChannel()
{
    return Stable;
}

QList<UpdateChannel> UpdateChannel::enterpriseUpdateChannelsList()
{
    // Beta and Daily are not offered here.
    return {Stable, Enterprise};
}

UpdateChannel UpdateChannel::defaultEnterpriseChannel()
{
    // Must stay one of the entries in enterpriseUpdateChannelsList(), so that the default can be
    // selected there.
    return Enterprise;
}
