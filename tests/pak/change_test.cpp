#include "pak/change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/changerun.h"
#include "support/opened.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// An archive written to a scratch folder, then opened and read as a
// modifying run does it.
struct Scratch {
  Scratch(std::string_view bytes, FaultPlan plan) : os(plan) { writefile(path, bytes); }
  TempDir tmp;
  std::string path = tmp / "game.pak";
  FaultOs os;
};
struct OnDisk : Scratch, Opened {
  explicit OnDisk(std::string_view bytes, FaultPlan plan = {}) : Scratch(bytes, plan), Opened(os, path) {
    EXPECT_TRUE(ok);
  }
  std::string bytes() const { return readfile(path); }
};

TEST(Change, AnUnchangedListGivesTheArchiveBackByteForByte) {
  const std::string a = filler(40, 1), b = filler(30, 2);
  const std::vector<std::string> kCases = {
      makepak({}),
      makepak({{"a", a}, {"b", b}}),
      // Junk between lumps, a lump ending right at the directory, empty lumps
      // pointing at the header, far past the end and before the file.
      rawpak("??" + a + "!" + b, {{"a", 14, 40}, {"b", 55, 30}, {"e", 0, 0}, {"f", 1 << 30, 0}, {"g", -7, 0}}),
  };
  for (const std::string& before : kCases) {
    OnDisk o(before);
    ASSERT_TRUE(cutdir(o.ch));
    EXPECT_EQ(o.ch.dataend, getle32(before, 4));
    EXPECT_EQ(o.bytes(), before);  // the cut is only marked
    finish(o.ch);
    EXPECT_FALSE(o.pak.isopen());
    EXPECT_EQ(o.rt.exitcode(), kExitOk);
    EXPECT_EQ(o.bytes(), before);
  }
}

TEST(Change, ARefusedCutLeavesTheArchiveAsItWas) {
  const std::string sound = makepak({{"a", filler(10, 1)}});
  // The directory's own size counts as directory, a rest of an entry too.
  const std::string oddsize =
      "PACK" + le32(22) + le32(100) + filler(10, 1) + entrybytes({"a", 12, 10}) + std::string(36, 'z');
  struct Case {
    std::string before;
    const char* line;
  };
  const Case kCases[] = {
      {rawpak(filler(20, 1), {{"a", 12, 21}}, "tail"),
       "cutdir: lump a lies outside the lump data; archive not changed"},
      // A PAK that is a ZIP as well: the ZIP's records follow the directory.
      {sound + "PK\x05\x06" + std::string(18, '\0'),
       "cutdir: 22 bytes behind the directory belong to no lump; archive not changed"},
      {sound + "x", "cutdir: 1 bytes behind the directory belong to no lump; archive not changed"},
      {oddsize + "x", "cutdir: 1 bytes behind the directory belong to no lump; archive not changed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    OnDisk o(c.before, FaultPlan{});
    EXPECT_FALSE(cutdir(o.ch));
    EXPECT_EQ(o.os.output, std::string(c.line) + "\n");
    EXPECT_EQ(o.rt.exitcode(), kExitFailed);
    const int calls = o.os.calls;
    finish(o.ch);
    EXPECT_EQ(o.os.calls, calls + 1);  // the close, nothing else
    EXPECT_EQ(o.bytes(), c.before);
  }
  // Without the byte behind it, the odd-sized directory is cut as any.
  OnDisk o(oddsize);
  EXPECT_TRUE(cutdir(o.ch));
  finish(o.ch);
  EXPECT_EQ(o.bytes(), sound);
}

TEST(Change, DataMovesOnlyWhenTheChangeIsMade) {
  // Drop lump a (100 000 bytes, two buffers) by sliding b down over it.
  const std::string a = filler(100000, 1), b = filler(70000, 2);
  OnDisk o(makepak({{"a", a}, {"b", b}}));
  ASSERT_TRUE(cutdir(o.ch));
  const int calls = o.os.calls;
  o.dir.nodes.pop_front();
  o.dir.nodes.front().entry.pos = 12;
  cutout(o.ch, {{12, 100000}});
  EXPECT_EQ(o.os.calls, calls);
  EXPECT_EQ(o.ch.dataend, 70012);
  finish(o.ch);
  EXPECT_EQ(o.bytes(), makepak({{"b", b}}));
  EXPECT_EQ(o.rt.exitcode(), kExitOk);
  EXPECT_FALSE(exists(o.path + "-journal"));
}

TEST(Change, AnyOneFailedCallOfTheChangeLeavesItAllOrNothing) {
  // A removal that moves data, and a rename that moves none; each call of
  // making the change failed in turn, outright and cut short.
  const std::string a = filler(100000, 1), b = filler(70000, 2);
  const std::string before = makepak({{"a", a}, {"b", b}});
  for (bool removal : {true, false}) {
    const std::string after = removal ? makepak({{"b", b}}) : makepak({{"renamed", a}, {"b", b}});
    for (int way = 0; way < 3; ++way) {
      const bool shortio = way == 1, refusecopy = way == 2;
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(removal ? "removal" : "rename") + ", call " + std::to_string(n) +
                     (shortio ? " cut short" : " failed") + (refusecopy ? ", no kernel copy" : ""));
        OnDisk o(before, FaultPlan{.refusecopy = refusecopy});
        ASSERT_TRUE(cutdir(o.ch));
        if (removal) {
          o.dir.nodes.pop_front();
          o.dir.nodes.front().entry.pos = 12;
          cutout(o.ch, {{12, 100000}});
        } else {
          setentryname(o.dir.nodes.front().entry, "renamed");
        }
        o.os.plan.failcall = o.os.calls + n;
        o.os.plan.shortio = shortio;
        finish(o.ch);
        const std::string now = o.bytes();
        EXPECT_TRUE(now == before || now == after) << now.size() << " " << o.os.output;
        if (o.os.fired == 0) {
          EXPECT_EQ(now, after);
          EXPECT_EQ(o.rt.exitcode(), kExitOk);
          break;
        }
        // What failed was said, and the change was ended all the same.
        if (o.rt.exitcode() == kExitOk) {
          EXPECT_EQ(o.os.output, "");
        }
        EXPECT_FALSE(exists(o.path + "-journal")) << o.os.output;
      }
    }
  }
}

