// The folder list's rows as a person sees them, on a small item model holding the folder roles:
// heights with and without messages, the message boxes and "Grant access" in their order, the
// progress bar, the disabled icon, right-to-left mirroring, the pressed add button; the view's
// add row that answers on its button only; the tool tip that follows the model; the eliding label.
#include "elidedlabel.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "screenshot.h"
#include "tooltipupdater.h"
#include "windowtest.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace HVC;
using namespace TestSupport;
using Role = FolderStatusDelegate::RowDataRole;

namespace {

// The tests look for these fills by exact pixel value, so each has to equal the colour the
// delegate paints. If one component is off, the search finds no rows and messageBoxesInOrder fails
// at its isEmpty checks.
const QColor conflictFill(0xba, 0xba, 0x4d);
const QColor errorFill(0xbb, 0x4d, 0x4d);
const QColor infoFill(0x4d, 0x4d, 0xba);
// Pure red differs from the three message fills, so a search for the icon cannot hit a message
// box.
const QColor iconColor(0xff, 0x00, 0x00);

// Only a normal pixmap is supplied, so the disabled look is derived from it by Qt.
// iconModeAndMirroring relies on that look no longer containing the pure colour.
QIcon solidIcon()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(iconColor);
    return QIcon(pixmap);
}

// What differs between the folder rows under test. The defaults describe a connected, idle folder
// without messages, so RowData{} is the plain row the others are measured against.
struct RowData
{
    QStringList conflicts;
    QStringList errors;
    QStringList infos;
    bool sandbox = false;
    bool connected = true;
    QString overall;
    QString item;
};

RowData withMessages(
    const QStringList &conflicts, const QStringList &errors, const QStringList &infos, bool sandbox = false)
{
    RowData data;
    data.conflicts = conflicts;
    data.errors = errors;
    data.infos = infos;
    data.sandbox = sandbox;
    return data;
}

// With the item text left empty only the overall text is set, which is the case progressBar
// compares with an explicit item text.
RowData syncing(const QString &overall, const QString &item = QString())
{
    RowData data;
    data.overall = overall;
    data.item = item;
    return data;
}

RowData disconnected()
{
    RowData data;
    data.connected = false;
    return data;
}

// Returns an item without an owner; appending it to the model hands it over. Roles not taken from
// the data are the same in every row, so two rows with different data can differ in looks only
// through that data.
QStandardItem *folderItem(const RowData &data)
{
    auto *item = new QStandardItem;
    item->setData(QStringLiteral("alias"), Role::AliasTextRole);
    item->setData(QStringLiteral("Documents"), Role::TitleTextRole);
    item->setData(QStringLiteral("~/Documents"), Role::LocalPathTextRole);
    item->setData(data.conflicts, Role::ConflictTextsRole);
    item->setData(data.errors, Role::ErrorTextsRole);
    item->setData(data.infos, Role::InfoTextsRole);
    item->setData(solidIcon(), Role::StateIconRole);
    item->setData(data.connected, Role::ConnectedStateRole);
    // Idle rows carry the percentage too, so it cannot be what makes an idle row look different
    // from a syncing one.
    item->setData(40, Role::ProgressPercentRole);
    item->setData(data.overall, Role::ProgressOverallTextRole);
    item->setData(data.item, Role::ProgressItemTextRole);
    item->setData(QStringLiteral("Synchronizing files in local folder"), Role::SyncModeTextRole);
    item->setData(data.sandbox, Role::SandboxAccessRole);
    item->setData(QStringLiteral("tip"), Qt::ToolTipRole);
    item->setEditable(false);
    return item;
}

QStandardItem *addFolderItem()
{
    auto *item = new QStandardItem;
    item->setData(true, Role::AddFolderRowRole);
    item->setData(QStringLiteral("Click this button to add a folder to synchronize."), Qt::ToolTipRole);
    item->setEditable(false);
    return item;
}

