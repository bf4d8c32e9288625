// Planted for the path-act symbol check: a removal from the working folder, its handle held in a
// variable.
#include <fcntl.h>
#include <unistd.h>

bool plantedHeldWorkingFolder(const char *path)
{
    const int from = AT_FDCWD;
    return ::unlinkat(from, path, 0) == 0; // planted
}