TEST(Change, AFailedDirectoryWriteIsMadeOnceMore) {
  const std::string a = filler(50, 1), b = filler(60, 2);
  // The directory lies behind the data, at 12 + 50 + 60: no other write
  // goes there.
  struct FailDir final : public PassOs {
    bool failed = false;
    long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
      if (off == 122 && !failed) return failed = true, 0;
      return PassOs::pwrite(fd, buf, n, off);
    }
  };
  TempDir tmp;
  const std::string path = tmp / "game.pak";
  writefile(path, makepak({{"a", a}, {"b", b}}));
  FailDir os;
  Runtime rt(os);
  File pak;
  Directory dir;
  Change ch(rt, pak, dir);
  ASSERT_TRUE(open(rt, pak, path, OpenMode::readwrite) && readdir(rt, pak, dir) && cutdir(ch));
  setentryname(dir.nodes.front().entry, "renamed");
  finish(ch);
  EXPECT_TRUE(os.failed);
  EXPECT_EQ(os.output, "writedir: write size mismatch.  requested 64 wrote 0. out of disk space?\n");
  EXPECT_EQ(rt.exitcode(), kExitFailed);
  EXPECT_EQ(readfile(path), makepak({{"renamed", a}, {"b", b}}));
}

// Renamed entries close together go out in one write that takes in the
// unchanged entries between them; one far behind gets a write of its own.
TEST(Change, RenamedEntriesCloseTogetherAreWrittenInOneStretch) {
  std::vector<Lump> lumps;
  for (unsigned i = 0; i < 300; ++i) lumps.push_back({"l" + std::to_string(i), filler(1, i)});
  const std::int64_t dirpos = 12 + 300;
  struct Writes final : public PassOs {
    int pak = -1;
    std::vector<std::pair<std::int64_t, std::size_t>> seen;  // into the archive
    long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
      if (fd == pak) seen.emplace_back(off, n);
      return PassOs::pwrite(fd, buf, n, off);
    }
  };
  TempDir tmp;
  const std::string path = tmp / "game.pak";
  writefile(path, makepak(lumps));
  Writes os;
  Runtime rt(os);
  File pak;
  Directory dir;
  Change ch(rt, pak, dir);
  ASSERT_TRUE(open(rt, pak, path, OpenMode::readwrite) && readdir(rt, pak, dir) && cutdir(ch));
  os.pak = pak.fd;
  auto rename = [&](int i, const std::string& name) {
    setentryname(std::next(dir.nodes.begin(), i)->entry, name);
    lumps[std::size_t(i)].name = name;
  };
  rename(1, "near1");
  rename(4, "near4");
  rename(299, "far");  // 295 entries behind: too far to take in
  finish(ch);
  EXPECT_EQ(rt.exitcode(), 0);
  EXPECT_EQ(readfile(path), makepak(lumps));
  std::vector<std::pair<std::int64_t, std::size_t>> indir;
  for (const auto& w : os.seen)
    if (w.first >= dirpos) indir.push_back(w);
  const std::vector<std::pair<std::int64_t, std::size_t>> want = {{dirpos + 64, 4 * 64}, {dirpos + 299 * 64, 64}};
  EXPECT_EQ(indir, want);
}

TEST(Change, ASignalDuringTheChangeEndsTheRunOnceTheArchiveIsWhole) {
  const std::string before = makepak({{"a", filler(50, 1)}});
  OnDisk o(before, FaultPlan{.signalat = 1});
  ASSERT_TRUE(cutdir(o.ch));
  EXPECT_FALSE(o.rt.stopped());  // nobody has asked yet
  finish(o.ch);
  EXPECT_EQ(o.rt.exitcode(), kExitBreak);
  EXPECT_EQ(o.bytes(), before);
}

}  // namespace
}  // namespace zelk::test
