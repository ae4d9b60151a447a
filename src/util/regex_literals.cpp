// Derives from a regular expression's own text a small set of strings, one of which each match
// must contain, and searches text for such strings. Parser turns the pattern into a tree recording
// only what is consumed, asking PCRE2 through ByteSetOracle which bytes a class matches. Analyse
// folds that tree bottom-up into lengths, byte sets and candidate strings, and
// FindRequiredLiterals hands out the best candidate if it passes the caller's limits. A pattern
// the parser turns down yields an empty result. LiteralFinder works apart from all this: it takes
// finished strings, filters positions on two bytes and confirms each candidate in full.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex_literals.h"

#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace morvane {

namespace {

// Means "no upper bound" for lengths, leads and repeat counts. Shortest also returns it for an
// empty set, so callers test for emptiness first where the difference matters.
constexpr size_t kInf = SIZE_MAX;
constexpr size_t kMaxSet = 64;       // strings an exact or prefix set may hold
constexpr size_t kMaxLiteral = 16;   // bytes of a literal
constexpr size_t kGoodLength = 4;    // literals this long are worth no more strings
constexpr size_t kMaxLead = 64;      // bytes a match may run before its literal, unless
constexpr size_t kMaxLeadBytes = 16;  // it holds no more kinds of bytes than these

using ByteSet = std::bitset<256>;
using StringSet = std::vector<std::string>;  // sorted, distinct, lower case

// Folds A to Z alone; bytes from 0x80 up keep their value, whatever the locale.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Sorting puts equal strings side by side, which std::unique needs, and gives the order
// KeepShortestPrefixes relies on.
void Normalize(StringSet& s) {
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
}

// Drops the strings that have another member as a prefix: an occurrence of
// the longer one is an occurrence of the shorter one at the same place.
void KeepShortestPrefixes(StringSet& s) {
  Normalize(s);
  StringSet kept;
  for (const std::string& x : s) {  // sorted: a prefix comes right before its extensions
    // Comparing with the last kept string is enough in sorted order: from {ab, abc, abd, b} the
    // second and third fall to "ab", and "b" starts a new group. An empty string would swallow the
    // whole set.
    if (!kept.empty() && x.compare(0, kept.back().size(), kept.back()) == 0) continue;
    kept.push_back(x);
  }
  s = std::move(kept);
}

size_t Shortest(const StringSet& s) {
  size_t n = kInf;
  for (const auto& x : s) n = std::min(n, x.size());
  return n;
}

// An unbounded part makes the sum unbounded; without the test, kInf + 1 would wrap round to 0.
size_t AddLengths(size_t a, size_t b) { return (a == kInf || b == kInf) ? kInf : a + b; }

// ---------------------------------------------------------------------------
// The expression as a tree of what it consumes.

struct Node {
  // Groups leave no node of their own, and whatever consumes nothing becomes Empty, so the tree
  // says what bytes may be passed but not under which conditions.
  enum class Kind { Empty, Byte, Seq, Alt, Repeat } kind = Kind::Empty;
  ByteSet bytes;            // Byte: the bytes it may match
  std::vector<Node> kids;   // Seq, Alt, Repeat (one)
  size_t lo = 1, hi = 1;    // Repeat; hi may be kInf
};

Node Empty() { return Node{}; }
Node ByteNode(const ByteSet& b) {
  Node n;
  n.kind = Node::Kind::Byte;
  n.bytes = b;
  return n;
}
// Holds both cases of a letter, because the expression is matched caseless: 'A' and 'a' both give
// {A, a}, while '7' gives just itself.
ByteSet OneByte(unsigned char c) {
  ByteSet b;
  b.set(c);
  b.set(Lower(c));
  if (c >= 'a' && c <= 'z') b.set(c - 32);
  return b;
}

// The bytes a one-byte item (a class, an escape such as \s) matches, asked of
// PCRE2 itself with the program's options, so that its rules hold exactly.
class ByteSetOracle {
 public:
  ~ByteSetOracle() {
    if (data_) pcre2_match_data_free(data_);
  }
  // Compiles the item once and tries it on each of the 256 one-byte subjects. An item PCRE2
  // rejects gives nullopt, which makes the whole parse fail.
  std::optional<ByteSet> Of(std::string_view item) {
    auto known = cache_.find(std::string(item));
    if (known != cache_.end()) return known->second;
    const std::string pattern = "(?:" + std::string(item) + ")";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_CASELESS | PCRE2_DOTALL, &error, &offset, nullptr);
    if (!code) return std::nullopt;
    // Created at the first item that compiles and reused for later ones, so the destructor may
    // find it null. One offset pair is enough, as only success or failure is read.
    if (!data_) data_ = pcre2_match_data_create(1, nullptr);
    ByteSet set;
    for (int b = 0; b < 256; ++b) {
      const unsigned char c = static_cast<unsigned char>(b);
      // Anchored at both ends, so the item has to consume exactly this byte; an empty match does
      // not count.
      if (pcre2_match(code, &c, 1, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, data_, nullptr) >= 0) set.set(c);
    }
    pcre2_code_free(code);
    cache_.emplace(std::string(item), set);
    return set;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  std::map<std::string, ByteSet> cache_;
};

// A recursive descent parser in which Alternation, Sequence, Item and Group call one another over
// the shared position i_. An instance serves for one Parse call, since neither i_ nor failed_ is
// ever reset.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  std::optional<Node> Parse() {
    Node n = Alternation();
    // Sequence stops at a ')' without consuming it, so a stray one at the top level leaves i_
    // short of the end and the pattern is rejected here.
    if (failed_ || i_ != p_.size()) return std::nullopt;
    return n;
  }

 private:
  bool More() const { return i_ < p_.size(); }
  // Gives '\0' past the end, so callers can compare without a bounds check. A NUL byte in the
  // pattern looks the same, which is why the loops over items also ask More().
  char Peek(size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0'; }
  // Failure is sticky: the returned node is a placeholder, and the loops above stop on failed_
  // until Parse returns nullopt.
  Node Fail() {
    failed_ = true;
    return Empty();
  }

  Node Alternation() {
    Node alt;
    alt.kind = Node::Kind::Alt;
    alt.kids.push_back(Sequence());
    while (!failed_ && More() && Peek() == '|') {
      ++i_;
      alt.kids.push_back(Sequence());
    }
    // A lone branch is returned bare, so an Alt node has at least two kids.
    if (alt.kids.size() == 1) return std::move(alt.kids[0]);
    return alt;
  }

  // Reads items up to a '|', a ')' or the end, leaving that byte to the caller. No items at all
  // gives a Seq without kids, which Analyse treats as the empty string.
  Node Sequence() {
    Node seq;
    seq.kind = Node::Kind::Seq;
    while (!failed_ && More() && Peek() != '|' && Peek() != ')') {
      Node item = Item();
      if (failed_) break;
      size_t lo = 0, hi = 0;
      if (Quantifier(&lo, &hi)) {
        // Repeating something that consumes nothing still consumes nothing, so the quantifier is
        // read past and the item stays Empty.
        if (item.kind != Node::Kind::Empty) {
          Node r;
          r.kind = Node::Kind::Repeat;
          r.lo = lo;
          r.hi = hi;
          r.kids.push_back(std::move(item));
          item = std::move(r);
        }
      }
      seq.kids.push_back(std::move(item));
    }
    return seq;
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Number(size_t* v) {
    if (!Digit(Peek())) return false;
    size_t n = 0;
    while (Digit(Peek())) {
      n = n * 10 + static_cast<size_t>(Peek() - '0');
      // Keeps n small enough that the multiplication cannot overflow, and turns down counts above
      // PCRE2's own limit of 65535.
      if (n > 65535) return false;
      ++i_;
    }
    *v = n;
    return true;
  }

  // A quantifier after an item, with its lazy or possessive mark.
  bool Quantifier(size_t* lo, size_t* hi) {
    if (!More()) return false;
    const char c = Peek();
    if (c == '?') { *lo = 0; *hi = 1; }
    else if (c == '*') { *lo = 0; *hi = kInf; }
    else if (c == '+') { *lo = 1; *hi = kInf; }
    else if (c == '{') {
      // Only the forms every PCRE2 version reads alike: {n}, {n,}, {n,m}.
      const size_t start = i_;
      ++i_;
      // The false result alone would mean "no quantifier here"; it is Fail() that rejects the
      // pattern. The same holds for the other malformed brace forms below.
      if (!Number(lo)) { i_ = start; Fail(); return false; }
      if (Peek() == '}') {
        *hi = *lo;
      } else if (Peek() == ',') {
        ++i_;
        if (Peek() == '}') *hi = kInf;
        else if (!Number(hi) || *hi < *lo) { i_ = start; Fail(); return false; }
      } else {
        i_ = start;
        Fail();
        return false;
      }
      if (Peek() != '}') { i_ = start; Fail(); return false; }
    } else {
      return false;
    }
    // Steps over the last byte of whichever form was read: the single mark, or the closing brace
    // at which the {n,m} branch stops.
    ++i_;
    // Lazy and possessive marks change which match is preferred or found, not the range of counts,
    // so they are skipped.
    if (Peek() == '?' || Peek() == '+') ++i_;
    if (Peek() == '?' || Peek() == '*' || Peek() == '+' || Peek() == '{') Fail();  // a quantified quantifier
    return true;
  }

  Node Item() {
    const char c = Peek();
    switch (c) {
      case '(': return Group();
      case '[': return Class();
      case '\\': return Escape();
      case '.': ++i_; return ByteNode(ByteSet().set());
      // Dropping an assertion only widens what the tree accepts. A string that all texts of the
      // wider set contain is also in each real match, so the result stays valid.
      case '^': case '$': ++i_; return Empty();
      case '*': case '+': case '?': case '{': return Fail();
      default: ++i_; return ByteNode(OneByte(static_cast<unsigned char>(c)));
    }
  }

  // Passes the source text from `start` up to i_ to the oracle, so i_ must already stand just past
  // the item.
  Node FromOracle(size_t start) {
    std::optional<ByteSet> set = oracle_.Of(p_.substr(start, i_ - start));
    if (!set) return Fail();
    return ByteNode(*set);
  }

  // Finds only where the class ends; what it means is left to PCRE2. A ']' right after '[' or '[^'
  // is a member, so "[]a]" ends at its second ']'.
  Node Class() {
    const size_t start = i_;
    ++i_;
    if (Peek() == '^') ++i_;
    if (Peek() == ']') ++i_;
    while (More() && Peek() != ']') {
      if (Peek() == '\\') {
        // These escapes can change how the bytes after them are read, so the closing bracket could
        // not be found by skipping two bytes. The '\0' case also covers a backslash at the end of
        // the pattern.
        if (Peek(1) == 'Q' || Peek(1) == 'E' || Peek(1) == 'c' || Peek(1) == '\0') return Fail();
        i_ += 2;
      } else if (Peek() == '[' && (Peek(1) == ':' || Peek(1) == '.' || Peek(1) == '=')) {
        const char kind = Peek(1);
        // A ']' inside a named form such as [:alpha:] must not end the class, so the search jumps
        // past its ":]" pair.
        const size_t close = p_.find(std::string{kind, ']'}, i_ + 2);
        if (close == std::string_view::npos) return Fail();
        i_ = close + 2;
      } else {
        ++i_;
      }
    }
    if (!More()) return Fail();
    ++i_;
    return FromOracle(start);
  }

  static bool Hex(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static unsigned HexValue(char c) {
    return Digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
  }

  Node Escape() {
    const size_t start = i_;
    ++i_;
    if (!More()) return Fail();
    const char c = Peek();
    ++i_;
    const unsigned char uc = static_cast<unsigned char>(c);
    // A backslash before anything but an ASCII letter or digit makes that byte literal, as in "\."
    // or "\[".
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Digit(c))) return ByteNode(OneByte(uc));
    switch (c) {
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
      case 'h': case 'H': case 'v': case 'V': case 'N':
        if (c == 'N' && Peek() == '{') return Fail();
        return FromOracle(start);
      case 'C': return ByteNode(ByteSet().set());
      case 'b': case 'B': case 'A': case 'z': case 'Z': case 'E':
        return Empty();
      case 't': return ByteNode(OneByte('\t'));
      case 'n': return ByteNode(OneByte('\n'));
      case 'r': return ByteNode(OneByte('\r'));
      case 'f': return ByteNode(OneByte('\f'));
      case 'e': return ByteNode(OneByte(0x1B));
      case 'a': return ByteNode(OneByte(0x07));
      case 'x': {
        unsigned v = 0;
        if (Peek() == '{') {
          ++i_;
          size_t digits = 0;
          // Eight hex digits at most keep v within 32 bits. A value above 0xFF is no single byte
          // and fails below.
          while (Hex(Peek()) && digits < 8) { v = v * 16 + HexValue(Peek()); ++i_; ++digits; }
          if (digits == 0 || Peek() != '}' || v > 0xFF) return Fail();
          ++i_;
        } else {
          for (int k = 0; k < 2 && Hex(Peek()); ++k) { v = v * 16 + HexValue(Peek()); ++i_; }
        }
        return ByteNode(OneByte(static_cast<unsigned char>(v)));
      }
      case '0': {
        unsigned v = 0;
        // Up to two octal digits may follow the zero: "\012" gives 1 * 8 + 2 = 10, and a bare "\0"
        // gives the zero byte.
        for (int k = 0; k < 2 && Peek() >= '0' && Peek() <= '7'; ++k) { v = v * 8 + static_cast<unsigned>(Peek() - '0'); ++i_; }
        return ByteNode(OneByte(static_cast<unsigned char>(v)));
      }
      default:
        // Back references, \K, \G, \R, \X, \Q, \p, \c, \g, \k, \o and the rest.
        return Fail();
    }
  }

  // Works out the kind of group from what follows the parenthesis, then parses the contents with
  // Alternation. Capturing, atomic and named groups are treated alike, since they differ in
  // bookkeeping or backtracking but not in the bytes they may consume.
  Node Group() {
    ++i_;  // (
    bool lookaround = false;
    if (Peek() == '*') return Fail();  // verbs and their kin
    if (Peek() == '?') {
      ++i_;
      const char c = Peek();
      if (c == '#') {
        const size_t close = p_.find(')', i_);
        if (close == std::string_view::npos) return Fail();
        i_ = close + 1;
        return Empty();
      }
      if (c == ':' || c == '|' || c == '>') {
        ++i_;
      } else if (c == '=' || c == '!') {
        ++i_;
        // The contents are still parsed, to find the matching parenthesis and to reject what the
        // parser does not know, but the group as a whole consumes nothing and ends up Empty.
        lookaround = true;
      } else if (c == '<' && (Peek(1) == '=' || Peek(1) == '!')) {
        i_ += 2;
        lookaround = true;
      } else if (c == '<' || c == '\'' || (c == 'P' && Peek(1) == '<')) {
        if (c == 'P') ++i_;
        const char close = Peek() == '\'' ? '\'' : '>';
        const size_t end = p_.find(close, i_ + 1);
        if (end == std::string_view::npos) return Fail();
        i_ = end + 1;
      } else {
        // Option settings: (?flags) for the rest of the group, (?flags:...).
        size_t k = i_;
        while (k < p_.size() && std::strchr("imnsJU-^", p_[k]) != nullptr && p_[k] != '\0') ++k;
        // The scan must stop at ')' or ':'. Any other byte means a letter outside the list, such
        // as x, which would change how the rest of the pattern is read.
        if (k >= p_.size() || (p_[k] != ')' && p_[k] != ':')) return Fail();  // x, recursion, conditions, callouts
        const bool setting = p_[k] == ')';
        i_ = k + 1;
        // The ')' was already stepped over and the setting has no contents. The items after it are
        // read by the enclosing Sequence.
        if (setting) return Empty();
      }
    }
    Node inner = Alternation();
    if (failed_ || Peek() != ')') return Fail();
    ++i_;
    return lookaround ? Empty() : inner;
  }

  std::string_view p_;
  size_t i_ = 0;
  bool failed_ = false;
  ByteSetOracle oracle_;
};

