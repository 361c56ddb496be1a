// The add mode run as a user runs it: prompts answered by keys typed on a
// terminal, and archives checked byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

namespace zelk::test {
namespace {

struct Typed {
  const char* what;
  std::vector<std::string> flags;
  std::vector<std::string> keys;  // one per prompt, in order
  std::vector<std::string> out;
  std::vector<Lump> after;
  int exitcode;
};

TEST(AddCli, PromptAnswersTypedOnATerminal) {
  const std::vector<Lump> kept = {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "charlie"}};
  const std::vector<Lump> both = {{"a.txt", "alpha"}, {"b.txt", "bravo!!"}, {"c.txt", "charlie"}};
  const std::vector<Lump> first = {{"a.txt", "alpha"}, {"b.txt", "old b"}, {"c.txt", "charlie"}};
  const std::string pa = "update: update lump a.txt? [ynasq]", pb = "update: update lump b.txt? [ynasq]";
  const Typed cases[] = {
      {"y then n", {}, {"y", "n"}, {pa + "y", pb + "n"}, first, 0},
      {"a", {}, {"a"}, {pa + "a"}, both, 0},
      {"s, verbose",
       {"-v"},
       {"s"},
       {"readdir: reading PAK directory", "add: c.txt", pa + "update: skipping a.txt", "s", "update: skipping b.txt",
        "writedir: writing new PAK directory"},
       kept,
       0},
      {"other keys, an arrow key among them", {}, {"\x1b[A", "k"}, {pa + "n", pb + "n"}, kept, 0},
      {"q", {}, {"Y", "q"}, {pa + "Y", pb}, first, 4},
      {"Ctrl-C", {}, {"\x03"}, {pa}, kept, 255},
      {"SIGTERM at the prompt", {}, {"TERM"}, {pa}, kept, 128 + SIGTERM},
      {"SIGHUP at the prompt", {}, {"HUP"}, {pa}, kept, 128 + SIGHUP},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir / "x.pak", makepak({{"a.txt", "old a"}, {"b.txt", "old b"}}));
    writefile(dir / "a.txt", "alpha");
    writefile(dir / "b.txt", "bravo!!");
    writefile(dir / "c.txt", "charlie");
    std::vector<std::string> args = {"x.pak", "-a", "-i", "c.txt", "a.txt", "b.txt"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::vector<Step> steps;
    for (const std::string& k : c.keys) {
      int sig = k == "TERM" ? SIGTERM : k == "HUP" ? SIGHUP : 0;
      steps.push_back({"[ynasq]", sig ? "" : k, sig});
    }
    Result r = runpty(dir.path(), args, steps);
    EXPECT_EQ(lines(r.output), c.out);
    EXPECT_EQ(r.exitcode, c.exitcode);
    EXPECT_TRUE(readfile(dir / "x.pak") == makepak(c.after));
  }
}

TEST(AddCli, WithoutATerminalEveryPromptIsAnsweredN) {
  TempDir dir;
  writefile(dir / "x.pak", makepak({{"a.txt", "old a"}}));
  writefile(dir / "a.txt", "alpha");
  Result r = runzelk(dir.path(), {"x.pak", "-a", "-i", "a.txt"});
  EXPECT_EQ(lines(r.output), std::vector<std::string>{"update: update lump a.txt? [ynasq]n"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_TRUE(readfile(dir / "x.pak") == makepak({{"a.txt", "old a"}}));
}

TEST(AddCli, CreatesAnArchiveFromATree) {
  TempDir dir;
  ::mkdir((dir / "maps").c_str(), 0777);
  writefile(dir / "maps/e1m1.bsp", "MAP1");
  writefile(dir / "maps/e1m2.bsp", "MAP22");
  writefile(dir / "readme.txt", "hi");
  Result r = runzelk(dir.path(), {"new", "-a", "-v", "maps\\*.bsp", "readme.txt", "x:nothing"});
  EXPECT_EQ(lines(r.output),
            (std::vector<std::string>{"writehdr: writing PAK header", "add: maps/e1m1.bsp", "add: maps/e1m2.bsp",
                                      "add: readme.txt", "add: nothing matches x:nothing",
                                      "writedir: writing new PAK directory"}));
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_TRUE(readfile(dir / "new.pak") ==
              makepak({{"maps/e1m1.bsp", "MAP1"}, {"maps/e1m2.bsp", "MAP22"}, {"readme.txt", "hi"}}));
}

// Hundreds of files, most of them read ahead of their turn: each goes in
// whole and in its place, its line in turn; a lump there already is replaced
// where it stands, as is one named twice.
TEST(AddCli, ManyFilesGoInWholeWithTheirLinesInTurn) {
  TempDir dir;
  ::mkdir((dir / "s").c_str(), 0777);
  std::vector<Lump> after = {{"s/f005", "old"}, {"keep", "kept"}};
  writefile(dir / "x.pak", makepak(after));
  std::vector<std::string> out = {"readdir: reading PAK directory"};
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s/f%03d", i);
    // Sizes from 0 up, a few of them too large to be read whole.
    const std::string data = filler(std::size_t(i % 50 == 7 ? 20000 + i : i * 37 % 400), unsigned(i));
    writefile(dir / name, data);
    if (i == 5) {
      out.push_back("update: s/f005 with file s/f005");
      after[0].data = data;
    } else {
      out.push_back("add: " + std::string(name));
      after.push_back({name, data});
    }
  }
  out.push_back("update: s/f100 with file s/f100");
  out.push_back("writedir: writing new PAK directory");
  Result r = runzelk(dir.path(), {"x.pak", "-a", "-v", "s/*", "s/f100"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output), out);
  EXPECT_TRUE(readfile(dir / "x.pak") == makepak(after));
}

// A list as find, ls or echo write it: lines that end with LF alone.
TEST(AddCli, AddsTheFilesOfAListWithLinuxLineEnds) {
  TempDir dir;
  ::mkdir((dir / "maps").c_str(), 0777);
  writefile(dir / "maps/e1m1.bsp", "MAP1");
  writefile(dir / "readme.txt", "hi");
  writefile(dir / "files.lst", "maps/e1m1.bsp\nreadme.txt\n");
  Result r = runzelk(dir.path(), {"new.pak", "-a", "@files.lst"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_TRUE(readfile(dir / "new.pak") == makepak({{"maps/e1m1.bsp", "MAP1"}, {"readme.txt", "hi"}}));
}

// Inside a mod's folder, '*' packs the whole mod: files and folders, the
// folders' trees in byte order of their paths, without hidden folders.
TEST(AddCli, AStarPacksAWholeModFolder) {
  TempDir dir;
  for (const char* d : {"maps", "progs", "sound/misc", ".git"}) std::filesystem::create_directories(dir / d);
  writefile(dir / "autoexec.cfg", "exec");
  writefile(dir / "maps/start.bsp", "MAP");
  writefile(dir / "progs/player.mdl", "MDL");
  writefile(dir / "sound/misc/null.wav", "WAV");
  writefile(dir / ".git/HEAD", "ref");
  Result r = runzelk(dir.path(), {"mymod.pak", "-a", "*"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output), std::vector<std::string>{});
  EXPECT_TRUE(readfile(dir / "mymod.pak") == makepak({{"autoexec.cfg", "exec"},
                                                      {"maps/start.bsp", "MAP"},
                                                      {"progs/player.mdl", "MDL"},
                                                      {"sound/misc/null.wav", "WAV"}}));
  // Again: every lump is replaced in place, and the archive itself is no source.
  r = runzelk(dir.path(), {"mymod.pak", "-a", "*"});
  EXPECT_EQ(lines(r.output), std::vector<std::string>{"add: mymod.pak is the archive itself; not added"});
  EXPECT_EQ(readfile(dir / "mymod.pak").size(), 12u + 4 + 3 + 3 + 3 + 4 * 64);
}

// Paths of several hundred characters work whole: an archive, a file
// added under a lump name and a file extracted under another.
TEST(AddCli, LongPathsWorkWhole) {
  TempDir dir;
  std::string deep = "";
  for (char c : {'a', 'b', 'c'}) {
    deep += std::string(100, c) + "/";
    ::mkdir((dir / deep).c_str(), 0777);
  }
  const std::string pak = deep + "game.pak", src = deep + "source.txt", out = deep + "out.txt";
  ASSERT_GT(pak.size(), 268u);
  writefile(dir / src, "whole");
  Result r = runzelk(dir.path(), {pak, "-a", "readme.txt:" + src});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_TRUE(readfile(dir / pak) == makepak({{"readme.txt", "whole"}}));
  r = runzelk(dir.path(), {pak, "-e", "readme.txt:" + out});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(readfile(dir / out), "whole");
}

}  // namespace
}  // namespace zelk::test
