// What a person reads in a label or a tool tip, and whether any of it is a link.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <utility>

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

// The label's text as written, without the word joiners that keep an address or a command-line
// option on one line: they show as nothing.
inline QString withoutJoiners(const QString &text)
{
    return QString(text).remove(QChar(0x2060));
}

// The parts (an address, an option) that the label's text, laid out as a word-wrapped label lays
// it out, breaks across lines at some width from the label's own down to 80 px, each named with
// that width; empty when every part stays whole.
inline QStringList partsSplitAcrossLines(const QLabel *label, const QStringList &parts)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    auto option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(label->text());
    const auto shown = document.toPlainText();
    const auto lineAt = [&document](int position) {
        const auto block = document.findBlock(position);
        return std::make_pair(block.blockNumber(),
            block.layout()->lineForTextPosition(position - block.position()).lineNumber());
    };
    QStringList split;
    for (int width = label->width(); width >= 80; width -= 3) {
        document.setTextWidth(width);
        // Lays the text out now; lines exist only then.
        if (document.size().isEmpty())
            break;
        for (const auto &part : parts) {
            // The part as shown, with or without joiners between its characters.
            QString pattern;
            for (const QChar c : part)
                pattern += QRegularExpression::escape(QString(c)) + QStringLiteral("\\x{2060}?");
            auto matches = QRegularExpression(pattern).globalMatch(shown);
            while (matches.hasNext()) {
                const auto match = matches.next();
                if (lineAt(int(match.capturedStart())) != lineAt(int(match.capturedEnd() - 1)))
                    split.append(QStringLiteral("%1 at %2 px").arg(part).arg(width));
            }
        }
    }
    split.removeDuplicates();
    return split;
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
