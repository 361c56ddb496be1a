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

// Moves the lump data [from, end) down to `to` and says so in the list.
std::vector<Transfer> slide(Change& ch, std::int64_t from, std::int64_t to) {
  return {moving(ch.rt, ch.pak, from, ch.dataend - from, to - from)};
}

TEST(Change, AFailedTransferIsCarriedOnByFinish) {
  // Drop lump a (100 000 bytes) by sliding b (70 000) down over it, failing
  // each call of the transfer in turn: inside the kernel, and read and written.
  const std::string a = filler(100000, 1), b = filler(70000, 2);
  const std::string before = makepak({{"a", a}, {"b", b}});
  for (bool refusecopy : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(refusecopy ? "no kernel copy, " : "") + "failed call " + std::to_string(n));
      OnDisk o(before, FaultPlan{.refusecopy = refusecopy});
      ASSERT_TRUE(cutdir(o.ch));
      o.os.plan.failcall = o.os.calls + n;
      bool done = false;
      auto drop = [&](std::vector<Transfer>&) {
        o.dir.nodes.pop_front();
        o.dir.nodes.front().entry.pos = 12;
        o.ch.dataend -= 100000;
        done = true;
      };
      const int failed = apply(o.ch, slide(o.ch, 100012, 12), drop);
      if (o.os.fired == 0) {
        EXPECT_EQ(failed, -1);
        break;
      }
      // A failed copy inside the kernel, or an unknown size, is made up for
      // by reading and writing; a failed read or write leaves the change pending.
      EXPECT_EQ(done, failed < 0);
      EXPECT_EQ(o.ch.pending.size(), failed < 0 ? 0u : 1u);
      finish(o.ch);
      EXPECT_TRUE(done);
      EXPECT_EQ(o.bytes(), makepak({{"b", b}}));
      EXPECT_EQ(o.rt.exitcode(), failed < 0 ? kExitOk : kExitFailed);
    }
  }
}

TEST(Change, NothingNewBeginsWhileAChangeIsPending) {
  const std::string a = filler(50, 1), b = filler(60, 2), c = filler(70, 3);
  OnDisk o(makepak({{"a", a}, {"b", b}, {"c", c}}));
  ASSERT_TRUE(cutdir(o.ch));
  std::vector<std::string> done;
  o.os.plan.failcall = o.os.calls + 1;
  EXPECT_EQ(apply(o.ch, slide(o.ch, 62, 12),
                  [&](std::vector<Transfer>&) {
                    done.push_back("a");
                    o.dir.nodes.pop_front();
                    for (DirNode& n : o.dir.nodes) n.entry.pos -= 50;
                    o.ch.dataend -= 50;
                  }),
            0);
  // Reckoned on the list as it stands, which still holds a: not begun.
  const int calls = o.os.calls;
  EXPECT_EQ(apply(o.ch, slide(o.ch, 122, 62), [&](std::vector<Transfer>&) { done.push_back("b"); }), 0);
  EXPECT_EQ(o.os.calls, calls);
  finish(o.ch);
  EXPECT_EQ(done, (std::vector<std::string>{"a"}));
  EXPECT_EQ(o.bytes(), makepak({{"b", b}, {"c", c}}));
}

TEST(Change, AFailedDirectoryWriteIsMadeOnce) {
  const std::string a = filler(50, 1), b = filler(60, 2);
  const std::string before = makepak({{"a", a}, {"b", b}});
  struct Case {
    int call;  // after the cut: 1 the entries, 2 the header, 3 the cut behind it
    const char* line;
    int code;
  };
  const Case kCases[] = {
      {1, "writedir: write size mismatch.  requested 64 wrote 0. out of disk space?", kExitFailed},
      {2, "Runtime error 101 at writedir", kShortWrite},
      {3, "Runtime error 101 at writedir", kShortWrite},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    OnDisk o(before);
    ASSERT_TRUE(cutdir(o.ch));
    setentryname(o.dir.nodes.front().entry, "renamed");
    o.os.plan.failcall = o.os.calls + c.call;
    finish(o.ch);
    EXPECT_EQ(o.os.output, std::string(c.line) + "\n");
    EXPECT_EQ(o.rt.exitcode(), c.code);
    EXPECT_EQ(o.bytes(), makepak({{"renamed", a}, {"b", b}}));
  }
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
