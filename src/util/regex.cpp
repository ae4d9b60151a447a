#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include "util/thread_exit.h"

#include <pcre2.h>

#include "util/text.h"

namespace morvane {

namespace {

pcre2_code* Code(void* p) { return static_cast<pcre2_code*>(p); }

// Match data and a JIT stack per thread, grown when a pattern needs more groups.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  uint32_t pairs = 0;
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* context = nullptr;
  ~ThreadMatchState() {
    if (data) pcre2_match_data_free(data);
    if (context) pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
  }
  pcre2_match_data* For(uint32_t needPairs) {
    if (!data || pairs < needPairs) {
      if (data) pcre2_match_data_free(data);
      pairs = needPairs < 8 ? 8 : needPairs;
      data = pcre2_match_data_create(pairs, nullptr);
    }
    if (!context) {
      context = pcre2_match_context_create(nullptr);
      stack = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
      pcre2_jit_stack_assign(context, nullptr, stack);
    }
    return data;
  }
};

// One state a thread, freed when the thread ends where the system runs such
// work reliably (util/thread_exit.h); the thread_local itself is a plain
// pointer, which needs no destructor.
ThreadMatchState& MatchState() {
  thread_local ThreadMatchState* state = nullptr;
  if (!state) {
    state = new ThreadMatchState;
    AtThreadExit([s = state] { delete s; });
  }
  return *state;
}

}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  const uint32_t options = PCRE2_CASELESS | PCRE2_DOTALL;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options,
                                   &errorCode, &errorOffset, nullptr);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    error_ = std::string(reinterpret_cast<char*>(buffer)) + " at offset " + std::to_string(errorOffset);
    return;
  }
  // The same expression followed by a callout that refuses an end inside a
  // character, so that the engine backtracks to its next possibility. The
  // empty assertion after it keeps the last repeat from being made
  // possessive (which would leave no possibility to backtrack to). A
  // pattern that cannot be wrapped (an open \Q, a comment to the end of an
  // extended pattern, a leading verb) keeps its own form; the matching loop
  // checks its ends after the fact.
  const std::string wrapped = "(?:" + pattern_ + ")(?C1)(?=)";
  if (pcre2_code* checked = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wrapped.data()), wrapped.size(), options,
                                          &errorCode, &errorOffset, nullptr)) {
    pcre2_code_free(code);
    code = checked;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  captures_ = static_cast<int>(count);
  code_ = code;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(Code(code_));
}

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)), error_(std::move(other.error_)), code_(other.code_), captures_(other.captures_) {
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(Code(code_));
    pattern_ = std::move(other.pattern_);
    error_ = std::move(other.error_);
    code_ = other.code_;
    captures_ = other.captures_;
    other.code_ = nullptr;
  }
  return *this;
}

namespace {

// The end-of-match callout: an end inside a character fails there.
// `data` points at a character start at or before the match's start.
int EndOnBoundary(pcre2_callout_block* block, void* data) {
  const size_t known = *static_cast<const size_t*>(data);
  std::string_view subject(reinterpret_cast<const char*>(block->subject), block->subject_length);
  return IsCharStart(subject, block->current_position, known) ? 0 : 1;
}

// One raw match at or after `from`, a character start; the match's start
// is not yet checked.
bool RawMatch(pcre2_code* code, int captures, std::string_view subject, size_t from, RegexMatch* m) {
  ThreadMatchState& state = MatchState();
  pcre2_match_data* data = state.For(static_cast<uint32_t>(captures + 1));
  size_t known = from;
  pcre2_set_callout(state.context, EndOnBoundary, &known);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data, state.context);
  if (rc < 0) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  m->begin = ov[0];
  m->end = ov[1];
  m->hasGroup1 = captures >= 1 && rc >= 2 && ov[2] != PCRE2_UNSET;
  m->group1Begin = m->hasGroup1 ? ov[2] : 0;
  m->group1End = m->hasGroup1 ? ov[3] : 0;
  return true;
}

size_t NextStart(std::string_view subject, size_t pos) {
  if (pos >= subject.size()) return pos + 1;
  return pos + CharLength(subject, pos);
}

// Whether a raw match stands on character boundaries. Ends are checked by
// the callout already; this catches the patterns that could not take it
// and an end reached through (*ACCEPT).
bool OnBoundaries(GbkBoundaries& bounds, std::string_view subject, const RegexMatch& m) {
  return bounds.IsStart(m.begin) && IsCharStart(subject, m.end, m.begin);
}

}  // namespace

bool Regex::Search(std::string_view subject, size_t from, RegexMatch* match) const {
  if (!code_ || from > subject.size()) return false;
  GbkBoundaries bounds(subject, from);
  size_t pos = from;
  while (pos <= subject.size()) {
    if (!RawMatch(Code(code_), captures_, subject, pos, match)) return false;
    if (OnBoundaries(bounds, subject, *match)) return true;
    pos = bounds.StartAtOrAfter(match->begin + 1);
  }
  return false;
}

void Regex::ForEach(std::string_view subject, const std::function<bool(const RegexMatch&)>& onMatch) const {
  if (!code_) return;
  GbkBoundaries bounds(subject);
  size_t pos = 0;
  RegexMatch m;
  while (pos <= subject.size()) {
    if (!RawMatch(Code(code_), captures_, subject, pos, &m)) return;
    if (!OnBoundaries(bounds, subject, m)) {
      pos = bounds.StartAtOrAfter(m.begin + 1);
      continue;
    }
    if (!onMatch(m)) return;
    pos = m.end > m.begin ? m.end : NextStart(subject, m.end);
  }
}

std::string Regex::ReplaceAll(std::string_view subject, std::string_view replacement) const {
  std::string out;
  size_t copied = 0;
  ForEach(subject, [&](const RegexMatch& m) {
    if (out.empty()) out.reserve(subject.size());
    out.append(subject.data() + copied, m.begin - copied);
    out.append(replacement);
    copied = m.end;
    return true;
  });
  if (copied == 0 && out.empty()) return std::string(subject);
  out.append(subject.data() + copied, subject.size() - copied);
  return out;
}

}  // namespace morvane
