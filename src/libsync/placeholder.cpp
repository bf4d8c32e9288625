// Keeps the library non-empty until its first class lands; remove it then.
#include "tolvarysynclib.h"
