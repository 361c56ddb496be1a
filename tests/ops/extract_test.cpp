#include "ops/extract.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/support.h"

namespace zelk::test {
namespace {

TEST(Backupname, IsTheWholeNameAndBak) {
  struct Case {
    std::string path, backup;
  };
  const Case cases[] = {
      {"maps\\e1m1.bsp", "maps\\e1m1.bsp.bak"},
      {"maps\\e1m1.lit", "maps\\e1m1.lit.bak"},
      {"progs\\soldier_dead.mdl", "progs\\soldier_dead.mdl.bak"},
      {"a.b.c", "a.b.c.bak"},
      {"noext", "noext.bak"},
      {".profile", ".profile.bak"},
      {std::string(70, 'd') + "\\x.y", std::string(70, 'd') + "\\x.y.bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(backupname(c.path), c.backup) << c.path;
}

TEST(Unsafe, AbsoluteNamesAndParentComponents) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const Case cases[] = {
      {"../x", true},           {"..\\x", true},     {"/tmp/x", true},
      {"\\tmp\\x", true},       {"a/../../x", true}, {"a\\..\\..\\x", true},
      {"a/..", true},           {"..", true},        {"/", true},
      {"maps/e1m1.bsp", false}, {"..a/b", false},    {"a../b", false},
      {"a/.../b", false},       {"./a", false},      {"", false},
      {"c:/x", false},          {"a//b", false},     {"MAPS\\E1M1.BSP", false},
  };
  for (const Case& c : cases) EXPECT_EQ(unsafe(c.name), c.unsafe) << c.name;
}

TEST(Mkdir, MakesEachDirectoryBeforeABackslashOnce) {
  struct Case {
    std::string path;
    std::vector<std::string> made;  // what is on disk afterwards
    std::string out;                // with verbose set
  };
  const Case cases[] = {
      {"a\\b\\c.txt", {"a", "a/b"}, "mkdir: a\nmkdir: a/b\n"},
      {"MAPS\\Sub\\x", {"MAPS", "MAPS/Sub"}, "mkdir: maps\nmkdir: maps/sub\n"},
      {"plain.txt", {}, ""},
      {"have\\x", {"have"}, ""},  // there already: silent
      {"a/b\\c", {}, ""},         // "/" is no separator here, and "a/b" needs an "a"
      {"\\", {}, ""},             // the empty name fails
      {"file\\x", {}, ""},        // a file of that name is in the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir dir(true);
    std::filesystem::create_directory("have");
    writefile("file", "");
    FaultOs os;
    Runtime rt(os);
    rt.opt.verbose = true;
    Extraction run;
    mkdir(rt, c.path, run, Reach::beneath);
    EXPECT_EQ(os.output, c.out);
    for (const std::string& d : c.made) EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
    // A second lump in the same directories says nothing more.
    os.output.clear();
    mkdir(rt, c.path, run, Reach::beneath);
    EXPECT_EQ(os.output, "");
  }
}

TEST(Fileexists, AnyEntryCounts) {
  TempDir dir(true);
  writefile("f.txt", "x");
  std::filesystem::create_directory("sub");
  std::filesystem::create_symlink("nowhere", "dangling");
  FaultOs os;
  Runtime rt(os);
  EXPECT_TRUE(fileexists(rt, "f.txt"));
  EXPECT_TRUE(fileexists(rt, "sub"));
  EXPECT_TRUE(fileexists(rt, "dangling"));
  EXPECT_TRUE(fileexists(rt, "*.txt"));
  EXPECT_TRUE(fileexists(rt, "sub\\..\\f.txt"));
  EXPECT_FALSE(fileexists(rt, "g.txt"));
  EXPECT_FALSE(fileexists(rt, "*.bsp"));
  EXPECT_FALSE(fileexists(rt, ""));
}

// Two lumps whose files are there already, answered with the given keys.
TEST(ExtractPrompt, EveryAnswer) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    std::string out;
    bool newa, newb;
    int exitcode;
  };
  const std::string pa = "extract: overwrite file a.txt? [ynasq]";
  const std::string pb = "extract: overwrite file b.txt? [ynasq]";
  const Case cases[] = {
      {"y and n", {'y', 'n'}, pa + "y\n" + pb + "n\n", true, false, 0},
      {"upper case is echoed so", {'Y', 'N'}, pa + "Y\n" + pb + "N\n", true, false, 0},
      {"a: all the rest without asking", {'a'}, pa + "a\n", true, true, 0},
      {"A", {'A'}, pa + "A\n", true, true, 0},
      {"s: skip the rest", {'s'}, pa + "s\n" + "extract: b.txt exists.  skipping\n", true, false, 0},
      {"S", {'S'}, pa + "S\n" + "extract: b.txt exists.  skipping\n", true, false, 0},
      {"q ends the run mid-line", {'q'}, pa, false, false, kExitQuit},
      {"Q", {'Q'}, pa, false, false, kExitQuit},
      {"other keys count as n", {'x', '\r'}, pa + "n\n" + pb + "n\n", false, false, 0},
      {"an escape sequence", {kUnknownKey, 'y'}, pa + "n\n" + pb + "y\n", false, true, 0},
      {"no terminal to ask", {}, pa + "n\n" + pb + "n\n", false, false, 0},
      {"Ctrl-C", {kBreak}, pa, false, false, kExitBreak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    writefile("game.pak", makepak({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}));
    writefile("a.txt", "old a");
    writefile("b.txt", "old b");
    FaultOs os;
    os.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(runwith(os, {"game.pak", "-e", "-i"}), c.exitcode);
    EXPECT_EQ(body(os.output), c.out);
    EXPECT_EQ(readfile("a.txt"), c.newa ? "new a" : "old a");
    EXPECT_EQ(readfile("b.txt"), c.newb ? "new b" : "old b");
    // A file that is not there is written without a question, unless the run ended.
    EXPECT_EQ(exists("c.txt"), c.exitcode == 0);
  }
}

TEST(Extract, LinesForOneLumpComeInOrder) {
  TempDir dir(true);
  writefile("game.pak", makepak({{"maps/e1m1.bsp", "new"}, {"old/e1m2.bsp", "new 2"}}));
  std::filesystem::create_directory("old");
  writefile("old/e1m2.bsp", "old 2");
  FaultOs os;
  os.keys = {'y'};
  EXPECT_EQ(runwith(os, {"game.pak", "-e", "-v", "-i", "-b", "-d"}), 0);
  EXPECT_EQ(body(os.output),
            "readdir: reading PAK directory\n"
            "mkdir: maps\n"
            "extract: maps/e1m1.bsp\n"
            "copy: copying 3 bytes. srcpos=12 destpos=0\n"
            "extract: overwrite file old/e1m2.bsp? [ynasq]y\n"
            "backup: old\\e1m2.bsp\n"
            "extract: old/e1m2.bsp\n"
            "copy: copying 5 bytes. srcpos=15 destpos=0\n");
  EXPECT_EQ(readfile("old/e1m2.bsp.bak"), "old 2");
  EXPECT_EQ(readfile("old/e1m2.bsp"), "new 2");
}

TEST(Extract, StoredCapitalsAreWrittenAsStoredAndShownLowered) {
  TempDir dir(true);
  writefile("game.pak", makepak({{"MAPS/E1M1.BSP", "x"}, {"maps\\e1m2.bsp", "y"}}));
  FaultOs os;
  EXPECT_EQ(runwith(os, {"game.pak", "-e", "-v"}), 0);
  EXPECT_EQ(body(os.output),
            "readdir: reading PAK directory\n"
            "mkdir: maps\n"
            "extract: MAPS/E1M1.BSP from file maps/e1m1.bsp\n"
            "mkdir: maps\n"
            "extract: maps\\e1m2.bsp from file maps/e1m2.bsp\n");
  EXPECT_EQ(readfile("MAPS/E1M1.BSP"), "x");
  EXPECT_EQ(readfile("maps/e1m2.bsp"), "y");
}

// Whether a lump's file is there is asked of that very name: a "?" or "*"
// in a stored name is a character, not a pattern that other files match.
TEST(Extract, ANameWithWildcardCharactersIsLookedUpAsItIs) {
  TempDir dir(true);
  writefile("game.pak", makepak({{"a?c.txt", "new"}, {"b*.txt", "new 2"}}));
  writefile("abc.txt", "other");
  writefile("b*.txt", "old 2");
  FaultOs os;
  EXPECT_EQ(runwith(os, {"game.pak", "-e"}), 0);
  EXPECT_EQ(body(os.output), "extract: b*.txt exists.  skipping\n");
  EXPECT_EQ(readfile("a?c.txt"), "new");
  EXPECT_EQ(readfile("abc.txt"), "other");
  EXPECT_EQ(readfile("b*.txt"), "old 2");
}

TEST(Extract, AUserChosenFileIsWrittenWhereverItPoints) {
  TempDir outer;
  std::filesystem::create_directory(outer / "work");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(outer / "work");
  writefile("game.pak", makepak({{"../x", "chosen"}, {"../y", "not chosen"}}));
  FaultOs os;
  int code = runwith(os, {"game.pak", "-e", "../x:..\\picked\\x", "../y"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(body(os.output), "extract: ../y has an unsafe name.  skipping\n");
  EXPECT_EQ(code, kExitFailed);
  EXPECT_EQ(readfile(outer / "picked/x"), "chosen");
  EXPECT_FALSE(exists(outer / "y"));
}

TEST(Extract, AStopSignalEndsTheWalkBetweenLumps) {
  TempDir dir(true);
  writefile("game.pak", makepak({{"a", "1"}, {"b", "2"}}));
  // Open, the identifier, dirpos, dirsize, the entries and the archive's size
  // are the first six file operations; the signal comes while the first lump
  // is written.
  FaultOs os(FaultPlan{.signalat = 7});
  EXPECT_EQ(runwith(os, {"game.pak", "-e"}), kExitBreak);
  EXPECT_EQ(readfile("a"), "1");
  EXPECT_FALSE(exists("b"));
}

// Copies handed over are made only when they are waited for; the second one
// finds the archive cut short behind the start of its lump and is refused.
class LateCopies final : public PassOs {
 public:
  std::unique_ptr<Copier> copier() override { return std::make_unique<Late>(*this); }

 private:
  class Late final : public Copier {
   public:
    explicit Late(Os& os) : os_(os) {}
    void start(Job&) override { ++started_; }
    bool finished(Job&) override { return false; }
    void finish(Job& job) override {
      if (job.done) return;
      if (++finished_ == 2) {
        std::filesystem::resize_file("game.pak", std::uintmax_t(job.fromoff) + 100);
        job.got = -1;
      } else {
        job.got = os_.copyrange(job.from, job.fromoff, job.to, 0, job.n);
      }
      job.done = true;
    }

   private:
    Os& os_;
    int started_ = 0, finished_ = 0;
  };
};

// A lump's lines come where its turn is, however late its copy ends: the
// lump whose copy failed says so before a later lump's line, and one handed
// over after that line says so after it.
TEST(Extract, LinesOfCopiesEndedLateKeepTheOrderOfTheLumps) {
  TempDir dir(true);
  const std::vector<Lump> lumps = sized({{"a", 20000}, {"b", 20000}, {"c", 20000}, {"d", 20000}}, 5);
  writefile("game.pak", makepak(lumps));
  writefile("c", "mine");
  LateCopies os;
  EXPECT_EQ(runwith(os, {"game.pak", "-e"}), kExitFailed);
  EXPECT_EQ(body(os.output),
            "copy: read size mismatch.  requested 20000 received 100\n"
            "extract: c exists.  skipping\n"
            "copy: read size mismatch.  requested 20000 received 0\n");
  EXPECT_EQ(readfile("a"), lumps[0].data);
  EXPECT_EQ(readfile("b"), "");
  EXPECT_EQ(readfile("c"), "mine");
}

// Fails each file operation of a run in turn, once and from then on: a run
// that ends with 0 has written every lump whole, and one that did not write
// them all has said so in its exit code.
TEST(ExtractFaults, EveryFailureIsReportedOrHarmless) {
  const std::vector<Lump> lumps = {{"maps/a.bsp", filler(70000, 1)}, {"b.txt", "bee"}, {"c/d", ""}};
  for (bool persist : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE((persist ? "from call " : "call ") + std::to_string(n));
      TempDir dir(true);
      writefile("game.pak", makepak(lumps));
      FaultOs os(FaultPlan{.failcall = n, .persist = persist});
      int code = runwith(os, {"game.pak", "-e"});
      bool whole = true;
      for (const Lump& l : lumps) whole = whole && exists(l.name) && readfile(l.name) == l.data;
      if (code == 0) {
        EXPECT_TRUE(whole) << os.output;
      }
      if (!whole) {
        EXPECT_NE(code, 0) << os.output;
      }
      if (code >= kShortRead && code < kExitBreak) {
        EXPECT_NE(body(os.output).find("Runtime error"), std::string::npos);
      }
      if (!os.fired) break;
    }
  }
}

}  // namespace
}  // namespace zelk::test
