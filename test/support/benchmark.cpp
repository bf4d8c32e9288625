// Timing and printing for the benchmarks.
#include "benchmark.h"

#include <QElapsedTimer>

#include <cstdio>

namespace TestSupport {

double bestSeconds(const std::function<bool()> &run, int rounds)
{
    double best = -1;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        const double s = timer.nsecsElapsed() / 1e9;
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

void printFigure(const QByteArray &label, double seconds, double floorSeconds)
{
    if (seconds < 0 || floorSeconds <= 0) {
        std::printf("%-44s failed\n", label.constData());
        return;
    }
    std::printf("%-44s %8.3f s   floor %8.3f s   ratio %.2f\n", label.constData(), seconds, floorSeconds,
        seconds / floorSeconds);
}

} // namespace TestSupport
