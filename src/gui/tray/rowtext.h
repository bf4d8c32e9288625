// Server text as a row of the tray window shows it: cut to what two lines of a row can hold, so
// that a server sending megabytes of subject or status costs the window no more than a line.
#pragma once

#include "activity.h"

#include <QString>

namespace HVC::RowText {

// Characters kept of one text; far more than two lines of the widest row show.
constexpr qsizetype maxLength = 1000;

// The text, or its first characters and "…" when longer (a surrogate pair is never split).
[[nodiscard]] QString cut(const QString &text);

// The row's server texts (subjects, message, the names in its subject, its action labels, a sent
// reply) cut; its paths, links and ids stay whole, as opening and acting on the row need them.
void cutServerTexts(Activity &activity);

} // namespace HVC::RowText