// ---------------------------------------------------------------------------
// What a node's matches are made of.

struct Anchor {
  // One of these stands in each match, after at most maxLead bytes that all belong to `lead`.
  StringSet literals;
  size_t maxLead = 0;
  ByteSet lead;
};

// Which of two anchors makes the better search: longer literals first (up to
// the length beyond which they are all rare), then fewer literals, then a
// shorter lead.
bool Better(const Anchor& a, const Anchor& b) {
  auto key = [](const Anchor& x) {
    // Cast directly, kInf would typically become -1 and an unbounded lead would rank as the
    // shortest of all, so it is replaced by a large number.
    const long lead = x.maxLead == kInf ? 1000000L : static_cast<long>(x.maxLead);
    return std::make_tuple(std::min(Shortest(x.literals), kGoodLength), -static_cast<long>(x.literals.size()), -lead);
  };
  return key(a) > key(b);
}

// Whether the scan can tell where a match may start from where its literal
// stands: a short lead, or one of a few kinds of bytes only (such as white
// space), which the scan walks back over.
bool LeadUsable(size_t maxLead, const ByteSet& lead) { return maxLead <= kMaxLead || lead.count() <= kMaxLeadBytes; }

struct Info {
  // Bounds on the bytes a match consumes; maxLen is kInf when there is no limit.
  size_t minLen = 0, maxLen = 0;
  // All bytes a match may contain. In a sequence this becomes the lead of whatever follows.
  ByteSet bytes;
  std::optional<StringSet> exact;   // every match is one of these
  std::optional<StringSet> prefix;  // every match begins with one of these (none empty)
  std::optional<Anchor> anchor;
};

