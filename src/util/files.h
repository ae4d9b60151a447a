// Small file helpers over POSIX descriptors.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Writes all of `data`, retrying short writes and interruptions.
bool WriteAll(int fd, std::string_view data);

// Replaces the file at `path` by `data` atomically: a temporary file beside
// it is written, flushed and renamed over it. `error` (UTF-8) on failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view data, std::string* error);

}  // namespace morvane
