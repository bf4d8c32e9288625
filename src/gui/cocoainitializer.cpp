// Process-wide platform state.
#include "cocoainitializer.h"

#include <QLoggingCategory>

namespace HVC {
namespace Mac {

    Q_LOGGING_CATEGORY(lcCocoaInitializer, "brevora.gui.macsystraycommon", QtInfoMsg)

    CocoaInitializer::CocoaInitializer()
    {
        static const bool logged = [] {
            qCInfo(lcCocoaInitializer) << "No background activity to hold on this platform";
            return true;
        }();
        Q_UNUSED(logged)
    }

    CocoaInitializer::~CocoaInitializer() = default;

} // namespace Mac
} // namespace HVC
