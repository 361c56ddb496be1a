// The modifying modes -r and -n run as a user runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// Three lump contents of 500, 70000 and 30 bytes, so one lump is larger than 65536 bytes and the
// others are small.
const std::string kA = filler(500, 1), kB = filler(70000, 2), kC = filler(30, 3);

// Builds the three-lump archive afresh on each call; the tests compare the file on disk against
// another call, so each call must give the same bytes.
std::string game() { return makepak({{"maps/e1m1.bsp", kA}, {"maps/e1m2.bsp", kB}, {"progs/x.mdl", kC}}); }

struct GuardCase {
  // The command line as typed; the archive name need not come first, since -o may come before it.
  std::vector<std::string> args;
  std::string file;     // the archive on disk, made before the run
  std::string refused;  // the line, or empty when the run goes ahead
};

TEST(CliChange, TheGuardRefusesTheGameArchivesInEveryForm) {
  // Refused rows name PAK0 or PAK1 in any case, without .pak, under a directory or with
  // backslashes, and the message shows the bare upper-case name; rows that go ahead carry -o or -O
  // anywhere, or name another file such as c:pak0.pak, pak2.pak or pak0.pak.bak. The backslash
  // row's file sits under a directory named C: so that the slash form names a real file.
  const GuardCase kCases[] = {
      {{"PAK0.PAK", "-r", "maps/e1m1.bsp"}, "PAK0.PAK", "safety: will not write to PAK0.PAK"},
      {{"pak0", "-r", "maps/e1m1.bsp"}, "pak0.pak", "safety: will not write to PAK0.PAK"},
      {{"id1/pak0.pak", "-r", "maps/e1m1.bsp"}, "id1/pak0.pak", "safety: will not write to PAK0.PAK"},
      {{"C:\\QUAKE\\ID1\\PAK1.PAK", "-n", "maps/e1m1.bsp:a"},
       "C:/QUAKE/ID1/PAK1.PAK",
       "safety: will not write to PAK1.PAK"},
      {{"Pak1", "-n", "maps/e1m1.bsp:a"}, "Pak1.pak", "safety: will not write to PAK1.PAK"},
      {{"-o", "PAK0.PAK", "-r", "maps/e1m1.bsp"}, "PAK0.PAK", ""},
      {{"pak1", "-n", "maps/e1m1.bsp:a", "-o"}, "pak1.pak", ""},
      {{"id1/pak0.pak", "-r", "-O", "maps/e1m1.bsp"}, "id1/pak0.pak", ""},
      {{"c:pak0.pak", "-r", "maps/e1m1.bsp"}, "c:pak0.pak", ""},
      {{"pak2", "-r", "maps/e1m1.bsp"}, "pak2.pak", ""},
      {{"pak0.pak.bak", "-r", "maps/e1m1.bsp"}, "pak0.pak.bak", ""},
  };
  for (const GuardCase& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    // Makes the directories a nested name such as id1/pak0.pak needs; for a plain name the parent
    // is the temporary directory itself.
    std::filesystem::create_directories(std::filesystem::path(dir / c.file).parent_path());
    writefile(dir / c.file, game());
    Result r = runzelk(dir.path(), c.args);
    // A run that goes ahead prints nothing after the banner and leaves different bytes, showing
    // the remove or rename was written; a refused run exits with 3, prints only the refusal and
    // leaves the archive byte for byte.
    if (c.refused.empty()) {
      EXPECT_EQ(r.exitcode, 0);
      EXPECT_EQ(lines(r.output), std::vector<std::string>{});
      EXPECT_NE(readfile(dir / c.file), game());
    } else {
      EXPECT_EQ(r.exitcode, 3);
      EXPECT_EQ(lines(r.output), std::vector<std::string>{c.refused});
      EXPECT_EQ(readfile(dir / c.file), game());
    }
  }
}

// No archive exists here, yet the answer is still exit code 3 and an empty directory: the guard
// acts before the archive is opened or created.
TEST(CliChange, ARefusedRunCreatesNothing) {
  TempDir dir;
  Result r = runzelk(dir.path(), {"pak1", "-r", "x"});
  EXPECT_EQ(r.exitcode, 3);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CliChange, RemoveAndRenameSayWhatTheyDo) {
  TempDir dir;
  writefile(dir / "game.pak", game());
  Result r = runzelk(dir.path(), {"game.pak", "-v", "-r", "maps/*"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output),
            (std::vector<std::string>{"readdir: reading PAK directory", "remove: maps/e1m1.bsp",
                                      "remove: maps/e1m2.bsp", "writedir: writing new PAK directory"}));
  EXPECT_EQ(readfile(dir / "game.pak"), makepak({{"progs/x.mdl", kC}}));

  // The archive is named without its extension and -v comes last; the new name, given with
  // capitals and a backslash, is stored lower case with a slash.
  r = runzelk(dir.path(), {"game", "-n", "progs/x.mdl:PROGS\\Y.MDL", "-v"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output),
            (std::vector<std::string>{"readdir: reading PAK directory", "rename: progs/x.mdl to progs/y.mdl",
                                      "writedir: writing new PAK directory"}));
  EXPECT_EQ(readfile(dir / "game.pak"), makepak({{"progs/y.mdl", kC}}));
}

