// Opening addresses and e-mails through the desktop, seen through the desktop's URL handlers,
// local files through the desktop's own opener, and the virtual-file texts.
#include "guiutility.h"
#include "logcapture.h"
#include "windowtest.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;

// Stands in for the desktop: records every URL handed to it.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestGuiUtility : public QObject
{
    Q_OBJECT

    UrlRecorder _recorder;

private slots:
    void initTestCase()
    {
        for (const auto *scheme : {"http", "https", "mailto", "ftp", "file", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &_recorder, "open");
    }

    void cleanupTestCase()
    {
        for (const auto *scheme : {"http", "https", "mailto", "ftp", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void init() { _recorder.opened.clear(); }

    void openBrowser_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("warning");

        const auto scheme = QStringLiteral("URL scheme is not allowed and has been rejected:");
        QTest::newRow("https") << QUrl(QStringLiteral("https://cloud.example.org/apps")) << true << QString();
        QTest::newRow("http") << QUrl(QStringLiteral("http://cloud.example.org")) << true << QString();
        QTest::newRow("scheme in capitals")
            << QUrl(QStringLiteral("HTTPS://cloud.example.org")) << true << QString();
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://cloud.example.org/x")) << false << scheme;
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << false << scheme;
        QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)")) << false << scheme;
        QTest::newRow("relative") << QUrl(QStringLiteral("cloud.example.org/apps")) << false << scheme;
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://exa mple.org:99999")) << false
                                 << QStringLiteral("URL format is invalid and has been rejected:");
    }

    // Only http and https reach the desktop; the rest is refused with the reason logged.
    void openBrowser()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        QFETCH(QString, warning);
        TestSupport::LogCapture log;
        QCOMPARE(Utility::openBrowser(url), opened);
        QCOMPARE(_recorder.opened.size(), opened ? 1 : 0);
        if (!warning.isEmpty())
            QCOMPARE(log.count(warning, QtWarningMsg), 1);
    }

    // Subject and body arrive whole, whatever they hold, the subject first.
    void openEmailComposer()
    {
        const auto subject = QStringLiteral("Logs & more = 100% done?");
        const auto body = QStringLiteral("line one\nsecond & third=4 +5 #6");
        QVERIFY(Utility::openEmailComposer(subject, body));
        QCOMPARE(_recorder.opened.size(), 1);
        const auto url = _recorder.opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const auto encoded = url.query(QUrl::FullyEncoded);
        QVERIFY2(encoded.startsWith(QStringLiteral("subject=")), qPrintable(encoded));
        QVERIFY(!encoded.contains(QLatin1Char(' ')));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    }

    // A local file goes to the desktop's opener, xdg-open; where there is none, the failure says
    // which program and package are missing instead of asking for another try. The first row
    // runs first: once Qt has found an opener it keeps to it.
    void openLocalPath_data()
    {
        QTest::addColumn<bool>("withOpener");
        QTest::newRow("no opener on the system") << false;
        QTest::newRow("xdg-open there") << true;
    }

    void openLocalPath()
    {
        QFETCH(bool, withOpener);
        if (withOpener && QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("no display: the display-less platform opens no files");
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const auto restoreHandler = qScopeGuard(
            [this] { QDesktopServices::setUrlHandler(QStringLiteral("file"), &_recorder, "open"); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("notes #1.txt"));
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write("notes") == 5);
        written.close();
        // The only programs there are: none, or an opener that writes down what it was given.
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString received = dir.filePath(QStringLiteral("received"));
        if (withOpener) {
            QFile opener(bin + QStringLiteral("/xdg-open"));
            QVERIFY(opener.open(QIODevice::WriteOnly));
            opener.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(received).toUtf8());
            opener.close();
            QVERIFY(opener.setPermissions(
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin));
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        TestSupport::LogCapture log;
        QCOMPARE(Utility::openLocalPath(file), withOpener);
        if (withOpener) {
            const auto got = [&received] {
                QFile written(received);
                return written.open(QIODevice::ReadOnly) ? QUrl::fromEncoded(written.readAll()) : QUrl();
            };
            QTRY_COMPARE(got(), QUrl::fromLocalFile(file));
            return;
        }
        const QString reason = Utility::openLocalPathFailure();
        QVERIFY2(reason.contains(QLatin1String("xdg-open")) && reason.contains(QLatin1String("xdg-utils")),
            qPrintable(reason));
        QCOMPARE(log.count(reason, QtWarningMsg), 1);
    }

    void availabilityTexts_data()
    {
        QTest::addColumn<VfsItemAvailability>("availability");
        QTest::addColumn<QString>("text");
        QTest::newRow("always local") << VfsItemAvailability::AlwaysLocal << "Always available locally";
        QTest::newRow("all hydrated") << VfsItemAvailability::AllHydrated << "Currently available locally";
        QTest::newRow("mixed") << VfsItemAvailability::Mixed << "Some available online only";
        QTest::newRow("all dehydrated") << VfsItemAvailability::AllDehydrated << "Available online only";
        QTest::newRow("online only") << VfsItemAvailability::OnlineOnly << "Available online only";
    }

    void availabilityTexts()
    {
        QFETCH(VfsItemAvailability, availability);
        QFETCH(QString, text);
        QCOMPARE(Utility::vfsCurrentAvailabilityText(availability), text);
    }
};

// On the session's display: the display-less platform has no desktop to hand a file to.
TOLVARY_WINDOW_TEST_MAIN(TestGuiUtility)
#include "testguiutility.moc"