// Rows whose pixels show the colour, top to bottom within the rectangle.
QList<int> rowsWithColor(const QImage &image, const QRect &rect, const QColor &color)
{
    QList<int> rows;
    // Each matching row is added once and in ascending order, so first() is the top edge of a
    // coloured area and last() its bottom edge. QRect's bottom() and right() are inclusive, hence
    // <=. Only the far edges are limited to the image, so the rectangle must not start at negative
    // coordinates.
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
            // QColor equality includes alpha. It works here because grab() converts to RGB32,
            // which makes every pixel opaque like the constants.
            if (image.pixelColor(x, y) == color) {
                rows << y;
                break;
            }
        }
    }
    return rows;
}

// Columns holding the colour.
QList<int> columnsWithColor(const QImage &image, const QRect &rect, const QColor &color)
{
    QList<int> columns;
    // The loops are swapped compared with rowsWithColor: the outer one walks the columns, so
    // first() is the left edge of the coloured area.
    for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
        for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
            if (image.pixelColor(x, y) == color) {
                columns << x;
                break;
            }
        }
    }
    return columns;
}

// A view over the model with the delegate, shown at a fixed size.
struct RowsView
{
    // The view keeps plain pointers to the model and the delegate and owns neither. Members are
    // destroyed in reverse order, so declaring the view last makes it go first, while both still
    // exist.
    QStandardItemModel model;
    FolderStatusDelegate delegate;
    std::unique_ptr<FolderStatusView> view = std::make_unique<FolderStatusView>();

    RowsView(const QList<RowData> &rows, Qt::LayoutDirection direction = Qt::LeftToRight)
    {
        for (const auto &row : rows)
            model.appendRow(folderItem(row));
        // The add row always comes last, so its index equals the number of folder rows: 1 in the
        // tests with a single folder.
        model.appendRow(addFolderItem());
        view->setLayoutDirection(direction);
        view->setHeaderHidden(true);
        view->setRootIsDecorated(false);
        view->setItemDelegate(&delegate);
        view->setModel(&model);
        view->setMouseTracking(true);
        // Every instance gets the same size, which lets a test take a row rectangle from one view
        // and use it on the image of another, as long as the rows are equally high.
        view->resize(520, 420);
        view->show();
    }

    QImage grab() const
    {
        view->viewport()->repaint();
        // The image is in device pixels while visualRect gives widget coordinates, so the two
        // agree only at a device pixel ratio of 1.
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

} // namespace

// Lets a RowData be stored in a test-data column and fetched again. The macro has to stand at
// global scope, after the complete type.
Q_DECLARE_METATYPE(RowData)

class TestFolderRows : public QObject
{
    Q_OBJECT

private slots:
    // Heights follow the messages: three margins per box plus the wrapped lines, a margin and
    // a button for "Grant access"; the width is the view's.
    void heights_data()
    {
        QTest::addColumn<RowData>("row");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("sandbox");
        QTest::newRow("no messages") << RowData{} << 0 << QStringList() << false;
        QTest::newRow("error and info") << withMessages({}, {QStringLiteral("E")}, {QStringLiteral("I")}) << 2
                                        << QStringList{QStringLiteral("E"), QStringLiteral("I")} << false;
        // 23 characters repeated 12 times give 276, far more than fits on one line of the view. It
        // is also the only text above the 100 characters that switch on the last check in
        // heights().
        const auto longLine = QStringLiteral("a long line that wraps ").repeated(12);
        QTest::newRow("wrapped conflict")
            << withMessages({longLine}, {}, {}) << 1 << QStringList{longLine} << false;
        QTest::newRow("grant access") << withMessages({}, {}, {}, true) << 0 << QStringList() << true;
    }

