// Replays the fuzzers' crash-free corpus through every target, so that the
// inputs found by `make fuzz` keep passing without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace morvane::fuzz {
// The targets have no header of their own; each line must match its definition in signature and
// namespace, or the link fails.
int FuzzLoader(const uint8_t*, size_t);
int FuzzCodec536(const uint8_t*, size_t);
int FuzzExtraction(const uint8_t*, size_t);
int FuzzDocument(const uint8_t*, size_t);
int FuzzCookies(const uint8_t*, size_t);
int FuzzUploadAnswer(const uint8_t*, size_t);
int FuzzFolderPage(const uint8_t*, size_t);
int FuzzItemAnswer(const uint8_t*, size_t);

namespace {

// The name is both the corpus subfolder and the test's suffix, so it may hold only letters, digits
// and underscores.
struct Corpus {
  const char* name;
  Target target;
};

class FuzzCorpus : public ::testing::TestWithParam<Corpus> {};

TEST_P(FuzzCorpus, EveryInputPasses) {
  const std::filesystem::path folder = std::filesystem::path(MORVANE_FUZZ_CORPUS) / GetParam().name;
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    // An empty file gives size 0 and a data() that may be null, so a target must check size before
    // it reads a byte.
    EXPECT_EQ(GetParam().target(bytes.data(), bytes.size()), 0);
    ++inputs;
  }
  // Without this count an empty folder would pass with nothing run.
  EXPECT_GT(inputs, 0u) << "no corpus in " << folder;
}

// A new target needs a declaration above, an entry here and a folder with at least one input.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values(Corpus{"loader", FuzzLoader}, Corpus{"codec536", FuzzCodec536},
                                           Corpus{"extraction", FuzzExtraction}, Corpus{"document", FuzzDocument},
                                           Corpus{"cookies", FuzzCookies}, Corpus{"upload_answer", FuzzUploadAnswer},
                                           Corpus{"folder_page", FuzzFolderPage}, Corpus{"item_answer", FuzzItemAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::fuzz
