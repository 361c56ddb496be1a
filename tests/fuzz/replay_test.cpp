// Every input in fuzz/corpus and fuzz/regressions, fed to its fuzz target as
// the fuzzer would: an input that once found a fault keeps it fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/support.h"
#include "targets.h"

#ifndef ZELK_FUZZ_DIR
#define ZELK_FUZZ_DIR "fuzz"
#endif

namespace zelk::fuzz {
// A target shows as its name in the test's description.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace zelk::fuzz

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const std::string& target) {
  std::vector<fs::path> all;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(ZELK_FUZZ_DIR) / kind / target;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) all.push_back(e.path());
  }
  std::sort(all.begin(), all.end());
  return all;
}

class Replay : public testing::TestWithParam<fuzz::Target> {};

TEST_P(Replay, EveryKeptInputPasses) {
  const fuzz::Target& t = GetParam();
  const std::vector<fs::path> all = inputs(std::string(t.name));
  ASSERT_FALSE(all.empty()) << "no corpus for " << t.name;
  for (const fs::path& p : all) {
    SCOPED_TRACE(p.string());
    const std::string bytes = readfile(p.string());
    EXPECT_EQ(t.fn(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(fuzz::kTargets),
                         [](const testing::TestParamInfo<fuzz::Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::test
