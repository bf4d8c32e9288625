// Planted for the path-act symbol check: folders made inside a lambda passed to a template.
#include <QDir>

namespace {
template <typename Step>
bool run(const Step &step)
{
    return step();
}
}

bool plantedLambdaMkpath(const QString &path)
{
    return run([&path] { return QDir().mkpath(path); }); // planted
}
