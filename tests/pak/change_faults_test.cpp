// Remove and rename with a file operation failing: whatever fails, the
// archive afterwards is whole, its directory describes its data, and every
// lump reads back as it was or as the run meant it to become.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <new>

#include "main/run.h"
#include "ops/changerun.h"
#include "ops/ops.h"
#include "ops/removemodel.h"

namespace zelk::test {
namespace {

// One modifying run and what may come of it.
struct Scenario {
  const char* what;
  Driver op;
  std::string before;
  std::vector<std::string> specs;     // as command-line arguments
  std::set<std::string> gone;         // lumps the run removes
  std::vector<std::string> outcomes;  // the archives a whole run may leave; before is one
};

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  {
    // Removal in one pass; b and d take more than one buffer.
    const auto lumps = sized({{"a", 300}, {"b", 70000}, {"c", 0}, {"d", 66000}, {"e", 500}, {"f", 1000}}, 11);
    std::vector<Lump> kept;
    for (const Lump& l : lumps)
      if (l.name != "b" && l.name != "c" && l.name != "e") kept.push_back(l);
    const std::string before = makepak(lumps);
    all.push_back(
        {"remove in one pass", &zelk::removeall, before, {"b", "c", "e"}, {"b", "c", "e"}, {before, makepak(kept)}});
  }
  {
    // An empty lump that points inside b: it counts for no data. All of
    // the change is made or none of it.
    const std::string a = filler(30000, 1), b = filler(70000, 2), c = filler(9000, 3);
    const std::string before =
        rawpak(a + b + c, {{"a", 12, 30000}, {"b", 30012, 70000}, {"e", 35012, 0}, {"c", 100012, 9000}});
    all.push_back({"remove around an empty lump",
                   &zelk::removeall,
                   before,
                   {"a", "c"},
                   {"a", "c"},
                   {before, removedone(before, {"a", "c"})}});
  }
  {
    const auto lumps = sized({{"a", 100}, {"b", 70000}, {"c", 10}}, 11);
    auto renamed = lumps;
    renamed[0].name = "x";
    renamed[2].name = "maps/y.bsp";
    const std::string before = makepak(lumps);
    all.push_back({"rename", &zelk::rename, before, {"a:x", "c:MAPS\\Y.BSP"}, {}, {before, makepak(renamed)}});
  }
  return all;
}

// Whether the archive is whole: it parses, and every lump the run keeps reads
// back byte for byte, while a removed one is either gone or whole.
::testing::AssertionResult whole(const Scenario& s, const std::string& after) {
  auto p = parsepak(after);
  if (!p) return ::testing::AssertionFailure() << "the archive does not parse";
  std::vector<Lump> had = lumpsof(s.before);
  std::vector<Lump> has = lumpsof(after);
  std::multiset<std::string> seen;
  for (const Lump& l : has) seen.insert(l.name + '\0' + l.data);
  if (s.op == &zelk::rename) return ::testing::AssertionSuccess();  // held against the outcomes
  for (const Lump& l : had) {
    bool there = seen.count(l.name + '\0' + l.data) > 0;
    if (!there && !s.gone.count(l.name)) return ::testing::AssertionFailure() << "lump " << l.name << " lost";
  }
  if (has.size() > had.size()) return ::testing::AssertionFailure() << "lumps gained";
  return ::testing::AssertionSuccess();
}

bool oneof(const std::vector<std::string>& outcomes, const std::string& after) {
  for (const std::string& o : outcomes)
    if (o == after) return true;
  return false;
}

// The line that says a move failed follows the move's own message.
void movefailuresaid(const std::string& out) {
  auto at = out.find("remove: error moving data in PAK file.\n");
  if (at == std::string::npos) return;
  auto start = out.rfind('\n', at - 2);
  std::string before =
      out.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
  EXPECT_TRUE(before.rfind("move: read size mismatch.  requested ", 0) == 0 ||
              before.rfind("delete: write size mismatch.  requested ", 0) == 0)
      << before;
}

TEST(ChangeFaults, AnyOneFailedCallLeavesTheArchiveWhole) {
  for (const Scenario& s : scenarios()) {
    for (bool refusecopy : {false, true}) {
      for (bool shortio : {false, true}) {
        int runs = 0;
        for (int n = 1;; ++n) {
          SCOPED_TRACE(std::string(s.what) + (refusecopy ? ", no kernel copy" : "") +
                       (shortio ? ", short" : ", failed") + " call " + std::to_string(n));
          auto r = runop(s.op, s.before, s.specs, {},
                         FaultPlan{.failcall = n, .shortio = shortio, .refusecopy = refusecopy});
          ++runs;
          EXPECT_TRUE(whole(s, r.after));
          EXPECT_TRUE(oneof(s.outcomes, r.after));
          movefailuresaid(r.out);
          if (r.fired == 0) {
            EXPECT_EQ(r.code, kExitOk);
            EXPECT_EQ(r.after, s.outcomes.back());
            break;
          }
          // A copy inside the kernel that fails, or a size not known, is made
          // up for by reading and writing: then the whole change is done.
          if (r.code == kExitOk) {
            EXPECT_EQ(r.after, s.outcomes.back()) << r.out;
            EXPECT_EQ(r.out, "");
          }
        }
        EXPECT_GT(runs, 10);
      }
    }
  }
}

TEST(ChangeFaults, ADiskThatFailsForGoodEndsTheRunWithoutACrash) {
  // Nothing can be written any more, so nothing can be mended: the run still
  // ends, reports it, and never writes before the lump data.
  for (const Scenario& s : scenarios()) {
    for (bool shortio : {false, true}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(s.what) + " from call " + std::to_string(n));
        auto r = runop(s.op, s.before, s.specs, {}, FaultPlan{.failcall = n, .persist = true, .shortio = shortio});
        EXPECT_EQ(r.after.substr(0, 4), "PACK");
        if (r.fired == 0) break;
        EXPECT_NE(r.code, kExitOk);
      }
    }
  }
}

