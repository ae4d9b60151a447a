// The Windows program's standard output and standard error: UTF-8 written in
// pieces reaches a console as whole UTF-16 characters, and a file or a pipe
// as the same bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>

#include "cli/console_win32.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/wide_win32.h"

namespace morvane {
namespace {

// Chinese, a character beyond UTF-16's first plane (a surrogate pair) and the
// progress bar's carriage return.
const std::string kText = "图片已下载完成：宝贝 😀\r[##..] 1/2\n";

TEST(ConsoleStream, WidensUtf8CutAtAnyByte) {
  const std::wstring whole = Widen(kText);
  for (size_t cut = 0; cut <= kText.size(); ++cut) {
    std::string pending;
    std::wstring wide = WidenWholeCharacters(std::string_view(kText).substr(0, cut), &pending);
    wide += WidenWholeCharacters(std::string_view(kText).substr(cut), &pending);
    EXPECT_EQ(wide, whole) << "cut at byte " << cut;
    EXPECT_EQ(pending, "") << "cut at byte " << cut;
  }
  std::string pending;
  std::wstring wide;
  for (const char& byte : kText) wide += WidenWholeCharacters(std::string_view(&byte, 1), &pending);
  EXPECT_EQ(wide, whole);
}

// Only the start of a character waits; other bytes show at once.
TEST(ConsoleStream, HoldsBackOnlyTheStartOfACharacter) {
  const struct {
    std::string piece, held;
    std::wstring shown;
  } cases[] = {
      {"a\xE5\xAE", "\xE5\xAE", L"a"},
      {"\xF0\x9F\x98", "\xF0\x9F\x98", L""},
      {"\xB1\xA6", "", L"\xFFFD\xFFFD"},  // GBK, not UTF-8
      {"\xC0", "", L"\xFFFD"},
  };
  for (const auto& c : cases) {
    std::string pending;
    EXPECT_EQ(WidenWholeCharacters(c.piece, &pending), c.shown) << c.piece;
    EXPECT_EQ(pending, c.held) << c.piece;
  }
}

TEST(ConsoleStream, GivesAFileTheBytesAsTheyAre) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "输出.txt";
  HANDLE file = CreateFileW(FsPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string expected;
  {
    ConsoleStreamBuf buffer(file);
    EXPECT_FALSE(buffer.console());
    std::ostream out(&buffer);
    for (size_t cut = 0; cut <= kText.size(); ++cut) {
      out << kText.substr(0, cut) << std::flush << kText.substr(cut) << std::flush;
      expected += kText;
    }
    // More than the buffer holds, flushed only at the end.
    for (int i = 0; i < 200; ++i) {
      out << kText;
      expected += kText;
    }
  }
  CloseHandle(file);
  EXPECT_EQ(testing_support::ReadAll(path), expected);
}

}  // namespace
}  // namespace morvane
