// A power loss at every point of a change, and the next run after it: the
// archive is byte for byte as it was or as the change leaves it, never
// anything else, and the journal is gone. Recovery itself is cut short too.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "main/run.h"
#include "pak/archive.h"
#include "pak/journal.h"
#include "support/crashsim.h"
#include "support/support.h"

namespace zelk::test {
namespace {

const char* const kPak = "x.pak";
const char* const kJournal = "x.pak-journal";

// Small slots and batches, so that a change of a few lumps takes several;
// and any first move that can be made by opening space is made so.
struct SmallBatches {
  SmallBatches() : saved(journallimits()) { journallimits() = {3000, 5000, 0}; }
  ~SmallBatches() { journallimits() = saved; }
  JournalLimits saved;
};

struct Scenario {
  const char* what;
  std::vector<Lump> before;
  std::map<std::string, std::string> files;  // disk files the run reads
  std::vector<std::string> args;
};

std::vector<Scenario> scenarios() {
  const auto lumps = sized({{"a", 9000}, {"b", 300}, {"c", 0}, {"d", 12000}, {"e", 700}, {"f", 5000}}, 21);
  // A directory over several blocks.
  std::vector<std::pair<std::string, std::size_t>> many;
  for (int i = 0; i < 150; ++i) many.push_back({"lump" + std::to_string(i), std::size_t(i % 7) * 40});
  const auto small = sized(many, 5);
  // b begins inside the first block; what lies behind it takes several.
  const auto blocks = sized({{"a", 5000}, {"b", 3000}, {"c", 20000}, {"d", 30000}}, 8);
  return {
      {"rename in a directory of many blocks", small, {}, {kPak, "-n", "lump3:x", "lump140:y"}},
      {"remove from a directory of many blocks", small, {}, {kPak, "-r", "lump1", "lump77"}},
      {"add: append",
       lumps,
       {{"n1.txt", filler(6000, 1)}, {"n2.txt", filler(10, 2)}},
       {kPak, "-a", "n1.txt", "n2.txt"}},
      {"add: replace growing, and append",
       lumps,
       {{"b", filler(7000, 3)}, {"n.txt", filler(500, 4)}},
       {kPak, "-a", "b", "n.txt"}},
      {"add: replace shrinking", lumps, {{"d", filler(100, 5)}}, {kPak, "-a", "d"}},
      {"add: replace growing by whole blocks", blocks, {{"b", filler(3000 + 8192, 9)}}, {kPak, "-a", "b"}},
      {"add: replace empty lumps and empty a lump", lumps, {{"c", filler(4000, 6)}, {"a", ""}}, {kPak, "-a", "c", "a"}},
      {"remove: one lump", lumps, {}, {kPak, "-r", "a"}},
      {"remove: several in one pass", lumps, {}, {kPak, "-r", "b", "d", "f"}},
      {"rename", lumps, {}, {kPak, "-n", "a:x", "e:maps/y.bsp"}},
  };
}

// The real services, with syncs that promise nothing: what a loss keeps is
// built by states(), not left to the disk.
class NoSync final : public PassOs {
 public:
  int sync(int) override { return 0; }
  bool syncdir(std::string_view) override { return true; }
};

// The next run that can write the archive: it ends what the journal holds.
void nextrun() {
  NoSync os;
  Runtime rt(os);
  File pak;
  open(rt, pak, kPak, OpenMode::readwrite);
  close(rt, pak, "test");
}

// Runs the scenario with its changes written down; the archive it leaves.
std::string record(const Scenario& s, CrashOs& os) {
  writefile(kPak, makepak(s.before));
  for (const auto& [name, data] : s.files) writefile(name, data);
  EXPECT_EQ(run(s.args, os), 0) << os.output;
  EXPECT_FALSE(exists(kJournal));
  return readfile(kPak);
}

// Every state a loss during ops could leave on top of disk, each followed by
// the next run: the archive must be old or new. Returns the states tried.
int sweep(const Disk& disk, const std::vector<DiskOp>& ops, const std::string& old, const std::string& now, int random,
          const std::string& what) {
  int tried = 0;
  for (std::size_t at = 0; at <= ops.size(); ++at) {
    int k = 0;
    for (const Disk& d : states(disk, ops, at, random, unsigned(at * 7919 + 1))) {
      putdisk(d, {kPak, kJournal});
      nextrun();
      const std::string after = readfile(kPak);
      ++tried;
      EXPECT_TRUE(after == old || after == now)
          << what << ": loss after op " << at << " of " << ops.size() << ", state " << k;
      EXPECT_FALSE(exists(kJournal)) << what << ": loss after op " << at << ", state " << k;
      ++k;
    }
  }
  return tried;
}

// Each scenario's run recorded, in a scratch folder of its own: body gets the
// scenario, the record, and the archive before and after the run.
template <class Body>
void eachrecorded(Body body) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.what);
    TempDir dir(true);
    CrashOs os;
    const std::string old = makepak(s.before);
    const std::string now = record(s, os);
    body(s, os, old, now);
  }
}

