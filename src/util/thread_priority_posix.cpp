#include "util/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvane {

bool LowerThisThreadsPriority() {
  // Linux keeps a nice value per thread.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, thread, 19) == 0;
}

}  // namespace morvane
