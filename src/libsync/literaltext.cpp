// Server and file-system text shown as it stands where Qt guesses the text format.
#include "literaltext.h"

#include <QStringList>
#include <QTextDocument>

namespace HVC {

namespace {
    // A rich tool tip is laid out at a quarter of eighty average characters when it fits on one
    // line at half of them, which breaks a name of twenty-odd characters at a hyphen. A text
    // whose lines are all up to this long is never wrapped; a longer one wraps at half that
    // width or more.
    constexpr qsizetype unbrokenLineLength = 80;
    constexpr int tabWidth = 8;

    // One line escaped, its blanks kept as they are.
    QString escapedLine(const QString &line)
    {
        QString result;
        result.reserve(line.size());
        int column = 0;
        for (const QChar c : line) {
            if (c == QLatin1Char('\t')) {
                do {
                    result += QChar::Nbsp;
                } while (++column % tabWidth != 0);
                continue;
            }
            if (c.isSpace())
                result += QChar::Nbsp;
            else if (c == QLatin1Char('<'))
                result += QLatin1String("&lt;");
            else if (c == QLatin1Char('>'))
                result += QLatin1String("&gt;");
            else if (c == QLatin1Char('&'))
                result += QLatin1String("&amp;");
            else
                result += c;
            ++column;
        }
        return result;
    }
} // namespace

QString literalText(const QString &text)
{
    // The same guess the tool tip and the label make: what it takes for plain text stays as is.
    if (!Qt::mightBeRichText(text))
        return text;
    const auto lines = text.split(QLatin1Char('\n'));
    QStringList escaped;
    escaped.reserve(lines.size());
    bool allShort = true;
    for (const auto &line : lines) {
        escaped.append(escapedLine(line));
        allShort = allShort && line.size() <= unbrokenLineLength;
    }
    // Qt never wraps a paragraph of white-space "pre", not even at a hyphen; a long line wraps.
    const auto paragraph = allShort ? QLatin1String("<p style=\"white-space:pre\">") : QLatin1String("<p>");
    return paragraph + escaped.join(QLatin1String("<br>")) + QLatin1String("</p>");
}

} // namespace HVC
