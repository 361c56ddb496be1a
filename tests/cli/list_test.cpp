// zelk X.pak -l: the listing, selection, and every way the archive can fail
// to open or to give its directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

#ifndef ZELK_BINARY
// The binary name used when the build does not define ZELK_BINARY.
#define ZELK_BINARY "zelk"
#endif

namespace zelk::test {
namespace {

using Lines = std::vector<std::string>;

// The 12-byte PAK header: "PACK" and then the directory's position and size as little-endian
// 32-bit integers.
std::string header(std::int32_t dirpos, std::int32_t dirsize) { return "PACK" + le32(dirpos) + le32(dirsize); }

// In a full listing only its first 40 characters appear, run straight into "Pos=" with no space.
const std::string kLong = "sound/ambience/a-rather-long-directory-name/and-a-file.w";  // 56

// An archive written byte by byte: a little lump data, then a directory with
// names cut by each terminator, a full 56-byte name, capitals, a duplicate,
// and numbers that do not fit 8 columns.
std::string sample() {
  std::string dir;
  dir += entrybytes({"maps/e1m1.bsp", 12, 1024});
  dir += entrybytes({"two words", 1036, 7});
  dir += entrybytes({"cr\rtail", 1043, 1});
  dir += entrybytes({"lf\ntail", 1044, 2});
  dir += entrybytes({std::string("nul\0junk", 8), 1046, 3});
  dir += entrybytes({kLong, 1049, 0});
  dir += entrybytes({"GFX/Palette.LMP", 1049, 768});
  // A duplicate name whose 9-digit position and negative size do not fit the 8-character columns.
  dir += entrybytes({"maps/e1m1.bsp", 123456789, -5});
  dir += entrybytes({"neg", -1, -123456789});
  // The directory starts at 12+1817=1829, after the last lump with real data ends (1049+768=1817).
  std::string data = filler(1817, 7);
  return header(std::int32_t(12 + data.size()), std::int32_t(dir.size())) + data + dir;
}

// The names as -j shows them: cut at each terminator, in directory order, the duplicate kept.
const Lines kSampleNames = {"maps/e1m1.bsp",   "two",           "cr", "lf", "nul", kLong,
                            "GFX/Palette.LMP", "maps/e1m1.bsp", "neg"};

TEST(ListCli, FullListing) {
  TempDir dir;
  writefile(dir / "x.pak", sample());
  Result r = runzelk(dir.path(), {"x.pak", "-l"});
  EXPECT_EQ(r.exitcode, 0);
  const Lines want = {
      "maps/e1m1.bsp                           Pos=      12  Size=    1024 (bytes)",
      "two                                     Pos=    1036  Size=       7 (bytes)",
      "cr                                      Pos=    1043  Size=       1 (bytes)",
      "lf                                      Pos=    1044  Size=       2 (bytes)",
      "nul                                     Pos=    1046  Size=       3 (bytes)",
      "sound/ambience/a-rather-long-directory-nPos=    1049  Size=       0 (bytes)",
      "GFX/Palette.LMP                         Pos=    1049  Size=     768 (bytes)",
      "maps/e1m1.bsp                           Pos=123456789  Size=      -5 (bytes)",
      "neg                                     Pos=      -1  Size=-123456789 (bytes)",
  };
  EXPECT_EQ(lines(r.output), want);
  // 40 name characters, "Pos=" and 8 digits, two spaces, "Size=" and 8 digits, and " (bytes)" make
  // 40+4+8+2+5+8+8 = 75.
  EXPECT_EQ(want[0].size(), 75u);
  // Every line ends with LF alone, and nothing follows the last.
  EXPECT_EQ(r.output.substr(r.output.size() - 9), " (bytes)\n");
}

TEST(ListCli, NamesOnly) {
  TempDir dir;
  writefile(dir / "x.pak", sample());
  Result r = runzelk(dir.path(), {"x.pak", "-l", "-j"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output), kSampleNames);
}

TEST(ListCli, Selection) {
  struct Case {
    Lines specs;
    Lines names;
    int exitcode = 0;
  };
  const Lines notmaps = {"two", "cr", "lf", "nul", kLong, "GFX/Palette.LMP", "neg"};
  const Case kCases[] = {
      {{"maps/*"}, {"maps/e1m1.bsp", "maps/e1m1.bsp"}},
      {{"e1m1.bsp"}, {"list: nothing matches e1m1.bsp"}, 2},  // the whole name counts
      {{"*e1m1.bsp"}, {"maps/e1m1.bsp", "maps/e1m1.bsp"}},
      {{"*", "-x", "maps/*"}, notmaps},
      {{"-x", "maps/*", "-x", "*"}, kSampleNames},                   // filespecs count in order
      {{"*", "-x", "maps/*", "-x", "maps/e1m1.bsp"}, kSampleNames},  // the last match wins
      {{"-x", "*"}, {}},
      {{"-x", "maps/*"}, {}},                      // exclusions alone select nothing
      {{"gfx/palette.lmp"}, {"GFX/Palette.LMP"}},  // stored capitals are matched in lower case
      {{"GFX/PALETTE.LMP"}, {"GFX/Palette.LMP"}},
      {{"gfx\\palette.lmp"}, {"GFX/Palette.LMP"}},
      {{"n?l", "two", "neg"}, {"two", "nul", "neg"}},  // in directory order
      {{"maps/e1m1.bsp:other.bsp"}, {"maps/e1m1.bsp", "maps/e1m1.bsp"}},
      {{"sound/*"}, {kLong}},
      // Each filespec that selects nothing is reported once, after the walk,
      // as it was written; exclusions never are.
      {{"two", "NO\\SUCH", "maps/*", "-x", "none*"},
       {"maps/e1m1.bsp", "two", "maps/e1m1.bsp", "list: nothing matches NO\\SUCH"},
       2},
  };
  // One archive serves every case, since listing never changes it.
  TempDir dir;
  writefile(dir / "x.pak", sample());
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"x.pak", "-l", "-j"};
    std::string trace = "specs:";
    for (const std::string& s : c.specs) {
      args.push_back(s);
      trace += " " + s;
    }
    SCOPED_TRACE(trace);
    Result r = runzelk(dir.path(), args);
    EXPECT_EQ(r.exitcode, c.exitcode);
    EXPECT_EQ(lines(r.output), c.names);
  }
}

