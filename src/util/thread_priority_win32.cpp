/*
 * Lowers only the calling thread, through a pseudo-handle that needs no closing.
 */
#include "util/thread_priority.h"

#include <windows.h>

namespace morvane {

bool LowerThisThreadsPriority() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST) != 0; }

}  // namespace morvane
