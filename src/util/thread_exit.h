// Work to do when the calling thread ends (a thread's cached connections,
// its regular-expression match state), where the system runs such work
// reliably. Where it does not (MinGW may free a thread's thread_local storage
// before the destructors that use it run), nothing is registered: threads
// that make transfers release their caches themselves before they end, and
// what is left goes with the process.
#pragma once

#include <functional>

namespace morvane {

// Runs `work` on the calling thread when it ends, where supported; returns
// whether it was registered.
bool AtThreadExit(std::function<void()> work);

}  // namespace morvane