// Joins each string of `a` with each of `b`. Over-long results are cut when `truncate` is set,
// which is right for prefixes, as a cut prefix is still a prefix. For exact sets it would be
// wrong, so there the whole set is given up.
std::optional<StringSet> Cross(const StringSet& a, const StringSet& b, bool truncate) {
  if (a.size() * b.size() > kMaxSet) return std::nullopt;
  StringSet out;
  for (const auto& x : a) {
    for (const auto& y : b) {
      std::string s = x + y;
      if (s.size() > kMaxLiteral) {
        if (!truncate) return std::nullopt;
        s.resize(kMaxLiteral);
      }
      out.push_back(std::move(s));
    }
  }
  Normalize(out);
  return out;
}

// The strings every match of kids[from..] begins with.
std::optional<StringSet> PrefixOf(const std::vector<Info>& kids, size_t from) {
  StringSet current{""};
  for (size_t j = from; j < kids.size(); ++j) {
    const Info& k = kids[j];
    const StringSet* next = k.exact ? &*k.exact : k.prefix ? &*k.prefix : nullptr;
    if (!next) break;
    // More strings pay only while the literals are still short.
    if (next->size() > 1 && Shortest(current) >= kGoodLength) break;
    std::optional<StringSet> crossed = Cross(current, *next, true);
    if (!crossed) break;
    current = std::move(*crossed);
    // After a kid of which only the beginning is known, the next kid's strings need not follow
    // directly, so joining them would claim too much.
    if (!k.exact) break;  // a prefix ends the known part
  }
  // An empty string begins any text and would select nothing, so a set that holds one counts as no
  // prefix at all.
  if (current.empty() || Shortest(current) == 0) return std::nullopt;
  KeepShortestPrefixes(current);
  return current;
}

