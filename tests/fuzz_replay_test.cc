// Replays the fuzz corpora and the saved crash inputs through the fuzz targets' own checks, so
// that every input that once broke an invariant stays a test of the normal suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace lexiport::fuzz {
namespace {

// fuzz/ of the source tree. The Windows build runs under Wine, which maps the Unix root to Z:.
std::filesystem::path FuzzFolder() {
  std::string folder = LEXIPORT_FUZZ_DIR;
#if defined(_WIN32)
  if (!folder.empty() && folder.front() == '/') folder = "Z:" + folder;
#endif
  return std::filesystem::path(folder);
}

std::vector<uint8_t> ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplayTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplayTest, EverySavedInputKeepsTheInvariants) {
  const Target& target = GetParam();
  const std::filesystem::path corpus = FuzzFolder() / "corpus" / target.name;
  // Without its seeds the replay would pass on nothing.
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus.string();
  for (const std::filesystem::path& folder : {corpus, FuzzFolder() / "regressions" / target.name}) {
    if (!std::filesystem::is_directory(folder)) continue;  // no crash saved for this target yet
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::vector<uint8_t> input = ReadInput(entry.path());
      EXPECT_EQ(target.check(input.data(), input.size()), "") << entry.path().string();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(Targets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lexiport::fuzz
