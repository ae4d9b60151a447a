// The scheduling priority of the calling thread, for background work that
// should take the processor only when the threads doing the real work leave
// it free (the run journal's writer).
#pragma once

namespace morvane {

// Lowers the calling thread's priority as far as the system lets an
// ordinary user; false when it could not.
bool LowerThisThreadsPriority();

}  // namespace morvane
