// The word list the account's mnemonic is drawn from, and the draw itself: distinct words, each
// chosen by itself (no entropy encoding or checksum word).
#pragma once

#include "tolvarysynclib.h"

#include <QString>
#include <QStringList>

namespace HVC::WordList {

inline constexpr int WordCount = 2048;

// n distinct words (0 < n <= 2048) in the order drawn; empty when n is out of range or the
// random source fails.
TOLVARYSYNC_EXPORT QStringList getRandomWords(int n);
// A random number from 0 to max - 1; -1 when max is not positive or the source fails.
TOLVARYSYNC_EXPORT int getRandomNumber(int max);
// The words joined without separator.
TOLVARYSYNC_EXPORT QString getUnifiedString(const QStringList &words);
// The whole list, in its order ("abandon" to "zoo").
TOLVARYSYNC_EXPORT QStringList allWords();

} // namespace HVC::WordList
