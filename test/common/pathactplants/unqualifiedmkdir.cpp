// Planted for the path-act symbol check: a folder made by path, written without a scope.
#include <sys/stat.h>

bool plantedUnqualifiedMkdir(const char *path)
{
    return mkdir(path, 0700) == 0; // planted
}
