// User information in server addresses, in every spelling a user may type: what is stored of an
// address, what a log or a message shows of any argument, and what a text that leaves the
// program (a configuration file, a log, a header) keeps of its secrets.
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
        QTest::newRow("not a port: a password past a slash") << "https://alice:65536/pw/x@host/y"
                                                             << "https://***@host/y";
        QTest::newRow("digits beyond any number") << "https://alice:123456789012345678901/p/w@host/y"
                                                  << "https://***@host/y";
        QTest::newRow("no port after the colon") << "https://alice:/pw@host"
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
        // An "@" past the authority is a path's, unless a password may have run past it.
        QTest::newRow("@ in a file name") << "http://host/Icons/icon@2x.png"
                                          << "http://host/Icons/icon@2x.png";
        QTest::newRow("e-mail user id in the path")
            << "https://host/remote.php/dav/files/alice@example.com/Photos/a.jpg"
            << "https://host/remote.php/dav/files/alice@example.com/Photos/a.jpg";
        QTest::newRow("e-mail user id with a port") << "http://host:8080/files/bob@example.org/a"
                                                    << "http://host:8080/files/bob@example.org/a";
        // A typed address whose port could start a password that holds "/": one segment, or
        // a bare host after the "@", make it one.
        QTest::newRow("digits and a slash in the password, a bare host after") << "https://alice:12/p/w@host"
                                                                               << "https://***@host";
        QTest::newRow("port, one segment with @, a path after") << "https://alice:12/pw@host/x"
                                                                << "https://***@host/x";
        QTest::newRow("port and @ in the query") << "http://host:443/a?from=ann@example.org&x=/"
                                                 << "http://host:443/a?from=ann@example.org&x=/";
        QTest::newRow("password before a host and port") << "https://alice:pw@host:8080/x"
                                                         << "https://***@host:8080/x";
        QTest::newRow("e-mail user id as the login")
            << "https://alice@example.com@host/files/alice@example.com/a.jpg"
            << "https://***@host/files/alice@example.com/a.jpg";
        QTest::newRow("password past a slash, not a port") << "https://alice:p/w@host/x"
                                                           << "https://***@host/x";
        QTest::newRow("password past a question mark") << "https://alice:p?w@host"
                                                       << "https://***@host";
        QTest::newRow("password and an @ in the path") << "https://alice:pw@host/files/bob@example.org"
                                                       << "https://***@example.org";
    }
    void maskedUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(HVC::maskedUserInfo(text), shown);
    }

    // Lines of a configuration file and of logs, as the debug archive and the HTTP log pass
    // them on.
    void maskedSecrets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address in a key") << "overrideServerUrl=http://ovr:Ovr-pw1@cloud.example/"
                                          << "overrideServerUrl=http://***@cloud.example/";
        QTest::newRow("\"/\" and \"@\" in the password") << "0\\url=https://ann:p@ss/pw2@cloud.example/"
                                                         << "0\\url=https://***@cloud.example/";
        QTest::newRow("quoted value") << "0\\url=\"http://ann:p;w@cloud.example\""
                                      << "0\\url=\"http://***@cloud.example\"";
        QTest::newRow("proxy host with a login") << "0\\networkProxyHostName=carl:Prx-pw3@127.0.0.1"
                                                 << "0\\networkProxyHostName=***@127.0.0.1";
        QTest::newRow("user name alone") << "url=https://alice@host/"
                                         << "url=https://***@host/";
        QTest::newRow("e-mail address stays") << "0\\dav_user=ann@example.org"
                                              << "0\\dav_user=ann@example.org";
        QTest::newRow("key naming a password") << "Proxy\\pass=UHJ4LXB3NA=="
                                               << "Proxy\\pass=***";
        QTest::newRow("key naming a certificate password") << "0\\http_certificatePasswd=Cert pw5"
                                                           << "0\\http_certificatePasswd=***";
        QTest::newRow("empty secret stays empty") << "Proxy\\pass="
                                                  << "Proxy\\pass=";
        QTest::newRow("a key like a secret's") << "passiveMode=true"
                                               << "passiveMode=true";
        QTest::newRow("log line with an address")
            << "2026-12-27 11:00:00:000 [ info sync ]:\tredirected to \"http://u:Log-pw6@host/x\" (302)"
            << "2026-12-27 11:00:00:000 [ info sync ]:\tredirected to \"http://***@host/x\" (302)";
        QTest::newRow("look-alike @") << QStringLiteral("moved to http://u:Lk-pw7\uFF20host now")
                                      << QStringLiteral("moved to http://***\uFF20host now");
        QTest::newRow("token in a query") << "GET https://host/ocs?format=json&access_token=Tok-8&x=1 done"
                                          << "GET https://host/ocs?format=json&access_token=***&x=1 done";
        QTest::newRow("JSON field") << "reply {\"token\": \"Tok-9\", \"id\": 3}"
                                    << "reply {\"token\": \"***\", \"id\": 3}";
        QTest::newRow("login without a scheme in a line") << "proxy is (\"bob:Prx-pw10@proxy.example\", 3128)"
                                                          << "proxy is (\"***@proxy.example\", 3128)";
        QTest::newRow("lines and blanks stay") << "a=1\n  b@c  \r\nurl=http://u:pw11@h\n"
                                               << "a=1\n  b@c  \r\nurl=http://***@h\n";
        QTest::newRow("nothing to mask") << "[Accounts]\n0\\version=13 12:00:01"
                                         << "[Accounts]\n0\\version=13 12:00:01";
        QTest::newRow("basic authorization") << "Authorization: Basic YWxpY2U6cHcxMg=="
                                             << "Authorization: Basic ***";
        QTest::newRow("bearer in lower case") << "> authorization: bearer Tok-13 and more"
                                              << "> authorization: bearer ***";
        QTest::newRow("proxy authorization") << "Proxy-Authorization: Basic Y2FybDpwdzE0"
                                             << "Proxy-Authorization: Basic ***";
        QTest::newRow("credentials without a scheme") << "Authorization: Tok-15"
                                                      << "Authorization: ***";
        QTest::newRow("digest, every part") << "Authorization: Digest username=\"ann\", response=\"6629fae4\""
                                            << "Authorization: Digest ***";
        QTest::newRow("JSON header field")
            << "headers {\"Authorization\": \"Bearer Tok-16\", \"Depth\": \"1\"}"
            << "headers {\"Authorization\": \"Bearer ***\", \"Depth\": \"1\"}";
        QTest::newRow("header line of a log, line break kept") << "Authorization: Basic pw17\r\nDepth: 1"
                                                               << "Authorization: Basic ***\r\nDepth: 1";
        QTest::newRow("the word alone stays") << "no authorization needed for status.php"
                                              << "no authorization needed for status.php";
        QTest::newRow("a longer name is no header") << "X-Authorization-Mode: Basic kept"
                                                    << "X-Authorization-Mode: Basic kept";
        QTest::newRow("token in a server address") << "Open https://cloud.example/?token=Tok-18 for ann"
                                                   << "Open https://cloud.example/?token=*** for ann";
        QTest::newRow("secret name percent-encoded") << "QUrl(\"https://cloud.example/?%74oken=Tok-19\")"
                                                     << "QUrl(\"https://cloud.example/?%74oken=***\")";
    }

    // Masking changes only the secret: honest lines with addresses, names and counters that look
    // like secrets stay whole, and a secret goes whole, whatever it holds.
    void maskedSecretsKeepHonestLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto same = [](const char *name, const QString &line) { QTest::newRow(name) << line << line; };
        same("@ in a downloaded file's address", "GET of \"http://host/Icons/icon@2x.png\" FINISHED");
        same("@ in a file name after a port", "GET of \"http://host:8080/icon@2x.png\" FINISHED");
        same("e-mail user id in an address",
            "PUT https://host/remote.php/dav/files/ann@example.com/Photos/a.jpg");
        same("file name holding a secret word", "passwords.txt: 3 bytes");
        same("counter named like a secret", "Tokens=42 files=3");
        same("secret word inside a longer name", "tokenExpiry noted; passThrough=1");
        same("names and times", "synced Secrets of the Pass.pdf at 12:00:01");

        QTest::newRow("quoted value with blanks") << "{\"password\": \"correct horse battery staple\"}"
                                                  << "{\"password\": \"***\"}";
        QTest::newRow("quoted value with an escaped quote") << "{\"password\": \"ab\\\"cd, ef\", \"n\": 1}"
                                                            << "{\"password\": \"***\", \"n\": 1}";
        QTest::newRow("JSON in a debug print")
            << "body \"{\\\"token\\\": \\\"a b\\\\\\\"c\\\", \\\"id\\\": 3}\""
            << "body \"{\\\"token\\\": \\\"***\\\", \\\"id\\\": 3}\"";
        QTest::newRow("JSON printed twice") << "log \\\"{\\\\\\\"password\\\\\\\": \\\\\\\"p w\\\\\\\"}\\\""
                                            << "log \\\"{\\\\\\\"password\\\\\\\": \\\\\\\"***\\\\\\\"}\\\"";
        QTest::newRow("unquoted value with blanks") << "passphrase: word1 word2 word3 word4"
                                                    << "passphrase: ***";
        QTest::newRow("unquoted value with commas and semicolons") << "proxy login user=ann password=a,b;c d"
                                                                   << "proxy login user=ann password=***";
        QTest::newRow("single-quoted value") << "login client_secret='s1 s2' ok"
                                             << "login client_secret='***' ok";
        QTest::newRow("JSON number") << "{\"access_token\": 12345, \"files\": 3}"
                                     << "{\"access_token\": ***, \"files\": 3}";
        QTest::newRow("compound names") << "secret_key=k1 and X-Auth-Token: t2"
                                        << "secret_key=***";
        QTest::newRow("header pair as a debug print")
            << "headers (\"Authorization\", \"Basic YWxpY2U6cHc=\") (\"Depth\", \"1\")"
            << "headers (\"Authorization\", \"Basic ***\") (\"Depth\", \"1\")";
        QTest::newRow("std::pair debug print") << "std::pair(\"Authorization\",\"Bearer Tok-20\")"
                                               << "std::pair(\"Authorization\",\"Bearer ***\")";
        QTest::newRow("escaped quoted header") << "raw \"{\\\"Authorization\\\": \\\"Basic eA==\\\"}\""
                                               << "raw \"{\\\"Authorization\\\": \\\"Basic ***\\\"}\"";
    }
    void maskedSecretsKeepHonestLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(HVC::maskedSecrets(text), shown);
    }

    void namesSecret_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("secret");
        for (const char *name :
            {"password", "Proxy\\pass", "http_certificatePasswd", "access_token", "X-Auth-Token",
                "clientSecret", "secret_key", "apppassword", "oauth2Token", "pwd", "PASSPHRASE"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        for (const char *name :
            {"passwords.txt", "Tokens", "tokenExpiry", "passiveMode", "passThrough", "bypass", "compass", ""})
            QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name) << false;
    }
    void namesSecret()
    {
        QFETCH(QString, name);
        QFETCH(bool, secret);
        QCOMPARE(HVC::namesSecret(name), secret);
    }
    void maskedSecrets()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(HVC::maskedSecrets(text), shown);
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
