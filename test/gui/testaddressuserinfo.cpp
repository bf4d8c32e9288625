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
    }
    void maskedUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(HVC::maskedUserInfo(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestAddressUserInfo)
#include "testaddressuserinfo.moc"