TEST(ChangeFaults, AFullDiskDoesNotStopAChangeThatNeedsNoRoomButItsJournal) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.what);
    // No file may grow past the archive's size and a little: the journal fits.
    auto r = runop(s.op, s.before, s.specs, {}, FaultPlan{.limit = std::int64_t(s.before.size()) + 65536});
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.after, s.outcomes.back());
  }
}

TEST(ChangeFaults, ASignalEndsTheRunWithTheArchiveWhole) {
  for (const Scenario& s : scenarios()) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(s.what) + ", signal at call " + std::to_string(n));
      auto r = runop(s.op, s.before, s.specs, {}, FaultPlan{.signalat = n});
      EXPECT_TRUE(whole(s, r.after));
      EXPECT_TRUE(oneof(s.outcomes, r.after));
      if (n > r.calls) {
        EXPECT_EQ(r.code, kExitOk);
        break;
      }
      EXPECT_EQ(r.code, kExitBreak);
    }
  }
}

// The real services, with the heap running out at one chosen file operation.
class HeapOut final : public PassOs {
 public:
  explicit HeapOut(int at) : at(at) {}
  int at, calls = 0;

  int open(std::string_view path, OpenMode mode, int& fd) override { return trip(), PassOs::open(path, mode, fd); }
  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
    return trip(), PassOs::pread(fd, buf, n, off);
  }
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
    return trip(), PassOs::pwrite(fd, buf, n, off);
  }
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    return trip(), PassOs::copyrange(from, fromoff, to, tooff, n);
  }
  std::int64_t size(int fd) override { return trip(), PassOs::size(fd); }
  int truncate(int fd, std::int64_t len) override { return trip(), PassOs::truncate(fd, len); }
  int reserve(int fd, std::int64_t len) override { return trip(), PassOs::reserve(fd, len); }
  int close(int fd) override {
    int r = PassOs::close(fd);
    trip();
    return r;
  }

 private:
  void trip() {
    if (++calls == at) throw std::bad_alloc();
  }
};

