// Keeps the Mesa driver loaded to the end of a process built with AddressSanitizer; linked into
// the program and every gui test, a no-op in other builds.
//
// The web engine makes the application share one OpenGL context, so every window process loads
// the driver. It is unloaded again when the display closes, before the leak check runs at exit,
// which then takes what the driver's own globals still hold for lost in a module it cannot name.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

#include <string>

namespace {

__attribute__((constructor)) void keepGlDriverLoaded()
{
    // The drivers sit in "dri/" beside the system libraries, all of them one file under several
    // names: holding the software one holds whichever a display picks.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&dlopen), &info) == 0 || info.dli_fname == nullptr)
        return;
    std::string path(info.dli_fname);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    path.resize(slash);
    path += "/dri/swrast_dri.so";
    // No driver installed: nothing to hold, and no window process can load one either.
    dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE);
}

} // namespace
#endif
