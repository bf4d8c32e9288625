// Helpers every benchmark shares: timing a run the least disturbed way, and the one line format
// of a figure next to its floor.
#pragma once

#include <QByteArray>

#include <functional>

namespace TestSupport {

// The best of a few rounds in seconds: the machines are shared, the minimum is the least
// disturbed figure. -1 when a round reports failure.
double bestSeconds(const std::function<bool()> &run, int rounds = 3);

// "<label>   0.412 s   floor 0.301 s   ratio 1.37", or "<label> failed" when either is negative.
void printFigure(const QByteArray &label, double seconds, double floorSeconds);

} // namespace TestSupport
