#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include "util/thread_exit.h"

#include <pcre2.h>

#include "util/text.h"

namespace morvane {

namespace {

pcre2_code* AsCode(const void* p) { return static_cast<pcre2_code*>(const_cast<void*>(p)); }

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

void Regex::FreeCode::operator()(void* code) const { pcre2_code_free(static_cast<pcre2_code*>(code)); }

namespace {
constexpr uint32_t kOptions = PCRE2_CASELESS | PCRE2_DOTALL;

pcre2_code* Compile(const std::string& pattern, uint32_t options, std::string* error) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kOptions | options,
                                   &errorCode, &errorOffset, nullptr);
  if (!code && error) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    *error = std::string(reinterpret_cast<char*>(buffer)) + " at offset " + std::to_string(errorOffset);
  }
  return code;
}

// The expression followed by a callout that refuses an end inside a
// character, so that the engine backtracks to its next possibility. The
// empty assertion after it keeps the last repeat from being made possessive
// (which would leave no possibility to backtrack to).
std::string Wrapped(const std::string& pattern) { return "(?:" + pattern + ")(?C1)(?=)"; }
}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  pcre2_code* code = Compile(pattern_, 0, &error_);
  if (!code) return;
  // A pattern that cannot be wrapped (an open \Q, a comment to the end of an
  // extended pattern, a leading verb) keeps its own form; the matching loop
  // checks its ends after the fact.
  if (pcre2_code* checked = Compile(Wrapped(pattern_), 0, nullptr)) {
    pcre2_code_free(code);
    code = checked;
    wrapped_ = true;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
  uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  captures_ = static_cast<int>(count);
  code_.reset(code);
}

Regex::~Regex() = default;

