/*
 * Checks that basename returns what follows the last slash or backslash. The result is empty when
 * the path ends in one, and a drive prefix such as c: is left in place. A long path is scanned to
 * its very end.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelk::test {
namespace {

TEST(Basename, Table) {
  const std::pair<const char*, const char*> kCases[] = {
      {"c:\\quake\\id1\\pak0.pak", "pak0.pak"},
      {"id1/pak1.pak", "pak1.pak"},
      {"pak0.pak", "pak0.pak"},
      {"maps/", ""},
      {"c:pak0.pak", "c:pak0.pak"},
      {"", ""},
      {"a\\b/C.PAK", "C.PAK"},
      {"a/b\\c", "c"},
      {"\\", ""},
  };
  for (const auto& [path, base] : kCases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(basename(path), base);
  }
}

TEST(Basename, TakesTheWholePath) {
  std::string path = std::string(251, 'd') + "/name/tail";
  EXPECT_EQ(basename(path), "tail");
}

}  // namespace
}  // namespace zelk::test