TEST(ListCli, NamesOnlyOutputServesAsAListFile) {
  TempDir dir;
  writefile(dir / "x.pak", sample());
  // "n*" comes after the -x, so it excludes as well, dropping nul and neg and leaving the five
  // names checked below.
  Result saved = runzelk(dir.path(), {"x.pak", "-l", "-j", "*", "-x", "maps/*", "n*"});
  ASSERT_EQ(saved.exitcode, 0);
  // Lines end as grep, xargs and awk expect them: LF alone.
  EXPECT_EQ(saved.output.find('\r'), std::string::npos);
  // The banner reads as a comment and the empty line is passed over.
  writefile(dir / "names.txt", saved.output);
  // The saved output, banner included, read back as a list file, must select exactly the same
  // names.
  Result again = runzelk(dir.path(), {"x.pak", "-l", "-j", "@names.txt"});
  EXPECT_EQ(again.exitcode, 0);
  EXPECT_EQ(again.output, saved.output);
  EXPECT_EQ(lines(again.output), (Lines{"two", "cr", "lf", kLong, "GFX/Palette.LMP"}));
  // Read back with the listing's full lines too.
  Result full = runzelk(dir.path(), {"x.pak", "-l", "@names.txt"});
  EXPECT_EQ(full.exitcode, 0);
  EXPECT_EQ(lines(full.output).size(), 5u);
}

