// The text code's conversions against glibc's iconv, which defines the
// mapping: every BMP character, a sample of the supplementary planes, every
// two-byte form and every four-byte form of the BMP.
#include "util/gb18030.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "util/codepage.h"
#include "util/text.h"

namespace morvane {
namespace {

// iconv over a whole input; false when it stops at something it cannot convert.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size(), dstLeft = out->size();
  char* dst = out->data();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  out->resize(out->size() - dstLeft);
  return r != static_cast<size_t>(-1);
}

std::string Utf16(char32_t c) {
  std::string s;
  auto unit = [&](char32_t u) {
    s.push_back(static_cast<char>(u & 0xFF));
    s.push_back(static_cast<char>(u >> 8));
  };
  if (c < 0x10000) {
    unit(c);
  } else {
    unit(0xD800 + ((c - 0x10000) >> 10));
    unit(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return s;
}

std::string Utf8(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  std::string s;
  if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  }
  s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return s;
}

std::string ToText(const std::string& utf16, size_t* invalid = nullptr) {
  std::string out(TextRoomForUtf16(utf16.size()), '\0');
  ConversionProgress p = Utf16LeToText(utf16, out.data(), true);
  out.resize(p.written);
  if (invalid) *invalid = p.invalid;
  return out;
}

std::string Utf8ToTextWhole(const std::string& utf8, size_t* invalid = nullptr) {
  std::string out(TextRoomForUtf8(utf8.size()), '\0');
  ConversionProgress p = Utf8ToText(utf8, out.data(), true);
  out.resize(p.written);
  if (invalid) *invalid = p.invalid;
  return out;
}

std::string TextToUtf8Whole(const std::string& text) {
  std::string out(Utf8RoomForText(text.size()), '\0');
  out.resize(TextToUtf8(text, out.data(), true).written);
  return out;
}

std::string ToUtf16(const std::string& text, size_t* invalid = nullptr) {
  std::string out(Utf16RoomForText(text.size()), '\0');
  ConversionProgress p = TextToUtf16Le(text, out.data(), true);
  out.resize(p.written);
  if (invalid) *invalid = p.invalid;
  return out;
}

// The characters compared: the whole BMP but the surrogates and NUL, and
// every 97th character of the supplementary planes.
std::vector<char32_t> Characters() {
  std::vector<char32_t> all;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c >= 0xE000) all.push_back(c);
  }
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += 97) all.push_back(c);
  // An emoji, the last character, and the characters of plane 2 that
  // GB18030-2022 gives two-byte forms (iconv says which form).
  for (char32_t c : {0x1F525, 0x10FFFF, 0x20087, 0x20089, 0x200CC, 0x215D7, 0x2298F, 0x241FE}) all.push_back(c);
  return all;
}

TEST(TextCode, EveryCharacterConvertsAsIconvSaysAndBack) {
  size_t checked = 0, ownForms = 0;
  std::string allUtf16, allUtf8, allText;  // every character in a row, for the block loops
  for (char32_t c : Characters()) {
    const std::string utf16 = Utf16(c);
    std::string expected;
    // The euro sign keeps code page 936's single byte; GB18030 writes A2 E3.
    const bool known = Iconv(c == 0x20AC ? "CP936" : "GB18030", "UTF-16LE", utf16, &expected);
    const std::string text = ToText(utf16);
    if (known) {
      ASSERT_EQ(text, expected) << "U+" << std::hex << static_cast<uint32_t>(c);
    } else {
      // A character iconv has no form for gets one of the four-byte forms
      // GB18030 leaves unassigned after the BMP's (84 31 A5 30 on).
      ++ownForms;
      ASSERT_EQ(text.size(), 4u) << "U+" << std::hex << static_cast<uint32_t>(c);
      ASSERT_GE(text, std::string("\x84\x31\xA5\x30")) << "U+" << std::hex << static_cast<uint32_t>(c);
      ASSERT_LT(text, std::string("\x85")) << "U+" << std::hex << static_cast<uint32_t>(c);
    }
    ASSERT_EQ(CharLength(text, 0), text.size()) << "U+" << std::hex << static_cast<uint32_t>(c);
    char form[4];
    ASSERT_EQ(std::string(form, EncodeTextChar(c, form)), text) << "U+" << std::hex << static_cast<uint32_t>(c);
    TextChar back = DecodeTextChar(text, 0);
    ASSERT_TRUE(back.valid);
    ASSERT_EQ(back.code, c);
    ASSERT_EQ(ToUtf16(text), utf16) << "U+" << std::hex << static_cast<uint32_t>(c);
    allUtf16 += utf16;
    allUtf8 += Utf8(c);
    allText += text;
    ++checked;
  }
  EXPECT_GT(checked, 63000u);
  EXPECT_TRUE(ToText(allUtf16) == allText);
  EXPECT_TRUE(ToUtf16(allText) == allUtf16);
  EXPECT_TRUE(Utf8ToTextWhole(allUtf8) == allText);
  EXPECT_TRUE(TextToUtf8Whole(allText) == allUtf8);
  EXPECT_LT(ownForms, 64u);
}

