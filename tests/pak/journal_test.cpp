// The lock on an archive, and what the next run does with a journal that a
// crash left beside it.
#include "pak/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "main/run.h"
#include "pak/archive.h"
#include "support/crashsim.h"
#include "support/support.h"

namespace zelk::test {
namespace {

const std::vector<Lump> kLumps = sized({{"a", 9000}, {"b", 300}, {"c", 12000}}, 3);

TEST(Lock, ARunThatCannotHaveItsLockSaysSoAndReadsNothing) {
  struct Case {
    OpenMode holder, second;
    bool refused;
  };
  const Case kCases[] = {
      {OpenMode::readwrite, OpenMode::readwrite, true},
      {OpenMode::readwrite, OpenMode::read, true},
      {OpenMode::read, OpenMode::readwrite, true},
      {OpenMode::read, OpenMode::read, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.holder == OpenMode::read ? "reading" : "changing") + " run holds, " +
                 (c.second == OpenMode::read ? "reading" : "changing") + " run comes");
    TempDir dir(true);
    writefile("x.pak", makepak(kLumps));
    FaultOs os1, os2;
    Runtime first(os1), second(os2);
    File held, pak;
    ASSERT_TRUE(open(first, held, "x.pak", c.holder));
    os2.calls = 0;
    EXPECT_EQ(open(second, pak, "x.pak", c.second), !c.refused);
    if (c.refused) {
      EXPECT_EQ(os2.output, "open: x.pak is in use by another program\n");
      EXPECT_EQ(second.exitcode(), kExitFailed);
      EXPECT_EQ(os2.calls, 1);  // the open; nothing read
    }
    close(second, pak, "test");
    close(first, held, "test");
    EXPECT_EQ(readfile("x.pak"), makepak(kLumps));
  }
}

TEST(Lock, TheLockEndsWithTheRun) {
  TempDir dir(true);
  writefile("x.pak", makepak(kLumps));
  {
    FaultOs os;
    EXPECT_EQ(runwith(os, {"x.pak", "-n", "a:z"}), 0);
  }
  FaultOs os;
  EXPECT_EQ(runwith(os, {"x.pak", "-l", "-j"}), 0);
  EXPECT_EQ(body(os.output), "z\nb\nc\n");
}

// The archive and journal a loss during `args` leaves when it comes after op
// `at` with everything written kept: a change begun and not ended.
std::string unfinished(const std::vector<std::string>& args, std::size_t at, std::string& now) {
  std::string old = makepak(kLumps);
  writefile("x.pak", old);
  CrashOs os;
  EXPECT_EQ(run(args, os), 0);
  now = readfile("x.pak");
  EXPECT_LT(at, os.ops.size());
  Disk d = states({{"x.pak", old}}, os.ops, at, 0, 1).back();
  EXPECT_TRUE(d.count("x.pak-journal"));
  putdisk(d, {"x.pak", "x.pak-journal"});
  return old;
}

TEST(Recover, TheNextRunEndsAnUnfinishedChangeAndSaysWhatItDid) {
  struct Case {
    std::vector<std::string> args;
    std::size_t at;  // a point after the journal is written, before it goes
    bool forward;    // carried to its end, not rolled back
  };
  const Case kCases[] = {
      {{"x.pak", "-r", "a"}, 8, true},
      {{"x.pak", "-n", "b:y"}, 6, false},
  };
  for (const Case& c : kCases) {
    for (const char* next : {"-l", "-r"}) {
      SCOPED_TRACE(c.args[1] + std::string(" then ") + next);
      TempDir dir(true);
      std::string now;
      const std::string old = unfinished(c.args, c.at, now);
      FaultOs os;
      const int code = runwith(os, {"x.pak", next, "nothing.such"});
      const std::string line = c.forward ? "recover: x.pak: an unfinished change was carried to its end"
                                         : "recover: x.pak: an unfinished change was rolled back";
      EXPECT_EQ(body(os.output).substr(0, line.size() + 1), line + "\n");
      EXPECT_EQ(code, kExitFailed);  // nothing matches the filespec
      EXPECT_EQ(readfile("x.pak"), c.forward ? now : old);
      EXPECT_FALSE(exists("x.pak-journal"));
    }
  }
}

TEST(Recover, ARunThatCannotWriteTheArchiveReadsNothingOfAnUnfinishedChange) {
  TempDir dir(true);
  std::string now;
  unfinished({"x.pak", "-r", "a"}, 8, now);
  const std::string mid = readfile("x.pak");
  ::chmod("x.pak", 0444);
  ::chmod(".", 0555);
  int code = unprivileged([] {
    FaultOs os;
    int c = runwith(os, {"x.pak", "-l"});
    return body(os.output) ==
                   "recover: x.pak holds an unfinished change; a run that can write it ends it; archive not read\n"
               ? c
               : 99;
  });
  ::chmod(".", 0755);
  EXPECT_EQ(code, kExitFailed);
  EXPECT_EQ(readfile("x.pak"), mid);
  EXPECT_TRUE(exists("x.pak-journal"));
}

TEST(Recover, AJournalOfAnotherArchiveIsNeverApplied) {
  TempDir dir(true);
  std::string now;
  unfinished({"x.pak", "-r", "a"}, 8, now);
  // The journal stays; the archive beside it is another file now.
  const std::string other = makepak(sized({{"q", 100}}, 9));
  ::unlink("x.pak");
  writefile("x.pak", other);
  FaultOs os;
  EXPECT_EQ(runwith(os, {"x.pak", "-n", "q:r"}), 0);
  EXPECT_EQ(body(os.output), "recover: x.pak-journal belongs to no change of x.pak; removed\n");
  EXPECT_EQ(lumpsof(readfile("x.pak"))[0].name, "r");
  EXPECT_FALSE(exists("x.pak-journal"));
}

// The checksum the journal's records carried before they were summed four
// words abreast, as a build of that time wrote it.
std::uint64_t plainsum(const std::string& b) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ b.size();
  std::size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, b.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  for (; i < b.size(); ++i) {
    h = (h ^ std::uint8_t(b[i])) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
  }
  return h;
}

