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

#include "util/regex_literals.h"

namespace morvane {

struct RegexMatch {
  size_t begin = 0;  // 0-based byte offsets of the whole match
  size_t end = 0;
  bool hasGroup1 = false;
  size_t group1Begin = 0;
  size_t group1End = 0;
};

// Where a scan of a text stands (Regex::Scan): every match starting before
// `from` has been reported or ruled out, and `from` starts a character.
struct RegexScanState {
  size_t from = 0;
  // The last Scan stopped at a match that may go on beyond the text given.
  bool partial = false;
  // The caller dropped the first `bytes` of the text it scans.
  void Dropped(size_t bytes) { from -= bytes; }
};

class Regex {
 public:
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept = default;
  Regex& operator=(Regex&&) noexcept = default;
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

  // Makes the expression ready for Scan: finds the literals its matches
  // must contain (util/regex_literals.h) and prepares the engine for
  // matching at a given place and for text that arrives in pieces.
  void PrepareScan();
  // The literals PrepareScan found; empty when there are none (or before it).
  const RequiredLiterals& literals() const { return literals_; }

  // Every non-overlapping match from state.from on, left to right, as
  // ForEach finds them. With `prefilter` (and literals found) the expression
  // runs only where a literal stands; otherwise at every byte.
  //
  // The text may arrive in pieces: unless `final`, `subject` continues
  // beyond its end (which must be a character boundary), and the scan stops
  // before any match that could depend on what follows, leaving `state`
  // where the next call goes on. The caller then appends to the text and
  // may first drop the bytes before KeepFrom(state) (telling the state).
  // Returns false when the callback stopped the scan.
  bool Scan(std::string_view subject, bool final, RegexScanState& state, bool prefilter,
            const std::function<bool(const RegexMatch&)>& onMatch) const;
  // The first byte of the text a later Scan from `state` may look at.
  size_t KeepFrom(const RegexScanState& state) const;
  // Characters before a match start the engine may look at (look-behind
  // assertions, \b), once PrepareScan ran.
  size_t lookbehind() const { return lookbehind_; }

 private:
  bool ScanPlain(std::string_view subject, bool final, RegexScanState& state,
                 const std::function<bool(const RegexMatch&)>& onMatch) const;
  bool ScanLiterals(std::string_view subject, bool final, RegexScanState& state,
                    const std::function<bool(const RegexMatch&)>& onMatch) const;

  struct FreeCode {
    void operator()(void* code) const;
  };
  using Code = std::unique_ptr<void, FreeCode>;  // a pcre2_code_8

  std::string pattern_;
  std::string error_;
  Code code_;  // with the end check built in when it compiled so
  int captures_ = 0;
  bool wrapped_ = false;          // code_ holds the end check
  Code anchoredCode_;             // the same, anchored at the start offset (PrepareScan)
  size_t lookbehind_ = 0;           // bytes before a match start the engine may look at
  RequiredLiterals literals_;
  LiteralFinder finder_;
};

}  // namespace morvane
