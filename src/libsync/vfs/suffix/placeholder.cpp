// Keeps the plug-in target buildable until the suffix mode lands; remove it then.
#include <QtCore/qglobal.h>
