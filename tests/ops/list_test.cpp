/*
 * Tests listing: showentry formats one decoded directory entry either as the bare name or as the
 * name padded or cut to 40 columns followed by Pos and Size columns, and list reads the header and
 * directory through a FaultOs that can fail one call or raise a signal. Each case checks the
 * captured output, the exit code and, for list, how many file operations ran. entryof and
 * shownline let each formatting case go through the same byte decoding and output path that a real
 * archive entry takes.
 */
#include "ops/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/ops.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// Encodes name, pos and size into a raw 64-byte directory entry and decodes it again, so the cases
// exercise decode as well as showentry.
PakEntry entryof(const std::string& field, std::int32_t pos, std::int32_t size) {
  std::string raw = entrybytes({field, pos, size});
  return decode(reinterpret_cast<const std::uint8_t*>(raw.data()));
}

// A fresh FaultOs per call means the returned string is exactly one showentry line.
std::string shownline(const PakEntry& e, bool justnames) {
  FaultOs os;
  Runtime rt(os);
  rt.opt.justnames = justnames;
  showentry(rt, e);
  return os.output;
}

TEST(Showentry, ColumnsAndWidths) {
  const std::string n56 = "sound/ambience/a-rather-long-directory-name/and-a-file.w";
  ASSERT_EQ(n56.size(), 56u);
  struct Case {
    std::string field;
    std::int32_t pos, size;
    std::string line;  // without CR LF
  };
  // The name stops at a NUL, a space or a CR, and is cut to 40 columns. The numbers are
  // right-aligned in 8 columns but widen rather than being cut, so a nine-digit Pos or INT32_MIN
  // makes the line longer.
  const Case kCases[] = {
      {"maps/e1m1.bsp", 12, 1024, "maps/e1m1.bsp" + std::string(27, ' ') + "Pos=      12  Size=    1024 (bytes)"},
      {n56, 12, 0, n56.substr(0, 40) + "Pos=      12  Size=       0 (bytes)"},
      {"", 0, 0, std::string(40, ' ') + "Pos=       0  Size=       0 (bytes)"},
      {"Gfx/Palette.LMP\0junk", 99999999, -9999999,
       "Gfx/Palette.LMP" + std::string(25, ' ') + "Pos=99999999  Size=-9999999 (bytes)"},
      {"nine", 123456789, 5, "nine" + std::string(36, ' ') + "Pos=123456789  Size=       5 (bytes)"},
      {"min", -2147483647 - 1, 2147483647, "min" + std::string(37, ' ') + "Pos=-2147483648  Size=2147483647 (bytes)"},
      {"a b", -1, -12345678, "a" + std::string(39, ' ') + "Pos=      -1  Size=-12345678 (bytes)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shownline(entryof(c.field, c.pos, c.size), false), c.line + "\n");
  }
  // 40 name columns plus "Pos=" (4), 8 digits, two spaces, "Size=" (5), 8 digits and " (bytes)"
  // (8) make 75; a nine-digit Pos makes 76.
  EXPECT_EQ(kCases[0].line.size(), 75u);
  EXPECT_EQ(kCases[4].line.size(), 76u);
}

TEST(Showentry, JustNamesWritesTheNameWhole) {
  const std::string n56(56, 'w');
  EXPECT_EQ(shownline(entryof(n56, 12, 3), true), n56 + "\n");
  // The CR ends the name, so "x" and the stored capitals are written as they are.
  EXPECT_EQ(shownline(entryof("MAPS\\E1M1.BSP\rx", 12, 3), true), "MAPS\\E1M1.BSP\n");
  EXPECT_EQ(shownline(entryof("", 12, 3), true), "\n");
}

// An archive whose lumps hold no data: listing looks at the directory alone.
std::string archiveof(const std::vector<std::string>& names) {
  std::string dir;
  for (const std::string& n : names) dir += entrybytes({n, 12, 0});
  // The directory starts at 12, right after the 12-byte header, and its size is 64 bytes per
  // entry.
  return "PACK" + le32(12) + le32(std::int32_t(dir.size())) + dir;
}

TEST(List, FailedCallsEndTheListingWithOneReport) {
  // Calls in order: open, pread of "PACK", pread of dirpos, of dirsize, of
  // the entries, close.
  struct Case {
    int failcall;
    std::string out;
    int exitcode;
    int calls;  // every descriptor opened is closed again
  };
  // For failcall 1 to 5 the call count is failcall + 1 after a failed read, because the descriptor
  // is still closed; a failed open leaves nothing to close. A short read of the identifier gives
  // two lines, the size mismatch and then the invalid-PAK report.
  const Case kCases[] = {
      {0, "a\nb\n", kExitOk, 6},
      {1, "open: error accessing file\n", kExitFailed, 1},
      {2, "open/idstr: read size mismatch.  requested 4, received 0\nopen: not a valid PAK file.\n", kExitFailed, 3},
      {3, "readdir/dirpos: read size mismatch.  requested 4, received 0\n", kExitFailed, 4},
      {4, "readdir/dirsize: read size mismatch.  requested 4, received 0\n", kExitFailed, 5},
      {5, "readdir/entries: read size mismatch.  requested 64 received 0\n", kExitFailed, 6},
      {6, "Runtime error 101 at list\n", kShortWrite, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failcall);
    TempDir dir;
    writefile(dir / "x.pak", archiveof({"a", "b"}));
    FaultOs os(FaultPlan{.failcall = c.failcall});
    Runtime rt(os);
    rt.opt.justnames = true;
    list(rt, dir / "x.pak", SpecList{});
    EXPECT_EQ(os.output, c.out);
    EXPECT_EQ(rt.exitcode(), c.exitcode);
    EXPECT_EQ(os.calls, c.calls);
  }
}

TEST(List, ClosesTheArchiveBeforeTheFirstLine) {
  TempDir dir;
  writefile(dir / "x.pak", archiveof({"a", "b"}));
  FaultOs os;
  Runtime rt(os);
  rt.opt.justnames = true;
  list(rt, dir / "x.pak", SpecList{});
  // open, three reads of the header, one of the entries, close.
  EXPECT_EQ(os.calls, 6);
  EXPECT_EQ(os.output, "a\nb\n");
}

TEST(List, StopsAtASignal) {
  TempDir dir;
  writefile(dir / "x.pak", archiveof({"a", "b"}));
  // The signal comes at the very first operation, so nothing is listed and the exit code is
  // kExitBreak.
  FaultOs os(FaultPlan{.signalat = 1});
  Runtime rt(os);
  rt.opt.justnames = true;
  list(rt, dir / "x.pak", SpecList{});
  EXPECT_EQ(os.output, "");
  EXPECT_EQ(rt.exitcode(), kExitBreak);
}

}  // namespace
}  // namespace zelk::test
