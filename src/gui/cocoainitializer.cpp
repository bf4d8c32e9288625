// Process-wide platform state.
#include "cocoainitializer.h"

#include <QLoggingCategory>

namespace HVC {
namespace Mac {

    Q_LOGGING_CATEGORY(lcCocoaInitializer, "brevora.gui.macsystraycommon", QtInfoMsg)

    CocoaInitializer::CocoaInitializer()
    {
        // Every start passes here, also one that only hands a message to the running program
        // and should print nothing but its answer.
        static const bool logged = [] {
            qCDebug(lcCocoaInitializer) << "No background activity to hold on this platform";
            return true;
        }();
        Q_UNUSED(logged)
    }

    CocoaInitializer::~CocoaInitializer() = default;

} // namespace Mac
} // namespace HVC
