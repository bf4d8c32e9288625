// Small queries and settings of the tray and its window: the panel's thickness, the dark
// style, and keeping the tray window above the others.
#pragma once

class QWindow;

namespace HVC {

// Main thread only.

// The height of the desktop's panel, or a usual height when none can be measured.
double menuBarThickness();
// Whether the desktop uses a dark style (Utility::hasDarkSystray).
bool osXInDarkMode();
// Keeps the tray window above the other windows.
void setTrayWindowLevelAndVisibleOnAllSpaces(QWindow *window);

} // namespace HVC
