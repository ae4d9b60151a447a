#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

struct CliRun {
  int code;
  std::string out, err;
};

CliRun Cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = RunCli(args, out, err);
  return {code, out.str(), err.str()};
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(CliList, PrintsRowsAsUtf8AndTheLogOnStandardError) {
  TempDir dir;
  std::string p = dir.Write("shop.csv",
                            "version 1.00\r\n\"\xD6\xD0\"\t\"<img src=\"\"http://h/\xD6\xD0.jpg\"\"><img>http://h/b.jpg</img>\"\r\n");
  CliRun r = Cli({"list", p, "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "\"http://h/中.jpg\n>http://h/b.jpg\n");
  EXPECT_NE(r.err.find("  读取成功，成功提取了：  2  张不重复待处理图片\n"), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST(CliList, ErrorsGiveOneLineAndANonZeroExit) {
  TempDir dir;
  std::string binary = dir.Write("bin.csv", std::string("\x7F" "ELF\0\0\x01\x02", 8));
  struct Case { std::vector<std::string> args; int code; const char* words; } cases[] = {
      {{"list", dir.path() + "missing.csv", "--patterns", MORVANE_PATTERNS_FILE}, kExitPackageError, "cannot read"},
      {{"list", binary, "--patterns", MORVANE_PATTERNS_FILE}, kExitPackageError, "not a Taobao Assistant package"},
      {{"list", dir.path() + ".csv", "--patterns", MORVANE_PATTERNS_FILE}, kExitPackageError, "base name"},
      {{"list", binary, "--patterns", dir.path() + "none.txt"}, kExitUsage, "patterns file"},
  };
  for (const auto& c : cases) {
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_NE(r.err.find("morvane-cli: "), std::string::npos) << r.err;
    std::string last = r.err.substr(r.err.find("morvane-cli: "));
    EXPECT_EQ(Lines(last), 1u) << r.err;
    EXPECT_NE(last.find(c.words), std::string::npos) << last;
  }
}

TEST(CliList, BadArgumentsShowUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"list"}, {"list", "a.csv", "--bogus"}, {"frobnicate"}}) {
    CliRun r = Cli(args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_NE(r.err.find("usage: morvane-cli"), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane
