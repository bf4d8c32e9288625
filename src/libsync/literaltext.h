// Server and file-system text for the places where Qt guesses the text format (tool tips, labels
// left at Qt::AutoText): there it shows as it stands, never as markup.
#pragma once

#include "tolvarysynclib.h"

#include <QString>

namespace HVC {

// The text unchanged when Qt would show it as plain text anyway; otherwise escaped, in rich text
// that keeps its blanks and line breaks, so that "<img src=x>" or "<b>" shows as written and
// nothing is fetched or drawn from it; a line of up to 80 characters is never wrapped. Not for
// views' display texts, which are always plain.
TOLVARYSYNC_EXPORT QString literalText(const QString &text);

} // namespace HVC
