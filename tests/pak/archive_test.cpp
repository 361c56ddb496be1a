/*
 * Tests open and readdir of the PAK archive layer, and a round trip through Opened, cutdir and
 * finish. Each test writes bytes into a TempDir and runs the call against a FaultOs-backed
 * Runtime. It then compares the captured output lines, the return value, the failed flag, the exit
 * code and the file position. The cases trace how a 12-byte header of id, dirpos and dirsize and
 * the 64-byte entries are read and what is refused. A last test checks that an unchanged archive
 * is written back byte for byte.
 */
#include "pak/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pak/change.h"
#include "support/opened.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// Output lines without their line ends.
std::vector<std::string> linesof(const std::string& out) {
  // Splits on LF: a final LF adds no empty line, an empty string gives no lines, and "a\n\nb"
  // gives "a", "" and "b".
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    v.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

// Twelve bytes: the PACK id, then dirpos and dirsize, each through le32.
std::string header(std::int32_t dirpos, std::int32_t dirsize) { return "PACK" + le32(dirpos) + le32(dirsize); }

TEST(Open, MessagesAndState) {
  struct Case {
    const char* what;
    std::string name;   // relative to the temp dir
    const char* bytes;  // file contents; nullptr: no file made
    std::size_t len;
    bool ok;
    // True whenever the file itself opened, even when its contents are then refused.
    bool leftopen;
    std::vector<std::string> out;
  };
  // Only the first four bytes are judged, so a file holding just "PACK" opens, while "pack" and
  // "PACX" fail. A file shorter than four bytes reports the short read before the invalid-file
  // line.
  const Case kCases[] = {
      {"valid", "a.pak", "PACK", 4, true, true, {}},
      {"missing file", "none.pak", nullptr, 0, false, false, {"open: file not found"}},
      {"missing directory", "nodir/a.pak", nullptr, 0, false, false, {"open: path not found"}},
      {"a directory", "sub", nullptr, 0, false, false, {"open: access denied"}},
      {"zero bytes",
       "z.pak",
       "",
       0,
       false,
       true,
       {"open/idstr: read size mismatch.  requested 4, received 0", "open: not a valid PAK file."}},
      {"three bytes",
       "t.pak",
       "PAC",
       3,
       false,
       true,
       {"open/idstr: read size mismatch.  requested 4, received 3", "open: not a valid PAK file."}},
      {"lower case", "l.pak", "pack\x0c\0\0\0\0\0\0\0", 12, false, true, {"open: not a valid PAK file."}},
      {"other bytes", "o.pak", "PACX", 4, false, true, {"open: not a valid PAK file."}},
  };
  // Both open modes must give the same result and messages for every case.
  for (OpenMode mode : {OpenMode::read, OpenMode::readwrite}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (mode == OpenMode::read ? " (read)" : " (readwrite)"));
      TempDir dir;
      ::mkdir((dir / "sub").c_str(), 0755);
      // With no bytes given no file is made; "sub" is the directory made just above, so the "a
      // directory" case opens a directory.
      if (c.bytes) writefile(dir / c.name, std::string(c.bytes, c.len));
      FaultOs os;
      Runtime rt(os);
      File pak;
      EXPECT_EQ(open(rt, pak, dir / c.name, mode), c.ok);
      EXPECT_EQ(linesof(os.output), c.out);
      EXPECT_EQ(pak.isopen(), c.leftopen);
      EXPECT_EQ(rt.failed, !c.ok);
      EXPECT_EQ(rt.exitcode(), c.ok ? kExitOk : kExitFailed);
      if (c.ok) {
        // A successful open leaves the position just past the four id bytes.
        EXPECT_EQ(pak.pos, 4);
      }
      // Only an open descriptor is closed; the cases that cannot open the path leave none.
      if (pak.isopen()) os.close(pak.fd);
    }
  }
}

TEST(Open, FileNamesInFilePathForm) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0755);
  writefile(dir / "sub/a.pak", makepak({}));
  FaultOs os;
  Runtime rt(os);
  File pak;
  // Backslashes in the path are taken as separators.
  EXPECT_TRUE(open(rt, pak, dir.path() + "\\sub\\a.pak", OpenMode::read));
  os.close(pak.fd);
}

TEST(Open, ReadOnlyArchiveOpensForReadingOnly) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = dir / "ro.pak";
  writefile(path, makepak({{"a.txt", "hello"}}));
  ::chmod(path.c_str(), 0444);
  // Each failed expectation sets its own bit inside the lambda, so the single returned int reports
  // them all; 0 means every one held.
  int result = unprivileged([&] {
    FaultOs os;
    Runtime rt(os);
    File pak;
    int bits = 0;
    if (!open(rt, pak, path, OpenMode::read)) bits |= 1;
    // The descriptor itself refuses to write.
    if (pak.isopen() && os.pwrite(pak.fd, "X", 1, 0) != -1) bits |= 2;
    // Opening for reading only must print nothing.
    if (!os.output.empty()) bits |= 4;
    File rw;
    // A readwrite open of the same file must be refused, with exactly "open: access denied" as the
    // only output.
    if (open(rt, rw, path, OpenMode::readwrite)) bits |= 8;
    if (os.output != "open: access denied\n") bits |= 16;
    return bits;
  });
  EXPECT_EQ(result, 0);
  // The file is unchanged afterwards.
  EXPECT_EQ(readfile(path), makepak({{"a.txt", "hello"}}));
}

