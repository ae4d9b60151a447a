// Regular expressions over texts (PCRE2, 8-bit, JIT).
//
// Every expression is compiled once with the program's conventions: Perl
// syntax, ASCII letters matched without regard to case, "." matching every
// byte including line breaks. A match never starts or ends inside a two- or
// four-byte character (util/text.h): where the engine's preferred match
// would end inside one, it goes on to its next possibility, as it does when
// any other part of the expression fails. Replacement texts are inserted
// literally.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

struct RegexMatch {
  size_t begin = 0;  // 0-based byte offsets of the whole match
  size_t end = 0;
  bool hasGroup1 = false;
  size_t group1Begin = 0;
  size_t group1End = 0;
};

class Regex {
 public:
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool ok() const { return code_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& pattern() const { return pattern_; }
  int captureCount() const { return captures_; }

  // The first match that starts at or after `from` (a character start).
  bool Search(std::string_view subject, size_t from, RegexMatch* match) const;

  // Every non-overlapping match, left to right. The callback returns false to
  // stop early.
  void ForEach(std::string_view subject, const std::function<bool(const RegexMatch&)>& onMatch) const;

  // Every non-overlapping match replaced by `replacement`, taken literally.
  std::string ReplaceAll(std::string_view subject, std::string_view replacement) const;

 private:
  std::string pattern_;
  std::string error_;
  void* code_ = nullptr;  // pcre2_code_8*, with the end check built in when it compiled so
  int captures_ = 0;
};

}  // namespace morvane
