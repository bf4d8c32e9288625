// What a person reads in a label, and whether any of it is a link.
#pragma once

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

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

} // namespace TestSupport
