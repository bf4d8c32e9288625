// The folder list's row painting and button geometry.
#include "folderstatusdelegate.h"

#include "folderstatusmodel.h"
#include "theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QStyleOptionToolButton>

namespace HVC {

namespace {
    // Every progress bar looks the same whatever the application's style; made on first use
    // and kept for the process.
    QStyle *progressStyle()
    {
        static QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
        return style ? style : QApplication::style();
    }

    // A font sized in pixels reports a point size of -1, so it has to grow in its own unit: 9 pt
    // becomes 11 pt, 12 px becomes 14 px.
    QFont titleFontOf(QFont font)
    {
        font.setWeight(QFont::Bold);
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() + 2);
        else
            font.setPixelSize(font.pixelSize() + 2);
        return font;
    }

    QFont progressFontOf(QFont font)
    {
        // Fonts of 2 pt or less stay as they are, since a size of zero or below is invalid. So
        // does a font sized in pixels, whose point size is -1.
        if (font.pointSizeF() > 2)
            font.setPointSizeF(font.pointSizeF() - 2);
        return font;
    }

    // Also stores the text in buttonOption, so a caller that goes on to draw with the same option
    // has its label set. The text is measured in the application's push button font, the one
    // paint() selects before drawing a button; with another font the label could outgrow its
    // frame.
    QSize pushButtonSize(QStyleOptionButton &buttonOption, const QString &text)
    {
        buttonOption.text = text;
        const QFontMetrics fm(QApplication::font("QPushButton"));
        return QApplication::style()->sizeFromContents(
            QStyle::CT_PushButton, &buttonOption, fm.size(Qt::TextSingleLine, text));
    }

    QString grantAccessText()
    {
        return FolderStatusDelegate::tr("Grant access");
    }

    // Sums the heights of the texts, each wrapped on its own at the given width. The rectangle's
    // height of 0 doesn't limit the result, because the bounding rectangle may grow past it.
    // sizeHint() and paint() both measure with this, so the row's height and the boxes in it agree
    // as long as both pass the same width. An empty list gives 0.
    int wrappedHeight(const QFontMetrics &fm, int width, const QStringList &lines)
    {
        int height = 0;
        for (const auto &line : lines)
            height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, line).height();
        return height;
    }

    // Copies the shared members one by one and leaves the target's type and version alone, because
    // styles check these before they treat an option as a button.
    void copyStyleOption(QStyleOption &target, const QStyleOption &source)
    {
        target.state = source.state;
        target.direction = source.direction;
        target.rect = source.rect;
        target.fontMetrics = source.fontMetrics;
        target.palette = source.palette;
        target.styleObject = source.styleObject;
    }
} // namespace

FolderStatusDelegate::FolderStatusDelegate()
    : QStyledItemDelegate()
{
    customizeStyle();
}

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync Connection");
}

// Height of a folder row down to where the first message box starts. It must equal the steps
// paint() takes. With a title font 20 high and a text font 16 high, the margins are 10 and 4 and
// this gives 20 + 10 + 32 + 12 = 74; paint() puts the title at 10 to 30, the two text lines at 34
// to 50 and 54 to 70, and the first box at 74.
int FolderStatusDelegate::rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm)
{
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    return aliasFm.height() + aliasMargin + 2 * fm.height() + 3 * margin;
}

// Works from the application's default font, as no style option is at hand. Only the top edge
// moves: the whole rest of the row below the header is returned, even when there are no messages.
QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    const QFont font;
    const QFont aliasFont = titleFontOf(font);
    within.setTop(within.top() + rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(aliasFont)));
    return within;
}

