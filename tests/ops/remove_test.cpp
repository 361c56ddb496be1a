/*
 * Tests removal and the guard it shares with rename: each case builds an archive in memory, runs
 * the operation on it through runop, and compares the resulting bytes, output and exit code with a
 * freshly built archive, a hand-built one or the removedone model. Counting wraps the real
 * services to measure the bytes written into the archive itself. It leaves out bytes written to
 * the journal. Other cases check that removal or rename refuses, and leaves the archive as it was,
 * when lumps share data, when no filespec is given, when the archive has a protected name or when
 * the archive is missing.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ops/changerun.h"
#include "ops/ops.h"
#include "ops/removemodel.h"

namespace zelk::test {
namespace {

// Drops every lump whose name is in gone, duplicates included, and keeps the rest in directory
// order.
std::vector<Lump> without(const std::vector<Lump>& lumps, const std::set<std::string>& gone) {
  std::vector<Lump> out;
  for (const Lump& l : lumps)
    if (!gone.count(l.name)) out.push_back(l);
  return out;
}

struct RemoveCase {
  const char* what;
  std::vector<std::pair<std::string, std::size_t>> lumps;
  std::vector<std::string> specs;
  std::vector<std::string> gone;  // in directory order
};

TEST(Remove, TakesOutTheSelectedLumpsAndClosesTheGaps) {
  const std::vector<std::pair<std::string, std::size_t>> four = {
      {"maps/a.bsp", 300}, {"maps/b.bsp", 70000}, {"sound/c.wav", 0}, {"progs/d.mdl", 1000}};
  const RemoveCase kCases[] = {
      {"the last lump", four, {"progs/d.mdl"}, {"progs/d.mdl"}},
      {"the first lump", four, {"maps/a.bsp"}, {"maps/a.bsp"}},
      {"an empty lump", four, {"sound/c.wav"}, {"sound/c.wav"}},
      {"several lumps", four, {"progs/*", "maps/a.bsp"}, {"maps/a.bsp", "progs/d.mdl"}},
      {"every lump", four, {"*"}, {"maps/a.bsp", "maps/b.bsp", "sound/c.wav", "progs/d.mdl"}},
      {"nothing selected", four, {"*.pcx"}, {}},
      {"an exclusion keeps", four, {"maps/*", "-x", "maps/b.bsp"}, {"maps/a.bsp"}},
      {"a later inclusion takes again",
       four,
       {"*", "-x", "maps/*", "-x", "maps/b.bsp"},
       {"maps/b.bsp", "sound/c.wav", "progs/d.mdl"}},
      {"stored capitals are selected", {{"MAPS/A.BSP", 10}, {"b", 5}}, {"maps/a.bsp"}, {"MAPS/A.BSP"}},
      {"a lump larger than one buffer moves whole", {{"x", 5}, {"big", 200000}, {"y", 65529}}, {"x"}, {"x"}},
      {"a name twice", {{"a", 5}, {"b", 6}, {"a", 7}}, {"a"}, {"a", "a"}},
  };
  for (const RemoveCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<Lump> lumps = sized(c.lumps, 7);
    const std::set<std::string> gone(c.gone.begin(), c.gone.end());
    auto r = runop(&zelk::removeall, makepak(lumps), c.specs, {"-v"});
    // Comparing with a freshly built archive checks both that the gaps are closed and that every
    // remaining offset is renumbered.
    EXPECT_EQ(r.after, makepak(without(lumps, gone)));
    std::string want = "readdir: reading PAK directory\n";
    for (const std::string& g : c.gone) want += "remove: " + g + "\n";
    // With nothing to remove, the filespec is reported and the archive is
    // not written at all.
    if (c.gone.empty())
      want += "remove: nothing matches " + c.specs[0] + "\n";
    else
      want += "writedir: writing new PAK directory\n";
    EXPECT_EQ(r.out, want);
    // Selecting nothing counts as a failure even though the archive is left intact.
    EXPECT_EQ(r.code, c.gone.empty() ? kExitFailed : kExitOk);
  }
}

TEST(Remove, KeepsTheBytesThatBelongToNoLump) {
  // Junk before and between the lumps stays, in its place among them; an
  // entry whose name is empty is not matched by "*".
  const std::string a = filler(30, 1), b = filler(20, 2), e = filler(9, 3);
  // Layout: JUNK at 12, a at 16..46, "gap" at 46..49, the unnamed lump at 49..58, b at 58..78,
  // then "tail". After removing a, b and the empty e, the unnamed lump moves to 12 + 4 + 3 = 19.
  const std::string data = "JUNK" + a + "gap" + e + b + "tail";
  const std::vector<Entry> before = {{"a", 16, 30}, {"", 49, 9}, {"b", 58, 20}, {"e", 16, 0}};
  auto r = runop(&zelk::removeall, rawpak(data, before), {"*"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.after, rawpak("JUNKgap" + e + "tail", {{"", 19, 9}}));
}

TEST(Remove, WalksInDirectoryOrderWhateverOrderTheDataLiesIn) {
  const std::string a = filler(30, 1), b = filler(20, 2), c = filler(10, 3);
  // Data: c, b, a; directory: a, b, c.
  const std::string data = c + "." + b + ".." + a;
  // c at 12..22, "." at 22, b at 23..43, ".." at 43..45, a at 45..75. Removing a and c leaves "."
  // then b at 13, and the lines follow directory order, a before c.
  const std::vector<Entry> before = {{"a", 45, 30}, {"b", 23, 20}, {"c", 12, 10}};
  auto r = runop(&zelk::removeall, rawpak(data, before), {"c", "a"}, {"-v"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.after, rawpak("." + b + "..", {{"b", 13, 20}}));
  EXPECT_EQ(r.out, "readdir: reading PAK directory\nremove: a\nremove: c\nwritedir: writing new PAK directory\n");
}

TEST(Remove, MovesEachStretchOfKeptDataOnceInOnePass) {
  const std::vector<Lump> lumps = sized({{"a", 10}, {"b", 20}, {"c", 5}, {"d", 7}, {"e", 3}}, 7);
  // Packed from 12: a 12..22, b 22..42, c 42..47, d 47..54, e 54..57. b moves from 22 to 12; d
  // moves from 47 past both a (10) and c (5) to 32.
  auto r = runop(&zelk::removeall, makepak(lumps), {"a", "c", "e"}, {"-d"});
  EXPECT_EQ(r.after, makepak(without(lumps, {"a", "c", "e"})));
  // b slides down by 10, d by 15; nothing lies behind e.
  EXPECT_EQ(r.out,
            "move: moving 20 bytes from 22 by -10 bytes. (to 12)\n"
            "move: moving 7 bytes from 47 by -15 bytes. (to 32)\n");
}

// The real services, counting the bytes written into the archive (not into
// its journal), in the kernel or not.
class Counting final : public PassOs {
 public:
  // Bytes that reached the archive through pwrite or copyrange, counted only when a call reports a
  // positive result.
  std::int64_t written = 0;
  // Descriptor of the file whose path ends in "-journal"; it stays -1 until such a file opens, and
  // writes to it are not counted.
  int journal = -1;

  int open(std::string_view path, OpenMode mode, int& fd) override {
    int r = PassOs::open(path, mode, fd);
    if (r == 0 && path.ends_with("-journal")) journal = fd;
    return r;
  }
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
    long put = PassOs::pwrite(fd, buf, n, off);
    if (put > 0 && fd != journal) written += put;
    return put;
  }
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    long put = PassOs::copyrange(from, fromoff, to, tooff, n);
    if (put > 0 && to != journal) written += put;
    return put;
  }
};

TEST(Remove, WritesEveryKeptByteAtMostOnce) {
  std::vector<Lump> lumps;
  SpecList specs;
  for (int i = 0; i < 40; ++i) {
    lumps.push_back({lumpcalled(std::size_t(i)), filler(3000 + std::size_t(i), unsigned(i))});
    if (i % 2 == 0) specs.nodes.push_back(specsof({lumps.back().name}).nodes[1]);
  }
  TempDir dir;
  const std::string pak = dir / "game.pak";
  const std::string before = makepak(lumps);
  writefile(pak, before);
  Counting os;
  Runtime rt(os);
  // Calls removeall directly rather than through runop so that the Counting services see every
  // write.
  removeall(rt, pak, specs);
  EXPECT_EQ(rt.exitcode(), kExitOk);
  std::set<std::string> gone;
  std::int64_t kept = 0;
  for (std::size_t i = 0; i < lumps.size(); ++i) {
    if (i % 2 == 0)
      gone.insert(lumps[i].name);
    else
      kept += std::int64_t(lumps[i].data.size());
  }
  EXPECT_EQ(readfile(pak), makepak(without(lumps, gone)));
  // The kept data behind the first removed lump, the directory and the header.
  EXPECT_LE(os.written, kept + 20 * 64 + 8);
}

TEST(Remove, GivesTheBytesOfOneRemovalAfterAnotherOnRandomArchives) {
  // A fixed seed makes every round repeatable. About two names in five are picked, one round in 25
  // may hold a 70000-byte lump, and ASSERT stops at the first archive that differs from the model.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 400; ++round) {
    // Every fourth archive may have empty lumps pointing into others' data,
    // which the removal must take one lump at a time.
    const Shuffled pak = shuffledpak(rng, round % 4 == 3, round % 25 == 0 ? 70000 : 0);
    std::set<std::string> gone;
    std::vector<std::string> specs;
    for (const std::string& n : pak.names)
      if (rng() % 5 < 2) gone.insert(n), specs.push_back(n);
    // With nothing picked, the spec "none" matches no lump, so the archive must come back
    // unchanged with kExitFailed.
    if (specs.empty()) specs.push_back("none");
    SCOPED_TRACE("round " + std::to_string(round));
    auto r = runop(&zelk::removeall, pak.bytes, specs);
    EXPECT_EQ(r.code, gone.empty() ? kExitFailed : kExitOk);
    ASSERT_EQ(r.after, gone.empty() ? pak.bytes : removedone(pak.bytes, gone));
  }
}

TEST(Remove, AnArchiveWhoseLumpsShareDataIsRefusedUntouched) {
  const std::string a = filler(30, 1), b = filler(30, 2), c = filler(28, 3);
  const std::string data = a + b + c;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* line;
  };
  // b2 covers exactly b's range; b at 42 with size 31 ends at 73, one byte into c at 72; a long a
  // (12..100) contains c (72..100). In the last case the data order is a (12), c (30), b (50), so
  // the pair reported is a and c.
  const Case kCases[] = {
      {"a second name for b",
       {{"a", 12, 30}, {"b", 42, 30}, {"b2", 42, 30}, {"c", 72, 28}},
       "cutdir: lumps b and b2 share data; archive not changed"},
      {"b reaching into c",
       {{"a", 12, 30}, {"c", 72, 28}, {"b", 42, 31}},
       "cutdir: lumps b and c share data; archive not changed"},
      {"c inside a long a", {{"a", 12, 88}, {"c", 72, 28}}, "cutdir: lumps a and c share data; archive not changed"},
      // Listed out of the order of their data: the first pair in that order.
      {"b and c inside a long a, c listed last",
       {{"a", 12, 88}, {"b", 50, 5}, {"c", 30, 1}},
       "cutdir: lumps a and c share data; archive not changed"},
  };
  for (const Case& k : kCases) {
    // Both operations make the same check before changing anything; rename is given "a:x" so that
    // it has a lump to act on.
    for (Driver op : {&zelk::removeall, &zelk::rename}) {
      SCOPED_TRACE(k.what);
      const std::string before = rawpak(data, k.entries);
      auto r = runop(op, before, {op == &zelk::rename ? "a:x" : "a"});
      EXPECT_EQ(r.code, kExitFailed);
      EXPECT_EQ(r.out, std::string(k.line) + "\n");
      EXPECT_EQ(r.after, before);
    }
  }
}

TEST(Remove, AnEmptyLumpInsideAnotherDoesNotCountAsSharing) {
  const std::string r1 = filler(100, 4), r2 = filler(10, 5), k = filler(7, 6);
  // r2 at 12..22, r1 at 22..122, k at 122..129, and the empty e points at 50, inside r1. Because e
  // holds no bytes, removing r1 and r2 goes ahead and leaves e empty and k's data whole.
  const std::vector<Entry> inside = {{"r1", 22, 100}, {"r2", 12, 10}, {"e", 50, 0}, {"k", 122, 7}};
  auto r = runop(&zelk::removeall, rawpak(r2 + r1 + k, inside), {"r1", "r2"});
  EXPECT_EQ(r.code, kExitOk);
  const std::vector<Lump> left = lumpsof(r.after);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name + "=" + left[0].data, "e=");
  EXPECT_EQ(left[1].name + "=" + left[1].data, "k=" + k);
}

TEST(Remove, WithoutAFilespecRemovesNothing) {
  const std::string before = makepak(sized({{"a", 10}, {"b", 20}}, 7)) + "tail";
  auto r = runop(&zelk::removeall, before, {}, {"-v"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.out, "remove: no entries to process\n");
  EXPECT_EQ(r.after, before);
  // A run with no filespec makes no file operation at all.
  EXPECT_EQ(r.calls, 0);
}

TEST(ChangeGuard, TheGameArchivesAreNeitherOpenedNorChanged) {
  const std::string before = makepak(sized({{"a", 10}}, 7));
  for (Driver op : {&zelk::removeall, &zelk::rename}) {
    // The guard acts before any file operation and gives kExitRefused; with -o, pak0.pak is
    // changed.
    auto r = runop(op, before, {"a", "a:b"}, {}, {}, "PAK1.PAK");
    EXPECT_EQ(r.code, kExitRefused);
    EXPECT_EQ(r.out, "safety: will not write to PAK1.PAK\n");
    EXPECT_EQ(r.after, before);
    EXPECT_EQ(r.calls, 0);
    auto o = runop(op, before, {"a:b"}, {"-o"}, {}, "pak0.pak");
    EXPECT_EQ(o.code, kExitOk);
    EXPECT_NE(o.after, before);
  }
}

TEST(ChangeGuard, AMissingArchiveIsNotCreated) {
  for (Driver op : {&zelk::removeall, &zelk::rename}) {
    TempDir dir;
    FaultOs os;
    Runtime rt(os);
    // A missing archive is reported as not found, and the operation does not create it.
    op(rt, dir / "none.pak", specsof({"a"}));
    EXPECT_EQ(rt.exitcode(), kExitFailed);
    EXPECT_EQ(os.output, "open: file not found\n");
    EXPECT_FALSE(exists(dir / "none.pak"));
  }
}

}  // namespace
}  // namespace zelk::test
