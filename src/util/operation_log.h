// The operation log: an append-only list of time-stamped lines (UTF-8) that
// every front end observes. Any thread may append.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Local date and time written like 2017年5月3日14时5分9秒: no leading zeros,
// trailing zero parts of the time of day dropped.
std::string TimeStamp();
std::string TimeStampOf(const std::tm& local);

class OperationLog {
 public:
  using Observer = std::function<void(const std::string& line)>;

  // Appends one whole line. Observers are told in append order.
  void Append(std::string line);

  // Observers run on the appending thread while the log's lock is held (that
  // keeps them in append order): they must be quick and must not append to,
  // read or subscribe to this log. Returns a handle for Unsubscribe.
  int Subscribe(Observer observer);
  void Unsubscribe(int handle);

  std::vector<std::string> Lines() const;
  std::string Text() const;
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::pair<int, Observer>> observers_;
  int nextHandle_ = 1;
};

// TimeStamp immediately followed by the message (which carries its own
// leading spaces and line break).
void AppendLog(OperationLog& log, std::string_view message);

}  // namespace morvane
