#include "util/thread_exit.h"

namespace morvane {

// MinGW's thread_local destructors may run after the thread's storage is
// freed: nothing is registered, and threads release their caches themselves.
bool AtThreadExit(std::function<void()>) { return false; }

}  // namespace morvane