    void heights()
    {
        QFETCH(RowData, row);
        QFETCH(int, boxes);
        QFETCH(QStringList, lines);
        QFETCH(bool, sandbox);
        RowsView rows({row});
        // The expected height is rebuilt from the same fonts and style the delegate works with,
        // never from fixed pixel counts, so the test holds whatever font the machine has.
        QStyleOptionViewItem option;
        option.initFrom(rows.view->viewport());
        option.widget = rows.view.get();
        option.font = rows.view->font();
        const QFontMetrics fm(option.font);
        auto aliasFont = option.font;
        aliasFont.setBold(true);
        aliasFont.setPointSizeF(aliasFont.pointSizeF() + 2);
        const QFontMetrics aliasFm(aliasFont);
        // Integer division: a font height of 16 gives a margin of 4, and so does 19. With an alias
        // font height of 20 the text width below is 520 - 12 - 10 = 498.
        const int margin = fm.height() / 4;
        const int width = qMax(1, rows.view->width() - 3 * margin - aliasFm.height() / 2);

        int expected = FolderStatusDelegate::rootFolderHeightWithoutErrors(fm, aliasFm);
        // Only the padding is added here, 24 pixels for two boxes at a margin of 4. The text
        // heights follow line by line.
        expected += boxes * 3 * margin;
        // The measuring rectangle has no height, yet that does not cut the result: only its width
        // matters, as it decides where the words wrap.
        for (const auto &line : lines)
            expected += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, line).height();
        if (sandbox) {
            // The button is measured with the application's QPushButton font instead of the view's
            // font, and the style adds its own frame and padding to the text size.
            QStyleOptionButton button;
            button.text = FolderStatusDelegate::tr("Grant access");
            expected += margin
                + QApplication::style()
                      ->sizeFromContents(QStyle::CT_PushButton, &button,
                          QFontMetrics(QApplication::font("QPushButton"))
                              .size(Qt::TextSingleLine, button.text))
                      .height();
        }
        const auto hint = rows.delegate.sizeHint(option, rows.model.index(0, 0));
        QCOMPARE(hint.width(), 0);
        QCOMPARE(hint.height(), expected);
        // Proves that the text really wrapped. An unwrapped line would need only the base height,
        // three margins and one font height, so the hint has to exceed that sum.
        if (!lines.isEmpty() && lines.first().size() > 100)
            QVERIFY(hint.height() > FolderStatusDelegate::rootFolderHeightWithoutErrors(fm, aliasFm)
                    + 3 * margin + fm.height());
    }

    // Conflict, error, "Grant access" and info boxes come in that order, and the add row is the
    // width of its button.
    void messageBoxesInOrder()
    {
        RowsView rows({withMessages(
            {QStringLiteral("Conflict")}, {QStringLiteral("Error")}, {QStringLiteral("Info")}, true)});
        const auto image = rows.grab();
        const auto rowRect = rows.view->visualRect(rows.model.index(0, 0));
        const auto conflict = rowsWithColor(image, rowRect, conflictFill);
        const auto error = rowsWithColor(image, rowRect, errorFill);
        const auto info = rowsWithColor(image, rowRect, infoFill);
        QVERIFY(!conflict.isEmpty() && !error.isEmpty() && !info.isEmpty());
        QVERIFY(conflict.last() < error.first());
        // The button sits between the error and the info box.
        const QFontMetrics fm(rows.view->font());
        // At a font height of 16 the gap between the two fills must be more than 2 * 4 + 10 = 18
        // pixels.
        QVERIFY(info.first() - error.last() > 2 * (fm.height() / 4) + 10);
        QVERIFY(conflict.first() >= FolderStatusDelegate::errorsListRect(rowRect).top());

        QStyleOptionViewItem option;
        option.initFrom(rows.view->viewport());
        option.font = rows.view->font();
        const auto addHint = rows.delegate.sizeHint(option, rows.model.index(1, 0));
        QCOMPARE(addHint.width(),
            FolderStatusDelegate::addButtonRect(QRect(0, 0, 500, 100), Qt::LeftToRight).width());
        Screenshot::save(rows.view.get(), QStringLiteral("folder-rows"));
    }