void Consider(std::optional<Anchor>& best, Anchor candidate) {
  if (candidate.literals.empty() || Shortest(candidate.literals) == 0) return;
  // An unusable candidate must be dropped before the comparison, or it could push out a shorter
  // one that the scan can use.
  if (!LeadUsable(candidate.maxLead, candidate.lead)) return;
  KeepShortestPrefixes(candidate.literals);
  // Better is strict, so of two equal candidates the earlier one stays.
  if (!best || Better(candidate, *best)) best = std::move(candidate);
}

// Computes a node's Info from those of its kids. Each field left unset means "not known", and that
// is the safe answer: a string set may be given up at any point, but must never miss a possible
// match.
Info Analyse(const Node& n) {
  Info info;
  switch (n.kind) {
    case Node::Kind::Empty:
      info.exact = StringSet{""};
      break;
    case Node::Kind::Byte: {
      info.minLen = info.maxLen = 1;
      info.bytes = n.bytes;
      StringSet s;
      for (int b = 0; b < 256; ++b) {
        if (n.bytes.test(static_cast<size_t>(b))) s.push_back(std::string(1, static_cast<char>(Lower(static_cast<unsigned char>(b)))));
      }
      Normalize(s);
      // A wide class such as \d, with ten strings, is not worth multiplying out; it still reports
      // its length and bytes, so it can serve as a lead. Both cases of a letter fold into one
      // string and count once.
      if (!s.empty() && s.size() <= 8) {
        info.exact = s;
        info.anchor = Anchor{s, 0, {}};
      }
      break;
    }
    case Node::Kind::Seq: {
      std::vector<Info> kids;
      kids.reserve(n.kids.size());
      for (const Node& k : n.kids) kids.push_back(Analyse(k));
      info.exact = StringSet{""};
      for (const Info& k : kids) {
        info.minLen = AddLengths(info.minLen, k.minLen);
        info.maxLen = AddLengths(info.maxLen, k.maxLen);
        info.bytes |= k.bytes;
        // Once one kid has no exact set, or the product grows too large, the sequence stays
        // without one.
        if (info.exact) info.exact = k.exact ? Cross(*info.exact, *k.exact, false) : std::nullopt;
      }
      info.prefix = PrefixOf(kids, 0);
      size_t leadMax = 0;
      ByteSet lead;
      std::optional<Anchor> best;
      for (size_t j = 0; j < kids.size(); ++j) {
        // Tries the literal that starts at each kid, with everything before it as the lead. For
        // "\d{1,3} (foo|bar)" the second kid gives {" bar", " foo"} after at most 3 digits, which
        // beats {bar, foo} from the third kid, as 4 bytes outrank 3.
        if (std::optional<StringSet> p = PrefixOf(kids, j)) Consider(best, Anchor{*p, leadMax, lead});
        if (kids[j].anchor) {
          // A literal inside the kid may lie deeper than its start, so the kid's own lead is added
          // to that of the sequence.
          Consider(best, Anchor{kids[j].anchor->literals, AddLengths(leadMax, kids[j].anchor->maxLead),
                                lead | kids[j].anchor->lead});
        }
        // Updated after the candidates of this kid, because a literal starting here has just the
        // earlier kids before it.
        leadMax = AddLengths(leadMax, kids[j].maxLen);
        lead |= kids[j].bytes;
      }
      info.anchor = std::move(best);
      break;
    }
    case Node::Kind::Alt: {
      // The lengths start at 0, so without this flag the minimum would stay 0 whatever the
      // branches say.
      bool first = true;
      Anchor all;
      bool anchored = true;
      StringSet exact, prefix;
      bool hasExact = true, hasPrefix = true;
      for (const Node& k : n.kids) {
        Info ki = Analyse(k);
        info.minLen = first ? ki.minLen : std::min(info.minLen, ki.minLen);
        info.maxLen = first ? ki.maxLen : std::max(info.maxLen, ki.maxLen);
        first = false;
        info.bytes |= ki.bytes;
        if (ki.exact) exact.insert(exact.end(), ki.exact->begin(), ki.exact->end());
        else hasExact = false;
        const StringSet* p = ki.exact ? &*ki.exact : ki.prefix ? &*ki.prefix : nullptr;
        // A single branch without a known beginning spoils the set for the whole alternation,
        // since a match could come from that branch.
        if (p && Shortest(*p) > 0) prefix.insert(prefix.end(), p->begin(), p->end());
        else hasPrefix = false;
        if (ki.anchor) {
          all.literals.insert(all.literals.end(), ki.anchor->literals.begin(), ki.anchor->literals.end());
          // The merged anchor must hold for whichever branch matched, so it takes the longest lead
          // and the union of the lead bytes.
          all.maxLead = std::max(all.maxLead, ki.anchor->maxLead);
          all.lead |= ki.anchor->lead;
        } else {
          anchored = false;
        }
      }
      Normalize(exact);
      if (hasExact && exact.size() <= kMaxSet) info.exact = exact;
      KeepShortestPrefixes(prefix);
      if (hasPrefix && prefix.size() <= kMaxSet) info.prefix = prefix;
      KeepShortestPrefixes(all.literals);
      if (anchored && all.literals.size() <= kMaxSet) info.anchor = std::move(all);
      break;
    }
    case Node::Kind::Repeat: {
      Info k = Analyse(n.kids[0]);
      // Testing for zero first keeps the division below defined, and a product beyond the range of
      // size_t becomes kInf instead of wrapping.
      info.minLen = k.minLen == 0 ? 0 : (n.lo > kInf / k.minLen ? kInf : n.lo * k.minLen);
      info.maxLen = (n.hi == 0 || k.maxLen == 0) ? 0
                    : (n.hi == kInf || k.maxLen == kInf || n.hi > kInf / k.maxLen) ? kInf
                                                                                    : n.hi * k.maxLen;
      // With {0} the item is never consumed, so its bytes must not widen the lead of what follows.
      if (n.hi > 0) info.bytes = k.bytes;
      if (k.exact && n.hi != kInf && n.hi <= 8) {
        // Every count from lo to hi.
        StringSet all, power{""};
        bool fits = true;
        // `power` holds the strings of exactly `count` repeats. For "a{2,3}" it runs through "",
        // a, aa, aaa, and the last two are collected. For "[ab]{0,8}" it reaches 64 strings at six
        // repeats, and Cross gives up on the next step.
        for (size_t count = 0; count <= n.hi && fits; ++count) {
          if (count >= n.lo) all.insert(all.end(), power.begin(), power.end());
          if (count < n.hi) {
            std::optional<StringSet> next = Cross(power, *k.exact, false);
            if (next) power = std::move(*next);
            else fits = false;
          }
        }
        Normalize(all);
        if (fits && all.size() <= kMaxSet) info.exact = all;
      }
      // An item that may be skipped guarantees nothing. With at least one repeat, the first one
      // supplies both the beginning and the literal, and its lead is not lengthened by the others.
      if (n.lo >= 1) {
        if (k.prefix) info.prefix = k.prefix;
        else if (k.exact && Shortest(*k.exact) > 0) info.prefix = k.exact;
        info.anchor = k.anchor;
      }
      break;
    }
  }
  return info;
}

}  // namespace

