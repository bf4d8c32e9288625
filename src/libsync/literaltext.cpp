// Server and file-system text shown as it stands where Qt guesses the text format.
#include "literaltext.h"

#include <QTextDocument>

namespace HVC {

QString literalText(const QString &text)
{
    // The same guess the tool tip and the label make: what it takes for plain text stays as is.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

} // namespace HVC