TEST(ListCli, OpenAndDirectoryFailures) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: make no file
    std::string bytes;
    Lines args;
    Lines out;
    int exitcode;
  };
  // One 64-byte directory entry: one.txt at 12, size 0.
  const std::string one = entrybytes({"one.txt", 12, 0});
  // The directory size is cut down to whole 64-byte entries, so 50 gives none and an empty listing
  // while 100 gives one; 65536 entries (4194304 bytes) and negative sizes are refused. "sub" gets
  // ".pak" added and is not found, while "sub.d" keeps its extension and names the directory.
  const Case kCases[] = {
      {"zero bytes",
       "x.pak",
       "",
       {"x.pak", "-l"},
       {"open/idstr: read size mismatch.  requested 4, received 0", "open: not a valid PAK file."},
       2},
      {"lower-case pack", "x.pak", "pack" + le32(12) + le32(0), {"x.pak", "-l"}, {"open: not a valid PAK file."}, 2},
      {"eight bytes",
       "x.pak",
       "PACK" + le32(12),
       {"x.pak", "-l"},
       {"readdir/dirsize: read size mismatch.  requested 4, received 0"},
       2},
      {"six bytes",
       "x.pak",
       std::string("PACK\x0c\x00", 6),
       {"x.pak", "-l"},
       {"readdir/dirpos: read size mismatch.  requested 4, received 2"},
       2},
      {"dirsize 50", "x.pak", header(12, 50) + one, {"x.pak", "-l"}, {}, 0},
      {"dirsize 50, verbose",
       "x.pak",
       header(12, 50) + one,
       {"x.pak", "-l", "-v"},
       {"readdir: reading PAK directory"},
       0},
      {"dirsize 100", "x.pak", header(12, 100) + one + std::string(36, 'z'), {"x.pak", "-l", "-j"}, {"one.txt"}, 0},
      {"dirpos beyond the end",
       "x.pak",
       header(400, 64) + one,
       {"x.pak", "-l"},
       {"readdir/entries: read size mismatch.  requested 64 received 0"},
       2},
      {"directory cut short",
       "x.pak",
       header(12, 128) + one + one.substr(0, 10),
       {"x.pak", "-l"},
       {"readdir/entries: read size mismatch.  requested 64 received 10"},
       2},
      {"65536 entries",
       "x.pak",
       header(12, 65536 * 64) + one,
       {"x.pak", "-l"},
       {"readdir: directory size 4194304 does not fit 65535 entries."},
       2},
      {"negative dirsize",
       "x.pak",
       header(12, -64) + one,
       {"x.pak", "-l"},
       {"readdir: directory size -64 does not fit 65535 entries."},
       2},
      {"empty archive", "x.pak", header(12, 0), {"x.pak", "-l", "-v"}, {}, 0},
      {"missing file", nullptr, "", {"none.pak", "-l"}, {"open: file not found"}, 2},
      {"missing directory", nullptr, "", {"nodir\\x.pak", "-l"}, {"open: path not found"}, 2},
      {"a directory", nullptr, "", {"sub", "-l"}, {"open: file not found"}, 2},  // "sub" gets ".pak"
      {"a directory by its name", nullptr, "", {"sub.d", "-l"}, {"open: access denied"}, 2},
      {"default extension", "x.pak", header(12, 64) + one, {"x", "-l", "-j"}, {"one.txt"}, 0},
      {"filespecs that select nothing",
       "x.pak",
       header(12, 64) + one,
       {"x.pak", "-l", "-v", "*.bsp"},
       {"readdir: reading PAK directory", "list: nothing matches *.bsp"},
       2},
      {"dirsize -1",
       "x.pak",
       header(12, -1) + one,
       {"x.pak", "-l"},
       {"readdir: directory size -1 does not fit 65535 entries."},
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, each with the folders sub and sub.d that the directory cases
    // open; the mkdir results are not checked.
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    ::mkdir((dir / "sub.d").c_str(), 0755);
    if (c.file) writefile(dir / c.file, c.bytes);
    Result r = runzelk(dir.path(), c.args);
    EXPECT_EQ(r.exitcode, c.exitcode);
    EXPECT_EQ(lines(r.output), c.out);
    if (c.file) {
      EXPECT_EQ(readfile(dir / c.file), c.bytes);  // listing never changes the archive
    }
  }
}

TEST(ListCli, ReadOnlyArchiveListsFine) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  writefile(dir / "ro.pak", sample());
  ::chmod((dir / "ro.pak").c_str(), 0444);
  Result r = runzelk(dir.path(), {"ro.pak", "-l", "-j"}, true);
  // An exit code of 120 or more stops the test here with this message, before the listing is
  // compared.
  ASSERT_LT(r.exitcode, 120) << "the unprivileged run could not be set up";
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output), kSampleNames);
}

}  // namespace
}  // namespace zelk::test
