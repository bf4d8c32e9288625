// Planted for the path-act symbol check: a path helper of the program's own that acts by name.
#include "filesystembase.h"

bool plantedHelperByName(const QString &path)
{
    return HVC::FileSystem::remove(path); // planted
}
