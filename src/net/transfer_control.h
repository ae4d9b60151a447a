// Pause and stop for transfers. A run owns one TransferControl and hands it
// to every request its workers make; the transfer checks it from libcurl's
// progress callback and from its own wait loop, so a stop ends a transfer
// promptly and a pause holds it where it is. No thread is ever suspended or
// killed from outside.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvane::net {

class TransferControl {
 public:
  using Clock = std::chrono::steady_clock;

  // Stop: every transfer that carries this control ends (as a failure) and
  // new ones fail at once, until Reset.
  void RequestStop();
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

  // Pause: transfers hold until Resume (or a stop).
  void Pause();
  void Resume();
  bool IsPaused() const;

  // Clears both the stop and the pause, for a new run.
  void Reset();

  // Blocks while paused and not stopped; returns how long it waited.
  Clock::duration WaitWhilePaused() const;
  // How many threads are held in WaitWhilePaused now.
  int Held() const;

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable resumed_;
  bool paused_ = false;
  mutable int held_ = 0;
};

}  // namespace morvane::net
