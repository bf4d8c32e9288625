// Update channels: how stable the builds are that the update check asks for, ordered by stability.
#pragma once

#include "tolvarysynclib.h"

#include <QList>
#include <QString>

#include <compare>

// A small value without state beyond its name; copied freely. Lives outside the HVC namespace
// because the updater and the capabilities parser share it as plain vocabulary.
class TOLVARYSYNC_EXPORT UpdateChannel
{
public:
    // A greater number is a more stable channel; enterprise ranks above stable.
    enum class ChannelName : qint32 {
        Invalid = 0,
        Daily = 1,
        Beta = 2,
        Stable = 3,
        Enterprise = 4,
    };

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

    explicit UpdateChannel(ChannelName name);

    ChannelName channelName() const { return _name; }
    bool isValid() const { return _name != ChannelName::Invalid; }

    // The channel's name; empty for a number outside the table.
    QString toString() const;
    // Exact, case-sensitive; any other text gives Invalid.
    static UpdateChannel fromString(const QString &name);

    friend std::strong_ordering operator<=>(const UpdateChannel &a, const UpdateChannel &b)
    {
        return static_cast<qint32>(a._name) <=> static_cast<qint32>(b._name);
    }
    friend bool operator==(const UpdateChannel &a, const UpdateChannel &b) { return a._name == b._name; }

    // a when it is strictly more stable than b, else b.
    static UpdateChannel mostStable(const UpdateChannel &a, const UpdateChannel &b);

    static QList<UpdateChannel> defaultUpdateChannelList();
    static UpdateChannel defaultUpdateChannel();
    static QList<UpdateChannel> enterpriseUpdateChannelsList();
    static UpdateChannel defaultEnterpriseChannel();

private:
    ChannelName _name;
};
