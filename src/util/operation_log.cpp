/*
 * Keeps log lines in memory and passes each new one to the subscribed observers. One mutex guards
 * the lines, the observers and the handle counter, so appending, subscribing and reading exclude
 * one another. Readers get copies, which later appends leave unchanged.
 */
#include "util/operation_log.h"

#include <algorithm>

#include "util/files.h"

namespace morvane {

std::string TimeStampOf(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0: 117 and 4 give 2017年5月.
  std::string s = std::to_string(t.tm_year + 1900) + "年" + std::to_string(t.tm_mon + 1) + "月" +
                  std::to_string(t.tm_mday) + "日";
  // The smallest nonzero unit decides how far the time goes, and zeros above it stay: 14:00:09
  // gives 14时0分9秒, 14:00:00 gives 14时, midnight only the date.
  if (t.tm_sec != 0) {
    s += std::to_string(t.tm_hour) + "时" + std::to_string(t.tm_min) + "分" + std::to_string(t.tm_sec) + "秒";
  } else if (t.tm_min != 0) {
    s += std::to_string(t.tm_hour) + "时" + std::to_string(t.tm_min) + "分";
  } else if (t.tm_hour != 0) {
    s += std::to_string(t.tm_hour) + "时";
  }
  return s;
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  return TimeStampOf(LocalTime(now));
}

void OperationLog::Append(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
  // Under the lock, so every observer sees the lines in append order.
  for (auto& [handle, observer] : observers_) observer(lines_.back());
}

int OperationLog::Subscribe(Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.emplace_back(nextHandle_, std::move(observer));
  return nextHandle_++;
}

void OperationLog::Unsubscribe(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown handle removes nothing. The lock waits out an Append in progress, so the observer
  // is no longer running once this returns.
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [handle](const auto& entry) { return entry.first == handle; }),
                   observers_.end());
}

std::vector<std::string> OperationLog::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string OperationLog::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto& line : lines_) text += line;
  return text;
}

size_t OperationLog::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

void AppendLog(OperationLog& log, std::string_view message) { log.Append(TimeStamp() + std::string(message)); }

}  // namespace morvane
