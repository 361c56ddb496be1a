#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/changerun.h"
#include "ops/ops.h"

namespace zelk::test {
namespace {

// Lumps of these names, each with data of its own.
std::vector<Lump> named(const std::vector<std::string>& names) {
  std::vector<Lump> lumps;
  unsigned seed = 1;
  for (const std::string& n : names) lumps.push_back({n, filler(40 + 13 * seed, seed)}), ++seed;
  return lumps;
}

struct RenameCase {
  const char* what;
  std::vector<std::string> before;  // stored names, in directory order
  std::vector<std::string> specs;
  std::vector<std::string> after;   // stored names afterwards
  std::vector<std::string> lines;   // the "rename: " lines with -v
};

TEST(Rename, GivesEachEntryTheNamesItsFilespecsSay) {
  const std::string long60 = "maps/" + std::string(51, 'x') + "long";
  const RenameCase kCases[] = {
      {"one entry", {"maps/old.bsp", "maps/other.bsp"}, {"maps/old.bsp:maps/new.bsp"},
       {"maps/new.bsp", "maps/other.bsp"}, {"rename: maps/old.bsp to maps/new.bsp"}},
      {"new name in lump form and lower case", {"a"}, {"a:MAPS\\New.BSP"}, {"maps/new.bsp"},
       {"rename: a to maps/new.bsp"}},
      {"stored capitals never match", {"MAPS/OLD.BSP"}, {"maps/old.bsp:x", "MAPS/OLD.BSP:y"}, {"MAPS/OLD.BSP"}, {}},
      {"stored backslash never matches", {"maps\\old.bsp"}, {"maps/old.bsp:x"}, {"maps\\old.bsp"}, {}},
      {"the last filespec wins", {"a", "b"}, {"a:b", "a:c"}, {"c", "b"}, {"rename: a to b", "rename: a to c"}},
      {"no chaining", {"a", "b"}, {"a:b", "b:c"}, {"b", "c"}, {"rename: a to b", "rename: b to c"}},
      {"no chaining, the other order", {"b", "a"}, {"b:c", "a:b"}, {"c", "b"}, {"rename: b to c", "rename: a to b"}},
      {"a name that exists already", {"a", "b"}, {"a:b"}, {"b", "b"}, {"rename: a to b"}},
      {"cut to 56, shown whole", {"a"}, {"a:" + long60}, {long60.substr(0, 56)}, {"rename: a to " + long60}},
      {"nothing after the colon", {"a", "b"}, {"a:"}, {"", "b"}, {"rename: a to "}},
      {"an empty name before the colon", {"", "b"}, {":x"}, {"x", "b"}, {"rename:  to x"}},
      {"a drive letter splits there", {"c"}, {"c:\\tmp\\x.bsp"}, {"/tmp/x.bsp"}, {"rename: c to /tmp/x.bsp"}},
      {"plain filespecs are not names", {"a", "b"}, {"a", "*", "zzz:y"}, {"a", "b"}, {}},
      {"exclusion plays no part", {"a"}, {"-x", "a:b"}, {"b"}, {"rename: a to b"}},
      {"every entry of the name", {"a", "k", "a"}, {"a:z"}, {"z", "k", "z"}, {"rename: a to z", "rename: a to z"}},
      {"no entries", {}, {"a:b"}, {}, {}},
  };
  for (const RenameCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<Lump> lumps = named(c.before);
    std::vector<Lump> renamed = lumps;
    for (std::size_t i = 0; i < renamed.size(); ++i) renamed[i].name = c.after[i];

    auto quiet = runop(&zelk::rename, makepak(lumps), c.specs);
    EXPECT_EQ(quiet.code, kExitOk);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.after, makepak(renamed));

    auto verbose = runop(&zelk::rename, makepak(lumps), c.specs, {"-v"});
    std::string want = c.before.empty() ? "" : "readdir: reading PAK directory\n";
    for (const std::string& l : c.lines) want += l + "\n";
    want += "writedir: writing new PAK directory\n";
    EXPECT_EQ(verbose.out, want);
    EXPECT_EQ(verbose.after, makepak(renamed));
  }
}

TEST(Rename, KeepsTheBytesBehindANameItDoesNotSet) {
  const std::string data = "junk" + filler(30, 1) + "gap" + filler(20, 2) + "tail";
  const std::vector<Entry> before = {
      {std::string("keep\0KEPT BYTES", 15), 16, 30},
      {std::string("old\nOLD BYTES", 13), 49, 20},
      {std::string("spaced name", 11), 16, 0},
  };
  std::vector<Entry> after = before;
  after[1].name = "new";  // zero-filled behind the new name
  after[2].name = "x";    // the stored name ends at the space
  auto r = runop(&zelk::rename, rawpak(data, before), {"old:new", "spaced:x"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.after, rawpak(data, after));  // data, gaps and offsets as they were
}

TEST(Rename, WritesTheDirectoryBehindTheDataAndDropsWhatLayBehindIt) {
  // A dirsize of 100 holds one entry; the 36 bytes behind it and the tail go.
  const std::string data = filler(25, 3);
  const std::vector<Entry> entries = {{"a", 12, 25}};
  std::string before = rawpak(data, entries, std::string(36, 'z') + "TAIL");
  before.replace(8, 4, le32(100));
  auto r = runop(&zelk::rename, before, {"nothing:here"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.after, rawpak(data, entries));
}

TEST(Rename, AnArchiveWithoutLumpsStaysTheEmptyHeader) {
  const std::string empty = makepak({});
  ASSERT_EQ(empty.size(), 12u);
  auto r = runop(&zelk::rename, empty, {"a:b"}, {"-v"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.after, empty);
  EXPECT_EQ(r.out, "writedir: writing new PAK directory\n");
}

}  // namespace
}  // namespace zelk::test
