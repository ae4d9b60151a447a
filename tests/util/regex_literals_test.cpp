/*
 * Checks the shortcut that lets a regex scan skip text that cannot match. FindRequiredLiterals
 * derives strings, one of which every match must contain, and how many bytes may precede them in
 * the match; LiteralFinder looks for such strings regardless of letter case. The last test ties
 * them to Regex: random texts are scanned plainly, with the prefilter, and in pieces, and all must
 * report the same matches. The plain scan of the whole text is the reference.
 */
#include "util/regex_literals.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "util/regex.h"
#include "util/text.h"

namespace morvane {
namespace {

using V = std::vector<std::string>;

// Expected literals are in lower case and sorted, since the vectors are compared element by
// element. maxLead is the largest number of bytes a match can have before the literal:
// [<>]{1,2}\d?\d?img gives 2 + 1 + 1 = 4. Alternatives multiply, so (a|bc)(d|ef)gh needs four
// strings.
TEST(RequiredLiterals, FoundFromThePatternText) {
  struct Case { const char* pattern; V literals; size_t maxLead; } cases[] = {
      {R"(src="?(["'=]http[^"' >]+))", {"src="}, 0},
      {R"((?:SRC|Background)\s*=)", {"background", "src"}, 0},
      {R"(url(?|(\((?:https?:)?//[^)]+)|\(\s*"?(["']//[^)]+)))", {"url("}, 0},
      {R"(<img(>[^<]+)</img>)", {"<img>"}, 0},
      {R"((?:a|b)cde(f))", {"cdef"}, 1},            // one string beats two longer ones
      {R"(x(?=abc)yz)", {"xyz"}, 0},                 // assertions consume nothing
      {R"(\bfoo\b(?i)(x))", {"foox"}, 0},
      {R"((?#note)a{2}b\x63d)", {"aabcd"}, 0},
      {R"((a|bc)(d|ef)gh)", {"adgh", "aefgh", "bcdgh", "bcefgh"}, 0},
      {R"(\s*src=(x))", {"src=x"}, kUnboundedLead},  // a lead of white space only
      {R"([<>]{1,2}\d?\d?img)", {"img"}, 4},
  };
  for (const auto& c : cases) {
    RequiredLiterals r = FindRequiredLiterals(c.pattern);
    EXPECT_EQ(r.literals, c.literals) << c.pattern;
    EXPECT_EQ(r.maxLead, c.maxLead) << c.pattern;
  }
  RequiredLiterals spaces = FindRequiredLiterals(R"(\s*src=(x))");
  // With an unbounded lead, leadBytes holds the bytes the lead may consist of, here white space
  // but not the literal's own first letter.
  EXPECT_TRUE(spaces.leadBytes.test(' ') && spaces.leadBytes.test('\t'));
  EXPECT_FALSE(spaces.leadBytes.test('s'));
}

// An empty result means that no literal can be relied on. A wrong literal would make the prefilter
// drop real matches, so a doubtful pattern has to give none; (?:abc)? for one also matches the
// empty string.
TEST(RequiredLiterals, NoneWhereTheAnalysisCannotBeSure) {
  for (const char* pattern : {
           R"((a)\1xyz)",        // back reference
           R"((?x) s r c)",      // extended syntax
           R"(x\Kyzw)",          // \K moves the reported start
           R"(\Gabcd)",
           R"((*SKIP)abcd)",
           R"(a{,3}bcd)",        // read differently by PCRE2 versions
           R"((?(1)ab|cd)efg)",
           R"([a-z]+src)",       // an unbounded lead of many kinds of bytes
           R"(.*src)",
           R"(ab)",              // too short to pay
           R"((abc|d))",
           R"(\Qabc\E)",
           R"((?:abc)?)",
           R"((?=abc))",
       }) {
    EXPECT_TRUE(FindRequiredLiterals(pattern).empty()) << pattern;
  }
}

TEST(LiteralFinder, FindsTheFirstLiteralAtEveryOffsetInEitherCase) {
  LiteralFinder finder({"src", "url(", "background"});
  for (size_t at = 0; at < 80; ++at) {
    for (const std::string lit : {"SrC", "url(", "BACKground"}) {
      // "ss", "su" and "sB" pass no filter; the literal follows at at + 1.
      const std::string text = std::string(at, 'x') + "s" + lit + "r" + std::string(40, 'y');
      EXPECT_EQ(finder.Find(text, 0), at + 1) << at << " " << lit;
      EXPECT_EQ(finder.Find(text, at + 2), std::string_view::npos);
      // The third argument is the last place where a literal may start; this one starts at at + 1,
      // one too late.
      EXPECT_EQ(finder.Find(text, 0, at), std::string_view::npos) << "a literal after the last place asked for";
      EXPECT_EQ(finder.Find(std::string_view(text).substr(0, at + lit.size()), 0), std::string_view::npos)
          << "a literal cut off by the end of the text";
    }
  }
  // Bytes that differ from a literal's only in bit 0x20 are not letters of it.
  LiteralFinder digits({"3ab"});
  // 0x13 differs from the digit 3 (0x33) only in bit 0x20, so folding case by setting that bit
  // everywhere would wrongly report 0 instead of 4.
  EXPECT_EQ(digits.Find("\x13" "ab 3AB", 0), 4u);
}

// Matches as (begin, end, group 1).
using Found = std::vector<std::tuple<size_t, size_t, std::string>>;

Found Whole(const Regex& re, std::string_view text, bool prefilter) {
  Found found;
  RegexScanState state;
  re.Scan(text, true, state, prefilter, [&](const RegexMatch& m) {
    // An unset group 1 is recorded as an empty string, so the comparison does not tell it from a
    // group that matched nothing.
    found.emplace_back(m.begin, m.end, m.hasGroup1 ? std::string(text.substr(m.group1Begin, m.group1End - m.group1Begin)) : "");
    return true;
  });
  return found;
}

// The text handed over in pieces that end on character boundaries, the
// bytes the scan no longer needs dropped after each.
Found InPieces(const Regex& re, std::string_view text, bool prefilter, std::mt19937& random) {
  Found found;
  RegexScanState state;
  std::string window;
  size_t dropped = 0, given = 0;
  while (true) {
    // Each piece takes 1 to 24 bytes, then grows to the next character boundary. An empty text
    // gives cut 0 and still gets one final scan, as in Whole.
    size_t cut = std::min(text.size(), given + 1 + random() % 24);
    while (cut < text.size() && !IsCharStart(text, cut)) ++cut;
    window.append(text.substr(given, cut - given));
    given = cut;
    const bool final = given == text.size();
    re.Scan(window, final, state, prefilter, [&](const RegexMatch& m) {
      // Match offsets count from the start of the window; adding the bytes already dropped makes
      // them comparable with Whole. With 10 bytes dropped, a match at 3 is reported at 13.
      found.emplace_back(dropped + m.begin, dropped + m.end,
                         m.hasGroup1 ? window.substr(m.group1Begin, m.group1End - m.group1Begin) : "");
      return true;
    });
    if (final) break;
    // The same count must be erased from the window, told to the state and added to dropped, or
    // later offsets no longer line up with the text.
    const size_t keep = re.KeepFrom(state);
    window.erase(0, keep);
    state.Dropped(keep);
    dropped += keep;
  }
  return found;
}

TEST(RegexScan, PrefilteredAndInPiecesFindWhatThePlainScanFinds) {
  // Several patterns depend on what surrounds a match: the lookbehind and \b need bytes before it,
  // ^ and $ must hold only at the ends of the whole text and not at those of a piece.
  const char* patterns[] = {
      R"((?|(?:src|background)\s*(?|=\s*\\?"?(["'\s](?:https?:)?(?:\\?/){2}[^"'\s<>]+)|(=(?:https?:)?(?:\\?/){2}[^"'\s<>]+))|url(?|(\((?:https?:)?(?:\\?/){2}[^"'\s<>()]+)|\(\s*\\?"?(["'\s](?:https?:)?(?:\\?/){2}[^"'\s<>()]+))|<img(>(?:https?:)?(?:\\?/){2}[^"'\s<>]+)</img>))",
      R"(src="?(["'=]http[^"' >]+))",
      R"(\s*src=(\S*))",
      R"((?:a|b)?src(=*))",
      R"((?<=a)src(.))",
      R"(\bsrc(.+?)url)",
      R"(([<>]{1,2}\d?img))",
      R"(src$)",
      R"(^src)",
  };
  // The last entries probe character boundaries: B0 followed by s is one two-byte character, so
  // with rc after it the bytes of src appear without being a match.
  const std::vector<std::string> pieces = {"src", "SRC", "=", "\"", "'", " ", "\t", "\\", "/", "//", "http:", "https:",
                                           "url(", ")", "<img>", "</img>", "background", "a", "b", "7", ".jpg", "<",
                                           ">", "s", "rc", "\xB0\xA1", "\x94\x39\xE6\x37", "\x81", "\xB0s"};
  // The fixed seed makes every run use the same texts and cuts, so a failure can be repeated.
  std::mt19937 random(7);
  for (const char* pattern : patterns) {
    Regex re(pattern);
    re.PrepareScan();
    ASSERT_TRUE(re.ok()) << pattern;
    // Without literals the prefilter would have nothing to look for and the comparison below would
    // prove little.
    ASSERT_FALSE(re.literals().empty()) << pattern;
    for (int round = 0; round < 300; ++round) {
      std::string text;
      for (size_t n = random() % 40; n > 0; --n) text += pieces[random() % pieces.size()];
      const Found plain = Whole(re, text, false);
      SCOPED_TRACE(std::string(pattern) + " on " + text);
      EXPECT_EQ(Whole(re, text, true), plain);
      EXPECT_EQ(InPieces(re, text, true, random), plain);
      EXPECT_EQ(InPieces(re, text, false, random), plain);
    }
  }
}

}  // namespace
}  // namespace morvane