struct DirCase {
  const char* what;
  std::string bytes;
  bool verbose;
  bool ok;
  std::vector<std::string> out;
  std::vector<std::string> names;  // stored names of the nodes read
  std::int64_t posafter;           // file position afterwards; 0: not looked at
};

TEST(Readdir, MessagesNodesAndPosition) {
  // one is a single entry whose data "data" fills offsets 12 to 16, just before a directory at 16,
  // so header(16, 64) + body + one ends at 80. two holds two entries in 128 bytes, so a directory
  // at 12 ends at 140.
  const std::string one = entrybytes({"maps/E1M1.bsp", 12, 4});
  const std::string two = entrybytes({"a", 12, 1}) + entrybytes({"b/c/d", 13, 0});
  const std::string body = "data";
  // The table behaves as if dirsize is divided by 64 and the remainder ignored: 50 gives no
  // entries, 100 gives one, and 65535 * 64 + 63 still counts 65535. Any negative size, even -1 or
  // -63, and 65536 entries are refused before any entry is read. With dirsize 0, dirpos is never
  // used and no reading line is printed, even with verbose set.
  const DirCase kCases[] = {
      {"empty archive", header(12, 0), true, true, {}, {}, 12},
      {"dirsize 0, dirpos elsewhere", header(9999, 0), true, true, {}, {}, 12},
      {"no dirpos",
       "PACK\x01\x02",
       false,
       false,
       {"readdir/dirpos: read size mismatch.  requested 4, received 2"},
       {},
       6},
      {"eight bytes",
       "PACK" + le32(12),
       false,
       false,
       {"readdir/dirsize: read size mismatch.  requested 4, received 0"},
       {},
       8},
      {"dirsize 50", header(12, 50), true, true, {"readdir: reading PAK directory"}, {}, 12},
      {"dirsize 50, quiet", header(12, 50), false, true, {}, {}, 12},
      {"dirsize -1", header(12, -1), false, false, {"readdir: directory size -1 does not fit 65535 entries."}, {}, 0},
      {"dirsize -63",
       header(12, -63),
       false,
       false,
       {"readdir: directory size -63 does not fit 65535 entries."},
       {},
       0},
      {"one entry", header(16, 64) + body + one, true, true, {"readdir: reading PAK directory"}, {"maps/E1M1.bsp"}, 80},
      {"dirsize 100: one entry, the rest ignored",
       header(16, 100) + body + one + std::string(36, 'z'),
       false,
       true,
       {},
       {"maps/E1M1.bsp"},
       80},
      {"two entries", header(12, 128) + two, false, true, {}, {"a", "b/c/d"}, 140},
      {"dirpos beyond the end",
       header(100, 64) + body,
       false,
       false,
       {"readdir/entries: read size mismatch.  requested 64 received 0"},
       {},
       0},
      {"dirpos at the end",
       header(16, 64) + body,
       false,
       false,
       {"readdir/entries: read size mismatch.  requested 64 received 0"},
       {},
       0},
      {"second entry short",
       header(12, 128) + two.substr(0, 100),
       false,
       false,
       {"readdir/entries: read size mismatch.  requested 64 received 36"},
       {},
       0},
      {"negative dirpos",
       header(-64, 64) + one,
       false,
       false,
       {"readdir/entries: read size mismatch.  requested 64 received 0"},
       {},
       0},
      {"dirsize -64",
       header(12, -64) + one,
       false,
       false,
       {"readdir: directory size -64 does not fit 65535 entries."},
       {},
       0},
      {"65536 entries",
       header(12, 65536 * 64),
       false,
       false,
       {"readdir: directory size 4194304 does not fit 65535 entries."},
       {},
       0},
      {"65535 entries promised, none there",
       header(12, 65535 * 64 + 63),
       false,
       false,
       {"readdir/entries: read size mismatch.  requested 64 received 0"},
       {},
       0},
  };
  for (const DirCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir / "x.pak", c.bytes);
    FaultOs os;
    Runtime rt(os);
    rt.opt.verbose = c.verbose;
    File pak;
    // The open must succeed, so any failure seen belongs to readdir.
    ASSERT_TRUE(open(rt, pak, dir / "x.pak", OpenMode::read));
    Directory d;
    EXPECT_EQ(readdir(rt, pak, d), c.ok);
    // whole is set exactly when the read succeeded.
    EXPECT_EQ(d.whole, c.ok);
    EXPECT_EQ(linesof(os.output), c.out);
    EXPECT_EQ(rt.exitcode(), c.ok ? kExitOk : kExitFailed);
    std::vector<std::string> names;
    for (const DirNode& n : d.nodes) names.push_back(entryname(n.entry).str());
    EXPECT_EQ(names, c.names);  // nothing is handed out from a directory read in part
    // posafter 0 skips the position check.
    if (c.posafter) {
      EXPECT_EQ(pak.pos, c.posafter);
    }
    os.close(pak.fd);
  }
}

