// The log window with the real logger: switching the temporary log folder on and off (at once
// when nothing logs to a file, at the next start otherwise), the owner-only folder it opens,
// the geometry kept across windows and F12.
#include "configfile.h"
#include "folderregistryfixture.h"
#include "privatehome.h"
#include "logbrowser.h"
#include "logger.h"
#include "screenshot.h"
#include "urlcapture.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

void clickBox(QAbstractButton *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

} // namespace

class TestLogBrowser : public QObject
{
    Q_OBJECT

    PrivateHome _home;
    std::unique_ptr<FolderRegistryFixture> _registry;

    std::unique_ptr<LogBrowser> shownWindow()
    {
        auto window = std::make_unique<LogBrowser>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), TestSupport::windowTimeoutMs))
            qWarning() << "log window not exposed";
        return window;
    }

private slots:
    void initTestCase()
    {
        // The temporary log folder has one name for every test of the session, which others
        // fill and remove at the same time.
        QVERIFY(_home.isValid());
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    void cleanup()
    {
        auto *logger = Logger::instance();
        logger->disableTemporaryFolderLogDir();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        QDir(logger->temporaryFolderLogDirPath()).removeRecursively();
        QFile::remove(_registry->config().configFile());
    }

    // Nothing logs to a file: enabling starts a log in the owner-only temporary folder at once;
    // disabling leaves that mode.
    void enableStartsLoggingAtOnce()
    {
        auto *logger = Logger::instance();
        QVERIFY(!logger->isLoggingToFile());
        auto window = shownWindow();
        auto *box = window->findChild<QCheckBox *>(QStringLiteral("enableLoggingCheckBox"));
        QVERIFY(!box->isChecked());
        clickBox(box);
        QVERIFY(ConfigFile().automaticLogDir());
        const auto folder = logger->temporaryFolderLogDirPath();
        QCOMPARE(logger->logDir(), folder);
        QVERIFY(logger->isLoggingToFile());
        QCOMPARE(QFileInfo(folder).permissions()
                & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!QDir(folder).entryList(QDir::Files).isEmpty());

        clickBox(box);
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());
    }

    // A log file chosen otherwise (a command-line option) stays: only the setting changes.
    void enableWhileLoggingToAFileOnlyStores()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        const auto file = dir.filePath(QStringLiteral("chosen.log"));
        logger->setLogFile(file);
        QVERIFY(logger->isLoggingToFile());
        auto window = shownWindow();
        clickBox(window->findChild<QCheckBox *>(QStringLiteral("enableLoggingCheckBox")));
        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());
        QCOMPARE(logger->logFile(), file);
    }

    void disableWhenOffOnlyStores()
    {
        ConfigFile().setAutomaticLogDir(true);
        auto window = shownWindow();
        auto *box = window->findChild<QCheckBox *>(QStringLiteral("enableLoggingCheckBox"));
        QVERIFY(box->isChecked());
        clickBox(box);
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(!Logger::instance()->isLoggingToFile());
    }

    // Works before logging was ever on: the folder is made, owner-only, and opened.
    void openFolder()
    {
        const auto folder = Logger::instance()->temporaryFolderLogDirPath();
        QVERIFY(!QFileInfo::exists(folder));
        UrlCapture capture(QStringList{QStringLiteral("file")});
        auto window = shownWindow();
        QTest::mouseClick(
            window->findChild<QPushButton *>(QStringLiteral("openFolderButton")), Qt::LeftButton);
        QCOMPARE(capture.urls(), QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());
        Screenshot::save(window.get(), QStringLiteral("log-window"));
    }

    // F12 hides the window; the next window opens where this one was.
    void f12HidesAndGeometryIsKept()
    {
        QRect closedAt;
        {
            auto window = shownWindow();
            window->resize(640, 420);
            QTRY_COMPARE(window->size(), QSize(640, 420));
            TestSupport::activate(window.get());
            QTest::keyClick(window.get(), Qt::Key_F12);
            QVERIFY(!window->isVisible());
            closedAt = window->geometry();
        }
        QVERIFY(_registry->config().userSettings()->contains(QStringLiteral("LogBrowser/geometry")));
        auto reopened = std::make_unique<LogBrowser>();
        QCOMPARE(reopened->size(), closedAt.size());
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestLogBrowser)
#include "testlogbrowser.moc"
