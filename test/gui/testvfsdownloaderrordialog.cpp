// The dialog of a failed placeholder download: what it shows, its details, and how it closes.
#include "vfsdownloaderrordialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace HVC;

// Each test gets a dialog from makeDialog() that is already shown and destroys itself when closed.
// It therefore has to be on the heap, and a test that closes it may not touch the plain pointer
// afterwards.
class TestVfsDownloadErrorDialog : public QObject
{
    Q_OBJECT

    static VfsDownloadErrorDialog *makeDialog(const QString &fileName = QStringLiteral("<b>doc</b>.txt"))
    {
        // File name and error text both contain HTML tags, so a label that interpreted them would
        // be noticed.
        auto *dialog =
            new VfsDownloadErrorDialog(fileName, QStringLiteral("Virtual file download failed <i>404</i>"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Needed for the visibility checks: children of a window that is not shown report
        // isVisible() as false.
        dialog->show();
        return dialog;
    }

private slots:
    // The file name is shown as it is, markup included; the details wait behind their button.
    void content()
    {
        auto *dialog = makeDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Download error"));
        auto *description = dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        auto *explanation = dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"));
        auto *details = dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        auto *errorLabel = dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        // The widgets are found by object name, and findChild() gives null for a name that does
        // not exist, so renaming one in the dialog fails here and not in a crash below.
        QVERIFY(description && explanation && details && errorLabel && button);
        QCOMPARE(description->text(), QStringLiteral("Error downloading <b>doc</b>.txt"));
        QCOMPARE(description->textFormat(), Qt::PlainText);
        QCOMPARE(explanation->text(), QStringLiteral("<b>doc</b>.txt could not be downloaded."));
        QCOMPARE(explanation->textFormat(), Qt::PlainText);
        QCOMPARE(details->textFormat(), Qt::PlainText);
        QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QVERIFY(errorLabel->text().isEmpty());

        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(details->isVisible());
        QCOMPARE(details->text(), QStringLiteral("Virtual file download failed <i>404</i>"));
        // The button disappears once used, so the details cannot be folded away again.
        QVERIFY(!button->isVisible());
        // Nothing has closed the dialog in this test, so delete-on-close did not take effect.
        delete dialog;
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK") << "ok";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the window's close button") << "close";
    }

    // Every way of closing it destroys it.
    void closing()
    {
        QFETCH(QString, how);
        // A QPointer turns null when its object is destroyed, which makes the end of the dialog
        // observable.
        QPointer<VfsDownloadErrorDialog> dialog = makeDialog();
        if (how == QLatin1String("ok"))
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        // Polled, because delete-on-close destroys the dialog from the event loop and not within
        // the close call.
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestVfsDownloadErrorDialog)
#include "testvfsdownloaderrordialog.moc"
