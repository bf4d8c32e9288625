// What a person reads in a label or a tool tip, and whether any of it is a link.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>

namespace TestSupport {

// True when the label renders its text as rich text, as QLabel decides it.
inline bool rendersRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The label's text as it shows: markup rendered (and so gone), plain text as it is.
inline QString shownText(const QLabel *label)
{
    if (!rendersRichText(label))
        return label->text();
    QTextDocument shown;
    shown.setHtml(label->text());
    return shown.toPlainText();
}

// True when some of what the label shows is a link.
inline bool showsLink(const QLabel *label)
{
    if (!rendersRichText(label))
        return false;
    QTextDocument shown;
    shown.setHtml(label->text());
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                return true;
        }
    }
    return false;
}

// Hovers the widget at pos, as a person does, and returns the label of the tool tip that shows
// then; null when none shows within the time-out. A window that becomes active hides a tip that
// showed a moment before, so the hover is repeated until one stays.
inline QLabel *hoveredToolTip(QWidget *widget, const QPoint &pos, int timeoutMs = 20000)
{
    const auto shownTip = [] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->objectName() == QLatin1String("qtooltip_label") && window->isVisible())
                return qobject_cast<QLabel *>(window);
        }
        return static_cast<QLabel *>(nullptr);
    };
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
        QCoreApplication::sendEvent(widget, &help);
        if (QTest::qWaitFor([&] { return shownTip() != nullptr; }, 1000)) {
            // Still there a moment later: no activation took it away.
            QTest::qWait(100);
            if (auto *label = shownTip())
                return label;
        }
    }
    return nullptr;
}

} // namespace TestSupport
