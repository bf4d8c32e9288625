// The update check's address and query, the packing of version texts, and the update document
// parser with its error messages.
#include "configfile.h"
#include "logcapture.h"
#include "temporaryconfig.h"
#include "updateinfo.h"
#include "updater.h"

#include <QSysInfo>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

// Sets HALVANE_UPDATE_URL for its lifetime.
class UpdateBaseUrl
{
public:
    // The destructor removes the variable instead of restoring an earlier value, so two of these
    // must not overlap: the end of one would take the address from the other. Deleted copies keep
    // that from happening by accident.
    explicit UpdateBaseUrl(const QByteArray &url) { qputenv("HALVANE_UPDATE_URL", url); }
    ~UpdateBaseUrl() { qunsetenv("HALVANE_UPDATE_URL"); }
    UpdateBaseUrl(const UpdateBaseUrl &) = delete;
    UpdateBaseUrl &operator=(const UpdateBaseUrl &) = delete;
};

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfig> _config;

private slots:
    void initTestCase() { _config = std::make_unique<TemporaryConfig>(); }

    void versionPacking_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("packed");
        QTest::addColumn<int>("againstBuiltIn"); // -1 older, 0 same, 1 newer

        QTest::newRow("empty") << "" << qint64(0) << -1;
        QTest::newRow("built-in") << "33.0.7.2" << qint64(0x2100070000000002) << 0;
        QTest::newRow("three parts, older") << "33.0.7" << qint64(0x2100070000000000) << -1;
        QTest::newRow("three parts, newer") << "33.0.8" << qint64(0x2100080000000000) << 1;
        // A part above 255 spills into its neighbour, and the parts are ORed, not added: 256
        // shifted by 48 is bit 56, which major 1 has already set, so the result equals 1.0.0.0.
        // With major 2 that bit is still free, and 2 becomes 3.
        QTest::newRow("minor of 256 lands on major") << "1.256.0.0" << qint64(0x0100000000000000) << -1;
        QTest::newRow("same as 1.0.0.0") << "1.0.0.0" << qint64(0x0100000000000000) << -1;
        QTest::newRow("2.256 reads as 3.0") << "2.256.0.0" << qint64(0x0300000000000000) << -1;
        // 128 shifted by 56 is the sign bit, so the signed value is negative and compares as older
        // than 33.0.7.2.
        QTest::newRow("major of 128 is negative") << "128.0.0.0" << qint64(quint64(0x8000000000000000)) << -1;
        QTest::newRow("negative build sets every bit") << "33.0.7.-1" << qint64(-1) << -1;
        QTest::newRow("suffix ends the scan") << "3.0.1-beta" << qint64(0x0300010000000000) << -1;
        QTest::newRow("fifth part ignored") << "33.0.7.2.9" << qint64(0x2100070000000002) << 0;
        QTest::newRow("leading white space") << "\n  33.0.8\n" << qint64(0x2100080000000000) << 1;
        QTest::newRow("no number") << "beta" << qint64(0) << -1;
        QTest::newRow("non-Latin-1 digit") << QString::fromUtf8("٣٣.0") << qint64(0) << -1;
        // The fourth part stops at 0x7fffffff, the largest signed 32-bit value, and so leaves the
        // 33.0.7 above it untouched.
        QTest::newRow("beyond 32 bits saturates") << "33.0.7.99999999999" << qint64(0x210007007fffffff) << 1;
    }

    void versionPacking()
    {
        QFETCH(QString, version);
        QFETCH(qint64, packed);
        QFETCH(int, againstBuiltIn);
        const qint64 value = Updater::Helper::stringVersionToInt(version);
        QCOMPARE(value, packed);
        const qint64 builtIn = Updater::Helper::currentVersionToInt();
        QCOMPARE(value < builtIn ? -1 : value == builtIn ? 0 : 1, againstBuiltIn);
    }

    void builtInVersion()
    {
        QCOMPARE(Updater::clientVersion(), QStringLiteral("33.0.7.2"));
        // The same number as 0x2100070000000002 in versionPacking_data, written in decimal: 33 *
        // 2^56 + 7 * 2^40 + 2.
        QCOMPARE(Updater::Helper::currentVersionToInt(), qint64(2377908299833016322));
        QCOMPARE(Updater::Helper::versionToInt(33, 0, 7, 2), Updater::Helper::currentVersionToInt());
    }

    // Ten items in a fixed order; the channel is read when the query is built.
    void query()
    {
        // The address brings a query of its own; the names compared below show that old=1 is
        // replaced, not added to.
        const UpdateBaseUrl base("https://updates.example/client/?old=1");
        const QUrl url = Updater::updateUrl();
        QCOMPARE(url.host(), QStringLiteral("updates.example"));
        QCOMPARE(url.path(), QStringLiteral("/client/"));

        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QStringList names;
        for (const auto &item : items)
            names.append(item.first);
        // QCOMPARE leaves the function on a mismatch, so the lookups by index below run only with
        // all ten items present.
        QCOMPARE(names,
            QStringList({"version", "platform", "osRelease", "osVersion", "kernelVersion", "oem", "buildArch",
                "currentArch", "versionsuffix", "channel"}));
        const auto value = [&items](int i) { return items.at(i).second; };
        QCOMPARE(value(0), QStringLiteral("33.0.7.2"));
        QCOMPARE(value(1), QStringLiteral("linux"));
        QCOMPARE(value(2), QSysInfo::productType());
        QCOMPARE(value(3), QSysInfo::productVersion());
        QCOMPARE(value(4), QSysInfo::kernelVersion());
        QCOMPARE(value(5), QStringLiteral("Tolvary"));
        QCOMPARE(value(6), QSysInfo::buildCpuArchitecture());
        QCOMPARE(value(7), QSysInfo::currentCpuArchitecture());
        QCOMPARE(value(8), QStringLiteral("v33.0.7"));
        QCOMPARE(value(9), ConfigFile().currentUpdateChannel());
        // Nothing in this class sets a channel, so this is the value for a configuration without
        // one.
        QCOMPARE(value(9), QStringLiteral("stable"));
    }

    void baseAddress_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<bool>("hasUpdater");
        QTest::newRow("host '.' switches it off") << QByteArray("https://./client/") << false;
        // Set but empty differs from unset: here no address results, while
        // buildSettingIsTheDefault removes the variable and gets the build's server.
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("not a URL") << QByteArray("http://[::1") << false;
        QTest::newRow("host ending in a dot is a host") << QByteArray("https://localhost./") << true;
        QTest::newRow("plain") << QByteArray("http://127.0.0.1:1/updater/") << true;
    }

    void baseAddress()
    {
        QFETCH(QByteArray, base);
        QFETCH(bool, hasUpdater);
        const UpdateBaseUrl seam(base);
        QCOMPARE(!Updater::updateUrl().isEmpty(), hasUpdater);
    }

    // Without the seam the build's update server is asked.
    void buildSettingIsTheDefault()
    {
        // When this function runs alone, the variable may still come from the calling environment
        // and would win over the build's setting.
        qunsetenv("HALVANE_UPDATE_URL");
        QVERIFY(Updater::updateUrl().toString().startsWith(Updater::updateBaseUrl()));
        QVERIFY(Updater::updateUrl().scheme() == QLatin1String("https"));
    }

    // No valid address: no updater, and every call says so again.
    void noUpdaterWithoutAddress()
    {
        const UpdateBaseUrl seam("https://./");
        LogCapture log;
        // The count of 2 below needs both calls: a missing updater is not remembered, so the
        // address is judged anew by the second one.
        QVERIFY(!Updater::instance());
        QVERIFY(!Updater::instance());
        QCOMPARE(
            log.count(QStringLiteral("Not a valid updater URL, will not do update check"), QtWarningMsg), 2);
    }

    void document_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("fields"); // version, versionstring, web, downloadurl

        QTest::newRow("reverse order")
            << "<halvaneclient><downloadurl>https://d/x.AppImage</downloadurl><web>https://w/</web>"
               "<versionstring>Tolvary 33.1</versionstring><version>33.1.0.0</version></halvaneclient>"
            << true << QStringList{"33.1.0.0", "Tolvary 33.1", "https://w/", "https://d/x.AppImage"};
        QTest::newRow("repeated web: the last wins")
            << "<halvaneclient><web>https://first/</web><web>https://second/</web></halvaneclient>" << true
            << QStringList{"", "", "https://second/", ""};
        // The parser hands the white space on; Updater::Helper::stringVersionToInt skips it in
        // front of the number, as the row with leading white space in versionPacking_data shows.
        QTest::newRow("padded version kept")
            << "<halvaneclient><version>\n  33.0.8 \n</version></halvaneclient>" << true
            << QStringList{"\n  33.0.8 \n", "", "", ""};
        QTest::newRow("names differing in case ignored")
            << "<halvaneclient><Version>99.0.0.0</Version><WEB>https://x/</WEB></halvaneclient>" << true
            << QStringList{"", "", "", ""};
        // Text is gathered through the nested b element, "Tolvary " then "33" then ".1". The
        // version inside other is not taken, since it is no direct child of the root.
        QTest::newRow("text of nested elements counts")
            << "<halvaneclient><versionstring>Tolvary <b>33</b>.1</versionstring><other><version>9</version>"
               "</other></halvaneclient>"
            << true << QStringList{"", "Tolvary 33.1", "", ""};
        QTest::newRow("prefixed name never matches")
            << "<halvaneclient xmlns:t='urn:t'><t:version>99</t:version></halvaneclient>" << true
            << QStringList{"", "", "", ""};
        QTest::newRow("empty root") << "<halvaneclient/>" << true << QStringList{"", "", "", ""};
        QTest::newRow("wrong root")
            << "<otherclient><version>99.0.0.0</version><web>https://x/</web></otherclient>" << false
            << QStringList{"", "", "", ""};
        // The mismatched end tag comes after a version text of 1, yet the field is expected empty:
        // a failed parse yields nothing of what it had read.
        QTest::newRow("malformed") << "<halvaneclient><version>1</halvaneclient>" << false
                                   << QStringList{"", "", "", ""};
        QTest::newRow("empty reply") << "" << false << QStringList{"", "", "", ""};
    }

    void document()
    {
        QFETCH(QString, xml);
        QFETCH(bool, ok);
        QFETCH(QStringList, fields);
        // Starts as the opposite of the expected result, so a parser that never writes the flag
        // fails the next comparison.
        bool parsed = !ok;
        const auto info = UpdateInfo::parseString(xml, &parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(info.version(), fields[0]);
        QCOMPARE(info.versionString(), fields[1]);
        QCOMPARE(info.web(), fields[2]);
        QCOMPARE(info.downloadUrl(), fields[3]);
        // The flag is optional; a null pointer must not be written through.
        UpdateInfo::parseString(xml, nullptr);
    }

    void wrongRootMessage()
    {
        LogCapture log;
        bool ok = true;
        UpdateInfo::parseString(QStringLiteral("<html><body/></html>"), &ok);
        QVERIFY(!ok);
        QCOMPARE(log.count(QStringLiteral("Expected 'halvaneclient', got 'html'."), QtCriticalMsg), 1);
    }

    // The error line of the reply under the message, a caret below the column, then the reply.
    void parseErrorMessage()
    {
        const QString xml =
            QStringLiteral("<halvaneclient>\n<version>1</version>\n<web>x</wbe>\n</halvaneclient>");
        LogCapture log;
        UpdateInfo::parseString(xml);
        const auto messages = log.messages("brevora.gui.updater");
        QCOMPARE(messages.size(), 1);
        const QStringList lines = messages.first().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 4, qPrintable(messages.first()));
        QVERIFY2(lines[0].contains(QStringLiteral(" at 3,")), qPrintable(lines[0]));
        // The position ends the first line as line,column, so the text after the last comma is the
        // column. toInt() gives 0 when that is no number, which the next check catches before
        // column - 1 is used as a length.
        const int column = lines[0].section(QLatin1Char(','), -1).toInt();
        QVERIFY(column > 0);
        QCOMPARE(lines[1], QStringLiteral("<web>x</wbe>"));
        // Columns count from 1: a column of 9 means eight spaces and then the caret.
        QCOMPARE(lines[2], QString(column - 1, QLatin1Char(' ')) + QLatin1Char('^'));
        QVERIFY(messages.first().endsWith(QStringLiteral("->") + xml + QStringLiteral("<-")));
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "testupdater.moc"