TEST(ChangeFaults, AnExhaustedHeapEndsTheRunWithTheArchiveWhole) {
  for (const Scenario& s : scenarios()) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(s.what) + ", heap out at call " + std::to_string(n));
      TempDir dir;
      const std::string pak = dir / "game.pak";
      writefile(pak, s.before);
      std::vector<std::string> args = {pak, s.op == &zelk::rename ? "-n" : "-r"};
      args.insert(args.end(), s.specs.begin(), s.specs.end());
      HeapOut os(n);
      const int code = run(args, os);
      const std::string after = readfile(pak);
      EXPECT_TRUE(whole(s, after));
      EXPECT_TRUE(oneof(s.outcomes, after));
      if (n > os.calls) {
        EXPECT_EQ(code, kExitOk);
        break;
      }
      EXPECT_EQ(code, kNoMemory);
      EXPECT_NE(os.output.find("Runtime error 203 at heap"), std::string::npos);
    }
  }
}

TEST(ChangeFaults, ADamagedArchiveIsRefusedUntouched) {
  const std::string a = filler(40, 1), b = filler(30, 2);
  const std::string good = makepak({{"a", a}, {"b", b}});
  auto with = [&](std::size_t at, std::int32_t v) {
    std::string s = good;
    s.replace(at, 4, le32(v));
    return s;
  };
  const std::size_t dirpos = 82;  // 12 + 40 + 30
  struct Damaged {
    const char* what;
    std::string bytes;
    std::string line;
  };
  const Damaged kCases[] = {
      // A directory that holds no lump of the name leaves nothing to change:
      // the filespecs are reported, and the archive is not written.
      {"dirpos below the header", with(4, 8), ""},
      {"dirpos beyond the end, no entries", with(8, 0).substr(0, 60), ""},
      {"dirpos beyond the end", with(4, 5000), "readdir/entries: read size mismatch.  requested 64 received 0"},
      {"a lump before the data", with(dirpos + 56, 4),
       "cutdir: lump a lies outside the lump data; archive not changed"},
      {"a lump past the directory", with(dirpos + 64 + 60, 31),
       "cutdir: lump b lies outside the lump data; archive not changed"},
      {"a negative size", with(dirpos + 60, -1), "cutdir: lump a lies outside the lump data; archive not changed"},
      {"a truncated directory", good.substr(0, good.size() - 32),
       "readdir/entries: read size mismatch.  requested 64 received 32"},
      {"an entry missing", with(8, 192), "readdir/entries: read size mismatch.  requested 64 received 0"},
      {"65536 entries", with(8, 65536 * 64), "readdir: directory size 4194304 does not fit 65535 entries."},
      {"a negative dirsize", with(8, -64), "readdir: directory size -64 does not fit 65535 entries."},
      {"a dirsize of -1", with(8, -1), "readdir: directory size -1 does not fit 65535 entries."},
      {"bytes behind the directory", good + "PK\x05\x06",
       "cutdir: 4 bytes behind the directory belong to no lump; archive not changed"},
      {"no dirsize", good.substr(0, 8), "readdir/dirsize: read size mismatch.  requested 4, received 0"},
      {"not a PAK file", "pack" + good.substr(4), "open: not a valid PAK file."},
  };
  for (const Damaged& c : kCases) {
    for (Driver op : {&zelk::removeall, &zelk::rename}) {
      SCOPED_TRACE(std::string(c.what) + (op == &zelk::rename ? ", rename" : ", remove"));
      auto r = runop(op, c.bytes, {"a", "a:x"});
      EXPECT_EQ(r.code, kExitFailed);
      std::string nothing = op == &zelk::rename ? "rename: nothing matches a:x\n"
                                                : "remove: nothing matches a\nremove: nothing matches a:x\n";
      EXPECT_EQ(r.out, c.line.empty() ? nothing : c.line + "\n");
      EXPECT_EQ(r.after, c.bytes);
    }
  }
}

}  // namespace
}  // namespace zelk::test