std::int64_t n64at(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t(std::uint8_t(b[at + i])) << (8 * i);
  return std::int64_t(v);
}

// The point just after the first write to x.pak once its journal was
// synced: 0 when there is none.
std::size_t afterfirstwrite(const std::vector<DiskOp>& ops) {
  bool journaled = false;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == DiskOp::sync && ops[i].file == "x.pak-journal") journaled = true;
    if (journaled && ops[i].kind == DiskOp::write && ops[i].file == "x.pak") return i + 1;
  }
  return 0;
}

TEST(Recover, ARecordAnEarlierBuildLeftIsCarriedToItsEnd) {
  TempDir dir(true);
  const std::string old = makepak(kLumps);
  writefile("x.pak", old);
  CrashOs os;
  ASSERT_EQ(run({"x.pak", "-r", "a"}, os), 0);
  const std::string now = readfile("x.pak");
  // A loss just after the first byte moved in the archive, all written kept.
  const std::size_t at = afterfirstwrite(os.ops);
  ASSERT_NE(at, 0u);
  Disk d = states({{"x.pak", old}}, os.ops, at, 0, 1).back();
  // Its record as that build wrote it: the older tag, the plain checksum.
  std::string& j = d["x.pak-journal"];
  int records = 0;
  for (std::size_t p = j.find("ZELKSLT4"); p != std::string::npos; p = j.find("ZELKSLT4", p + 8)) {
    const std::size_t n = std::size_t(n64at(j, p + 48)), len = std::size_t(n64at(j, p + 56));
    const std::size_t end = p + 64 + 16 * n + len;
    j.replace(p, 8, "ZELKSLOT");
    const std::uint64_t h = plainsum(j.substr(p, end - p));
    for (std::size_t i = 0; i < 8; ++i) j[end + i] = char(std::uint8_t(h >> (8 * i)));
    ++records;
  }
  ASSERT_EQ(records, 1);
  putdisk(d, {"x.pak", "x.pak-journal"});
  ASSERT_NE(readfile("x.pak"), old);
  FaultOs next;
  EXPECT_EQ(runwith(next, {"x.pak", "-l", "-j"}), 0);
  EXPECT_EQ(body(next.output), "recover: x.pak: an unfinished change was carried to its end\nb\nc\n");
  EXPECT_EQ(readfile("x.pak"), now);
  EXPECT_FALSE(exists("x.pak-journal"));
}

