// User information in server addresses, in every spelling a user may type: what is stored of an
// address and what a log or a message shows of any argument.
#include "addressuserinfo.h"

#include <QTest>

#include <optional>

using namespace HVC;

class TestAddressUserInfo : public QObject
{
    Q_OBJECT

private slots:
    // Nothing (a null string) when the address is refused.
    void addressWithoutUserInfo_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "https://cloud.example.org/sub"
                               << "https://cloud.example.org/sub";
        QTest::newRow("user and password") << "https://alice:pw@cloud.example.org"
                                           << "https://cloud.example.org";
        QTest::newRow("user only") << "https://alice@cloud.example.org:8443/"
                                   << "https://cloud.example.org:8443/";
        QTest::newRow("unencoded @ in the password") << "https://alice:p@ss-7QX@cloud.example.org"
                                                     << "https://cloud.example.org";
        QTest::newRow("percent-encoded password") << "https://alice:p%40ss@cloud.example.org"
                                                  << "https://cloud.example.org";
        QTest::newRow("IPv6 host") << "https://alice:pw@[::1]:8443/cloud"
                                   << "https://[::1]:8443/cloud";
        QTest::newRow("IPv6 host alone") << "https://[fe80::1%25eth0]:8443"
                                         << "https://[fe80::1%25eth0]:8443";
        QTest::newRow("no scheme") << "demo:pw@host"
                                   << "host";
        QTest::newRow("backslash after the host") << "https://alice:pw@host\\cloud"
                                                  << "https://host\\cloud";
        QTest::newRow("backslashes for slashes") << "https:\\\\alice:pw@host"
                                                 << "https:\\\\host";
        QTest::newRow("query and fragment") << "https://alice:pw@host?a=1#b"
                                            << "https://host?a=1#b";
        QTest::newRow("slash in the password") << "https://alice:12/pw@host" << QString();
        QTest::newRow("backslash in the password") << "https://alice:p\\w@host" << QString();
        QTest::newRow("question mark in the password") << "https://alice:p?w@host" << QString();
        QTest::newRow("encoded @ before the host") << "https://alice:pw%40host" << QString();
        QTest::newRow("@ in the path") << "https://host/files/bob@example.org" << QString();
        // A parser that folds compatibility forms, or a person, reads these as "@" or ":".
        QTest::newRow("fullwidth @") << QStringLiteral("http://demo:PW\uFF20host") << QString();
        QTest::newRow("small @") << QStringLiteral("http://demo:PW\uFE6Bhost") << QString();
        QTest::newRow("fullwidth @ after a real one")
            << QStringLiteral("http://demo:pw@PW\uFF20host") << QString();
        QTest::newRow("percent-encoded fullwidth @") << "http://demo:PW%EF%BC%A0host" << QString();
        QTest::newRow("fullwidth colon") << QStringLiteral("http://demo\uFF1APW@host") << QString();
        QTest::newRow("ratio sign for a colon") << QStringLiteral("http://demo\u2236PW@host") << QString();
        QTest::newRow("fullwidth letters in the host")
            << QStringLiteral("https://\uFF43loud.example.org/a\uFF20b")
            << QStringLiteral("https://\uFF43loud.example.org/a\uFF20b");
    }
    void addressWithoutUserInfo()
    {
        QFETCH(QString, address);
        QFETCH(QString, stored);
        const auto result = HVC::addressWithoutUserInfo(address);
        QCOMPARE(result.has_value(), !stored.isNull());
        if (result)
            QCOMPARE(*result, stored);
    }

    void maskedUserInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain address") << "https://cloud.example.org/sub"
                                       << "https://cloud.example.org/sub";
        QTest::newRow("user and password") << "https://alice:pw@host/x"
                                           << "https://***@host/x";
        QTest::newRow("unencoded @ in the password") << "https://alice:p@ss-7QX@host"
                                                     << "https://***@host";
        QTest::newRow("slash in the password") << "https://alice:12/pw@host"
                                               << "https://***@host";
        QTest::newRow("percent-encoded @") << "https://alice:pw%40host"
                                           << "https://***%40host";
        QTest::newRow("no scheme") << "demo:pw@host"
                                   << "***@host";
        QTest::newRow("backslashes for slashes") << "https:\\\\alice:pw@host"
                                                 << "https:\\\\***@host";
        QTest::newRow("joined to an option") << "--serverurl=https://alice:pw@host"
                                             << "--serverurl=https://***@host";
        QTest::newRow("an option") << "--logdebug"
                                   << "--logdebug";
        QTest::newRow("absolute local path") << "/home/me/Sync@work"
                                             << "/home/me/Sync@work";
        QTest::newRow("fullwidth @") << QStringLiteral("http://demo:PW\uFF20host")
                                     << QStringLiteral("http://***\uFF20host");
        QTest::newRow("small @") << QStringLiteral("--overrideserverurl=http://demo:PW\uFE6Bhost")
                                 << QStringLiteral("--overrideserverurl=http://***\uFE6Bhost");
        QTest::newRow("percent-encoded fullwidth @") << "http://demo:PW%ef%bc%a0host"
                                                     << "http://***%ef%bc%a0host";
    }
    void maskedUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(HVC::maskedUserInfo(text), shown);
    }

    // A proxy host typed with a login in front of it.
    void splitHostUserInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("host alone") << "proxy.example"
                                    << "proxy.example" << QString() << QString();
        QTest::newRow("user and password") << "bob:pw@proxy.example"
                                           << "proxy.example"
                                           << "bob"
                                           << "pw";
        QTest::newRow("user only") << "bob@proxy.example"
                                   << "proxy.example"
                                   << "bob" << QString();
        QTest::newRow("@ and : in the password") << "bob:p@s:s@10.0.0.1"
                                                 << "10.0.0.1"
                                                 << "bob"
                                                 << "p@s:s";
        QTest::newRow("look-alikes") << QStringLiteral("bob\uFF1Apw\uFF20proxy.example") << "proxy.example"
                                     << "bob"
                                     << "pw";
    }
    void splitHostUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        const auto split = HVC::splitHostUserInfo(text);
        QCOMPARE(split.host, host);
        QCOMPARE(split.user, user);
        QCOMPARE(split.password, password);
    }
};

QTEST_GUILESS_MAIN(TestAddressUserInfo)
#include "testaddressuserinfo.moc"
