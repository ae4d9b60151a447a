/*
 * Holds transfer threads on a condition variable while a run is paused and wakes them on resume,
 * stop or reset.
 */
#include "net/transfer_control.h"

namespace morvane::net {

void TransferControl::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex although atomic: otherwise a waiter that has just tested its condition
    // could miss the notify and sleep on.
    stop_.store(true, std::memory_order_release);
  }
  resumed_.notify_all();
}

void TransferControl::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void TransferControl::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  resumed_.notify_all();
}

bool TransferControl::IsPaused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void TransferControl::Reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    stop_.store(false, std::memory_order_release);
  }
  resumed_.notify_all();
}

TransferControl::Clock::duration TransferControl::WaitWhilePaused() const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!paused_ || stop_.load(std::memory_order_acquire)) return Clock::duration::zero();
  auto start = Clock::now();
  ++held_;
  // The condition is tested again on waking, so a Resume quickly followed by another Pause can
  // leave this thread waiting.
  resumed_.wait(lock, [this] { return !paused_ || stop_.load(std::memory_order_acquire); });
  --held_;
  return Clock::now() - start;
}

int TransferControl::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace morvane::net
