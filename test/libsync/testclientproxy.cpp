// The application-wide proxy: applied from the configuration file (passwords from the keychain),
// copied from legacy settings, removed again, and the system proxy looked up on a worker thread.
#include "childprocess.h"
#include "clientproxy.h"
#include "configfile.h"
#include "logcapture.h"
#include "temporaryconfig.h"

#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace HVC;

namespace {

// Receives one lookup result by the string-based slot the callers use.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    // Both lists grow together in the slot, so entry n of threads is the thread in which entry n
    // of received arrived.
    QList<QNetworkProxy> received;
    QList<QThread *> threads;

public slots:
    // The string-based connect looks this slot up by its normalized signature, in which the const
    // reference becomes plain QNetworkProxy. A renamed slot or changed parameter still compiles
    // and only shows at run time, as a result that never arrives.
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy)
    {
        received.append(proxy);
        threads.append(QThread::currentThread());
    }
};

} // namespace

// The state under test is global to the process: Qt's application proxy and its system
// configuration flag. Each test therefore starts from a fresh temporary configuration and a known
// proxy, writes settings, lets a short-lived ClientProxy act on them and reads the outcome back
// from Qt or from a newly made ConfigFile.
class TestClientProxy : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TemporaryConfig> _config;

    // Merges the given keys into the user settings; keys missing from the map keep their earlier
    // value, so a second call in the same test adds to the first.
    void writeProxy(const QVariantMap &values)
    {
        auto settings = _config->userSettings();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings->setValue(it.key(), it.value());
        // Code under test reads the configuration through objects of its own, so the values have
        // to be written out before it runs.
        settings->sync();
    }

