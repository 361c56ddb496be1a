// A lump replaced by a larger one, where the file system opens the space in
// the archive instead of the data behind being copied up: the archive comes
// out the same, and a run stopped with the space opened, half opened or not
// yet opened is carried to its end by the next one.
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "main/run.h"
#include "pak/archive.h"
#include "pak/journal.h"
#include "support/support.h"

namespace zelk::test {
namespace {

constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kGrowth = 2 * kBlock;

// Every first move that can be made by opening space is made so.
struct ShiftAlways {
  explicit ShiftAlways(std::int64_t least = 0) : saved(journallimits()) { journallimits().shift = least; }
  ~ShiftAlways() { journallimits() = saved; }
  JournalLimits saved;
};

// The real services, counting the spaces opened.
class Counting final : public PassOs {
 public:
  int opened = 0, unsupported = 0;
  int openspace(int fd, std::int64_t at, std::int64_t len) override {
    int r = PassOs::openspace(fd, at, len);
    if (r == 0) ++opened;
    if (r == kUnsupported) ++unsupported;
    return r;
  }
};

// The real services, but no space is ever opened: the run stops where it
// would open it, and so does the recovery it makes itself.
class NoSpace final : public PassOs {
 public:
  int openspace(int, std::int64_t, std::int64_t) override { return -1; }
};

// b lies in the archive's first block but not at its start; the data behind
// it spans several blocks.
const std::vector<Lump> kLumps = sized({{"a", 5000}, {"b", 3000}, {"c", 20000}, {"d", 30000}, {"e", 0}}, 7);
const std::vector<std::string> kArgs = {"x.pak", "-a", "b"};

// The archive the replacement leaves when the data is copied up.
std::string copied() {
  ShiftAlways never(INT64_MAX);
  writefile("x.pak", makepak(kLumps));
  writefile("b", filler(3000 + kGrowth, 9));
  PassOs os;
  EXPECT_EQ(run(kArgs, os), 0) << os.output;
  return readfile("x.pak");
}

// Makes the archive and replaces b in it over os. False where the file
// system opens no space in a file.
bool replaced(Counting& os) {
  writefile("x.pak", makepak(kLumps));
  EXPECT_EQ(run(kArgs, os), 0) << os.output;
  return os.unsupported == 0;
}

int fallocate(const char* path, int mode, std::int64_t at, std::int64_t len) {
  int fd = ::open(path, O_RDWR);
  int r = ::fallocate(fd, mode, at, len);
  ::close(fd);
  return r;
}

TEST(Shift, OpeningSpaceLeavesTheArchiveAsCopyingDoes) {
  TempDir dir(true);
  const std::string want = copied();
  ShiftAlways always;
  Counting os;
  if (!replaced(os)) GTEST_SKIP() << "the file system here opens no space in a file";
  EXPECT_EQ(os.opened, 1);
  EXPECT_EQ(readfile("x.pak"), want);
  EXPECT_FALSE(exists("x.pak-journal"));
}

TEST(Shift, ARunStoppedWithTheSpaceOpenedWholeInPartOrNotAtAllIsCarriedToItsEnd) {
  TempDir dir(true);
  const std::string want = copied();
  ShiftAlways always;
  {
    Counting probe;
    if (!replaced(probe)) GTEST_SKIP() << "the file system here opens no space in a file";
  }
  // What each stop left: the journal says the space is to be opened at the
  // block b begins in; the file system got this far.
  struct Case {
    const char* what;
    int mode;  // 0: only the length grown
    std::int64_t at;
  };
  const Case kCases[] = {
      {"not opened", -1, 0},
      {"only the length grown", 0, 0},
      {"opened whole", FALLOC_FL_INSERT_RANGE, kBlock},
      {"opened from the second block on", FALLOC_FL_INSERT_RANGE, 2 * kBlock},
      {"opened from the last whole block on", FALLOC_FL_INSERT_RANGE, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    writefile("x.pak", makepak(kLumps));
    NoSpace stops;
    EXPECT_EQ(run(kArgs, stops), kExitFailed);
    ASSERT_TRUE(exists("x.pak-journal")) << stops.output;
    const std::int64_t size = std::int64_t(readfile("x.pak").size());
    int done = 0;
    if (c.mode == 0) done = ::truncate("x.pak", size + kGrowth);
    if (c.mode > 0) done = fallocate("x.pak", c.mode, c.at > 0 ? c.at : (size / kBlock - 1) * kBlock, kGrowth);
    ASSERT_EQ(done, 0);
    Counting next;
    EXPECT_EQ(run({"x.pak", "-l"}, next), 0);
    EXPECT_NE(next.output.find("recover: x.pak: an unfinished change was carried to its end"), std::string::npos)
        << next.output;
    EXPECT_EQ(readfile("x.pak"), want);
    EXPECT_FALSE(exists("x.pak-journal"));
  }
}

TEST(Shift, AnyOneFailedCallLeavesTheArchiveOldOrNewAfterTheNextRun) {
  TempDir dir(true);
  const std::string old = makepak(kLumps);
  const std::string want = copied();
  ShiftAlways always;
  int calls = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    writefile("x.pak", old);
    FaultOs os(FaultPlan{.failcall = n});
    run(kArgs, os);
    PassOs next;
    run({"x.pak", "-l"}, next);
    const std::string after = readfile("x.pak");
    EXPECT_TRUE(after == old || after == want);
    EXPECT_FALSE(exists("x.pak-journal"));
    if (os.fired == 0) {
      EXPECT_EQ(after, want);
      break;
    }
    calls = n;
  }
  EXPECT_GT(calls, 10);
}

}  // namespace
}  // namespace zelk::test