TEST(Crash, APowerLossAnywhereLeavesTheArchiveOldOrNew) {
  SmallBatches small;
  int tried = 0;
  eachrecorded([&](const Scenario& s, const CrashOs& os, const std::string& old, const std::string& now) {
    ASSERT_NE(now, old);
    tried += sweep({{kPak, old}}, os.ops, old, now, 6, s.what);
  });
  std::cout << "[ crash    ] " << tried << " crash states tried, every one old or new after the next run\n";
}

// A new archive is made whole before it takes its name: after a loss at
// any point there is no archive, or the whole one, and never a journal.
TEST(Crash, APowerLossWhileMakingAnArchiveLeavesNoneOrTheWholeOne) {
  SmallBatches small;
  const std::map<std::string, std::string> files = {
      {"n1.txt", filler(9000, 1)}, {"n2.txt", filler(10, 2)}, {"n3.txt", filler(5000, 3)}};
  // The second n1.txt replaces the lump the first one made: data moves.
  const std::vector<std::vector<std::string>> runs = {{kPak, "-a", "n1.txt", "n2.txt"},
                                                      {kPak, "-a", "n1.txt", "n2.txt", "n3.txt", "n1.txt"}};
  int tried = 0;
  for (const auto& args : runs) {
    TempDir dir(true);
    for (const auto& [name, data] : files) writefile(name, data);
    CrashOs os;
    ASSERT_EQ(run(args, os), 0) << os.output;
    const std::string now = readfile(kPak);
    ASSERT_TRUE(parsepak(now).has_value());
    for (std::size_t at = 0; at <= os.ops.size(); ++at) {
      for (const Disk& d : states({}, os.ops, at, 6, unsigned(at * 7919 + 1))) {
        putdisk(d, {kPak, kJournal});
        nextrun();
        ++tried;
        EXPECT_TRUE(!exists(kPak) || readfile(kPak) == now) << args.size() << " arguments: loss after op " << at;
        EXPECT_FALSE(exists(kJournal));
      }
    }
    // The archive takes its name once and is never seen before it is whole.
    EXPECT_EQ(std::count_if(os.ops.begin(), os.ops.end(), [](const DiskOp& op) { return op.kind == DiskOp::linked; }),
              1);
  }
  std::cout << "[ crash    ] " << tried << " states of a new archive tried, each none or whole\n";
}

TEST(Crash, ALossWhileRecoveringIsRecoveredFromAgain) {
  SmallBatches small;
  int tried = 0;
  eachrecorded([&](const Scenario& s, const CrashOs& os, const std::string& old, const std::string& now) {
    // A loss at every third point of the change, all of it kept but the last
    // sync; the recovery from there is cut short in turn.
    for (std::size_t at = 1; at < os.ops.size(); at += 3) {
      const std::vector<Disk> from = states({{kPak, old}}, os.ops, at, 1, unsigned(at));
      const Disk& d = from.back();
      if (!d.count(kJournal)) continue;
      putdisk(d, {kPak, kJournal});
      CrashOs again;
      Runtime rt(again);
      File pak;
      open(rt, pak, kPak, OpenMode::readwrite);
      close(rt, pak, "test");
      tried += sweep(d, again.ops, old, now, 2, std::string(s.what) + ", recovering");
    }
  });
  std::cout << "[ crash    ] " << tried << " states of recovery cut short tried\n";
}

}  // namespace
}  // namespace zelk::test
