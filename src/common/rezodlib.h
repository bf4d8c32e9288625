// Export macro of libtolvary_rezod.
#pragma once

#include <QtCore/qglobal.h>

#if defined(TOLVARY_REZOD_BUILD)
#define TOLVARY_REZOD_EXPORT Q_DECL_EXPORT
#else
#define TOLVARY_REZOD_EXPORT Q_DECL_IMPORT
#endif
