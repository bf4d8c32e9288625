// Planted for the path-act symbol check: a rename by path, written without a scope.
#include <cstdio>

bool plantedUnqualifiedRename(const char *from, const char *to)
{
    return rename(from, to) == 0; // planted
}
