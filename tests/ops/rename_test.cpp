/*
 * Drives zelk::rename through runop on archives built by makepak, then checks the exit code, the
 * printed lines and the archive afterwards. Each table case runs twice, quiet and with -v. The
 * expected archive has the same lumps in the same order, with only their names changed. Two more
 * tests cover bytes kept in an entry's name field and a run that renames nothing and so leaves the
 * archive untouched.
 */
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
  // Sizes grow by 13 per lump, so the first lump holds 53 bytes and the second 66. The comma
  // operator bumps seed after each push, so every lump gets its own seed and length.
  for (const std::string& n : names) lumps.push_back({n, filler(40 + 13 * seed, seed)}), ++seed;
  return lumps;
}

// One table row; the last two vectors default to empty, so most rows give only the first five
// fields.
struct RenameCase {
  const char* what;
  std::vector<std::string> before;  // stored names, in directory order
  std::vector<std::string> specs;
  std::vector<std::string> after;           // stored names afterwards
  std::vector<std::string> lines;           // the "rename: " lines with -v
  std::vector<std::string> refused = {};    // new names refused, before the archive is read
  std::vector<std::string> unmatched = {};  // old names that matched nothing, after the walk
};

TEST(Rename, GivesEachEntryTheNamesItsFilespecsSay) {
  // long55 is 5 + 46 + 4 = 55 characters, the longest name accepted; long56 adds one more and is
  // refused.
  const std::string long55 = "maps/" + std::string(46, 'x') + "long";
  const std::string long56 = long55 + "s";
  const RenameCase kCases[] = {
      {"one entry",
       {"maps/old.bsp", "maps/other.bsp"},
       {"maps/old.bsp:maps/new.bsp"},
       {"maps/new.bsp", "maps/other.bsp"},
       {"rename: maps/old.bsp to maps/new.bsp"}},
      {"new name in lump form and lower case",
       {"a"},
       {"a:MAPS\\New.BSP"},
       {"maps/new.bsp"},
       {"rename: a to maps/new.bsp"}},
      {"stored capitals match in lump-name form",
       {"MAPS/OLD.BSP"},
       {"maps/old.bsp:x", "MAPS/OLD.BSP:y"},
       {"y"},
       {"rename: MAPS/OLD.BSP to x", "rename: MAPS/OLD.BSP to y"}},
      {"a stored backslash matches as a slash",
       {"maps\\old.bsp"},
       {"maps/old.bsp:x"},
       {"x"},
       {"rename: maps\\old.bsp to x"}},
      {"the last filespec wins", {"a", "b"}, {"a:b", "a:c"}, {"c", "b"}, {"rename: a to b", "rename: a to c"}},
      {"no chaining", {"a", "b"}, {"a:b", "b:c"}, {"b", "c"}, {"rename: a to b", "rename: b to c"}},
      {"no chaining, the other order", {"b", "a"}, {"b:c", "a:b"}, {"c", "b"}, {"rename: b to c", "rename: a to b"}},
      {"a name that exists already", {"a", "b"}, {"a:b"}, {"b", "b"}, {"rename: a to b"}},
      {"55 characters fit", {"a"}, {"a:" + long55}, {long55}, {"rename: a to " + long55}},
      {"56 characters are refused, never cut",
       {"a", "b"},
       {"a:" + long56, "b:c"},
       {"a", "c"},
       {"rename: b to c"},
       {"rename: " + long56 + ": a lump name holds at most 55 characters; not renamed"}},
      {"a blank is refused",
       {"a"},
       {"a:new name"},
       {"a"},
       {},
       {"rename: new name: a lump name cannot hold a blank, CR or LF; not renamed"}},
      {"nothing after the colon", {"a", "b"}, {"a:"}, {"", "b"}, {"rename: a to "}},
      {"an empty name before the colon", {"", "b"}, {":x"}, {"x", "b"}, {"rename:  to x"}},
      {"a drive letter splits there", {"c"}, {"c:\\tmp\\x.bsp"}, {"/tmp/x.bsp"}, {"rename: c to /tmp/x.bsp"}},
      {"plain filespecs are not names",
       {"a", "b"},
       {"a", "*", "zzz:y"},
       {"a", "b"},
       {},
       {},
       {"rename: nothing matches zzz:y"}},
      {"an old name that matches nothing",
       {"a", "b"},
       {"a:x", "Nope:y"},
       {"x", "b"},
       {"rename: a to x"},
       {},
       {"rename: nothing matches Nope:y"}},
      {"exclusion plays no part, and is never reported", {"a"}, {"-x", "a:b", "q:r"}, {"b"}, {"rename: a to b"}},
      {"every entry of the name", {"a", "k", "a"}, {"a:z"}, {"z", "k", "z"}, {"rename: a to z", "rename: a to z"}},
      {"no entries", {}, {"a:b"}, {}, {}, {}, {"rename: nothing matches a:b"}},
  };
  for (const RenameCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<Lump> lumps = named(c.before);
    std::vector<Lump> renamed = lumps;
    // c.after must list exactly one name per entry of c.before, since the loop indexes it by the
    // lumps' positions.
    for (std::size_t i = 0; i < renamed.size(); ++i) renamed[i].name = c.after[i];
    // A refused or unmatched filespec makes the run fail even when other entries were still
    // renamed, as the 56-character case shows.
    const bool failed = !c.refused.empty() || !c.unmatched.empty();

    // Without -v only refusals and unmatched specs are printed, refusals first since they come
    // before the archive is read.
    auto quiet = runop(&zelk::rename, makepak(lumps), c.specs);
    std::string want;
    for (const std::string& l : c.refused) want += l + "\n";
    for (const std::string& l : c.unmatched) want += l + "\n";
    EXPECT_EQ(quiet.code, failed ? kExitFailed : kExitOk);
    EXPECT_EQ(quiet.out, want);
    EXPECT_EQ(quiet.after, makepak(renamed));

    auto verbose = runop(&zelk::rename, makepak(lumps), c.specs, {"-v"});
    want.clear();
    for (const std::string& l : c.refused) want += l + "\n";
    // An archive with no entries gives no readdir line, so that line is left out of the expected
    // output for it.
    if (!c.before.empty()) want += "readdir: reading PAK directory\n";
    for (const std::string& l : c.lines) want += l + "\n";
    for (const std::string& l : c.unmatched) want += l + "\n";
    // With nothing renamed the archive is not written at all.
    if (!c.lines.empty()) want += "writedir: writing new PAK directory\n";
    EXPECT_EQ(verbose.out, want);
    EXPECT_EQ(verbose.after, makepak(renamed));
  }
}

