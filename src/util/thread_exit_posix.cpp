/*
 * Keeps a list of work for each thread; the list's destructor runs it in order of registration at
 * thread end.
 */
#include "util/thread_exit.h"

#include <vector>

namespace morvane {

namespace {

struct ThreadExitWork {
  std::vector<std::function<void()>> work;
  ~ThreadExitWork() {
    for (auto& w : work) w();
  }
};
thread_local ThreadExitWork threadExitWork;

}  // namespace

bool AtThreadExit(std::function<void()> work) {
  threadExitWork.work.push_back(std::move(work));
  return true;
}

}  // namespace morvane
