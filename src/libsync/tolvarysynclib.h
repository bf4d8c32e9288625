// Export macro of libtolvarysync.
#pragma once

#include <QtCore/qglobal.h>

#if defined(TOLVARYSYNC_BUILD)
#define TOLVARYSYNC_EXPORT Q_DECL_EXPORT
#else
#define TOLVARYSYNC_EXPORT Q_DECL_IMPORT
#endif
