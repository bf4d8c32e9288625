// Planted for the path-act symbol check: a compressed file written by its path.
#include <zlib.h>

bool plantedGzipOpen(const char *path)
{
    gzFile out = gzopen(path, "wb"); // planted
    return out && gzclose(out) == Z_OK;
}
