// Planted for the path-act symbol check: a stream of the C++ library written by its path.
#include <fstream>

bool plantedStreamOpen(const char *path)
{
    std::ofstream out(path); // planted
    out << "x";
    return bool(out);
}