private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the settings of the one before it. The starting proxy has a type and host that no test
    // configures, so it can't pass for a result.
    void init()
    {
        _config = std::make_unique<TestSupport::TemporaryConfig>();
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("before"), 9));
    }

    // Also runs after a failed check, so a test that stops early doesn't hand its proxy on to the
    // next one.
    void cleanup()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        _config.reset();
    }

    void names_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "DefaultProxy";
        QTest::newRow("1") << 1 << "Socks5Proxy";
        QTest::newRow("2") << 2 << "NoProxy";
        QTest::newRow("3") << 3 << "HttpProxy";
        QTest::newRow("4") << 4 << "HttpCachingProxy";
        QTest::newRow("5") << 5 << "FtpCachingProxy";
        // Values outside the enum, here 6 and -1, get the same name as the real NoProxy value 2
        // instead of a null or empty string.
        QTest::newRow("6") << 6 << "NoProxy";
        QTest::newRow("-1") << -1 << "NoProxy";
    }
    void names()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QCOMPARE(QString::fromLatin1(ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType(type))), name);
    }

    void printing()
    {
        QCOMPARE(ClientProxy::printQNetworkProxy(
                     QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("h"), 1080)),
            QStringLiteral("Socks5Proxy://h:1080"));
        QCOMPARE(ClientProxy::printQNetworkProxy(
                     QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 8080)),
            QStringLiteral("HttpProxy://h:8080"));
        // A default-constructed proxy has an empty host and port 0. Both are still printed, which
        // leaves "://:0" after the type name.
        QCOMPARE(ClientProxy::printQNetworkProxy(QNetworkProxy()), QStringLiteral("DefaultProxy://:0"));
    }

    // Two states count as the system default: no configuration file at all, and a stored type of
    // 0. The second write only changes the type from 3 back to 0, so the file's mere existence
    // doesn't decide the answer.
    void systemDefault()
    {
        QVERIFY(!ConfigFile::exists());
        QVERIFY(ClientProxy::isUsingSystemDefault());
        writeProxy({{"Proxy/type", 3}});
        QVERIFY(!ClientProxy::isUsingSystemDefault());
        writeProxy({{"Proxy/type", 0}});
        QVERIFY(ClientProxy::isUsingSystemDefault());
    }

    void applyConfiguredProxy_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("message");

        // The stored user must not reach the proxy while needsAuth is false, so the expected user
        // is empty.
        QTest::newRow("http without authentication") << QVariantMap{{"Proxy/type", 3}, {"Proxy/host", "h"},
            {"Proxy/port", 3128}, {"Proxy/needsAuth", false}, {"Proxy/user", "stored"}}
                                                     << int(QNetworkProxy::HttpProxy) << "h" << 3128 << ""
                                                     << "Set proxy configuration to HTTP HttpProxy://h:3128";
        QTest::newRow("socks5 with a user") << QVariantMap{{"Proxy/type", 1}, {"Proxy/host", "s"},
            {"Proxy/port", 1080}, {"Proxy/needsAuth", true}, {"Proxy/user", "u"}}
                                            << int(QNetworkProxy::Socks5Proxy) << "s" << 1080 << "u"
                                            << "Set proxy configuration to SOCKS5 Socks5Proxy://s:1080";
        // The host is applied exactly as stored and isn't split into user and password, so the
        // user stays empty. The log line masks whatever stands before the @ sign.
        QTest::newRow("login edited into the host")
            << QVariantMap{{"Proxy/type", 3}, {"Proxy/host", "carl:Prx-pw1@h"}, {"Proxy/port", 3128}}
            << int(QNetworkProxy::HttpProxy) << "carl:Prx-pw1@h" << 3128 << ""
            << "Set proxy configuration to HTTP HttpProxy://***@h:3128";
        // Without a host the configured port is dropped too: 3128 is stored, 0 is applied, while
        // the type stays HttpProxy.
        QTest::newRow("http without host") << QVariantMap{{"Proxy/type", 3}, {"Proxy/port", 3128}}
                                           << int(QNetworkProxy::HttpProxy) << "" << 0 << ""
                                           << "Set proxy configuration to HTTP HttpProxy://:0";
        QTest::newRow("no proxy") << QVariantMap{{"Proxy/type", 2}, {"Proxy/host", "h"}}
                                  << int(QNetworkProxy::NoProxy) << "" << 0 << ""
                                  << "Set proxy configuration to use NO proxy";
        // The empty message selects the branch that expects no change; the type, host, port and
        // user columns of this row are not compared.
        QTest::newRow("unknown type leaves it alone")
            << QVariantMap{{"Proxy/type", 5}, {"Proxy/host", "h"}} << 0 << "" << 0 << ""
            << "";
    }
    void applyConfiguredProxy()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, message);

        writeProxy(settings);
        // Switching this on overrides an application proxy set earlier, so the proxy to compare
        // with has to be read afterwards. The flag is a second marker: it must stay on when
        // nothing is applied and be off once a proxy was set.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        const QNetworkProxy before = QNetworkProxy::applicationProxy();
        TestSupport::LogCapture log;
        ClientProxy().setupQtProxyFromConfig();

        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        const auto messages = log.messages("brevora.sync.clientproxy");
        if (message.isEmpty()) {
            // Nothing applied, nothing said.
            QCOMPARE(proxy, before);
            QVERIFY(messages.isEmpty());
            QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
        } else {
            QCOMPARE(int(proxy.type()), type);
            QCOMPARE(proxy.hostName(), host);
            QCOMPARE(int(proxy.port()), port);
            QCOMPARE(proxy.user(), user);
            // Comparing the whole list also fails on an additional line in this category, not just
            // on a wrong one.
            QCOMPARE(messages, QStringList{message});
            QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        }
        // The flag is process-wide, and the row with the unknown type leaves it on.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }

    void passwordComesFromTheKeychain()
    {
        QVERIFY(ConfigFile().setProxyType(
            3, QStringLiteral("h"), 3128, true, QStringLiteral("u"), QStringLiteral("pw")));
        // The password never lands in the file.
        QVERIFY(!_config->rawConfigFile().contains("pw"));
        // A new ClientProxy has only the stored configuration to work from. As the file was just
        // shown not to contain the password, the one found in the application proxy below must
        // have come from elsewhere.
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().user(), QStringLiteral("u"));
        QCOMPARE(QNetworkProxy::applicationProxy().password(), QStringLiteral("pw"));
        ConfigFile().setProxyType(2);
    }

    // Qt Test runs this slot in the normal run as well, where it skips itself. In the child
    // process init() has made an empty configuration, so the system default applies.
    void systemProxyIsResolvedOnceChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of systemProxyIsResolvedOnce");
        // With an HTTP proxy installed before, the system's answer (here: none) still wins.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("old"), 1));
        ClientProxy().setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        // The answer is stored as a fixed application proxy; Qt is not left to ask the system
        // again for every request.
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    }
    // The lookup gets a process of its own, so proxy state from the other tests can't influence
    // it. The proxy variables are blanked, because a value set on the test machine could otherwise
    // supply a proxy where the child expects none.
    void systemProxyIsResolvedOnce()
    {
        QProcessEnvironment environment;
        for (const char *name :
            {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            environment.insert(QString::fromLatin1(name), QString());
        const auto run = TestSupport::runTestFunctionInChild(
            QStringLiteral("systemProxyIsResolvedOnceChild"), environment);
        // On failure the child's output is printed, since its failed checks are not reported by
        // this process.
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    // The stages share one legacy object and one target configuration: first no proxy keys, then
    // type 0 alone, then a full HTTP entry that must replace what the second stage wrote.
    void copyLegacySettings()
    {
        QSettings legacy(_config->configDir() + QStringLiteral("/legacy.cfg"), QSettings::IniFormat);
        {
            // The message is logged at debug level, so the rule has to enable that level for the
            // category.
            TestSupport::LogCapture log(QStringLiteral("brevora.sync.clientproxy.debug=true"));
            ClientProxy().saveProxyConfigurationFromSettings(legacy);
            QCOMPARE(log.messages("brevora.sync.clientproxy"),
                QStringList{QStringLiteral("No Proxy settings found.")});
            QVERIFY(
                !ConfigFile::exists() || !_config->userSettings()->contains(QStringLiteral("Proxy/type")));
        }

        legacy.setValue(QStringLiteral("Proxy/type"), 0);
        ClientProxy().saveProxyConfigurationFromSettings(legacy);
        QCOMPARE(ConfigFile().proxyType(), 0);
        QCOMPARE(ConfigFile().proxyHostName(), QString());

        legacy.setValue(QStringLiteral("Proxy/type"), 3);
        legacy.setValue(QStringLiteral("Proxy/host"), QStringLiteral("legacy.example.org"));
        legacy.setValue(QStringLiteral("Proxy/port"), 8080);
        legacy.setValue(QStringLiteral("Proxy/needsAuth"), true);
        legacy.setValue(QStringLiteral("Proxy/user"), QStringLiteral("lu"));
        ClientProxy().saveProxyConfigurationFromSettings(legacy);
        // Created after the copy, so it reads what the copy stored.
        const ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("legacy.example.org"));
        QCOMPARE(cfg.proxyPort(), 8080);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("lu"));
    }

    // The removal goes by key, not by group: "Proxy/other" lies in the same group as the removed
    // keys and has to survive, just like the unrelated "General/keep".
    void cleanupRemovesOnlyTheProxyKeys()
    {
        writeProxy({{"Proxy/type", 3}, {"Proxy/host", "h"}, {"Proxy/user", "u"}, {"General/keep", "yes"},
            {"Proxy/other", 1}});
        ClientProxy().cleanupGlobalNetworkConfiguration();
        const auto settings = _config->userSettings();
        QVERIFY(!settings->contains(QStringLiteral("Proxy/type")));
        QVERIFY(!settings->contains(QStringLiteral("Proxy/host")));
        QVERIFY(!settings->contains(QStringLiteral("Proxy/user")));
        QCOMPARE(settings->value(QStringLiteral("General/keep")).toString(), QStringLiteral("yes"));
        QCOMPARE(settings->value(QStringLiteral("Proxy/other")).toInt(), 1);
    }

    void asynchronousLookup()
    {
        ProxyReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://127.0.0.1/")), &receiver,
            SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
        // The result arrives through the event loop, which this macro keeps running while it
        // waits.
        QTRY_COMPARE(receiver.received.size(), 1);
        // Gives a second, unwanted delivery time to show up before the size is checked again.
        QTest::qWait(100);
        QCOMPARE(receiver.received.size(), 1);
        // init() installed an HttpCachingProxy, so NoProxy can't simply be the application proxy
        // handed back.
        QCOMPARE(receiver.received.first().type(), QNetworkProxy::NoProxy);
        // The lookup runs on a worker, but the slot must run in the thread the receiver lives in,
        // which is the test's own.
        QCOMPARE(receiver.threads.first(), QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestClientProxy)
#include "testclientproxy.moc"