// A batch that saves far more than the program holds at once, in many
// ranges: its record gathers them block by block, a range split over two
// blocks. A loss once the batch's moves are under way, whatever of them the
// disk kept, is carried to the end from that record.
TEST(Recover, ABatchThatSavesManyRangesIsMadeAgainFromItsRecord) {
  TempDir dir(true);
  std::vector<std::pair<std::string, std::size_t>> many;
  std::vector<std::string> args = {"x.pak", "-r"};
  for (int i = 0; i < 80; ++i) {
    many.push_back({"l" + std::to_string(i), 24000 + std::size_t(i) * 997});
    if (i % 2 == 1) args.push_back("l" + std::to_string(i));
  }
  const std::string old = makepak(sized(many, 11));
  writefile("x.pak", old);
  CrashOs os;
  ASSERT_EQ(run(args, os), 0);
  const std::string now = readfile("x.pak");
  // The first record holds more than a few blocks of 256 KiB.
  std::size_t journaled = 0, at = 0;
  for (std::size_t i = 0; i < os.ops.size() && at == 0; ++i) {
    const DiskOp& op = os.ops[i];
    if (op.kind == DiskOp::write && op.file == "x.pak-journal") journaled += op.data.size();
    if (op.kind == DiskOp::sync && op.file == "x.pak-journal") at = i + 1;
  }
  EXPECT_GT(journaled, std::size_t(3) << 18);
  // A third of the way into the batch's writes.
  std::size_t writes = 0;
  for (std::size_t i = at; i < os.ops.size(); ++i)
    if (os.ops[i].kind == DiskOp::write && os.ops[i].file == "x.pak") ++writes;
  for (std::size_t left = writes / 3; left > 0; ++at)
    if (os.ops[at].kind == DiskOp::write && os.ops[at].file == "x.pak") --left;
  int tried = 0;
  for (const Disk& d : states({{"x.pak", old}}, os.ops, at, 3, 7)) {
    SCOPED_TRACE("state " + std::to_string(tried++));
    putdisk(d, {"x.pak", "x.pak-journal"});
    ASSERT_NE(readfile("x.pak"), now);
    FaultOs next;
    EXPECT_EQ(runwith(next, {"x.pak", "-l", "-j"}), 0);
    EXPECT_EQ(body(next.output).substr(0, 60), "recover: x.pak: an unfinished change was carried to its end\n");
    EXPECT_EQ(readfile("x.pak"), now);
    EXPECT_FALSE(exists("x.pak-journal"));
  }
  EXPECT_GE(tried, 4);
}

TEST(Recover, ARenameKeepsOnlyTheEntriesItChangesAndAnEarlierWholeDirectoryJournalIsRolledBack) {
  TempDir dir(true);
  std::vector<std::pair<std::string, std::size_t>> many;
  for (int i = 0; i < 100; ++i) many.push_back({"l" + std::to_string(i), std::size_t(i % 5) * 30});
  const std::string old = makepak(sized(many, 4));
  writefile("x.pak", old);
  CrashOs os;
  ASSERT_EQ(run({"x.pak", "-n", "l5:z", "l6:y", "l90:w"}, os), 0);
  const std::string now = readfile("x.pak");
  // A loss just after the first entry went into the archive, all written kept.
  const std::size_t at = afterfirstwrite(os.ops);
  ASSERT_NE(at, 0u);
  Disk d = states({{"x.pak", old}}, os.ops, at, 0, 1).back();
  ASSERT_NE(d["x.pak"], old);
  // Head, two stretches (l5 and l6 lie side by side, l90 apart), their
  // three old entries and the checksum: not the 6,400-byte directory.
  std::string& j = d["x.pak-journal"];
  ASSERT_EQ(j.size(), 64u + 2 * 16 + 3 * 64 + 8);
  // The journal as a build that saved the whole old directory wrote it: the
  // head with the directory's length, the directory, the plain checksum.
  const std::size_t dirpos = std::size_t(n64at(j, 32));
  std::string whole = "ZELKUNDO" + j.substr(8, 48);
  const std::size_t len = old.size() - dirpos;
  for (std::size_t i = 0; i < 8; ++i) whole += char(std::uint8_t(len >> (8 * i)));
  whole += old.substr(dirpos);
  const std::uint64_t h = plainsum(whole);
  for (std::size_t i = 0; i < 8; ++i) whole += char(std::uint8_t(h >> (8 * i)));
  for (const std::string& journal : {j, whole}) {
    SCOPED_TRACE(journal.substr(0, 8));
    Disk lost = d;
    lost["x.pak-journal"] = journal;
    putdisk(lost, {"x.pak", "x.pak-journal"});
    FaultOs next;
    EXPECT_EQ(runwith(next, {"x.pak", "-l", "nothing.such"}), kExitFailed);
    EXPECT_EQ(body(next.output).substr(0, 53), "recover: x.pak: an unfinished change was rolled back\n");
    EXPECT_EQ(readfile("x.pak"), old);
    EXPECT_FALSE(exists("x.pak-journal"));
  }
}