// Places the button near the row's right edge and centres it in the header part, so it keeps its
// place when messages make the row taller. visualRect() moves it to the other side for
// right-to-left layouts, so the result is already mirrored and must not be mirrored again.
QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    const int headerHeight =
        rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(titleFontOf(font)));

    QStyleOptionToolButton buttonOption;
    const int iconSide = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    const QSize size = QApplication::style()->sizeFromContents(
        QStyle::CT_ToolButton, &buttonOption, QSize(iconSide, iconSide));
    const int spacing = QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);

    QRect r;
    // QRect's right edge is inclusive, hence the -1 in the next line: with a row ending at 399, a
    // spacing of 6 and a button 24 wide, left is 369 and right 392, which is 24 pixels.
    r.setLeft(within.right() - spacing - size.width());
    r.setRight(within.right() - spacing - 1);
    r.setTop(within.top() + headerHeight / 2 - size.height() / 2);
    r.setBottom(r.top() + size.height() - 1);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::addButtonRect(QRect within, Qt::LayoutDirection direction)
{
    QStyleOptionButton buttonOption;
    const QSize size = pushButtonSize(buttonOption, addFolderText());
    const QRect r(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::sandboxButtonRect(QRect within)
{
    QStyleOptionButton buttonOption;
    const QSize size = pushButtonSize(buttonOption, grantAccessText());
    return {within.bottomLeft(), size};
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFont aliasFont = titleFontOf(option.font);
    const QFont &font = option.font;
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(aliasFont);

    switch (FolderStatusModel::classifyIndex(index)) {
    case FolderStatusModel::AddFolderRow: {
        QStyleOptionButton buttonOption;
        copyStyleOption(buttonOption, option);
        const QSize size = pushButtonSize(buttonOption, addFolderText());
        // The title font's height is added as free space, which addButtonRect() splits evenly
        // above and below the button.
        return {size.width(), aliasFm.height() + size.height()};
    }
    case FolderStatusModel::SubFolderRow:
    case FolderStatusModel::FetchStatusRow:
        return QStyledItemDelegate::sizeHint(option, index);
    case FolderStatusModel::RootFolderRow:
        break;
    }

    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    int h = rootFolderHeightWithoutErrors(fm, aliasFm);

    const int rowWidth = option.widget ? option.widget->width() : option.rect.width();
    // The same width that drawTextBox() in paint() arrives at. A row 400 wide with margins of 10
    // and 4 leaves 400 - 12 - 10 = 378; there the box is 400 - 10 - 4 = 386 wide, less 4 on each
    // side. If the two formulas drift apart, texts wrap differently and the boxes no longer fit
    // the row. qMax keeps the width positive in very narrow views.
    const int textWidth = qMax(1, rowWidth - 3 * margin - aliasMargin);
    for (const int role : {ConflictTextsRole, ErrorTextsRole, InfoTextsRole}) {
        const auto lines = index.data(role).toStringList();
        // Per box: one margin inside at the top, one inside at the bottom, and one between it and
        // whatever follows.
        if (!lines.isEmpty())
            h += 3 * margin + wrappedHeight(fm, textWidth, lines);
    }

    if (index.data(SandboxAccessRole).toBool()) {
        QStyleOptionButton buttonOption;
        h += margin + pushButtonSize(buttonOption, grantAccessText()).height();
    }
    return {0, h};
}

// The base class draws first and the row's own content goes over it. Sub-folder and fetch rows get
// nothing beyond the base class; the add row gets its button and returns early.
void FolderStatusDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddRow = index.data(AddFolderRowRole).toBool();
    if (isAddRow)
        const_cast<QStyleOptionViewItem &>(option).showDecorationSelected = false;

    QStyledItemDelegate::paint(painter, option, index);

    const QFont aliasFont = titleFontOf(option.font);
    const QFont subFont = option.font;
    const QFont errorFont = subFont;
    const QFont progressFont = progressFontOf(subFont);
    const QFontMetrics subFm(subFont);
    const QFontMetrics aliasFm(aliasFont);
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = subFm.height() / 4;

    if (isAddRow) {
        QStyleOptionButton buttonOption;
        copyStyleOption(buttonOption, option);
        if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
            && index == _pressedIndex) {
            buttonOption.state |= QStyle::State_Sunken;
        } else {
            buttonOption.state |= QStyle::State_Raised;
        }
        buttonOption.text = addFolderText();
        buttonOption.rect = addButtonRect(option.rect, option.direction);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &buttonOption, painter, option.widget);
        painter->restore();
        return;
    }

    if (FolderStatusModel::classifyIndex(index) != FolderStatusModel::RootFolderRow)
        return;

    painter->save();
    const auto statusIcon = qvariant_cast<QIcon>(index.data(StateIconRole));
    const auto aliasText = index.data(TitleTextRole).toString();
    const auto pathText = index.data(LocalPathTextRole).toString();
    const auto conflictTexts = index.data(ConflictTextsRole).toStringList();
    const auto errorTexts = index.data(ErrorTextsRole).toStringList();
    const auto infoTexts = index.data(InfoTextsRole).toStringList();
    const int overallPercent = index.data(ProgressPercentRole).toInt();
    const auto overallString = index.data(ProgressOverallTextRole).toString();
    const auto itemString = index.data(ProgressItemTextRole).toString();
    const bool connected = index.data(ConnectedStateRole).toBool();
    const auto syncText = index.data(SyncModeTextRole).toString();
    const bool needsAccess = index.data(SandboxAccessRole).toBool();
    // Either text being set means a sync is shown. The bar and its line then take the place of the
    // sync mode and path lines, so the row keeps its height and sizeHint() needs no case for it.
    const bool syncOngoing = !overallString.isEmpty() || !itemString.isEmpty();

    const QRect row = option.rect;
    // The rectangles below are worked out left to right and mirrored within the row only at the
    // moment of drawing; mirroring one twice would undo it. The exception is
    // optionsButtonVisualRect, which arrives mirrored.
    const auto mirrored = [&](const QRect &r) { return QStyle::visualRect(option.direction, row, r); };

    QRect iconRect(row.left() + aliasMargin, row.top() + aliasMargin + 4, 24, 24);
    const int textLeft = iconRect.right() + aliasMargin;
    QRect aliasRect(QPoint(textLeft, row.top() + aliasMargin), QPoint(row.right() - aliasMargin, 0));
    aliasRect.setBottom(aliasRect.top() + aliasFm.height());
    QRect syncTextRect(QPoint(textLeft, aliasRect.bottom() + margin), QPoint(aliasRect.right(), 0));
    syncTextRect.setBottom(syncTextRect.top() + subFm.height());
    QRect localPathRect(QPoint(textLeft, syncTextRect.bottom() + margin), QPoint(aliasRect.right(), 0));
    localPathRect.setBottom(localPathRect.top() + subFm.height());

    const QRect optionsButtonVisualRect = optionsButtonRect(row, option.direction);

    statusIcon.paint(painter, mirrored(iconRect), Qt::AlignCenter,
        connected ? QIcon::Normal : QIcon::Disabled, QIcon::Off);

    const auto colorGroup = !(option.state & QStyle::State_Enabled)
        ? QPalette::Disabled
        : ((option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive);
    const auto colorRole =
        (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(colorGroup, colorRole));

    const auto elidedAlias = aliasFm.elidedText(aliasText, Qt::ElideRight, aliasRect.width());
    painter->setFont(aliasFont);
    painter->drawText(mirrored(aliasRect), Qt::AlignLeft, elidedAlias);

    if (!syncOngoing) {
        painter->setFont(subFont);
        painter->drawText(mirrored(syncTextRect), Qt::AlignLeft,
            subFm.elidedText(syncText, Qt::ElideRight, syncTextRect.width()));
        painter->drawText(mirrored(localPathRect), Qt::AlignLeft,
            subFm.elidedText(pathText, Qt::ElideMiddle, localPathRect.width()));
    }

    int y = localPathRect.bottom() + margin;
    // y is shared with the access button's code below: each box starts at y and moves it past
    // itself, so the order of the calls is the order on screen, and an absent box leaves no gap.
    const auto drawTextBox = [&](const QStringList &texts, const QColor &color) {
        QRect rect = localPathRect;
        rect.setLeft(iconRect.left());
        rect.setTop(y);
        rect.setRight(row.right() - margin);
        const int textWidth = qMax(1, rect.width() - 2 * margin);
        const int linesHeight = wrappedHeight(subFm, textWidth, texts);
        rect.setBottom(rect.top() + linesHeight + 2 * margin - 1);

        painter->save();
        painter->setBrush(color);
        painter->setPen(QColor(0xaa, 0xaa, 0xaa));
        painter->drawRoundedRect(mirrored(rect), 4, 4, Qt::AbsoluteSize);
        painter->setPen(Qt::white);
        painter->setFont(errorFont);
        QRect textRect(rect.left() + margin, rect.top() + margin, textWidth, 0);
        for (const auto &text : texts) {
            textRect.setHeight(
                subFm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, text).height());
            painter->drawText(mirrored(textRect), Qt::AlignLeft | Qt::TextWordWrap, text);
            textRect.translate(0, textRect.height());
        }
        painter->restore();
        y = rect.bottom() + margin;
    };

    if (!conflictTexts.isEmpty())
        drawTextBox(conflictTexts, QColor(0xba, 0xba, 0x4d));
    if (!errorTexts.isEmpty())
        drawTextBox(errorTexts, QColor(0xbb, 0x4d, 0x4d));

    if (needsAccess) {
        QStyleOptionButton buttonOption;
        copyStyleOption(buttonOption, option);
        buttonOption.state |= QStyle::State_Raised;
        const QSize size = pushButtonSize(buttonOption, grantAccessText());
        const QRect buttonRect(QPoint(iconRect.left(), y), size);
        buttonOption.rect = mirrored(buttonRect);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &buttonOption, painter, option.widget);
        painter->restore();
        y = buttonRect.bottom() + margin;
    }

    if (!infoTexts.isEmpty())
        drawTextBox(infoTexts, QColor(0x4d, 0x4d, 0xba));

    if (syncOngoing) {
        const int fileNameTextHeight = subFm.boundingRect(tr("File")).height();
        painter->save();
        QRect barRect = syncTextRect;
        // Stops short of the options button. Only the button's width is used, which mirroring
        // doesn't change.
        barRect.setRight(row.right() - optionsButtonVisualRect.width() - aliasMargin - 2 * margin - 1);
        barRect.setBottom(barRect.top() + 6);

        QStyleOptionProgressBar barOption;
        barOption.minimum = 0;
        barOption.maximum = 100;
        barOption.progress = overallPercent;
        barOption.state = QStyle::State_Horizontal;
        barOption.rect = mirrored(barRect);
        progressStyle()->drawControl(QStyle::CE_ProgressBar, &barOption, painter, option.widget);

        QRect progressTextRect(
            barRect.left(), barRect.bottom() + margin, barRect.width(), fileNameTextHeight);
        painter->setFont(progressFont);
        painter->drawText(mirrored(progressTextRect), Qt::AlignLeft | Qt::AlignVCenter,
            itemString.isEmpty() ? syncText : itemString);
        painter->restore();
    }

    painter->restore();

    // Drawn after the restore, so the fonts and pens set for the card don't leak into it.
    // Selection and focus are taken out of the state, or the button would be drawn as selected
    // along with its row.
    QStyleOptionToolButton buttonOption;
    buttonOption.state = option.state;
    buttonOption.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Raised);
    buttonOption.state |= QStyle::State_Raised;
    buttonOption.subControls = QStyle::SC_ToolButton;
    buttonOption.arrowType = Qt::NoArrow;
    buttonOption.rect = optionsButtonVisualRect;
    buttonOption.icon = _iconMore;
    const int iconSide = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    buttonOption.iconSize = QSize(iconSide, iconSide);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &buttonOption, painter);
}

bool FolderStatusDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto *mouseEvent = static_cast<QMouseEvent *>(event);
            const auto pressed = view->indexAt(mouseEvent->position().toPoint());
            // Repaints only when the index changes, because mouse moves arrive in large numbers.
            if (pressed != _pressedIndex) {
                _pressedIndex = pressed;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        _pressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    // The base class still gets the event; it is what toggles the check box of a sub-folder row.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

// paint() uses the stored icon, so a style change shows on the button only after this has run
// again.
void FolderStatusDelegate::customizeStyle()
{
    _iconMore = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"));
}

} // namespace HVC
