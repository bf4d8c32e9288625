// The cookie jar: which cookies persist, the exact file format, and damaged or missing files.
#include "cookiejar.h"
#include "logcapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

using namespace HVC;

namespace {

QNetworkCookie makeCookie(
    const QByteArray &name, const QByteArray &value, const QDateTime &expiry = QDateTime())
{
    QNetworkCookie cookie(name, value);
    cookie.setDomain(QStringLiteral("example.org"));
    cookie.setPath(QStringLiteral("/"));
    if (expiry.isValid())
        cookie.setExpirationDate(expiry);
    return cookie;
}

QByteArray int32(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// One record as the format stores it: a big-endian byte count, then the bytes.
QByteArray record(const QByteArray &bytes)
{
    return int32(qint32(bytes.size())) + bytes;
}

QDateTime tomorrow()
{
    // Whole seconds: the raw cookie form carries no milliseconds.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 86400, Qt::UTC);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    void removeExpiredKeepsOnlyLivePersistentCookies()
    {
        const auto now = QDateTime::currentDateTimeUtc();
        const QList<QNetworkCookie> input{
            makeCookie("session", "1"),
            makeCookie("later", "2", tomorrow()),
            makeCookie("past", "3", now.addDays(-1)),
            makeCookie("later2", "4", tomorrow().addDays(1)),
        };
        const auto kept = CookieJar::removeExpired(input);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.at(0).name(), QByteArray("later"));
        QCOMPARE(kept.at(1).name(), QByteArray("later2"));
    }

    void saveWritesTheExactFormat()
    {
        CookieJar jar;
        const auto persistent = makeCookie("keep", "yes", tomorrow());
        jar.setAllCookies({makeCookie("session", "no"), persistent});

        const QString file = path(QStringLiteral("format.db"));
        QVERIFY(jar.save(file));
        QCOMPARE(readAll(file), int32(23) + int32(1) + record(persistent.toRawForm(QNetworkCookie::Full)));
    }

    void saveOfExpiredCookiesIsMarkerAndZero()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("old", "1", QDateTime::currentDateTimeUtc().addDays(-1))});
        const QString file = path(QStringLiteral("empty.db"));
        QVERIFY(jar.save(file));
        QCOMPARE(readAll(file), QByteArray::fromHex("0000001700000000"));
    }

    void saveCreatesMissingDirectoriesAndIsPrivate()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("keep", "1", tomorrow())});
        const QString file = path(QStringLiteral("deep/er/cookies1.db"));
        QVERIFY(jar.save(file));
        QVERIFY(QFile::exists(file));
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void saveFailureIsReported_data()
    {
        QTest::addColumn<QString>("target");
        // A parent that is a regular file cannot become a directory.
        QTest::newRow("parent is a file") << QStringLiteral("afile/cookies.db");
        // Renaming the finished file over a directory fails at commit time.
        QTest::newRow("target is a directory") << QStringLiteral("adir");
    }
    void saveFailureIsReported()
    {
        QFETCH(QString, target);
        writeAll(path(QStringLiteral("afile")), "x");
        QDir(_dir.path()).mkpath(QStringLiteral("adir"));

        CookieJar jar;
        jar.setAllCookies({makeCookie("keep", "1", tomorrow())});
        QVERIFY(!jar.save(path(target)));
        // The failed save leaves nothing half-written behind.
        QCOMPARE(readAll(path(QStringLiteral("afile"))), QByteArray("x"));
        QVERIFY(QFileInfo(path(QStringLiteral("adir"))).isDir());
    }

    void saveAndRestoreRoundTrip()
    {
        CookieJar jar;
        jar.setAllCookies(
            {makeCookie("a", "1", tomorrow()), makeCookie("b", "2", tomorrow()), makeCookie("s", "3")});
        const QString file = path(QStringLiteral("roundtrip.db"));
        QVERIFY(jar.save(file));

        CookieJar other;
        other.setAllCookies({makeCookie("stale", "x", tomorrow())});
        QVERIFY(other.restore(file));
        const auto cookies = other.allCookies();
        QCOMPARE(cookies.size(), 2);
        QCOMPARE(cookies.at(0).name(), QByteArray("a"));
        QCOMPARE(cookies.at(1).value(), QByteArray("2"));
    }

    void restoreFromDamagedFiles_data()
    {
        const auto live = makeCookie("live", "1", tomorrow()).toRawForm(QNetworkCookie::Full);
        const auto live2 = makeCookie("live2", "2", tomorrow()).toRawForm(QNetworkCookie::Full);
        const auto expired = makeCookie("gone", "1", QDateTime::currentDateTimeUtc().addSecs(-5))
                                 .toRawForm(QNetworkCookie::Full);

        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<int>("parseWarnings");

        QTest::newRow("foreign marker empties the jar")
            << (int32(24) + int32(1) + record(live)) << QByteArrayList() << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArrayList() << 0;
        QTest::newRow("expired since saved")
            << (int32(23) + int32(2) + record(expired) + record(live)) << QByteArrayList{"live"} << 0;
        QTest::newRow("unparsable record is skipped")
            << (int32(23) + int32(3) + record(live) + record("foo") + record(live2))
            << QByteArrayList{"live", "live2"} << 1;
        QTest::newRow("cut inside a record")
            << (int32(23) + int32(2) + record(live) + record(live2).left(10)) << QByteArrayList{"live"} << 0;
        QTest::newRow("count beyond the data")
            << (int32(23) + int32(5) + record(live)) << QByteArrayList{"live"} << 0;
        QTest::newRow("negative count")
            << (int32(23) + int32(-1) + record(live) + record(live2)) << QByteArrayList{"live", "live2"} << 0;
        QTest::newRow("zero count") << (int32(23) + int32(0) + record(live)) << QByteArrayList() << 0;
    }
    void restoreFromDamagedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArrayList, names);
        QFETCH(int, parseWarnings);

        const QString file = path(QStringLiteral("damaged.db"));
        writeAll(file, content);

        CookieJar jar;
        jar.setAllCookies({makeCookie("before", "x", tomorrow())});
        TestSupport::LogCapture log;
        QVERIFY(jar.restore(file));

        QByteArrayList restored;
        for (const auto &cookie : jar.allCookies())
            restored.append(cookie.name());
        QCOMPARE(restored, names);
        QCOMPARE(log.count(QStringLiteral("CookieJar: Unable to parse saved cookie:")), parseWarnings);
        // The record itself is never written to the log.
        QVERIFY(!log.contains(QStringLiteral("foo")));
    }

    void restoreWithoutFileKeepsTheJar()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("before", "x", tomorrow())});
        QVERIFY(!jar.restore(path(QStringLiteral("missing.db"))));
        QCOMPARE(jar.allCookies().size(), 1);
    }

    void clearSessionCookies()
    {
        CookieJar jar;
        jar.setAllCookies({makeCookie("session", "1"), makeCookie("keep", "2", tomorrow())});
        jar.clearSessionCookies();
        QCOMPARE(jar.allCookies().size(), 1);
        QCOMPARE(jar.allCookies().first().name(), QByteArray("keep"));
    }

    void setCookiesFromUrlSignals()
    {
        CookieJar jar;
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);
        const QUrl url(QStringLiteral("https://example.org/index.php"));

        QNetworkCookie accepted("name", "value");
        QVERIFY(jar.setCookiesFromUrl({accepted}, url));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toUrl(), url);
        QCOMPARE(jar.cookiesForUrl(url).size(), 1);

        // A cookie for a foreign domain is rejected by the base class: no signal.
        QNetworkCookie foreign("other", "value");
        foreign.setDomain(QStringLiteral("elsewhere.net"));
        QVERIFY(!jar.setCookiesFromUrl({foreign}, url));
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "testcookiejar.moc"
