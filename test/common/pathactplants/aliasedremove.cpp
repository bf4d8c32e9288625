// Planted for the path-act symbol check: a removal through a namespace alias.
#include <filesystem>

namespace disk = std::filesystem;

bool plantedAliasedRemove(const char *path)
{
    std::error_code error;
    return disk::remove(path, error); // planted
}