size_t RequiredLiterals::shortest() const { return literals.empty() ? 0 : Shortest(literals); }

size_t RequiredLiterals::longest() const {
  size_t n = 0;
  for (const auto& l : literals) n = std::max(n, l.size());
  return n;
}

RequiredLiterals FindRequiredLiterals(std::string_view pattern, size_t minLength, size_t maxLiterals) {
  RequiredLiterals result;
  std::optional<Node> tree = Parser(pattern).Parse();
  if (!tree) return result;
  Info info = Analyse(*tree);
  if (!info.anchor) return result;
  Anchor& a = *info.anchor;
  // The floor of 2 holds even for a smaller minLength, since LiteralFinder leaves out shorter
  // strings and a search without them would miss matches.
  if (Shortest(a.literals) < std::max<size_t>(minLength, 2) || a.literals.size() > maxLiterals) return result;
  // An alternation merges the leads of its branches without this test: one branch with an
  // unbounded lead of spaces and another with a short lead of arbitrary bytes are each usable, but
  // their union is not.
  if (!LeadUsable(a.maxLead, a.lead)) return result;
  result.literals = std::move(a.literals);
  result.maxLead = a.maxLead;
  result.leadBytes = a.lead;
  return result;
}

// ---------------------------------------------------------------------------

LiteralFinder::LiteralFinder(const std::vector<std::string>& literals) {
  for (const std::string& l : literals) {
    // The filter reads two bytes of each literal, so a shorter one has no place in it.
    if (l.size() < 2) continue;
    std::string lower(l);
    for (char& c : lower) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
    literals_.push_back(lower);
  }
  Normalize(literals_);
  shortest_ = literals_.empty() ? 0 : Shortest(literals_);
  // Built after sorting, so that first_[n] and second_[n] belong to literals_[n].
  for (const std::string& l : literals_) {
    first_.push_back(static_cast<uint8_t>(l[0] | 0x20));
    second_.push_back(static_cast<uint8_t>(l[1] | 0x20));
  }
}