TEST(TextCode, EveryFormReadsAsIconvReadsIt) {
  // Two-byte forms, then the four-byte forms of the BMP. Forms iconv refuses
  // become U+FFFD here, counted as invalid.
  std::vector<std::string> forms;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) forms.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  for (int b0 = 0x81; b0 <= 0x84; ++b0)
    for (int b1 = 0x30; b1 <= 0x39; ++b1)
      for (int b2 = 0x81; b2 <= 0xFE; ++b2)
        for (int b3 = 0x30; b3 <= 0x39; ++b3) {
          std::string form{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
          if (form <= "\x84\x31\xA4\x39") forms.push_back(form);  // the BMP's four-byte forms end there
        }
  const std::string replacement("\xFD\xFF", 2);
  for (const std::string& form : forms) {
    std::string expected;
    bool known = Iconv("UTF-16LE", "GB18030", form, &expected);
    size_t invalid = 0;
    ASSERT_EQ(ToUtf16(form, &invalid), known ? expected : replacement) << testing::PrintToString(form);
    ASSERT_EQ(invalid, known ? 0u : 1u);
  }
  // Both euro signs.
  EXPECT_EQ(ToUtf16("\x80"), std::string("\xAC\x20", 2));
  EXPECT_EQ(ToUtf16("\xA2\xE3"), std::string("\xAC\x20", 2));
}

TEST(TextCode, InvalidInputBecomesReplacementCharacters) {
  struct Case { std::string text, utf16; size_t invalid; } cases[] = {
      {"\x81", "\xFD\xFF", 1},                                // a lead byte at the end
      {"\x81 ", std::string("\xFD\xFF \0", 4), 1},            // a lead byte before a space
      {"\x81\x30\x81", std::string("\xFD\xFF" "0\0\xFD\xFF", 6), 2},  // a four-byte form cut short
      {"\xFF", "\xFD\xFF", 1},
      {"\x85\x30\x81\x30", "\xFD\xFF", 1},                    // an unassigned four-byte form
      {"\xE3\x32\x9A\x36", "\xFD\xFF", 1},                    // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    size_t invalid = 0;
    EXPECT_EQ(ToUtf16(c.text, &invalid), c.utf16) << testing::PrintToString(c.text);
    EXPECT_EQ(invalid, c.invalid) << testing::PrintToString(c.text);
  }
}

// A text of every kind of character, long enough for the block loops, with
// lone surrogates, converted in one go and in pieces of every size: the
// pieces must join to the same result.
TEST(TextCode, PiecesJoinToTheWholeConversion) {
  std::string utf16;
  const char32_t kinds[] = {'a', 0x4E2D, 0x1F525, 0x20AC, 0x0E01, '<', 0x20000, 0xFFFD};
  for (int i = 0; i < 300; ++i) {
    utf16 += Utf16(kinds[(i * 7 + i / 5) % 8]);
    if (i % 41 == 1) utf16 += std::string("\x00\xD8", 2);  // a lone high surrogate
    if (i % 43 == 0) utf16 += std::string("\x00\xDC", 2);  // a lone low surrogate
    if (i % 50 == 0) {
      for (int k = 0; k < 40; ++k) utf16 += Utf16('a' + k % 26);  // a run of ASCII
    }
    if (i % 60 == 7) {
      for (int k = 0; k < 40; ++k) utf16 += Utf16(0x4E00 + (k * 997 + i) % 0x51A6);  // a run of CJK ideographs
    }
  }
  size_t invalid = 0;
  const std::string text = ToText(utf16, &invalid);
  EXPECT_EQ(invalid, 8u + 7u);
  EXPECT_EQ(ToUtf16(text).size(), utf16.size());

  for (size_t piece : {1u, 2u, 3u, 5u, 16u, 31u, 33u, 64u}) {
    std::string joined(TextRoomForUtf16(utf16.size()), '\0');
    size_t written = 0, at = 0, carryInvalid = 0;
    std::string pending;
    while (at < utf16.size() || !pending.empty()) {
      const bool final = at + piece >= utf16.size();
      pending += utf16.substr(at, piece);
      at = std::min(at + piece, utf16.size());
      ConversionProgress p = Utf16LeToText(pending, joined.data() + written, final);
      written += p.written;
      carryInvalid += p.invalid;
      pending.erase(0, p.consumed);
      if (final) break;
    }
    joined.resize(written);
    EXPECT_EQ(joined, text) << "pieces of " << piece;
    EXPECT_EQ(carryInvalid, invalid);

    std::string back(Utf16RoomForText(text.size()), '\0');
    written = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view part = rest.substr(0, std::max<size_t>(piece, 4));
      ConversionProgress p = TextToUtf16Le(part, back.data() + written, part.size() == rest.size());
      written += p.written;
      rest.remove_prefix(p.consumed);
    }
    back.resize(written);
    EXPECT_EQ(back, ToUtf16(text)) << "pieces of " << piece;
  }
}

