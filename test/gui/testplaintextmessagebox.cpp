// The plain-text message boxes: markup in their texts shows as it is, opens no link, and the
// modal forms answer with the button clicked as QMessageBox's static functions do.
#include "dialogdriver.h"
#include "labeltext.h"
#include "plaintextmessagebox.h"
#include "screenshot.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace HVC;
using namespace TestSupport;

namespace {

// Holds both a formatting tag and a link, so that rendering as rich text would show in two ways:
// the tags would vanish and a link would appear.
const auto markup = QStringLiteral("<b>bold</b> <a href=\"file:///etc/passwd\">passwd</a>");

using Helper = QMessageBox::StandardButton (*)(
    QWidget *, const QString &, const QString &, QMessageBox::StandardButtons, QMessageBox::StandardButton);

} // namespace

class TestPlainTextMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void boxesDrawMarkupAsText()
    {
        // create() returns a plain pointer and the box gets no parent here, so the unique_ptr has
        // to delete it, also when a check leaves the function early.
        std::unique_ptr<QMessageBox> box(PlainTextMessageBox::create(QMessageBox::Warning,
            QStringLiteral("Title"), QStringLiteral("Text ") + markup, QMessageBox::Ok));
        PlainTextMessageBox::setInformativeText(box.get(), QStringLiteral("Detail ") + markup);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get(), TestSupport::windowTimeoutMs));
        // These are the object names that QMessageBox gives its main and informative labels. If Qt
        // renamed them, findChild would return null and the next check would fail instead of the
        // loop passing unnoticed.
        for (const auto *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            auto *label = box->findChild<QLabel *>(QString::fromLatin1(name));
            QVERIFY(label);
            QVERIFY(!rendersRichText(label));
            QVERIFY(!showsLink(label));
            QVERIFY(!label->openExternalLinks());
            // The label has to show the markup character for character. The prefix before it
            // differs between the two labels, so just the end is compared.
            QVERIFY(shownText(label).endsWith(markup));
        }
        Screenshot::save(box.get(), QStringLiteral("plain-text-message-box"));
    }

    // Enumerators travel as int, which saves registering them as meta types. An expected default
    // of -1 stands for no default button.
    void modalFormsAnswerWithTheButton_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("expectedDefault");
        QTest::newRow("critical, OK")
            << 0 << int(QMessageBox::Ok) << int(QMessageBox::NoButton) << int(QMessageBox::Ok)
            << int(QMessageBox::Critical) << int(QMessageBox::Ok);
        // No default is given, so the first accepting button, Retry, has to become it. The click
        // goes to Abort, which shows that the answer is the button clicked and not the default.
        QTest::newRow("warning, retry or abort")
            << 1 << int(QMessageBox::Retry | QMessageBox::Abort) << int(QMessageBox::NoButton)
            << int(QMessageBox::Abort) << int(QMessageBox::Warning) << int(QMessageBox::Retry);
        QTest::newRow("information, given default")
            << 2 << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Cancel)
            << int(QMessageBox::Ok) << int(QMessageBox::Information) << int(QMessageBox::Cancel);
        // Yes plays no accepting role: as with Qt's own question, no button is the default.
        QTest::newRow("question, no")
            << 3 << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::NoButton)
            << int(QMessageBox::No) << int(QMessageBox::Question) << -1;
    }

    void modalFormsAnswerWithTheButton()
    {
        QFETCH(int, which);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, clicked);
        QFETCH(int, icon);
        QFETCH(int, expectedDefault);
        // The order has to match the "which" column: 0 critical, 1 warning, 2 information, 3
        // question.
        const Helper helpers[] = {&PlainTextMessageBox::critical, &PlainTextMessageBox::warning,
            &PlainTextMessageBox::information, &PlainTextMessageBox::question};

        // Starts as false so that the check after the call fails if the driver never saw a box;
        // the -1 of shownDefault alone would satisfy the question row.
        bool plain = false;
        int shownIcon = -1;
        int shownDefault = -1;
        DialogDriver driver;
        // Registered before the helper is called, because the helper blocks in its own event loop
        // until the box closes. The handler reads the box and then clicks, and the click is what
        // lets the call return.
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&](QDialog *dialog) {
                auto *box = static_cast<QMessageBox *>(dialog);
                plain = box->textFormat() == Qt::PlainText;
                shownIcon = box->icon();
                // With no default button the pointer is null. -1 is recorded then, which is no
                // standard button's value.
                shownDefault = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : -1;
                box->button(QMessageBox::StandardButton(clicked))->click();
            });
        const auto answer = helpers[which](nullptr, QStringLiteral("Title"), markup,
            QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));
        QCOMPARE(int(answer), clicked);
        QVERIFY(plain);
        QCOMPARE(shownIcon, icon);
        QCOMPARE(shownDefault, expectedDefault);
    }

    // A box stands above the window that asked: its parent widget's, a window that is no widget
    // as its transient parent, and with neither above every window of the program.
    void boxesStandAboveTheAsker_data()
    {
        QTest::addColumn<bool>("parentWidget");
        QTest::addColumn<bool>("askingWindow");
        QTest::newRow("parent widget") << true << false;
        QTest::newRow("window that is no widget") << false << true;
        QTest::newRow("no window asked") << false << false;
    }

    void boxesStandAboveTheAsker()
    {
        QFETCH(bool, parentWidget);
        QFETCH(bool, askingWindow);
        QWidget parent;
        QWindow asker;
        // Creates the native window without showing it, so that it can be the transient parent of
        // another window.
        asker.create();
        bool onTop = false;
        QWindow *transientParent = nullptr;
        QWidget *shownParent = nullptr;
        bool active = false;
        DialogDriver driver;
        driver.onDialog([](QDialog *dialog) { return qobject_cast<QMessageBox *>(dialog) != nullptr; },
            [&](QDialog *dialog) {
                // The state is copied while the box is open, since it need not exist once ask()
                // has returned. The pointers kept here are compared later but not dereferenced.
                onTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                transientParent =
                    dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
                shownParent = dialog->parentWidget();
                // A window may become active some time after it is shown, so the handler runs
                // events until that happens or the time is up. The result is checked just for the
                // row without an asker.
                active = QTest::qWaitFor([dialog] { return dialog->isActiveWindow(); }, windowTimeoutMs);
                static_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click();
            });
        const auto answer = PlainTextMessageBox::ask(
            {parentWidget ? &parent : nullptr, askingWindow ? &asker : nullptr}, QMessageBox::Warning,
            QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok, QMessageBox::NoButton);
        QCOMPARE(answer, QMessageBox::Ok);
        QCOMPARE(shownParent, parentWidget ? &parent : nullptr);
        if (askingWindow)
            QCOMPARE(transientParent, &asker);
        // Staying on top is the fallback for a box with nobody to stand above. With either kind of
        // asker the flag must be absent.
        QCOMPARE(onTop, !parentWidget && !askingWindow);
        if (!parentWidget && !askingWindow)
            QVERIFY(active);
    }

    // Every box of the program is made by the helpers, which place it: none by one of Qt's
    // static functions, which would put a box without a parent anywhere.
    void noBoxBypassesTheHelpers()
    {
        // Matches a call, with or without blanks around the colons, but not an enumerator such as
        // QMessageBox::Warning, since case counts and a bracket has to follow.
        // PlainTextMessageBox::warning( does not match either, because the letter before
        // "MessageBox" is not a Q.
        const QRegularExpression staticCall(QStringLiteral(
            R"(QMessageBox\s*::\s*(question|warning|information|critical|about|aboutQt)\s*\()"));
        // Offending paths are collected first, so one run names them all.
        QStringList faults;
        QDirIterator files(QStringLiteral(TOLVARY_SOURCE_DIR "/src/gui"),
            {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // The helpers' own source is left out of the search.
            if (path.endsWith(QStringLiteral("/plaintextmessagebox.cpp")))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            if (text.contains(staticCall))
                faults << path;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestPlainTextMessageBox)
#include "testplaintextmessagebox.moc"
