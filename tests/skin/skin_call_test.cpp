// Skin-function calls: by name through the process-wide skin module, with
// the arguments passed as given; a name that is not there calls nothing.
#include <gtest/gtest.h>

#include <vector>

#include "fixture_image.h"
#include "skin/platform.h"
#include "skin/skin_call.h"

namespace morvane::skin {
namespace {

struct Recorder {
  std::vector<std::vector<std::intptr_t>> calls;
  // The returned function keeps this recorder's address, so the recorder has to stay in place for
  // as long as the function may be called.
  SkinFunction Function(std::intptr_t result) {
    return [this, result](std::span<const std::intptr_t> a) {
      calls.emplace_back(a.begin(), a.end());
      return result;
    };
  }
};

class SkinCall : public testing::Test {
 protected:
  void SetUp() override {
    module_.Register("SkinH_AdjustHSV", recorder_.Function(7));
    SetSkinModule(&module_);
  }
  // The module pointer is shared by the whole process and would otherwise outlive module_, which
  // goes away with the fixture.
  void TearDown() override { SetSkinModule(nullptr); }
  SkinModule module_;
  Recorder recorder_;
};

TEST_F(SkinCall, CallsTheFunctionOfThatNameWithTheArgumentsGiven) {
  EXPECT_EQ(CallSkinFunction("SkinH_AdjustHSV", 0, -14, 10), 7);
  int value = 5;
  EXPECT_EQ(CallSkinFunction("SkinH_AdjustHSV"), 7);
  // The address travels as an integer; the comparison below shows that it arrives unchanged and in
  // its place.
  EXPECT_EQ(CallSkinFunction("SkinH_AdjustHSV", reinterpret_cast<std::intptr_t>(&value), 13987, 0, 0, 0, 0), 7);
  ASSERT_EQ(recorder_.calls.size(), 3u);
  EXPECT_EQ(recorder_.calls[0], (std::vector<std::intptr_t>{0, -14, 10}));
  EXPECT_TRUE(recorder_.calls[1].empty());
  EXPECT_EQ(recorder_.calls[2], (std::vector<std::intptr_t>{reinterpret_cast<std::intptr_t>(&value), 13987, 0, 0, 0, 0}));
}

TEST_F(SkinCall, FifteenArgumentsPassAndMoreCallNothing) {
  std::vector<std::intptr_t> args(kMaxSkinArguments);
  // Fifteen arguments get the values -7 to 7, all different, so a lost or swapped one would show.
  for (std::size_t i = 0; i < args.size(); ++i) args[i] = static_cast<std::intptr_t>(i) - 7;
  EXPECT_EQ(CallSkinFunction("SkinH_AdjustHSV", args), 7);
  args.push_back(99);
  EXPECT_EQ(CallSkinFunction("SkinH_AdjustHSV", args), 0);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  // args has sixteen entries by now, so the last is left out to match the one call that got
  // through.
  EXPECT_EQ(recorder_.calls[0], std::vector<std::intptr_t>(args.begin(), args.end() - 1));
}

TEST_F(SkinCall, ANameNotFoundCallsNothingAndGivesZero) {
  // The first two differ from the registered name only in letter case and a trailing space, so the
  // match has to be exact.
  for (const char* name : {"SkinH_AdjustHsv", "SkinH_AdjustHSV ", "SkinH_Attach", ""}) {
    EXPECT_EQ(CallSkinFunction(name, 1, 2, 3), 0) << name;
  }
  SetSkinModule(nullptr);  // no skin module loaded
  EXPECT_EQ(CallSkinFunction("SkinH_AdjustHSV", 1, 2, 3), 0);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST(SkinCallOverAMemoryModule, FindsExportsOnlyWhereTheModuleCanRun) {
  const test::FixtureImage image = test::FixtureImage::Load();
  test::FakeResolver resolver;
  LoadOptions o;
  o.resolver = &resolver;
  MemoryModulePtr loaded(LoadModuleFromMemory(image.span(), o));
  ASSERT_TRUE(loaded);
  SkinModule module(loaded.get());
  // The export is in the loaded image on every system, but Find gives it only where i386 code can
  // run.
  ASSERT_NE(FindExportByName(loaded.get(), "fixture_answer"), nullptr);
  EXPECT_EQ(module.Find("fixture_answer") != nullptr, platform::CanRunMachine(kMachineI386));
  EXPECT_EQ(module.Find("fixture_missing"), nullptr);
  SetSkinModule(&module);
  EXPECT_EQ(CallSkinFunction("fixture_answer"), platform::CanRunMachine(kMachineI386) ? 42 : 0);
  // Cleared before module and loaded are destroyed at the end of the test.
  SetSkinModule(nullptr);
}

}  // namespace
}  // namespace morvane::skin