// UTF-8 of every kind of character, with invalid sequences of every kind,
// converted in one go and in pieces of every size: the pieces join to the
// whole conversion, which reads each invalid sequence as the code-page
// conversion does, and the text goes back to the same UTF-8 but for them.
TEST(TextCode, Utf8InPiecesAndInvalidSequences) {
  const char32_t kinds[] = {'a', 0x4E2D, 0x1F525, 0x20AC, 0x0E01, '<', 0x20000, 0xD55C, 0x80, 0xE9, 0xFEFF};
  const std::string invalid[] = {
      "\xFF", "\x80", "\xC0\xAF",      // no lead byte; an overlong form
      "\xE4\xB8",                     // cut short by the next character
      "\xED\xA0\x80",                 // a surrogate
      "\xF4\x90\x80\x80",             // beyond U+10FFFF
      "\xF0\x9F\x94",                 // cut short
  };
  std::string utf8, valid;
  for (int i = 0; i < 400; ++i) {
    const std::string c = Utf8(kinds[(i * 7 + i / 5) % 11]);
    utf8 += c;
    valid += c;
    if (i % 50 == 0) {
      utf8 += std::string(40, static_cast<char>('a' + i % 26));  // a run of ASCII
      valid += std::string(40, static_cast<char>('a' + i % 26));
    }
    if (i % 9 == 4) {
      utf8 += invalid[(i / 9) % 7];
    }
  }
  size_t whole = 0;
  const std::string text = Utf8ToTextWhole(utf8, &whole);
  ConversionLoss loss;
  EXPECT_TRUE(text == Utf8ToGbk(utf8, &loss));
  EXPECT_EQ(whole, loss.invalid);
  EXPECT_GT(whole, 400u / 9);
  EXPECT_TRUE(TextToUtf8Whole(Utf8ToTextWhole(valid)) == valid);
  EXPECT_EQ(Utf8ToTextWhole("a\xFF" "b\xE4\xB8"), "a\x84\x31\xA4\x37" "b\x84\x31\xA4\x37");

  for (size_t piece : {1u, 2u, 3u, 5u, 16u, 31u, 33u, 64u}) {
    std::string joined(TextRoomForUtf8(utf8.size()), '\0');
    size_t written = 0, at = 0, joinedInvalid = 0;
    std::string pending;
    while (true) {
      const bool final = at + piece >= utf8.size();
      pending += utf8.substr(at, piece);
      at = std::min(at + piece, utf8.size());
      ConversionProgress p = Utf8ToText(pending, joined.data() + written, final);
      written += p.written;
      joinedInvalid += p.invalid;
      pending.erase(0, p.consumed);
      if (final) break;
    }
    joined.resize(written);
    EXPECT_TRUE(joined == text) << "pieces of " << piece;
    EXPECT_EQ(joinedInvalid, whole);

    std::string back(Utf8RoomForText(text.size()), '\0');
    written = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view part = rest.substr(0, std::max<size_t>(piece, 4));
      ConversionProgress p = TextToUtf8(part, back.data() + written, part.size() == rest.size());
      written += p.written;
      rest.remove_prefix(p.consumed);
    }
    back.resize(written);
    EXPECT_TRUE(back == TextToUtf8Whole(text)) << "pieces of " << piece;
  }
}

TEST(TextCode, Utf16StopsAtTheFirstNulCodeUnit) {
  std::string utf16;
  for (int i = 0; i < 32; ++i) utf16 += Utf16('a');
  utf16 += std::string("\0\0b\0", 4);
  std::string out(TextRoomForUtf16(utf16.size()), '\0');
  ConversionProgress p = Utf16LeToText(utf16, out.data(), true);
  EXPECT_TRUE(p.stoppedAtNul);
  EXPECT_EQ(p.consumed, 64u);
  EXPECT_EQ(out.substr(0, p.written), std::string(32, 'a'));
}

}  // namespace
}  // namespace morvane