TEST(Readdir, NodesCarryTheEntryAndAFilePath) {
  TempDir dir;
  // readdir does not check offsets or sizes, so pos -5 and a size of a billion come through as
  // stored.
  const std::string e1 = entrybytes({std::string("Maps/Sub/E1M1.BSP\0tail", 23), -5, 1000000000});
  const std::string e2 = entrybytes({std::string(56, 'x'), 12, 0});
  writefile(dir / "x.pak", header(12, 128) + e1 + e2);
  FaultOs os;
  Runtime rt(os);
  File pak;
  ASSERT_TRUE(open(rt, pak, dir / "x.pak", OpenMode::read));
  Directory d;
  ASSERT_TRUE(readdir(rt, pak, d));
  ASSERT_EQ(d.nodes.size(), 2u);
  EXPECT_EQ(d.dirpos, 12);
  EXPECT_EQ(d.dirsize, 128);
  const DirNode& a = d.nodes.front();
  // filename stops at the NUL and turns each slash into a backslash.
  EXPECT_EQ(a.filename, "Maps\\Sub\\E1M1.BSP");
  EXPECT_EQ(a.entry.pos, -5);
  EXPECT_EQ(a.entry.size, 1000000000);
  std::uint8_t raw[64];
  encode(a.entry, raw);
  // encode puts back all 64 bytes, including "tail" behind the NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 64), e1);  // bytes behind the name kept
  // A name filling all 56 bytes has no terminator and is taken whole.
  EXPECT_EQ(d.nodes.back().filename, std::string(56, 'x'));
  os.close(pak.fd);
}

TEST(Readdir, ManyEntries) {
  TempDir dir;
  std::string entries;
  // 65535 is the largest entry count readdir accepts, as the 65536-entries case shows.
  const int kCount = 65535;
  for (int i = 0; i < kCount; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    entries += entrybytes({name, 12, 0});
  }
  writefile(dir / "x.pak", header(12, std::int32_t(entries.size())) + entries);
  FaultOs os;
  Runtime rt(os);
  File pak;
  ASSERT_TRUE(open(rt, pak, dir / "x.pak", OpenMode::read));
  Directory d;
  ASSERT_TRUE(readdir(rt, pak, d));
  ASSERT_EQ(d.nodes.size(), std::size_t(kCount));
  // Entries keep their directory order, so the last node carries the last name written.
  EXPECT_EQ(entryname(d.nodes.back().entry).str(), "f65534");
  os.close(pak.fd);
}

TEST(Directory, RoundTripReproducesTheArchive) {
  std::string junk;
  // Odd entries: a name with a blank, a NUL and high bytes, a name filling all 56 bytes, and a
  // name with backslashes. Their offsets 12 and 15 lie within or at the end of the three data
  // bytes "abc".
  junk += entrybytes({std::string("a b\0\xff\xfe", 6) + std::string(50, '\x01'), 12, 3});
  junk += entrybytes({std::string(56, 'L'), 15, 0});
  junk += entrybytes({"MAPS\\E1M1.BSP", 12, 0});
  const std::pair<const char*, std::string> kArchives[] = {
      {"empty", header(12, 0)},
      {"made by the program", makepak({{"maps/e1m1.bsp", filler(3000, 1)},
                                       {"progs/player.mdl", filler(70000, 2)},
                                       {"empty.txt", ""},
                                       {"maps/e1m1.bsp", "dup"}})},
      {"odd entries", header(15, std::int32_t(junk.size())) + "abc" + junk},
  };
  for (const auto& [what, bytes] : kArchives) {
    SCOPED_TRACE(what);
    TempDir dir;
    writefile(dir / "x.pak", bytes);
    FaultOs os;
    Opened o(os, dir / "x.pak");
    ASSERT_TRUE(o.ok);
    // With cutdir done and nothing changed, finish writes the archive back and closes it, and
    // every byte must match the original.
    ASSERT_TRUE(cutdir(o.ch));
    finish(o.ch);
    EXPECT_FALSE(o.pak.isopen());
    EXPECT_EQ(os.output, "");
    EXPECT_EQ(o.rt.exitcode(), kExitOk);
    EXPECT_TRUE(readfile(dir / "x.pak") == bytes);
  }
}

}  // namespace
}  // namespace zelk::test
