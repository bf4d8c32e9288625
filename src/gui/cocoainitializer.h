// Process-wide platform state held for the program's whole run.
#pragma once

namespace HVC {
namespace Mac {

    // A local object of main, built before the application object and destroyed after it. Nothing
    // here keeps the process awake or registers a URL handler: links arrive as arguments through
    // the desktop file, and no background activity needs holding.
    class CocoaInitializer
    {
    public:
        CocoaInitializer();
        ~CocoaInitializer();
        CocoaInitializer(const CocoaInitializer &) = delete;
        CocoaInitializer &operator=(const CocoaInitializer &) = delete;
    };

} // namespace Mac
} // namespace HVC
