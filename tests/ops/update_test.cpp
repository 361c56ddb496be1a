#include "ops/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/changerun.h"
#include "support/opened.h"
#include "support/support.h"

namespace zelk::test {
namespace {

struct Outcome {
  bool ok = false;
  std::string output;  // CR LF as written
  int exitcode = -1;
  std::string after;  // the archive once the change is finished
};

// Replaces lump `name` of the archive x.pak in the current directory by the
// file at path, as add does, with the plan armed from the update on.
Outcome replace(const std::string& name, const std::string& path, FaultPlan plan = {}, bool verbose = false) {
  FaultOs os;
  Opened at(os, "x.pak");
  at.rt.opt.verbose = verbose;
  Outcome o;
  EXPECT_TRUE(at.ok && cutdir(at.ch));
  DirNode* lump = nullptr;
  for (DirNode& n : at.dir.nodes)
    if (!lump && entryname(n.entry) == name) lump = &n;
  EXPECT_NE(lump, nullptr);
  os.output.clear();
  os.plan = plan;
  os.calls = 0;
  o.ok = update(at.ch, *lump, path);
  os.plan = {};
  finish(at.ch);
  o.output = os.output;
  o.exitcode = at.rt.exitcode();
  o.after = readfile("x.pak");
  return o;
}

TEST(Update, ReplacesInPlaceAndShiftsWhatLiesBehind) {
  const std::string big = filler(100000, 1);  // more than a chunk to shift
  struct Case {
    const char* what;
    std::vector<Lump> before;
    std::size_t at;
    std::string data;
  };
  const std::vector<Lump> three = {{"a", "AAAAAA"}, {"b", "bbb"}, {"c", "cccccccc"}};
  const Case cases[] = {
      {"first larger", three, 0, "0123456789"},
      {"first smaller", three, 0, "0"},
      {"middle same size", three, 1, "xyz"},
      {"middle emptied", three, 1, ""},
      {"last larger", three, 2, "the very last lump, now longer"},
      {"last smaller", three, 2, "c"},
      {"grows by less than a chunk before a large lump", {{"a", "a"}, {"big", big}, {"z", "zz"}}, 0, filler(70000, 2)},
      {"shrinks before a large lump", {{"a", filler(70000, 3)}, {"big", big}}, 0, "tiny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    writefile("x.pak", makepak(c.before));
    writefile("new.dat", c.data);
    Outcome o = replace(c.before[c.at].name, "new.dat");
    std::vector<Lump> want = c.before;
    want[c.at].data = c.data;
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(o.exitcode, 0);
    EXPECT_TRUE(o.after == makepak(want));  // byte for byte: lumps before untouched, the rest shifted
  }
}

TEST(Update, OnlyTheReplacedLumpTakesTheNewSize) {
  // "e" is empty and shares its offset with "f": whichever is replaced, the
  // other keeps its own size and stays with its own data. An empty lump's
  // new data goes behind all the data.
  const std::vector<Lump> before = {{"a", "aaa"}, {"e", ""}, {"f", "fff"}, {"g", ""}};
  struct Case {
    std::size_t at;
    std::string data;
    std::string after;
  };
  const Case cases[] = {
      {1, "xxxxx", rawpak("aaafffxxxxx", {{"a", 12, 3}, {"e", 18, 5}, {"f", 15, 3}, {"g", 23, 0}})},
      {2, "yyyyyyy", makepak({{"a", "aaa"}, {"e", ""}, {"f", "yyyyyyy"}, {"g", ""}})},
      {2, "y", makepak({{"a", "aaa"}, {"e", ""}, {"f", "y"}, {"g", ""}})},
      {3, "zz", makepak({{"a", "aaa"}, {"e", ""}, {"f", "fff"}, {"g", "zz"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(before[c.at].name + " by " + c.data);
    TempDir dir(true);
    writefile("x.pak", makepak(before));
    writefile("new.dat", c.data);
    Outcome o = replace(before[c.at].name, "new.dat");
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.after == c.after);
  }
}

TEST(Update, AnEmptyLumpOutsideTheDataGetsItsNewDataAtTheEnd) {
  TempDir dir(true);
  // "z" is empty and names offset 0, the header.
  std::string pak = "PACK" + le32(15) + le32(128) + "aaa" + entrybytes({"a", 12, 3}) + entrybytes({"z", 0, 0});
  writefile("x.pak", pak);
  writefile("new.dat", "zz");
  Outcome o = replace("z", "new.dat");
  EXPECT_TRUE(o.ok);
  EXPECT_TRUE(o.after == makepak({{"a", "aaa"}, {"z", "zz"}}));
}

TEST(Update, VerboseLineShowsThePathInLumpForm) {
  TempDir dir(true);
  std::filesystem::create_directory("SUB");
  writefile("x.pak", makepak({{"maps/e1m1.bsp", "old"}}));
  writefile("SUB/New.Dat", "new");
  Outcome o = replace("maps/e1m1.bsp", "SUB\\New.Dat", {}, true);
  EXPECT_EQ(o.output, "update: maps/e1m1.bsp with file sub/new.dat\nwritedir: writing new PAK directory\n");
}

TEST(Update, FailuresLeaveAWholeArchive) {
  const std::vector<Lump> before = {{"a", "aaaa"}, {"b", "bb"}, {"c", "cccccc"}};
  std::vector<Lump> replaced = before;
  replaced[0].data = "0123456789";
  struct Case {
    const char* what;
    std::string path;
    FaultPlan plan;
    std::string output;
    int exitcode;
    std::vector<Lump> after;
  };
  // The update opens the file (call 1), takes its stamp (2), keeps the old
  // header and directory in the journal (reads 3 and 4, open 5, write 6,
  // sync 7), copies the file in behind the data (read 8, write 9, when the
  // kernel does not copy it) and takes the stamp again (10). A failure
  // leaves the lump as it was; the data moves only when the change is made.
  const Case cases[] = {
      {"file missing", "missing.dat", {}, "Runtime error 2 at update\n", 2, before},
      {"open fails", "new.dat", {.failcall = 1}, "Runtime error 31 at update\n", 31, before},
      {"not a regular file", "fifo", {}, "update: a: file fifo is not a regular file; not replaced\n", 2, before},
      {"stamp fails", "new.dat", {.failcall = 2}, "Runtime error 100 at update\n", 100, before},
      {"journal cannot write",
       "new.dat",
       {.failcall = 6},
       "journal: cannot write x.pak-journal; archive not changed\n",
       2,
       before},
      {"copy cannot read",
       "new.dat",
       {.failcall = 8, .refusecopy = true},
       "copy: read size mismatch.  requested 10 received 0\nupdate: error reading from file.\n",
       2,
       before},
      {"copy writes half",
       "new.dat",
       {.failcall = 9, .shortio = true, .refusecopy = true},
       "copy: write size mismatch.  requested 10 wrote 5. out of disk space?\nupdate: error reading from file.\n",
       2,
       before},
      {"second stamp fails",
       "new.dat",
       {.failcall = 10, .refusecopy = true},
       "Runtime error 100 at replacelump\n",
       100,
       before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    writefile("x.pak", makepak(before));
    writefile("new.dat", "0123456789");
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    Outcome o = replace("a", c.path, c.plan);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.exitcode, c.exitcode);
    EXPECT_TRUE(o.after == makepak(c.after));
  }
}

TEST(Update, RefusesAFileThatWouldTakeTheArchivePastTwoGigabytes) {
  TempDir dir(true);
  const std::string pak = makepak({{"a", "aaaa"}, {"b", "bb"}});
  writefile("x.pak", pak);
  writefile("big.dat", "");
  std::filesystem::resize_file("big.dat", std::uintmax_t(kMaxOffset) - 100);  // sparse
  Outcome o = replace("a", "big.dat");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.output, "update: a: file big.dat would take the archive past 2147483647 bytes; not replaced\n");
  EXPECT_EQ(o.exitcode, 2);
  EXPECT_TRUE(o.after == pak);
}

}  // namespace
}  // namespace zelk::test