TEST(CliChange, RemoveWithoutAFilespecKeepsEveryLump) {
  TempDir dir;
  writefile(dir / "game.pak", game());
  // With -r but no filespec the run ends with exit code 2 before the directory is read: even with
  // -v no readdir line appears.
  Result r = runzelk(dir.path(), {"game.pak", "-r", "-v"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(lines(r.output), std::vector<std::string>{"remove: no entries to process"});
  EXPECT_EQ(readfile(dir / "game.pak"), game());
}

TEST(CliChange, ADamagedArchiveIsLeftAsItWas) {
  TempDir dir;
  std::string bad = game();
  // Header bytes 4 to 7 hold the directory offset, as rawpak in the extract tests lays the header
  // out; pointing it 10 bytes past the end makes the first 64-byte directory read come back empty.
  bad.replace(4, 4, le32(std::int32_t(bad.size()) + 10));  // dirpos beyond the end
  writefile(dir / "game.pak", bad);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"game.pak", "-r", "*"}, std::vector<std::string>{"game.pak", "-n", "a:b"}}) {
    Result r = runzelk(dir.path(), args);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_EQ(lines(r.output),
              std::vector<std::string>{"readdir/entries: read size mismatch.  requested 64 received 0"});
    EXPECT_EQ(readfile(dir / "game.pak"), bad);
  }
}

// Every mode says which filespec selected nothing, once, after the walk,
// and ends with exit code 2; an archive is not written for nothing.
TEST(CliChange, AFilespecThatMatchesNothingIsReported) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out;
  };
  // Each mode reports the spec as typed, capitals included; the -e row also carries an -x
  // exclusion, and the last row puts a spec that matches nothing between two that match.
  const Case kCases[] = {
      {{"game.pak", "-l", "-j", "nosuch.wav"}, {"list: nothing matches nosuch.wav"}},
      {{"game.pak", "-e", "nosuch.wav", "-x", "maps/*"}, {"extract: nothing matches nosuch.wav"}},
      {{"game.pak", "-r", "NoSuch.WAV"}, {"remove: nothing matches NoSuch.WAV"}},
      {{"game.pak", "-n", "nosuch:x"}, {"rename: nothing matches nosuch:x"}},
      {{"game.pak", "-a", "nosuch.wav"}, {"add: nothing matches nosuch.wav"}},
      {{"new.pak", "-a", "nosuch.wav"}, {"add: nothing matches nosuch.wav"}},
      {{"game.pak", "-r", "progs/*", "nosuch", "maps/*"}, {"remove: nothing matches nosuch"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    TempDir dir;
    writefile(dir / "game.pak", game());
    Result r = runzelk(dir.path(), c.args);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_EQ(lines(r.output), c.out);
    if (c.args[2] != "progs/*") {
      EXPECT_EQ(readfile(dir / "game.pak"), game());
    }
    // No row may create new.pak, not even the -a row that names it as the archive to make.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.pak"));
  }
}

// A stored name with capitals is found wherever a name is looked up: add
// replaces that lump in place under its stored name, rename renames it, and
// extract sends it to the file an alternate name gives.
TEST(CliChange, StoredCapitalsAreFoundByName) {
  // The stored names keep capitals, and one keeps a backslash, so each lookup below must ignore
  // case and slash direction.
  const std::string mixed = makepak({{"touch_default/License.txt", "old"}, {"Maps\\E1M1.bsp", kA}});
  TempDir dir;
  writefile(dir / "game.pak", mixed);
  ::mkdir((dir / "touch_default").c_str(), 0777);
  writefile(dir / "touch_default/License.txt", "new licence");
  // -a with a name already stored replaces that lump where it stands: it stays first and keeps its
  // stored capitals.
  Result r = runzelk(dir.path(), {"game.pak", "-a", "touch_default/License.txt"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(readfile(dir / "game.pak"),
            makepak({{"touch_default/License.txt", "new licence"}, {"Maps\\E1M1.bsp", kA}}));

  // Lower-case specs find the capitalised lumps, and the part after the colon gives the file to
  // write.
  r = runzelk(dir.path(), {"game.pak", "-e", "touch_default/license.txt:copy.txt", "maps/e1m1.bsp:start.bsp"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(readfile(dir / "copy.txt"), "new licence");
  EXPECT_EQ(readfile(dir / "start.bsp"), kA);

  // Rename finds lumps by names in either case; the new names are stored exactly as given.
  r = runzelk(dir.path(), {"game.pak", "-n", "touch_default/license.txt:touch_default/licence.txt",
                           "MAPS/E1M1.BSP:maps/start.bsp"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(readfile(dir / "game.pak"),
            makepak({{"touch_default/licence.txt", "new licence"}, {"maps/start.bsp", kA}}));
}

// A PAK that is a ZIP as well: its ZIP records follow the PAK directory.
// No change may drop them.
TEST(CliChange, BytesBehindTheDirectoryAreNeverDropped) {
  // Four marker bytes and 18 zero bytes make the 22 trailing bytes that the refusal counts.
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::string hybrid = game() + zip;
  const std::vector<std::vector<std::string>> kRuns = {
      {"game.pak", "-r", "maps/e1m1.bsp"},
      {"game.pak", "-n", "maps/e1m1.bsp:maps/start.bsp"},
      {"game.pak", "-a", "new.txt"},
  };
  for (const std::vector<std::string>& args : kRuns) {
    SCOPED_TRACE(args[1]);
    TempDir dir;
    writefile(dir / "game.pak", hybrid);
    writefile(dir / "new.txt", "new");
    Result r = runzelk(dir.path(), args);
    // All three modes refuse with exit code 2 and the hybrid stays byte for byte.
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_EQ(lines(r.output),
              std::vector<std::string>{"cutdir: 22 bytes behind the directory belong to no lump; archive not changed"});
    EXPECT_EQ(readfile(dir / "game.pak"), hybrid);
  }
}

}  // namespace
}  // namespace zelk::test