bool LiteralFinder::LiteralAt(std::string_view text, size_t at) const {
  // Two bytes are read below before any literal's length is checked.
  if (at + 2 > text.size()) return false;
  const uint8_t a = static_cast<uint8_t>(text[at] | 0x20), b = static_cast<uint8_t>(text[at + 1] | 0x20);
  for (size_t n = 0; n < literals_.size(); ++n) {
    const std::string& l = literals_[n];
    // A cheap test on two bytes before the full comparison, which also skips literals that would
    // run past the end. Setting 0x20 makes '[' look like '{', so equal keys are not yet a match.
    if (first_[n] != a || second_[n] != b || at + l.size() > text.size()) continue;
    size_t k = 0;
    while (k < l.size() && Lower(static_cast<unsigned char>(text[at + k])) == static_cast<unsigned char>(l[k])) ++k;
    if (k == l.size()) return true;
  }
  return false;
}

namespace {

// The filter, sixteen or thirty-two positions at a time: both loads with
// 0x20 set, so that letters of either case compare alike (other bytes that
// differ only in that bit pass the filter and fail the full comparison).
// Returns the first position (>= i, <= last) that passes the filter and the
// full comparison, or npos; `*next` is where the caller goes on when the
// blocks ran out.
template <typename Verify>
size_t FilterSse2(const char* base, size_t size, size_t i, size_t last, const uint8_t* first, const uint8_t* second,
                  size_t count, Verify verify, size_t* next) {
#if defined(__SSE2__)
  // Room for sixteen literals; Find checks the count first. It also returns early when there are
  // no literals, so entry 0 is always filled.
  __m128i f[16], g[16];
  for (size_t k = 0; k < count; ++k) {
    f[k] = _mm_set1_epi8(static_cast<char>(first[k]));
    g[k] = _mm_set1_epi8(static_cast<char>(second[k]));
  }
  const __m128i fold = _mm_set1_epi8(0x20);
  // The second load starts one byte later and reads up to base + i + 16, hence 17 bytes must
  // remain.
  for (; i + 17 <= size && i <= last; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), fold);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 1)), fold);
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(a, f[0]), _mm_cmpeq_epi8(b, g[0]));
    for (size_t k = 1; k < count; ++k) hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(a, f[k]), _mm_cmpeq_epi8(b, g[k])));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      // A block may reach beyond `last`. Bits are taken from the lowest up, so all later hits of
      // the block lie beyond it too.
      if (at > last) return std::string_view::npos;
      if (verify(at)) return at;
      // Clears the lowest set bit, moving on to the next candidate to the right.
      mask &= mask - 1;
    }
  }
