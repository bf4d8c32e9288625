// The share password dialog's form and the profile-card menu against the test server's
// hovercard: entries in card order, icons set as they arrive, and links opened only over http
// or https.
#include "filedetails/passwordinputdialog.h"
#include "filedetails/profilepagemenu.h"
#include "ocshovercardhandler.h"
#include "serveraccount.h"
#include "temporaryconfig.h"
#include "timeouts.h"
#include "urlcapture.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using TestServer::Fault;
using TestSupport::ServerAccount;

namespace {

constexpr int waitMs = 10000;

} // namespace

class TestSharingDialogs : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;

private slots:
    void init() { QPixmapCache::clear(); }

    void passwordDialog_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::newRow("bare") << ""
                              << "";
        QTest::newRow("with both") << "Enter the password for the link"
                                   << "Wrong password";
    }

    void passwordDialog()
    {
        QFETCH(QString, description);
        QFETCH(QString, error);
        PasswordInputDialog dialog(description, error);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::windowTimeoutMs));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Password for share required"));
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"));
        auto *errorLabel = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QVERIFY(label && errorLabel && edit);
        QCOMPARE(label->isVisible(), !description.isEmpty());
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        QCOMPARE(label->text(), description);
        QCOMPARE(errorLabel->text(), error);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);

        QTest::keyClicks(edit, QStringLiteral("s3cret pass"));
        QCOMPARE(dialog.password(), QStringLiteral("s3cret pass"));
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
    }

    void profileMenu()
    {
        ServerAccount fixture;
        QVERIFY(fixture.isValid());
        auto handler = std::make_unique<TestServer::OcsHovercardHandler>();
        TestServer::OcsHovercardHandler *hovercards = handler.get();
        fixture.server().addHandler(std::move(handler));
        fixture.server().addHandler(std::make_unique<TestServer::ActionIconHandler>());
        fixture.server().addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        const auto icon = [&](const char *name) {
            return TestServer::OcsHovercardHandler::iconUrl(fixture.server(), QString::fromLatin1(name))
                .toString();
        };
        hovercards->setActions(QStringLiteral("bob"),
            QJsonArray{QJsonObject{{"title", "Profile"}, {"icon", icon("a.svg")},
                           {"hyperlink", "https://example.org/u/bob"}},
                QJsonObject{
                    {"title", "Mail"}, {"icon", icon("b.svg")}, {"hyperlink", "http://example.org/mail"}},
                QJsonObject{
                    {"title", "Local"}, {"icon", icon("c.svg")}, {"hyperlink", "file:///etc/passwd"}}});
        // The second icon arrives first.
        fixture.server().faults().add(Fault::onPath("/a\\.svg$").delay(400));
        fixture.server().faults().add(Fault::onPath("/c\\.svg$").delay(400));

        ProfilePageMenu menu(fixture.account(), QStringLiteral("bob"));
        auto *connector = menu.findChild<OcsProfileConnector *>();
        QVERIFY(connector);
        QSignalSpy iconLoaded(connector, &OcsProfileConnector::iconLoaded);
        QVERIFY(QTest::qWaitFor([&] { return menu.menu()->actions().size() == 3; }, waitMs));
        const QList<QAction *> entries = menu.menu()->actions();
        QCOMPARE(entries.at(0)->text(), QStringLiteral("Profile"));
        QCOMPARE(entries.at(2)->text(), QStringLiteral("Local"));
        QVERIFY(iconLoaded.wait(waitMs));
        QCOMPARE(iconLoaded.constFirst().constFirst().value<std::size_t>(), std::size_t(1));
        QVERIFY(!entries.at(1)->icon().isNull());
        QVERIFY(entries.at(0)->icon().isNull());
        QVERIFY(entries.at(2)->icon().isNull());
        QVERIFY(QTest::qWaitFor(
            [&] { return !entries.at(0)->icon().isNull() && !entries.at(2)->icon().isNull(); }, waitMs));

        // An index past the entries changes nothing.
        emit connector->iconLoaded(7);
        QCOMPARE(menu.menu()->actions().size(), 3);

        TestSupport::UrlCapture capture(QStringList{"http", "https", "file"});
        for (QAction *entry : entries)
            entry->trigger();
        QCOMPARE(capture.urls(),
            (QList<QUrl>{QUrl("https://example.org/u/bob"), QUrl("http://example.org/mail")}));
    }
};

QTEST_MAIN(TestSharingDialogs)
#include "testsharingdialogs.moc"
