// The account: paths and names, public share links, version gates, what capabilities change,
// the feature objects, per-account settings and its lifetime.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "logcapture.h"
#include "pushnotifications.h"
#include "servercertificate.h"
#include "temporaryconfig.h"
#include "testcredentials.h"
#include "theme.h"
#include "userstatusconnector.h"

#include <QJsonArray>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using TestSupport::CapabilitiesBuilder;
using TestSupport::TestCredentials;

namespace {

// Each test builds an account, changes one side of it and watches the result through its getters,
// signal spies, captured log lines or the stored configuration. Most get it from accountFor(),
// which sets the address first, then the DAV user, then the credentials. The user is tested for
// null and the DAV user for empty, so an empty but non-null user still installs credentials.
// Installing credentials also creates the network manager; an account without them has none. No
// server is started here.
AccountPtr accountFor(const QString &url, const QString &user = QString(), const QString &davUser = QString())
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    if (!davUser.isEmpty())
        account->setDavUser(davUser);
    if (!user.isNull())
        account->setCredentials(new TestCredentials(user, QStringLiteral("pw")));
    return account;
}

} // namespace

// _config lives as long as the test object, so what one test writes to the configuration is still
// there for the next.
class TestAccount : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;

private slots:
    // davPath is always relative to the server address and decoded, while davUrl is absolute and
    // encoded.
    void davPathsAndUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("davPath");
        QTest::addColumn<QString>("davUrl");

        QTest::newRow("plain") << "https://cloud.example.org"
                               << "alice"
                               << "/remote.php/dav/files/alice/"
                               << "https://cloud.example.org/remote.php/dav/files/alice/";
        // This row and the next differ only in the final slash and expect the same URL, so joining
        // neither doubles nor drops a slash. The sub-path shows up in davUrl but not in davPath.
        QTest::newRow("sub-path with slash") << "https://cloud.example.org/sub/"
                                             << "alice"
                                             << "/remote.php/dav/files/alice/"
                                             << "https://cloud.example.org/sub/remote.php/dav/files/alice/";
        QTest::newRow("sub-path without slash")
            << "https://cloud.example.org/sub"
            << "alice"
            << "/remote.php/dav/files/alice/"
            << "https://cloud.example.org/sub/remote.php/dav/files/alice/";
        // The blank stays a blank in the path and becomes %20 in the URL. The port is kept.
        QTest::newRow("port and blank in user") << "http://127.0.0.1:8080"
                                                << "al ice"
                                                << "/remote.php/dav/files/al ice/"
                                                << "http://127.0.0.1:8080/remote.php/dav/files/al%20ice/";
        // An empty user leaves an empty path segment, hence the two slashes at the end.
        QTest::newRow("no user at all") << "https://h"
                                        << ""
                                        << "/remote.php/dav/files//"
                                        << "https://h/remote.php/dav/files//";
        // The share part of the address is gone from the result, and its token has become the user
        // name of the URL.
        QTest::newRow("public share link") << "https://cloud.example.org/index.php/s/Tok3n"
                                           << ""
                                           << "/public.php/webdav/"
                                           << "https://Tok3n@cloud.example.org/public.php/webdav/";
    }
    void davPathsAndUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, davUser);
        QFETCH(QString, davPath);
        QFETCH(QString, davUrl);

        auto account = Account::create();
        account->setUrl(QUrl(url));
        if (!davUser.isEmpty())
            account->setDavUser(davUser);
        QCOMPARE(account->davPath(), davPath);
        // The fully encoded form is compared because the default text form shows %20 as a blank,
        // which would hide a missing encoding.
        QCOMPARE(account->davUrl().toString(QUrl::FullyEncoded), davUrl);
        // The root is the same path without the final slash, for share links as well.
        QCOMPARE(account->davPathRoot() + QLatin1Char('/'), davPath);
    }

    // A link counts as a share when its http or https path ends in /s/ and a token. The expected
    // address then has the token as user and no path.
    void publicShareLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("isShare");
        QTest::addColumn<QString>("serverUrl");

        QTest::newRow("index.php share")
            << "https://cloud.example.org/index.php/s/Tok3n" << true << "https://Tok3n@cloud.example.org";
        QTest::newRow("short share on a port") << "http://h:8080/s/abc" << true << "http://abc@h:8080";
        // There are two /s/ segments here. The last one supplies the token abc, and everything
        // before it is dropped too, including /s/x.
        QTest::newRow("the last share segment counts")
            << "https://h/s/x/index.php/s/abc" << true << "https://abc@h";
        // With a slash after it, the token is no longer the last thing in the path. The address is
        // then kept whole as an ordinary server.
        QTest::newRow("slash after the token")
            << "https://h/index.php/s/abc/" << false << "https://h/index.php/s/abc/";
        QTest::newRow("another scheme") << "ftp://h/index.php/s/abc" << false << "ftp://h/index.php/s/abc";
        QTest::newRow("plain server") << "https://h/sub" << false << "https://h/sub";
        // Only the query goes; the sub-path stays part of the server address.
        QTest::newRow("a query is not kept") << "https://h/sub?token=Tok4" << false << "https://h/sub";
    }
    void publicShareLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, isShare);
        QFETCH(QString, serverUrl);

        auto account = Account::create();
        // The spy must exist before setUrl(), since that call itself asks for the account to be
        // saved.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setUrl(QUrl(url));
        QCOMPARE(account->isPublicShareLink(), isShare);
        QCOMPARE(account->url().toString(), serverUrl);
        // The link as typed stays available next to the rewritten server address. An ordinary
        // address gives an empty URL.
        QCOMPARE(account->publicShareLinkUrl(), isShare ? QUrl(url) : QUrl());
        if (isShare) {
            const QString token = url.section(QLatin1Char('/'), -1);
            QCOMPARE(account->davUser(), token);
            QCOMPARE(account->prettyName(), QStringLiteral("Public Share Link"));
            QCOMPARE(account->davPath(), QStringLiteral("/public.php/webdav/"));
            // The token becomes the DAV user, which has to be stored, so one save is requested.
            // Setting an ordinary address requests none.
            QCOMPARE(saved.count(), 1);
        } else {
            QCOMPARE(account->davUser(), QString());
            QCOMPARE(saved.count(), 0);
        }
    }

    // A user name and password typed into the address are no part of what the account keeps,
    // sends or shows; a share link's token is still its user name.
    void userInfoIsDropped_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("shareLink");

        // The name goes together with the password; the host and sub-path stay.
        QTest::newRow("user and password") << "https://alice:secret@h/sub"
                                           << "https://h/sub"
                                           << "";
        // The port must survive although it stands right behind the part that is removed.
        QTest::newRow("password only") << "https://:secret@h:8443"
                                       << "https://h:8443"
                                       << "";
        QTest::newRow("encoded password") << "https://alice:s%40cret@h"
                                          << "https://h"
                                          << "";
        // The typed name alice is not merely removed but replaced by the token, and the share link
        // is kept without either typed value.
        QTest::newRow("share link") << "https://alice:secret@h/index.php/s/Tok3n"
                                    << "https://Tok3n@h"
                                    << "https://h/index.php/s/Tok3n";
    }
    void userInfoIsDropped()
    {
        QFETCH(QString, url);
        QFETCH(QString, serverUrl);
        QFETCH(QString, shareLink);

        auto account = Account::create();
        account->setUrl(QUrl(url));
        QCOMPARE(account->url().toString(), serverUrl);
        // Checked on its own, so that the result does not depend on how QUrl writes a password
        // into its text.
        QCOMPARE(account->url().password(), QString());
        QCOMPARE(account->publicShareLinkUrl().toString(), shareLink);
        QVERIFY(!account->davUrl().toString().contains(QStringLiteral("secret")));
        // Private links are built separately from the DAV address and are shown to people, so they
        // get their own check for both typed values.
        QVERIFY(!account->deprecatedPrivateLinkUrl("7").toString().contains(QStringLiteral("secret")));
        QVERIFY(!account->deprecatedPrivateLinkUrl("7").toString().contains(QStringLiteral("alice")));
    }

    // The visible host is used only in links meant for people. Requests still go to the host of
    // url(), and the link keeps the sub-path of the server.
    void userVisibleHost()
    {
        auto account = accountFor(QStringLiteral("https://internal.example.org/sub"));
        account->setUserVisibleHost(QStringLiteral("cloud.example.org"));
        QCOMPARE(account->url().host(), QStringLiteral("internal.example.org"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("7").toString(),
            QStringLiteral("https://cloud.example.org/sub/index.php/f/7"));
        // The blank becomes %20, and the percent sign of that is then encoded again as %25, which
        // gives a%2520b.
        QCOMPARE(account->deprecatedPrivateLinkUrl("a b").toString(),
            QStringLiteral("https://cloud.example.org/sub/index.php/f/a%2520b"));
    }

    // The three names draw on different users. The display name takes the credentials user, the id
    // takes the DAV user that was set, and the shortcut name takes the DAV user after the host.
    void names_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("credentialsUser");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("userIdAtHost");
        QTest::addColumn<QString>("shortcutName");

        QTest::newRow("no port") << "https://h"
                                 << "alice"
                                 << "a1b2"
                                 << "alice@h"
                                 << "a1b2@h"
                                 << "h - a1b2";
        // Ports 443 and 80 are left out of every name, even when the address spells them out.
        QTest::newRow("port 443") << "https://h:443"
                                  << "alice"
                                  << "a1b2"
                                  << "alice@h"
                                  << "a1b2@h"
                                  << "h - a1b2";
        QTest::newRow("port 80") << "http://h:80"
                                 << "alice"
                                 << "a1b2"
                                 << "alice@h"
                                 << "a1b2@h"
                                 << "h - a1b2";
        // Any other port is part of all three names, as it may be what tells two servers on one
        // host apart.
        QTest::newRow("port 8080") << "http://h:8080"
                                   << "alice"
                                   << "a1b2"
                                   << "alice@h:8080"
                                   << "a1b2@h:8080"
                                   << "h:8080 - a1b2";
        // With no credentials user to show, the display name falls back to the DAV user.
        QTest::newRow("empty credentials user") << "https://h"
                                                << ""
                                                << "a1b2"
                                                << "a1b2@h"
                                                << "a1b2@h"
                                                << "h - a1b2";
        // The id has no fallback and starts with a bare @, while the shortcut name falls back to
        // the credentials user, as davUser() does.
        QTest::newRow("no dav user") << "https://h"
                                     << "alice"
                                     << ""
                                     << "alice@h"
                                     << "@h"
                                     << "h - alice";
    }
    void names()
    {
        QFETCH(QString, url);
        QFETCH(QString, credentialsUser);
        QFETCH(QString, davUser);
        QFETCH(QString, displayName);
        QFETCH(QString, userIdAtHost);
        QFETCH(QString, shortcutName);

        // In the row without a credentials user the string is empty but not null, so accountFor()
        // still installs credentials whose user name is empty.
        auto account = accountFor(url, credentialsUser, davUser);
        QCOMPARE(account->displayName(), displayName);
        QCOMPARE(account->userIdAtHostWithPort(), userIdAtHost);
        QCOMPARE(account->shortcutName(), shortcutName);
    }

    void davUserAndItsSignals()
    {
        auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
        // No DAV user was set, so the name comes from the credentials.
        QCOMPARE(account->davUser(), QStringLiteral("alice"));

        // The spies start after the setup, so its signals are not counted.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy pretty(account.data(), &Account::prettyNameChanged);
        account->setDavUser(QStringLiteral("a1b2"));
        QCOMPARE(account->davUser(), QStringLiteral("a1b2"));
        QCOMPARE(saved.count(), 1);
        // The signal carries the shared pointer of this very account, which receivers can keep.
        QCOMPARE(saved.at(0).at(0).value<AccountPtr>(), account);
        QCOMPARE(pretty.count(), 1);
        // Setting the same value again is silent: neither a save nor a name change is announced.
        account->setDavUser(QStringLiteral("a1b2"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(pretty.count(), 1);

        QSignalSpy displayChanged(account.data(), &Account::accountChangedDisplayName);
        account->setDavDisplayName(QStringLiteral("Alice"));
        account->setDavDisplayName(QStringLiteral("Alice"));
        // Unlike the DAV user, the display name is announced on every call, even when it is
        // unchanged.
        QCOMPARE(displayChanged.count(), 2);
        // One signal from the DAV user and two from the display name make three.
        QCOMPARE(pretty.count(), 3);
        QCOMPARE(account->prettyName(), QStringLiteral("Alice"));

        QSignalSpy avatar(account.data(), &Account::accountChangedAvatar);
        // The pixels are never filled in; only the signal matters here.
        account->setAvatar(QImage(4, 4, QImage::Format_ARGB32));
        QCOMPARE(avatar.count(), 1);
    }

    // Settings are stored under a key with the prefix of the credentials type, so "user" becomes
    // "test_user". Entries without the prefix can still be read.
    void credentialSettings()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        // Without credentials there is no prefix to build the key from, so the value is not
        // stored.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("ignored"));
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());

        account->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        // Puts in a map as older settings would have it, with the plain key.
        account->setCredentialSettings({{QStringLiteral("user"), QStringLiteral("legacy")}});
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("legacy"));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // Writing uses the prefixed key, and the read after it gives the new value and no longer
        // "legacy".
        QCOMPARE(account->credentialSettings().value(QStringLiteral("test_user")).toString(),
            QStringLiteral("alice"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
    }

    // QColor::darker(f) divides the brightness by f/100. White thus drops from 255 to about 135,
    // grey 200 to about 124 and grey 128 to about 91. The lighter the server's colour, the larger
    // the factor.
    void accentColor_data()
    {
        QTest::addColumn<QColor>("server");
        QTest::addColumn<QColor>("accent");
        // A colour that is dark enough already is used unchanged as the accent.
        QTest::newRow("default is dark") << Theme::defaultColor() << Theme::defaultColor();
        QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::white).darker(189);
        QTest::newRow("light grey") << QColor(200, 200, 200) << QColor(200, 200, 200).darker(161);
        QTest::newRow("middle grey") << QColor(128, 128, 128) << QColor(128, 128, 128).darker(141);
    }
    void accentColor()
    {
        QFETCH(QColor, server);
        QFETCH(QColor, accent);
        auto account = accountFor(QStringLiteral("https://h"));
        // Before any capabilities arrive, the theme's own colour and white text are in force.
        QCOMPARE(account->serverColor(), Theme::defaultColor());
        QCOMPARE(account->headerTextColor(), QColor(Qt::white));
        // name() turns the colour into the #rrggbb text in which a server sends it.
        account->setCapabilities(CapabilitiesBuilder().set("theming/color", server.name()).map());
        QCOMPARE(account->serverColor(), server);
        QCOMPARE(account->accentColor(), accent);
    }

    void serverColorsSurviveMissingTheming()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        account->setCapabilities(
            CapabilitiesBuilder().set("theming/color", "#123456").set("theming/color-text", "#000000").map());
        // This update has an unreadable colour and no text colour at all. Neither may reset what
        // the first update set.
        account->setCapabilities(CapabilitiesBuilder().set("theming/color", "nonsense").map());
        QCOMPARE(account->headerColor(), QColor(0x12, 0x34, 0x56));
        QCOMPARE(account->headerTextColor(), QColor(Qt::black));
    }

    // The integer packs major, minor and patch as one byte each: 17.9.9 gives 0x11, 0x09 and 0x09,
    // so 0x110909. Each gate compares against such a number, and the rows sit on both sides of
    // each threshold.
    void versionGates_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("integer");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("mountRoot");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<bool>("prefill");
        QTest::addColumn<bool>("legacyChecksumHeader");

        // Before the version is known the integer is 0. The gates do not treat that alike: secure
        // file drop is assumed and the server is not called unsupported, but mount root and
        // prefill stay off.
        QTest::newRow("unknown") << "" << 0 << false << false << true << false << true;
        QTest::newRow("17.9.9") << "17.9.9" << 0x110909 << true << false << false << false << true;
        // The first version that is not unsupported.
        QTest::newRow("18.0.0") << "18.0.0" << 0x120000 << false << false << false << false << true;
        // Prefill and checksum recalculation begin here.
        QTest::newRow("24.0.0") << "24.0.0" << 0x180000 << false << false << false << true << true;
        QTest::newRow("25.9.9") << "25.9.9" << 0x190909 << false << false << false << true << true;
        // Secure file drop begins here for known versions; 25.9.9 above still lacks it.
        QTest::newRow("26.0.0") << "26.0.0" << 0x1A0000 << false << false << true << true << true;
        QTest::newRow("28.0.2") << "28.0.2" << 0x1C0002 << false << false << true << true << true;
        // A fourth number is ignored, so this equals 28.0.2 and stays just below the mount root
        // gate at 28.0.3.
        QTest::newRow("28.0.2.5") << "28.0.2.5" << 0x1C0002 << false << false << true << true << true;
        QTest::newRow("28.0.3") << "28.0.3" << 0x1C0003 << false << true << true << true << true;
        // The suffix after the patch digit is ignored, so a beta counts as its release.
        QTest::newRow("29.0.0beta") << "29.0.0beta" << 0x1D0000 << false << true << true << true << true;
        QTest::newRow("31.9.9") << "31.9.9" << 0x1F0909 << false << true << true << true << true;
        // The legacy checksum header is needed up to 31.9.9 and no longer from here on.
        QTest::newRow("32.0.0") << "32.0.0" << 0x200000 << false << true << true << true << false;
        QTest::newRow("major only") << "25" << 0x190000 << false << false << false << true << true;
        // A minor of 256 does not fit into its byte. Shifted by eight bits it is 0x10000, which
        // turns the 0x140000 of major 20 into 0x150000, the number of 21.0.0.
        QTest::newRow("minor runs over")
            << "20.256.0" << 0x150000 << false << false << false << false << true;
    }
    void versionGates()
    {
        QFETCH(QString, version);
        QFETCH(int, integer);
        QFETCH(bool, unsupported);
        QFETCH(bool, mountRoot);
        QFETCH(bool, secureFileDrop);
        QFETCH(bool, prefill);
        QFETCH(bool, legacyChecksumHeader);

        auto account = accountFor(QStringLiteral("https://h"));
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), integer);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        QCOMPARE(account->serverHasMountRootProperty(), mountRoot);
        QCOMPARE(account->secureFileDropSupported(), secureFileDrop);
        QCOMPARE(account->isUsernamePrefillSupported(), prefill);
        // Shares the expected column with the prefill check because both gates open at the same
        // version.
        QCOMPARE(account->isChecksumRecalculateRequestSupported(), prefill);
        QCOMPARE(account->bulkUploadNeedsLegacyChecksumHeader(), legacyChecksumHeader);
        // This is the fixed threshold, not the version of the server, so it is 24 in every row.
        QCOMPARE(account->checksumRecalculateServerVersionMinSupportedMajor(), 24);
    }

    // Three calls give two signals, as the repeated version is silent.
    void serverVersionSignal()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        QSignalSpy spy(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("30.0.1"));
        account->setServerVersion(QStringLiteral("30.0.1"));
        account->setServerVersion(QStringLiteral("30.0.2"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<AccountPtr>(), account);
        // The new version comes second and the old one third; a receiver that swaps them would
        // take an upgrade for a downgrade.
        QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("30.0.2"));
        QCOMPARE(spy.at(1).at(2).toString(), QStringLiteral("30.0.1"));
    }

    void subscriptionIsOnlyEverWrittenTrue()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        // The stored value has to start as false, or the check after the first update would prove
        // nothing.
        QVERIFY(!ConfigFile().serverHasValidSubscription());
        account->setCapabilities(CapabilitiesBuilder().set("support/hasValidSubscription", true).map());
        QVERIFY(account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());

        // The account follows the server back to false, but the stored value does not. An account
        // without a subscription thus cannot erase what another one has stored.
        account->setCapabilities(CapabilitiesBuilder().set("support/hasValidSubscription", false).map());
        QVERIFY(!account->serverHasValidSubscription());
        QVERIFY(ConfigFile().serverHasValidSubscription());
        // The account never writes false itself, so the test resets the shared configuration for
        // those after it.
        ConfigFile().setServerHasValidSubscription(false);
    }

    // The account's own channel follows the capabilities at once. The stored one is replaced only
    // by a higher-ranking channel.
    void enterpriseChannelOnlyMovesUp()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        // Gives the stored channel a known starting point.
        ConfigFile().setDesktopEnterpriseChannel(QStringLiteral("stable"));
        account->setCapabilities(CapabilitiesBuilder().set("support/desktopEnterpriseChannel", "beta").map());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Beta);
        // Beta is in force for the account but does not replace the stored stable.
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("stable"));

        account->setCapabilities(
            CapabilitiesBuilder().set("support/desktopEnterpriseChannel", "enterprise").map());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        account->setCapabilities(
            CapabilitiesBuilder().set("support/desktopEnterpriseChannel", "daily").map());
        // Daily, sent after enterprise, does not take the stored channel back down.
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));
    }

    void capabilitiesReplaceTheValue()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        // A new account has no valid capabilities, which is different from a server that reports
        // few.
        QVERIFY(!account->capabilities().isValid());
        QVERIFY(!account->serverHasIntegration());

        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities(CapabilitiesBuilder::fixture(QStringLiteral("full")).map());
        QCOMPARE(changed.count(), 1);
        QVERIFY(account->capabilities().isValid());
        QVERIFY(account->serverHasIntegration());
        // An empty map replaces the earlier capabilities completely and is not merged into them,
        // so validity and the integration flag both go.
        account->setCapabilities(QVariantMap());
        QVERIFY(!account->capabilities().isValid());
        QVERIFY(!account->serverHasIntegration());
    }

    void everyCapabilityUpdateMakesAUserStatusConnector()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        // A connector exists even before any capabilities. Holding first and second as shared
        // pointers keeps the old objects alive, so a new connector cannot get the same address and
        // spoil the comparisons.
        const auto first = account->userStatusConnector();
        QVERIFY(first);
        account->setCapabilities(CapabilitiesBuilder().set("user_status/enabled", true).map());
        const auto second = account->userStatusConnector();
        // The same capabilities as before: even an update without a change makes a new connector.
        // Code that keeps the old one would miss later signals.
        account->setCapabilities(CapabilitiesBuilder().set("user_status/enabled", true).map());
        QVERIFY(second && second != first);
        QVERIFY(account->userStatusConnector() != second);

        // Its signals come out of the account.
        QSignalSpy statusChanged(account.data(), &Account::userStatusChanged);
        QSignalSpy serverChanged(account.data(), &Account::serverUserStatusChanged);
        // The connector's signals are emitted by hand, so no server is needed. These connections
        // must be made anew for each new connector, and this one is the third.
        emit account->userStatusConnector()->userStatusFetched(UserStatus());
        emit account->userStatusConnector()->messageCleared();
        emit account->userStatusConnector()->serverUserStatusChanged();
        // A fetched status and a cleared message both come out as userStatusChanged, hence two.
        QCOMPARE(statusChanged.count(), 2);
        QCOMPARE(serverChanged.count(), 1);
    }

    void pushNotificationsReconnect()
    {
        auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
        QVERIFY(!account->pushNotifications());
        // Capabilities that do not mention push create no push object.
        account->setCapabilities(CapabilitiesBuilder().set("user_status/enabled", false).map());
        QVERIFY(!account->pushNotifications());

        TestSupport::LogCapture log;
        // A short interval, set before push starts, lets the retry come well within the time
        // QTRY_COMPARE waits.
        account->setPushNotificationsReconnectInterval(50);
        account->setCapabilities(CapabilitiesBuilder().set("notify_push/type", QJsonArray{"files"}).map());
        // QPointer turns null if the object is deleted, so a replaced push object could not pass
        // for the old one.
        const QPointer<PushNotifications> push = account->pushNotifications();
        QVERIFY(push);
        // The account is the parent and so deletes the object with itself.
        QCOMPARE(push->parent(), account.data());
        QCOMPARE(log.count(QStringLiteral("Setup push notifications")), 1);

        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        // Emitted by hand in place of a real lost connection. The account reports push as disabled
        // and starts its retry timer.
        emit push->connectionLost();
        QCOMPARE(disabled.count(), 1);
        QCOMPARE(disabled.at(0).at(0).value<AccountPtr>(), account);
        // The timer sets it up again, the same object.
        QTRY_COMPARE(log.count(QStringLiteral("Setup push notifications")), 2);
        QCOMPARE(account->pushNotifications(), push.data());

        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        emit push->ready();
        QCOMPARE(ready.count(), 1);

        // Capabilities without push leave the object alone and stop the retries.
        emit push->authenticationFailed();
        // The failed authentication just before has set off another retry, and this update must
        // cancel it.
        account->setCapabilities(QVariantMap());
        const int setups = log.count(QStringLiteral("Setup push notifications"));
        // 200 ms is four times the retry interval of 50 ms, so a timer still running would have
        // logged another setup.
        QTest::qWait(200);
        QCOMPARE(log.count(QStringLiteral("Setup push notifications")), setups);
        QCOMPARE(account->pushNotifications(), push.data());
    }

    // The objects an account creates need to reach it too. If one of them held a strong pointer
    // back, the two would keep each other alive after the last outside reference is gone.
    void removedAccountIsDestroyed()
    {
        QPointer<Account> watched;
        QPointer<UserStatusConnector> connector;
        {
            auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
            // Switches on several features at once, so that the objects they need exist when the
            // account goes.
            account->setCapabilities(CapabilitiesBuilder()
                                         .set("user_status/enabled", true)
                                         .set("notify_push/type", QJsonArray{"files"})
                                         .set("security_guard/diagnostics", true)
                                         .map());
            account->setEncryptionCertificateFingerprint("fp");
            watched = account.data();
            // Only a raw address goes into the QPointer. The shared pointer returned here ends
            // with the statement and does not prolong the connector's life.
            connector = account->userStatusConnector().get();
        }
        // Nothing it owns keeps it alive.
        QVERIFY(watched.isNull());
        // The connector must end with the account, so nothing else may still hold a reference to
        // it.
        QVERIFY(connector.isNull());
    }

    void e2eMetadataChecksumSwitch()
    {
        auto account = accountFor(QStringLiteral("https://h"));
        account->setSkipE2eeMetadataChecksumValidation(true);
        // Setting the flag is not enough for this account: the "should" getter depends on more
        // than the stored value.
        QVERIFY(!account->shouldSkipE2eeMetadataChecksumValidation());
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->resetShouldSkipE2eeMetadataChecksumValidation();
        account->resetShouldSkipE2eeMetadataChecksumValidation();
        // Each reset asks for a save, even the second, which has nothing left to change.
        QCOMPARE(saved.count(), 2);
        QVERIFY(!account->skipE2eeMetadataChecksumValidation());
    }

    // These values apply until stored settings or a server's answer change them. The address is
    // not set either.
    void newAccountDefaults()
    {
        auto account = Account::create();
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        QCOMPARE(account->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        QCOMPARE(account->uploadLimit(), 0u);
        QCOMPARE(account->downloadLimit(), 0u);
        QVERIFY(!account->trustCertificates());
        QVERIFY(!account->e2eEncryptionKeysGenerationAllowed());
        QVERIFY(!account->askUserForMnemonic());
        QVERIFY(!account->enforceUseHardwareTokenEncryption());
        QVERIFY(account->encryptionHardwareTokenDriverPath().isEmpty());
        QVERIFY(account->encryptionCertificateFingerprint().isEmpty());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Invalid);
        QVERIFY(!account->serverHasIntegration());
        QVERIFY(!account->serverHasValidSubscription());
        QVERIFY(!account->credentials());
        // The manager comes with the credentials, so callers must expect null before those are
        // set.
        QVERIFY(!account->networkAccessManager());
    }

    void proxySettings()
    {
        auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
        auto *manager = account->networkAccessManager();
        // A new account's "no proxy" reaches its manager, instead of the application's proxy.
        QCOMPARE(manager->proxy().type(), QNetworkProxy::NoProxy);

        QSignalSpy type(account.data(), &Account::proxyTypeChanged);
        QSignalSpy host(account.data(), &Account::proxyHostNameChanged);
        QSignalSpy port(account.data(), &Account::proxyPortChanged);
        QSignalSpy needsAuth(account.data(), &Account::proxyNeedsAuthChanged);
        QSignalSpy user(account.data(), &Account::proxyUserChanged);
        QSignalSpy password(account.data(), &Account::proxyPasswordChanged);

        account->setProxyHostName(QStringLiteral("proxy.example.org"));
        account->setProxyPort(3128);
        // NoProxy is already the type of a new account, so this is silent.
        account->setProxyType(QNetworkProxy::NoProxy);
        QCOMPARE(type.count(), 0);
        account->setProxyType(QNetworkProxy::HttpProxy);
        QCOMPARE(type.count(), 1);
        QCOMPARE(manager->proxy().type(), QNetworkProxy::HttpProxy);
        // Host and port were set while the type was still NoProxy. They must have been kept, to
        // reach the manager once the type changes.
        QCOMPARE(manager->proxy().hostName(), QStringLiteral("proxy.example.org"));
        QCOMPARE(manager->proxy().port(), quint16(3128));

        account->setProxyNeedsAuth(true);
        QCOMPARE(needsAuth.count(), 1);
        // The need for authentication alone puts no user on the proxy, as none has been set yet.
        QVERIFY(manager->proxy().user().isEmpty());
        account->setProxyUser(QStringLiteral("pu"));
        account->setProxyPassword(QStringLiteral("pp"));
        QCOMPARE(manager->proxy().user(), QStringLiteral("pu"));
        QCOMPARE(manager->proxy().password(), QStringLiteral("pp"));

        // Repeats the values already in force, so it must not add a signal.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128, true,
            QStringLiteral("pu"), QStringLiteral("pp"));
        // Each of the six properties changed once above, which makes six in total. The repeated
        // call and the repeated NoProxy add nothing.
        QCOMPARE(
            type.count() + host.count() + port.count() + needsAuth.count() + user.count() + password.count(),
            6);

        // A rebuilt manager carries the account's proxy.
        account->resetNetworkAccessManager();
        // The earlier pointer is used only for this comparison, since a reset may end the old
        // manager's life.
        QVERIFY(account->networkAccessManager() != manager);
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("proxy.example.org"));
        // New credentials create yet another manager, and the proxy has to be carried over to that
        // one as well.
        account->setCredentials(new TestCredentials(QStringLiteral("bob"), QStringLiteral("pw")));
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::HttpProxy);
    }

    void restoredNoProxyIsApplied()
    {
        auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
        // Something else changed the manager's proxy (or the application's is in force)...
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        // ...restoring settings equal to the account's still puts them on the manager.
        account->setProxySettings(QNetworkProxy::NoProxy, QString(), 0, false, QString(), QString());
        // DefaultProxy would leave the choice to the application's proxy. It would still be set
        // here if equal settings were skipped before they reached the manager.
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
    }

    // Two of the settings are accepted only in name: the automatic and the legacy global limit are
    // both stored as no limit, with a log line for each.
    void transferLimits()
    {
        auto account = Account::create();
        QSignalSpy uploadSetting(account.data(), &Account::uploadLimitSettingChanged);
        QSignalSpy downloadSetting(account.data(), &Account::downloadLimitSettingChanged);
        QSignalSpy download(account.data(), &Account::downloadLimitChanged);

        TestSupport::LogCapture log;
        account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::AutoLimit);
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        // The signal comes although the stored value was NoLimit before and still is: the
        // requested value is compared, not the one it is turned into.
        QCOMPARE(uploadSetting.count(), 1);
        QCOMPARE(log.count(QStringLiteral("deprecated auto limit")), 1);
        account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::NoLimit);
        QCOMPARE(uploadSetting.count(), 1);

        account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::LegacyGlobalLimit);
        QCOMPARE(account->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        QCOMPARE(log.count(QStringLiteral(
                     "Download limit setting was requested to be set to the legacy global limit")),
            1);
        account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setDownloadLimit(500);
        account->setDownloadLimit(500);
        // One signal from the legacy request and one from the manual limit.
        QCOMPARE(downloadSetting.count(), 2);
        // The second call with 500 changes nothing and stays silent.
        QCOMPARE(download.count(), 1);
        QCOMPARE(account->downloadLimit(), 500u);
    }

    void encryptionSettings()
    {
        auto account = Account::create();
        QSignalSpy mnemonic(account.data(), &Account::askUserForMnemonicChanged);
        // False is the default already, yet the setter still signals; it does not compare with the
        // old value.
        account->setAskUserForMnemonic(false);
        QCOMPARE(mnemonic.count(), 1);

        QSignalSpy fingerprint(account.data(), &Account::encryptionCertificateFingerprintChanged);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        // The token selector keeps its own copy of the fingerprint, so the account has to pass a
        // change on to it.
        QSignalSpy selector(account->e2e()->usbTokenInformation(),
            &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        account->setEncryptionCertificateFingerprint("abc=");
        // The repeat must produce no second signal and no second save, in the account or in the
        // selector.
        account->setEncryptionCertificateFingerprint("abc=");
        QCOMPARE(fingerprint.count(), 1);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(selector.count(), 1);
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("abc="));

        QSignalSpy migration(account.data(), &Account::userCertificateNeedsMigrationChanged);
        // The encryption object's signal is emitted by hand to show that the account passes it on
        // as its own.
        emit account->e2e()->userCertificateNeedsMigrationChanged();
        QCOMPARE(migration.count(), 1);
    }

    void cookieJarPathIsInTheConfigurationDirectory()
    {
        auto account = Account::create();
        account->setId(QStringLiteral("2"));
        // The account id is part of the file name, so two accounts do not share one cookie file.
        QCOMPARE(account->cookieJarPath(), _config.configDir() + QStringLiteral("/cookies2.db"));
    }

    void credentialsInstallation()
    {
        auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
        // The cast holds because accountFor() installs TestCredentials whenever a user is given.
        auto *credentials = static_cast<TestCredentials *>(account->credentials());
        QCOMPARE(credentials->account(), account.data());
        // Installing credentials asks them for a manager exactly once.
        QCOMPARE(credentials->createdManagers(), 1);

        auto *jar = account->networkAccessManager()->cookieJar();
        QNetworkCookie cookie("k", "v");
        cookie.setDomain(QStringLiteral("h"));
        QVERIFY(jar->insertCookie(cookie));
        // Holding the old manager keeps its address in use, so the comparison below cannot be
        // fooled by a new manager at the same place.
        const QSharedPointer<QNetworkAccessManager> oldManager = account->sharedNetworkAccessManager();

        // The same object again: kept (no abort for a second binding), a new manager, the same jar.
        account->setCredentials(credentials);
        QCOMPARE(account->credentials(), credentials);
        QCOMPARE(credentials->createdManagers(), 2);
        QVERIFY(account->networkAccessManager() != oldManager.data());
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        // Qt deletes a cookie jar with its parent, so the jar must move to the new manager or it
        // would go with the old one.
        QCOMPARE(jar->parent(), account->networkAccessManager());

        // New credentials replace the old object at once.
        QPointer<AbstractCredentials> old = credentials;
        account->setCredentials(new DummyCredentials);
        // The old object is already gone without any event loop having run, so a pointer kept from
        // before, such as credentials, must not be used from here on.
        QVERIFY(old.isNull());
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);

        // The account passes on the signals of whichever credentials are installed; here those are
        // the replacement.
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy asked(account.data(), &Account::credentialsAsked);
        account->setDavUser(QStringLiteral("alice"));
        account->credentials()->fetchFromKeychain();
        account->credentials()->askFromUser();
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(asked.count(), 1);
    }

    void clearCookieJar()
    {
        auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
        // The cast to the program's own jar is needed because allCookies() is protected in Qt's
        // class.
        auto *jar = static_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QNetworkCookie cookie("k", "v");
        // The domain is what lets cookiesForUrl() find the cookie for the host h.
        cookie.setDomain(QStringLiteral("h"));
        jar->insertCookie(cookie);
        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());

        // A jar of another kind is left alone, with a critical message.
        account->networkAccessManager()->setCookieJar(new QNetworkCookieJar);
        // Replacing the jar deleted the first one, which belonged to the manager, so the new one
        // is fetched again and jar is not used any more.
        account->networkAccessManager()->cookieJar()->insertCookie(cookie);
        TestSupport::LogCapture log;
        account->clearCookieJar();
        // The wrong type is reported as a failed assertion in the log, and the program goes on.
        QCOMPARE(log.count(QStringLiteral("ASSERT: \"jar\""), QtCriticalMsg), 1);
        // The cookie is still there, so the foreign jar was not touched.
        QCOMPARE(account->networkAccessManager()
                     ->cookieJar()
                     ->cookiesForUrl(QUrl(QStringLiteral("https://h/")))
                     .size(),
            1);
    }

    void lentCookieJarOutlivesNothing()
    {
        // Declared outside the block so that it lives longer than the account.
        QNetworkAccessManager borrower;
        {
            auto account = accountFor(QStringLiteral("https://h"), QStringLiteral("alice"));
            auto *jar = account->networkAccessManager()->cookieJar();
            account->lendCookieJarTo(&borrower);
            QCOMPARE(borrower.cookieJar(), jar);
            // Qt makes a manager the parent of any jar it is given. The account's manager must get
            // the jar back, or the borrower would delete it while the account still uses it.
            QCOMPARE(jar->parent(), account->networkAccessManager());
            QNetworkCookie cookie("k", "v");
            cookie.setDomain(QStringLiteral("h"));
            // Inserted through the borrower and found through the account's pointer: both use one
            // jar, not copies.
            QVERIFY(borrower.cookieJar()->insertCookie(cookie));
            QCOMPARE(jar->cookiesForUrl(QUrl(QStringLiteral("https://h/"))).size(), 1);
        }
        // The account and its manager are gone: the borrower has a jar of its own, not a dangling one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Asking for the jar here would use freed memory if the borrower still pointed at the lent
        // one. The deferred deletions were delivered just before, so nothing is still waiting to
        // go.
        QVERIFY(borrower.cookieJar());
        // The cookie put in above is not found, so this is a new jar and not the old one kept
        // alive.
        QVERIFY(borrower.cookieJar()->cookiesForUrl(QUrl(QStringLiteral("https://h/"))).isEmpty());
    }

    void sslConfiguration()
    {
        auto account = Account::create();
        // The three options are named for what they disable, so false means that session tickets,
        // sharing and persistence are on. Qt disables persistence by default, so the account must
        // have changed that one.
        const auto fresh = account->getOrCreateSslConfig();
        QVERIFY(!fresh.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!fresh.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!fresh.testSslOption(QSsl::SslOptionDisableSessionPersistence));
        QVERIFY(!fresh.ocspStaplingEnabled());
        // Asking for a configuration creates one but does not store it in the account.
        QVERIFY(account->sslConfiguration().isNull());

        auto custom = QSslConfiguration::defaultConfiguration();
        custom.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
        account->setSslConfiguration(custom);
        // Once a configuration is set it is returned with its own options. The account's defaults
        // are not applied over it, or the ticket option would be false again.
        QVERIFY(account->getOrCreateSslConfig().testSslOption(QSsl::SslOptionDisableSessionTickets));
    }

    void approvedAndRejectedCertificateLists()
    {
        auto account = Account::create();
        // The size of the process-wide list is taken first, to be compared after the account's
        // list has changed.
        const auto defaults = QSslConfiguration::defaultConfiguration().caCertificates().size();
        // A freshly made certificate cannot already be among the system's own.
        const QList<QSslCertificate> certificates{TestServer::ServerCertificate::create().certificate};
        account->setApprovedCerts(certificates);
        QCOMPARE(account->approvedCerts(), certificates);
        // Only the account's list changes; the global trust stays as it was.
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), defaults);
        account->resetRejectedCertificates();
        QVERIFY(account->rejectedCertificates().isEmpty());
    }
};

// Colours and images work without a GUI application, so these tests need no display.
QTEST_GUILESS_MAIN(TestAccount)
#include "testaccount.moc"