TEST(Recover, AJournalCutShortBeforeTheChangeBeganIsDroppedUnsaid) {
  TempDir dir(true);
  const std::string old = makepak(kLumps);
  writefile("x.pak", old);
  writefile("x.pak-journal", std::string("ZELKREDO") + std::string(40, '\x01'));
  FaultOs os;
  EXPECT_EQ(runwith(os, {"x.pak", "-l", "-j"}), 0);
  EXPECT_EQ(body(os.output), "a\nb\nc\n");
  EXPECT_EQ(readfile("x.pak"), old);
  FaultOs changing;
  EXPECT_EQ(runwith(changing, {"x.pak", "-n", "a:z"}), 0);
  EXPECT_EQ(body(changing.output), "");
  EXPECT_FALSE(exists("x.pak-journal"));
}

TEST(Journal, PagesOfTheCutTailAreLetGoOnlyOnceNothingReadsThem) {
  // Every other lump of 24 goes, in batches of a few kilobytes: the data
  // behind the new end is read batch by batch, and its cached pages are let
  // go behind the reads, never ahead of one and never below the new end.
  struct Event {
    bool drop;
    int fd;
    std::int64_t at, len;
  };
  struct Watch final : public PassOs {
    std::vector<Event> seen;
    long pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
      seen.push_back({false, fd, off, std::int64_t(n)});
      return PassOs::pread(fd, buf, n, off);
    }
    long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
      seen.push_back({false, from, fromoff, std::int64_t(n)});
      return PassOs::copyrange(from, fromoff, to, tooff, n);
    }
    void dropcache(int fd, std::int64_t off, std::int64_t len) override { seen.push_back({true, fd, off, len}); }
  };
  const JournalLimits saved = journallimits();
  journallimits() = {3000, 5000};
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (int i = 0; i < 24; ++i) sizes.emplace_back("l" + std::to_string(i), 4000 + 37 * i);
  const std::vector<Lump> lumps = sized(sizes, 5);
  std::vector<Lump> kept;
  std::vector<std::string> args = {"x.pak", "-r"};
  for (std::size_t i = 0; i < lumps.size(); ++i) (i % 2 ? args.push_back(lumps[i].name) : kept.push_back(lumps[i]));
  TempDir dir(true);
  const std::string old = makepak(lumps);
  writefile("x.pak", old);
  Watch os;
  EXPECT_EQ(runwith(os, args), 0);
  journallimits() = saved;
  ASSERT_EQ(readfile("x.pak"), makepak(kept));
  const std::int64_t keep = std::int64_t(makepak(kept).size()), end = std::int64_t(old.size());
  int pak = -1;
  std::int64_t gone = keep;  // the drops follow each other from the new end
  std::vector<std::pair<std::int64_t, std::int64_t>> dropped;
  for (const Event& e : os.seen) {
    if (e.drop) {
      EXPECT_TRUE(pak == -1 || e.fd == pak);
      pak = e.fd;
      EXPECT_EQ(e.at, gone);
      EXPECT_GT(e.len, 0);
      gone = e.at + e.len;
      dropped.emplace_back(e.at, e.at + e.len);
    } else if (e.fd == pak) {
      for (const auto& [a, z] : dropped) EXPECT_FALSE(e.at < z && a < e.at + e.len) << e.at << "+" << e.len;
    }
  }
  EXPECT_GT(dropped.size(), 1u);  // batch by batch, not all at the end
  EXPECT_EQ(gone, end);
}

}  // namespace
}  // namespace zelk::test
