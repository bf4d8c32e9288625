// Update channels: names, stability order, the fixed lists, and the channel the branded
// configuration puts in force.
#include "configfile.h"
#include "temporaryconfig.h"
#include "updatechannel.h"

#include <QRegularExpression>
#include <QTest>

using namespace HVC;

// Checks how channel names, ordering and fixed lists behave, then how the configuration stores and
// reports a channel. The first tests use UpdateChannel values alone, with no settings behind them.
// The two configuration tests each create a TemporaryConfig before their ConfigFile, and
// brandedConfiguration also looks at the raw settings through it, so it can tell what was written
// from what the getters report.
class TestUpdateChannel : public QObject
{
    Q_OBJECT

private slots:
    void fromString_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channel");
        QTest::newRow("daily") << "daily" << int(UpdateChannel::ChannelName::Daily);
        QTest::newRow("beta") << "beta" << int(UpdateChannel::ChannelName::Beta);
        QTest::newRow("stable") << "stable" << int(UpdateChannel::ChannelName::Stable);
        QTest::newRow("enterprise") << "enterprise" << int(UpdateChannel::ChannelName::Enterprise);
        // "invalid" is the name of the Invalid channel, so it parses to the same result as an
        // unknown word.
        QTest::newRow("invalid by name") << "invalid" << int(UpdateChannel::ChannelName::Invalid);
        // Matching is exact: this row and the next two show that neither case nor surrounding
        // spaces are normalised.
        QTest::newRow("other case") << "Stable" << int(UpdateChannel::ChannelName::Invalid);
        QTest::newRow("capital E") << "Enterprise" << int(UpdateChannel::ChannelName::Invalid);
        QTest::newRow("surrounding spaces") << " stable " << int(UpdateChannel::ChannelName::Invalid);
        QTest::newRow("empty") << "" << int(UpdateChannel::ChannelName::Invalid);
    }
    void fromString()
    {
        QFETCH(QString, name);
        QFETCH(int, channel);
        const auto parsed = UpdateChannel::fromString(name);
        QCOMPARE(int(parsed.channelName()), channel);
        // This relies on Invalid having the value 0. For "Stable" the expected channel is 0, so
        // isValid() must be false.
        QCOMPARE(parsed.isValid(), channel != 0);
    }

    void names()
    {
        QCOMPARE(UpdateChannel::Invalid.toString(), QStringLiteral("invalid"));
        QCOMPARE(UpdateChannel::Enterprise.toString(), QStringLiteral("enterprise"));
        // The cast bypasses fromString(). A value without a name gives an empty string, not
        // "invalid".
        QCOMPARE(UpdateChannel(static_cast<UpdateChannel::ChannelName>(17)).toString(), QString());
    }

    void order()
    {
        // Neighbouring pairs pin the whole chain, with Invalid at the bottom.
        QVERIFY(UpdateChannel::Invalid < UpdateChannel::Daily);
        QVERIFY(UpdateChannel::Daily < UpdateChannel::Beta);
        QVERIFY(UpdateChannel::Beta < UpdateChannel::Stable);
        QVERIFY(UpdateChannel::Stable < UpdateChannel::Enterprise);
        // Both argument orders are tried, so returning a fixed argument would fail one of the two
        // checks.
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Beta, UpdateChannel::Enterprise),
            UpdateChannel::Enterprise);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Enterprise, UpdateChannel::Beta),
            UpdateChannel::Enterprise);
        // Invalid sorts lowest, so a real channel wins over it.
        QCOMPARE(
            UpdateChannel::mostStable(UpdateChannel::Stable, UpdateChannel::Invalid), UpdateChannel::Stable);
    }

    void lists()
    {
        // QList comparison depends on order, so the sequence is pinned as well as the contents.
        const QList<UpdateChannel> defaults{UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Daily};
        const QList<UpdateChannel> enterprise{UpdateChannel::Stable, UpdateChannel::Enterprise};
        QCOMPARE(UpdateChannel::defaultUpdateChannelList(), defaults);
        QCOMPARE(UpdateChannel::enterpriseUpdateChannelsList(), enterprise);
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
    }

    // This build is branded: only "stable" can be chosen and is always in force.
    void brandedConfiguration()
    {
        TestSupport::TemporaryConfig config;
        ConfigFile cfg;
        QCOMPARE(cfg.validUpdateChannels(), QStringList{QStringLiteral("stable")});
        QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable"));

        // The expected warning has to be registered before the call that emits it; the test fails
        // if it never arrives. The pattern is a partial match, so the rest of the message may
        // vary.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("Received invalid update channel: \"beta\" can only accept")));
        cfg.setUpdateChannel(QStringLiteral("beta"));
        // A refused channel leaves no key behind.
        QVERIFY(!config.userSettings()->contains(QStringLiteral("updateChannel")));

        cfg.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(config.userSettings()->value(QStringLiteral("updateChannel")).toString(),
            QStringLiteral("stable"));

        // Writing the raw key sidesteps the check in setUpdateChannel(). "daily" is a real channel
        // name, yet reading must still give "stable".
        config.userSettings()->setValue(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));

        // A subscription changes nothing for a branded build.
        cfg.setServerHasValidSubscription(true);
        cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        QCOMPARE(cfg.validUpdateChannels(), QStringList{QStringLiteral("stable")});
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));
    }

    void desktopEnterpriseChannelIsStoredByName()
    {
        TestSupport::TemporaryConfig config;
        ConfigFile cfg;
        QCOMPARE(cfg.desktopEnterpriseChannel(), QStringLiteral("stable"));
        // Unlike setUpdateChannel(), a bad name is not ignored here: "Enterprise" fails the
        // case-sensitive parse and reads back as "invalid", replacing the earlier "stable".
        cfg.setDesktopEnterpriseChannel(QStringLiteral("Enterprise"));
        QCOMPARE(cfg.desktopEnterpriseChannel(), QStringLiteral("invalid"));
        cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        QCOMPARE(cfg.desktopEnterpriseChannel(), QStringLiteral("enterprise"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateChannel)
#include "testupdatechannel.moc"