void Regex::PrepareScan() {
  if (!code_ || anchoredCode_) return;
  // Matching at a given offset needs the anchored form compiled as such
  // (the JIT takes no anchoring at match time); text in pieces needs the
  // partial mode.
  pcre2_code* anchored = Compile(wrapped_ ? Wrapped(pattern_) : pattern_, PCRE2_ANCHORED, nullptr);
  if (!anchored) return;
  pcre2_jit_compile(anchored, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  pcre2_jit_compile(static_cast<pcre2_code*>(code_.get()), PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  anchoredCode_.reset(anchored);
  uint32_t behind = 0;
  pcre2_pattern_info(anchored, PCRE2_INFO_MAXLOOKBEHIND, &behind);
  lookbehind_ = behind;
  literals_ = FindRequiredLiterals(pattern_);
  finder_ = LiteralFinder(literals_.literals);
}

namespace {

// The end-of-match callout: an end inside a character fails there.
// `data` points at a character start at or before the match's start.
int EndOnBoundary(pcre2_callout_block* block, void* data) {
  const size_t known = *static_cast<const size_t*>(data);
  std::string_view subject(reinterpret_cast<const char*>(block->subject), block->subject_length);
  return IsCharStart(subject, block->current_position, known) ? 0 : 1;
}

enum class Raw { None, Match, Partial };

// One raw attempt at or after `from`, a character start (only at `from`
// with an anchored code); the match's start is not yet checked. With
// `partial`, an attempt that reaches the end of the subject stops there:
// Partial, with m->begin where that attempt started.
Raw RawMatch(pcre2_code* code, int captures, std::string_view subject, size_t from, bool partial, RegexMatch* m) {
  ThreadMatchState& state = MatchState();
  pcre2_match_data* data = state.For(static_cast<uint32_t>(captures + 1));
  size_t known = from;
  pcre2_set_callout(state.context, EndOnBoundary, &known);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       partial ? PCRE2_PARTIAL_HARD : 0, data, state.context);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  if (rc == PCRE2_ERROR_PARTIAL) {
    m->begin = ov[0];
    return Raw::Partial;
  }
  if (rc < 0) return Raw::None;
  m->begin = ov[0];
  m->end = ov[1];
  m->hasGroup1 = captures >= 1 && rc >= 2 && ov[2] != PCRE2_UNSET;
  m->group1Begin = m->hasGroup1 ? ov[2] : 0;
  m->group1End = m->hasGroup1 ? ov[3] : 0;
  return Raw::Match;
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
    if (RawMatch(AsCode(code_.get()), captures_, subject, pos, false, match) != Raw::Match) return false;
    if (OnBoundaries(bounds, subject, *match)) return true;
    pos = bounds.StartAtOrAfter(match->begin + 1);
  }
  return false;
}

void Regex::ForEach(std::string_view subject, const std::function<bool(const RegexMatch&)>& onMatch) const {
  RegexScanState state;
  Scan(subject, true, state, false, onMatch);
}

bool Regex::Scan(std::string_view subject, bool final, RegexScanState& state, bool prefilter,
                 const std::function<bool(const RegexMatch&)>& onMatch) const {
  state.partial = false;
  if (!code_) {
    state.from = subject.size();
    return true;
  }
  if (prefilter && anchoredCode_ && !finder_.empty()) return ScanLiterals(subject, final, state, onMatch);
  return ScanPlain(subject, final, state, onMatch);
}

size_t Regex::KeepFrom(const RegexScanState& state) const {
  // Look-behind assertions, \b and the callout's character check look back
  // from a start; one character of GBK text is at most four bytes.
  const size_t back = 4 * (lookbehind_ + 1);
  return state.from > back ? state.from - back : 0;
}

bool Regex::ScanPlain(std::string_view subject, bool final, RegexScanState& state,
                      const std::function<bool(const RegexMatch&)>& onMatch) const {
  GbkBoundaries bounds(subject, state.from);
  size_t& pos = state.from;
  RegexMatch m;
  while (pos <= subject.size()) {
    switch (RawMatch(AsCode(code_.get()), captures_, subject, pos, !final, &m)) {
      case Raw::None:
        pos = subject.size();
        return true;
      case Raw::Partial:
        // No match starts before the partial one, whatever follows.
        pos = bounds.StartAtOrAfter(m.begin);
        state.partial = true;
        return true;
      case Raw::Match:
        break;
    }
    if (!OnBoundaries(bounds, subject, m)) {
      pos = bounds.StartAtOrAfter(m.begin + 1);
      continue;
    }
    if (!onMatch(m)) return false;
    pos = m.end > m.begin ? m.end : NextStart(subject, m.end);
  }
  if (pos > subject.size()) pos = subject.size();
  return true;
}

bool Regex::ScanLiterals(std::string_view subject, bool final, RegexScanState& state,
                         const std::function<bool(const RegexMatch&)>& onMatch) const {
  const size_t n = subject.size();
  const size_t maxLead = literals_.maxLead;
  const std::bitset<256>& leadBytes = literals_.leadBytes;
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
  // The first start from which a match could reach a literal at `q`: at
  // most maxLead bytes before it, over lead bytes only.
  auto leadStart = [&](size_t q, size_t floor) {
    size_t p = q;
    const size_t limit = q - std::min(q - floor, maxLead);
    while (p > limit && leadBytes.test(bytes[p - 1])) --p;
    return p;
  };
  GbkBoundaries bounds(subject, state.from);
  size_t& from = state.from;
  // Literals that stand whole inside the subject are all seen; one that
  // continues beyond a piece is not yet.
  const size_t longest = literals_.longest();
  const size_t seenLast = final ? n : (n >= longest ? n - longest : 0);
  const bool anySeen = final || n >= longest;
  RegexMatch m;
  while (from < n) {
    const size_t q = anySeen ? finder_.Find(subject, from, seenLast) : std::string_view::npos;
    if (q == std::string_view::npos) {
      if (final) {
        from = n;
      } else if (anySeen && seenLast + 1 > from) {
        // A later start reaches a literal beyond seenLast, over lead bytes.
        from = bounds.StartAtOrAfter(std::max(from, leadStart(seenLast + 1, from)));
      }
      return true;
    }
    bool matched = false;
    for (size_t at = leadStart(q, from); at <= q; ++at) {
      if (!bounds.IsStart(at)) continue;
      const Raw raw = RawMatch(AsCode(anchoredCode_.get()), captures_, subject, at, !final, &m);
      if (raw == Raw::Partial) {
        from = at;
        state.partial = true;
        return true;
      }
      if (raw == Raw::None || !IsCharStart(subject, m.end, m.begin)) continue;
      if (!onMatch(m)) return false;
      from = m.end > m.begin ? m.end : NextStart(subject, m.end);
      matched = true;
      break;
    }
    if (!matched) from = bounds.StartAtOrAfter(q + 1);
  }
  if (from > n) from = n;
  return true;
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
