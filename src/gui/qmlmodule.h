// The QML module "com.brevora.desktopclient" 1.0: the program's classes as QML types and
// singletons, with the meta-types that travel beside them, and the QML resources.
#pragma once

namespace HVC {

inline constexpr char qmlModuleUri[] = "com.brevora.desktopclient";

// Once per process, before any QML is loaded; later calls do nothing. Main thread only.
void registerQmlModule();

} // namespace HVC