#endif
  *next = i;
  return std::string_view::npos;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MORVANE_HAS_AVX2_FILTER 1
// Compiled for AVX2 whatever the build's own target is, so it may run only after HasAvx2 has said
// yes.
template <typename Verify>
__attribute__((target("avx2"))) size_t FilterAvx2(const char* base, size_t size, size_t i, size_t last,
                                                  const uint8_t* first, const uint8_t* second, size_t count,
                                                  Verify verify, size_t* next) {
  __m256i f[16], g[16];
  for (size_t k = 0; k < count; ++k) {
    f[k] = _mm256_set1_epi8(static_cast<char>(first[k]));
    g[k] = _mm256_set1_epi8(static_cast<char>(second[k]));
  }
  const __m256i fold = _mm256_set1_epi8(0x20);
  // As in the narrower filter, the shifted load needs one byte more than the block: 32 + 1.
  for (; i + 33 <= size && i <= last; i += 32) {
    const __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i)), fold);
    const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + 1)), fold);
    __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(a, f[0]), _mm256_cmpeq_epi8(b, g[0]));
    for (size_t k = 1; k < count; ++k)
      hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi8(a, f[k]), _mm256_cmpeq_epi8(b, g[k])));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (at > last) return std::string_view::npos;
      if (verify(at)) return at;
      mask &= mask - 1;
    }
  }
  *next = i;
  return std::string_view::npos;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

