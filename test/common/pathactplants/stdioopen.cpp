// Planted for the path-act symbol check: a stream of the C library written by its path.
#include <cstdio>

bool plantedStdioOpen(const char *path)
{
    FILE *out = fopen(path, "w"); // planted
    return out && fclose(out) == 0;
}