TEST(Rename, KeepsTheBytesBehindANameItDoesNotSet) {
  // With the 12-byte header in front, "junk" sits at 12, the first filler at 16 to 46, "gap" at 46
  // to 49, the second filler at 49 to 69 and "tail" after it. The entries point at 16 and 49, so
  // junk, gap and tail belong to no lump.
  const std::string data = "junk" + filler(30, 1) + "gap" + filler(20, 2) + "tail";
  // Each stored name carries bytes past its end: "keep" stops at a NUL, "old" at an LF and
  // "spaced" at a blank, which is why the specs old:new and spaced:x match them. The third entry
  // is empty and shares offset 16 with the first.
  const std::vector<Entry> before = {
      {std::string("keep\0KEPT BYTES", 15), 16, 30},
      {std::string("old\nOLD BYTES", 13), 49, 20},
      {std::string("spaced name", 11), 16, 0},
  };
  // Only the two renamed entries change; the bytes behind keep's NUL must survive as they were.
  std::vector<Entry> after = before;
  after[1].name = "new";  // zero-filled behind the new name
  after[2].name = "x";    // the stored name ends at the space
  auto r = runop(&zelk::rename, rawpak(data, before), {"old:new", "spaced:x"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.after, rawpak(data, after));  // data, gaps and offsets as they were
}

// A run with nothing to rename does not touch the archive, so a file it
// would have refused (bytes behind the directory) is left alone as well; a
// run that renames refuses it, unchanged.
TEST(Rename, NothingToRenameWritesNothing) {
  // Four signature bytes and 18 zeros make the 22 bytes behind the directory that the refusal
  // message counts.
  const std::string zip = std::string("PK\x05\x06") + std::string(18, '\0');
  const std::string hybrid = makepak(named({"a", "b"})) + zip;
  auto none = runop(&zelk::rename, hybrid, {"zzz:y"});
  // With no match the run still fails and reports the spec, and the file stays as it was.
  EXPECT_EQ(none.code, kExitFailed);
  EXPECT_EQ(none.out, "rename: nothing matches zzz:y\n");
  EXPECT_EQ(none.after, hybrid);

  auto some = runop(&zelk::rename, hybrid, {"a:y"});
  // Once there is something to rename, cutdir checks the layout first and refuses the trailing
  // bytes, so nothing is renamed either.
  EXPECT_EQ(some.code, kExitFailed);
  EXPECT_EQ(some.out, "cutdir: 22 bytes behind the directory belong to no lump; archive not changed\n");
  EXPECT_EQ(some.after, hybrid);
}

}  // namespace
}  // namespace zelk::test