    // The icon: normal when connected, disabled when not; mirrored for right-to-left, with
    // the options button then at the left.
    void iconModeAndMirroring()
    {
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            RowsView connected({RowData{}}, direction);
            const auto rowRect = connected.view->visualRect(connected.model.index(0, 0));
            const auto image = connected.grab();
            const auto columns = columnsWithColor(image, rowRect, iconColor);
            QVERIFY2(!columns.isEmpty(), "the state icon is drawn in its own colour");
            const bool onTheLeft = columns.first() < rowRect.center().x();
            QCOMPARE(onTheLeft, direction == Qt::LeftToRight);
            const auto options = FolderStatusDelegate::optionsButtonRect(rowRect, direction);
            QCOMPARE(options.center().x() < rowRect.center().x(), direction == Qt::RightToLeft);

            // This row differs from the connected one only in its state and has the same height,
            // so rowRect still fits. The same search found the icon above, so an empty result
            // means the icon was recoloured, not missed.
            RowsView offline({disconnected()}, direction);
            QVERIFY(columnsWithColor(offline.grab(), rowRect, iconColor).isEmpty());
        }
    }

    // While only the overall text is set the bar is drawn where the status line was, and the
    // line beneath it reads the sync-mode text, just as if the item text said so.
    void progressBar()
    {
        // Must stay the same text as the sync-mode role set in folderItem, or the equality below
        // compares two different lines.
        const auto syncMode = QStringLiteral("Synchronizing files in local folder");
        RowsView idle({RowData{}});
        RowsView overallOnly({syncing(QStringLiteral("3 of 10 files"))});
        RowsView sameAsMode({syncing(QStringLiteral("3 of 10 files"), syncMode)});
        RowsView withItem({syncing(QStringLiteral("3 of 10 files"), QStringLiteral("a.txt"))});
        const auto rowRect = idle.view->visualRect(idle.model.index(0, 0));
        // Cropping to the folder row keeps the add row out of the comparison.
        const auto overallImage = overallOnly.grab().copy(rowRect);
        QVERIFY(idle.grab().copy(rowRect) != overallImage);
        QCOMPARE(overallImage, sameAsMode.grab().copy(rowRect));
        // Shows that the item text reaches the pixels at all; without this, the equality above
        // would also hold if the line were never drawn.
        QVERIFY(withItem.grab().copy(rowRect) != overallImage);
    }

    // A press on the add button makes it the pressed index (drawn sunken while under the
    // mouse); a release forgets it. Beside the button no index is hit.
    void addRowButton()
    {
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            RowsView rows({RowData{}}, direction);
            QVERIFY(QTest::qWaitForWindowExposed(rows.view.get(), TestSupport::windowTimeoutMs));
            const auto addIndex = rows.model.index(1, 0);
            const auto buttonRect = rows.view->visualRect(addIndex);
            // The qualified call skips the view's own override and returns the whole row, which is
            // needed to find a spot beside the button.
            const auto rowRect = rows.view->QTreeView::visualRect(addIndex);
            QCOMPARE(buttonRect, FolderStatusDelegate::addButtonRect(rowRect, direction));
            QVERIFY(buttonRect.width() < rowRect.width());
            QCOMPARE(rows.view->indexAt(buttonRect.center()), addIndex);
            // The point lies 5 pixels inside the end of the row away from the button, so it swaps
            // sides with the layout direction.
            const QPoint beside = direction == Qt::LeftToRight
                ? QPoint(rowRect.right() - 5, rowRect.center().y())
                : QPoint(rowRect.left() + 5, rowRect.center().y());
            QVERIFY(!rows.view->indexAt(beside).isValid());

            QTest::mouseClick(rows.view->viewport(), Qt::LeftButton, {}, beside);
            QVERIFY(!rows.view->selectionModel()->isSelected(addIndex));

            // Press and release are sent separately because a full click would already have
            // forgotten the index before it could be compared.
            QTest::mousePress(rows.view->viewport(), Qt::LeftButton, {}, buttonRect.center());
            QCOMPARE(QModelIndex(rows.delegate.pressedIndex()), addIndex);
            QTest::mouseRelease(rows.view->viewport(), Qt::LeftButton, {}, buttonRect.center());
            QVERIFY(!rows.delegate.pressedIndex().isValid());
        }
    }

    // An open tool tip follows the model's new text for the row under the cursor, in place;
    // other changes leave it alone.
    void toolTipUpdater()
    {
        RowsView rows({RowData{}, RowData{}});
        auto *updater = new ToolTipUpdater(rows.view.get());
        Q_UNUSED(updater)
        QVERIFY(QTest::qWaitForWindowExposed(rows.view.get(), TestSupport::windowTimeoutMs));
        auto *first = rows.model.item(0);
        auto *second = rows.model.item(1);

        // No request seen yet: a change shows nothing.
        QToolTip::hideText();
        first->setData(QStringLiteral("early"), Qt::ToolTipRole);
        QVERIFY(!QToolTip::isVisible());

        const auto local = rows.view->visualRect(first->index()).center();
        QCursor::setPos(rows.view->viewport()->mapToGlobal(local));
        // The cursor may arrive with a delay. Where a platform refuses to move it, the test stops
        // here rather than at a tool-tip check further down.
        QTRY_COMPARE(rows.view->viewport()->mapFromGlobal(QCursor::pos()), local);
        // Sent by hand instead of waiting for the hover delay. sendEvent delivers at once and
        // takes no ownership, so the event can live on the stack.
        QHelpEvent help(QEvent::ToolTip, local, rows.view->viewport()->mapToGlobal(local));
        QApplication::sendEvent(rows.view->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("early"));

        first->setData(QStringLiteral("changed"), Qt::ToolTipRole);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("changed"));

        second->setData(QStringLiteral("other row"), Qt::ToolTipRole);
        QCOMPARE(QToolTip::text(), QStringLiteral("changed"));

        // Every role changed at once carries no tool-tip role.
        first->setData(QStringLiteral("silent"), Qt::ToolTipRole + 1000);
        emit rows.model.dataChanged(first->index(), first->index(), {});
        QCOMPARE(QToolTip::text(), QStringLiteral("changed"));

        // A range covering the row under the cursor re-shows its text.
        {
            // Silences the single-row signal of setData, so only the range signal emitted
            // afterwards can bring the new text. The block must end before that emit, or it would
            // be swallowed too.
            const QSignalBlocker blocker(&rows.model);
            first->setData(QStringLiteral("ranged"), Qt::ToolTipRole);
        }
        emit rows.model.dataChanged(first->index(), second->index(), {Qt::ToolTipRole});
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("ranged"));
        // The tool tip is global to the application and would otherwise still be open when the
        // next test starts.
        QToolTip::hideText();
    }

    // Elision happens at resizes only.
    void elidedLabel()
    {
        const auto longText =
            QStringLiteral("/home/user/a/very/long/path/that/will/not/fit/into/the/label/at/all");
        ElidedLabel label(longText);
        label.setElideMode(Qt::ElideMiddle);
        QCOMPARE(label.text(), longText);
        // A hidden widget gets its resize event only when it is shown, so the text is still whole
        // here and the shortened one is waited for after show().
        label.resize(120, 30);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label, TestSupport::windowTimeoutMs));
        QTRY_VERIFY(label.text() != longText);
        QVERIFY(label.text().contains(QChar(0x2026)));
        QVERIFY(label.text().startsWith(QStringLiteral("/home")));
        QVERIFY(label.text().endsWith(QStringLiteral("all")));

        const auto other = QStringLiteral("/another/path/much/longer/than/the/label/is/wide/at/this/moment");
        label.setText(other);
        QCOMPARE(label.text(), other);
        // The width has to change, here from 120 to 130, because setting the same size again sends
        // no resize event and the new text would stay whole.
        label.resize(130, 30);
        QTRY_VERIFY(label.text() != other);

        // No elide mode is set on this label, so its text stays whole although it is narrower than
        // the first one.
        ElidedLabel plain(longText);
        plain.resize(100, 30);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain, TestSupport::windowTimeoutMs));
        QCOMPARE(plain.text(), longText);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestFolderRows)
#include "testfolderrows.moc"