size_t LiteralFinder::Find(std::string_view text, size_t from, size_t last) const {
  if (literals_.empty() || text.size() < shortest_) return std::string_view::npos;
  // The size was checked above, so this cannot wrap. It only rules out starts at which not even
  // the shortest literal fits; LiteralAt checks the longer ones.
  last = std::min(last, text.size() - shortest_);
  if (from > last) return std::string_view::npos;
  const auto verify = [&](size_t at) { return LiteralAt(text, at); };
  size_t i = from;
  const size_t count = literals_.size();
  const bool vectors = count <= 16;  // the filters hold sixteen pairs of bytes
#if defined(MORVANE_HAS_AVX2_FILTER)
  if (vectors && HasAvx2()) {
    const size_t hit = FilterAvx2(text.data(), text.size(), i, last, first_.data(), second_.data(), count, verify, &i);
    // Otherwise the narrower steps finish the tail. With 100 bytes of text and a shortest literal
    // of 3, blocks start at 0, 32 and 64, the sixteen-byte filter no longer fits at 96, and the
    // last loop tries 96 and 97.
    if (hit != std::string_view::npos || i > last) return hit;
  }
#endif
  if (vectors) {
    const size_t hit = FilterSse2(text.data(), text.size(), i, last, first_.data(), second_.data(), count, verify, &i);
    if (hit != std::string_view::npos || i > last) return hit;
  }
  for (; i <= last; ++i) {
    if (LiteralAt(text, i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace morvane
