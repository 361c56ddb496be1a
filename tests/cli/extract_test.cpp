// zelk ARCHIVE -e, run as a user runs it, in a fresh directory each time.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

#ifndef ZELK_BINARY
#define ZELK_BINARY "zelk"
#endif

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// A path and what is there: file contents, kDir for a directory, kNone for nothing.
const std::string kDir = "<directory>";
// Marker contents: check treats kNone as must not exist and kDir as must be a directory, and lay
// makes a directory for kDir; lay would write kNone as plain text, so kNone belongs only in
// expected lists.
const std::string kNone = "<nothing>";
struct Disk {
  std::string path, content;
};

// Parents are made first, so nested paths lay out in one call.
void lay(const std::string& root, const std::vector<Disk>& disk) {
  for (const Disk& d : disk) {
    const std::string p = root + "/" + d.path;
    fs::create_directories(fs::path(p).parent_path());
    if (d.content == kDir)
      fs::create_directories(p);
    else
      writefile(p, d.content);
  }
}

// Only the listed paths are checked; a file must exist with exactly these bytes, and each failure
// names its path.
void check(const std::string& root, const std::vector<Disk>& disk) {
  for (const Disk& d : disk) {
    const std::string p = root + "/" + d.path;
    if (d.content == kNone)
      EXPECT_FALSE(exists(p)) << d.path;
    else if (d.content == kDir)
      EXPECT_TRUE(fs::is_directory(p)) << d.path;
    else
      EXPECT_TRUE(exists(p) && readfile(p) == d.content) << d.path;
  }
}

// Every entry under root, relative to it, in order.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> all;
  // Directories are listed as well as files; sorting gives a fixed order, since the iterator's
  // order is unspecified.
  for (const auto& e : fs::recursive_directory_iterator(root)) all.push_back(fs::relative(e.path(), root).string());
  std::sort(all.begin(), all.end());
  return all;
}

// Two lumps share the base name e1m1 in maps and one lies in progs, so a full extract makes two
// directories and two backups can differ only by extension.
const std::vector<Lump> kGame = {
    {"maps/e1m1.bsp", "e1m1 data"},
    {"maps/e1m1.lit", "lit data"},
    {"progs/player.mdl", "mdl data"},
};

// An archive whose entries point where the test says, with data behind the header.
std::string rawpak(const std::string& data, const std::vector<Entry>& entries) {
  // The 12-byte header is PACK, the directory offset (12 plus the data size) and the directory
  // length; the data follows at offset 12. With data abc the directory starts at 15, so an entry
  // at 12 of size 3 reads abc and one at 15 of size 0 is empty.
  std::string dir;
  for (const Entry& e : entries) dir += entrybytes(e);
  return "PACK" + le32(std::int32_t(12 + data.size())) + le32(std::int32_t(dir.size())) + data + dir;
}

TEST(CliExtract, OneRun) {
  struct Case {
    const char* what;
    std::string pak;
    std::vector<Disk> before;
    std::vector<std::string> args;
    std::vector<std::string> out;
    int exitcode;
    std::vector<Disk> after;
  };
  const std::string game = makepak(kGame);
  // 65529 bytes; the first lump takes 65528 of them at offset 12, so the second starts at 12 plus
  // 65528, that is 65540, as its -d line shows.
  const std::string big = filler(65529, 3);
  // Rows to note: -b without -f skips and backs up nothing; the -v backup line shows backslashes;
  // a taken backup name keeps that file and sets exit code 2 while the run goes on; with two
  // alternate names the last wins and maps is never made; a lump past the end leaves an empty file
  // while later lumps still come out; a directory in a file's place counts as existing, and with
  // -f it fails to open.
  const Case cases[] = {
      {"-f overwrites without a word but the -v line",
       game,
       {{"maps/e1m1.bsp", "mine"}},
       {"game.pak", "-e", "-f", "-v"},
       {"readdir: reading PAK directory", "extract: maps/e1m1.bsp", "extract: maps/e1m1.lit", "mkdir: progs",
        "extract: progs/player.mdl"},
       0,
       {{"maps/e1m1.bsp", "e1m1 data"}, {"progs/player.mdl", "mdl data"}}},
      {"-f wins over -i",
       game,
       {{"maps/e1m1.bsp", "mine"}},
       {"game.pak", "-e", "-f", "-i"},
       {},
       0,
       {{"maps/e1m1.bsp", "e1m1 data"}}},
      {"-b alone skips and backs up nothing",
       game,
       {{"maps/e1m1.bsp", "mine"}},
       {"game.pak", "-e", "-b"},
       {"extract: maps/e1m1.bsp exists.  skipping"},
       0,
       {{"maps/e1m1.bsp", "mine"}, {"maps/e1m1.bsp.bak", kNone}, {"maps/e1m1.lit", "lit data"}}},
      {"-b -f: files of one name, different extensions, each keep a backup",
       game,
       {{"maps/e1m1.bsp", "old bsp"}, {"maps/e1m1.lit", "old lit"}},
       {"game.pak", "-e", "-b", "-f", "-v"},
       {"readdir: reading PAK directory", "backup: maps\\e1m1.bsp", "extract: maps/e1m1.bsp", "backup: maps\\e1m1.lit",
        "extract: maps/e1m1.lit", "mkdir: progs", "extract: progs/player.mdl"},
       0,
       {{"maps/e1m1.bsp.bak", "old bsp"},
        {"maps/e1m1.bsp", "e1m1 data"},
        {"maps/e1m1.lit.bak", "old lit"},
        {"maps/e1m1.lit", "lit data"}}},
      {"-b -f: a backup name taken already keeps the file",
       game,
       {{"maps/e1m1.bsp", "old bsp"}, {"maps/e1m1.bsp.bak", "older bsp"}, {"maps/e1m1.lit", "old lit"}},
       {"game.pak", "-e", "-b", "-f"},
       {"backup: maps/e1m1.bsp.bak exists; maps/e1m1.bsp not extracted"},
       2,
       {{"maps/e1m1.bsp.bak", "older bsp"},
        {"maps/e1m1.bsp", "old bsp"},
        {"maps/e1m1.lit.bak", "old lit"},
        {"maps/e1m1.lit", "lit data"},
        {"progs/player.mdl", "mdl data"}}},
      {"alternate file names: the last one wins",
       game,
       {},
       {"game.pak", "-e", "-v", "maps/e1m1.bsp:a.bsp", "maps/e1m1.bsp:out/b.bsp"},
       {"readdir: reading PAK directory", "mkdir: out", "extract: maps/e1m1.bsp from file out/b.bsp"},
       0,
       {{"out/b.bsp", "e1m1 data"}, {"a.bsp", kNone}, {"maps", kNone}}},
      {"a lump beyond the end of the archive",
       rawpak("abc", {{"far.bin", 100000, 10}, {"near.bin", 12, 3}, {"empty.bin", 15, 0}}),
       {},
       {"game.pak", "-e"},
       {"copy: read size mismatch.  requested 10 received 0"},
       2,
       {{"far.bin", ""}, {"near.bin", "abc"}, {"empty.bin", ""}}},
      {"a directory in place of the file counts as there",
       game,
       {{"maps/e1m1.bsp", kDir}},
       {"game.pak", "-e"},
       {"extract: maps/e1m1.bsp exists.  skipping"},
       0,
       {{"maps/e1m1.bsp", kDir}, {"maps/e1m1.lit", "lit data"}}},
      {"a directory in place of the file, with -f",
       game,
       {{"maps/e1m1.bsp", kDir}},
       {"game.pak", "-e", "-f"},
       {"extract: unable to open maps/e1m1.bsp"},
       2,
       {{"maps/e1m1.bsp", kDir}, {"maps/e1m1.lit", "lit data"}, {"progs/player.mdl", "mdl data"}}},
      {"-d: one copy line for each lump, whatever its chunks",
       makepak({{"one", big.substr(0, 65528)}, {"two", big}}),
       {},
       {"game.pak", "-e", "-d"},
       {"copy: copying 65528 bytes. srcpos=12 destpos=0", "copy: copying 65529 bytes. srcpos=65540 destpos=0"},
       0,
       {{"one", big.substr(0, 65528)}, {"two", big}}},
      {"a selection",
       game,
       {},
       {"game.pak", "-e", "maps/*", "-x", "*.lit"},
       {},
       0,
       {{"maps/e1m1.bsp", "e1m1 data"}, {"maps/e1m1.lit", kNone}, {"progs", kNone}}},
  };
  // Each row runs in a fresh directory, with the archive written before the row's own files are
  // laid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir / "game.pak", c.pak);
    lay(dir.path(), c.before);
    Result r = runzelk(dir.path(), c.args);
    EXPECT_EQ(lines(r.output), c.out);
    EXPECT_EQ(r.exitcode, c.exitcode);
    check(dir.path(), c.after);
  }
}

// Lumps large enough to be copied beside the program, two of them with a line
// to say in between: every other file whole, each line in its turn.
TEST(CliExtract, ManyLargeLumpsComeOutWholeWithTheirLinesInTurn) {
  std::vector<std::pair<std::string, std::size_t>> names;
  // 300 lumps over seven directories, sizes rising from 16384 by 97 up to 45387 for i = 299; lump
  // 200 lands in d4 because 200 mod 7 is 4.
  for (int i = 0; i < 300; ++i)
    names.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::size_t(16384 + i * 97)});
  // A name that climbs out of the directory is skipped with a line, and that line comes before the
  // one for the existing d4/f200, in archive order.
  names[100].first = "../f100";
  const std::vector<Lump> lumps = sized(names, 11);
  TempDir dir;
  writefile(dir / "game.pak", makepak(lumps));
  lay(dir.path(), {{"d4/f200", "mine"}});
  Result r = runzelk(dir.path(), {"game.pak", "-e"});
  EXPECT_EQ(lines(r.output), (std::vector<std::string>{"extract: ../f100 has an unsafe name.  skipping",
                                                       "extract: d4/f200 exists.  skipping"}));
  EXPECT_EQ(r.exitcode, 2);
  for (std::size_t i = 0; i < lumps.size(); ++i) {
    // Every lump but the two skipped ones must come out whole.
    if (i != 100 && i != 200) {
      EXPECT_EQ(readfile(dir / lumps[i].name), lumps[i].data) << lumps[i].name;
    }
  }
  EXPECT_EQ(readfile(dir / "d4/f200"), "mine");
  // The skipped ../f100 left nothing outside the directory.
  EXPECT_FALSE(exists(dir.path() + "/../f100"));
}

TEST(CliExtract, RunsInSequence) {
  TempDir dir;
  writefile(dir / "game.pak", makepak(kGame));

  // Fresh: the directories are made.
  Result r = runzelk(dir.path(), {"game.pak", "-e", "-v"});
  EXPECT_EQ(lines(r.output),
            (std::vector<std::string>{"readdir: reading PAK directory", "mkdir: maps", "extract: maps/e1m1.bsp",
                                      "extract: maps/e1m1.lit", "mkdir: progs", "extract: progs/player.mdl"}));
  EXPECT_EQ(r.exitcode, 0);
  check(dir.path(), {{"maps/e1m1.bsp", "e1m1 data"}, {"maps/e1m1.lit", "lit data"}, {"progs/player.mdl", "mdl data"}});

  // Again: every file is there and stays as it is.
  writefile(dir / "maps/e1m1.bsp", "changed");
  // A second run finds every file and skips it; skipping an existing file is not a failure, so the
  // exit code stays 0 and the changed file keeps its bytes.
  r = runzelk(dir.path(), {"game.pak", "-e"});
  EXPECT_EQ(lines(r.output), (std::vector<std::string>{"extract: maps/e1m1.bsp exists.  skipping",
                                                       "extract: maps/e1m1.lit exists.  skipping",
                                                       "extract: progs/player.mdl exists.  skipping"}));
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(readfile(dir / "maps/e1m1.bsp"), "changed");

  // -b -f keeps the file as it was before the overwrite; a second run finds
  // the backup name taken and keeps both files as they are.
  r = runzelk(dir.path(), {"game.pak", "-e", "-b", "-f", "maps/e1m1.bsp"});
  EXPECT_EQ(r.exitcode, 0);
  check(dir.path(), {{"maps/e1m1.bsp.bak", "changed"}, {"maps/e1m1.bsp", "e1m1 data"}});
  writefile(dir / "maps/e1m1.bsp", "changed again");
  // With the backup name taken, the -v run still prints the backup attempt, then refuses and ends
  // with exit code 2.
  r = runzelk(dir.path(), {"game.pak", "-e", "-b", "-f", "-v", "maps/e1m1.bsp"});
  EXPECT_EQ(lines(r.output),
            (std::vector<std::string>{"readdir: reading PAK directory", "backup: maps\\e1m1.bsp",
                                      "backup: maps/e1m1.bsp.bak exists; maps/e1m1.bsp not extracted"}));
  EXPECT_EQ(r.exitcode, 2);
  check(dir.path(), {{"maps/e1m1.bsp.bak", "changed"}, {"maps/e1m1.bsp", "changed again"}});
}

TEST(CliExtract, PromptAnswersTypedOnATerminal) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> out;
    int exitcode;
    std::vector<Disk> after;
  };
  // The prompt has no line end; the answer as zelk takes it follows on the same line, so an
  // expected line is the prompt plus that answer.
  const std::string pa = "extract: overwrite file a.txt? [ynasq]";
  const std::string pb = "extract: overwrite file b.txt? [ynasq]";
  // An unknown key is shown and taken as n, Y works like y, S skips the rest with a line each, and
  // q stops at once with exit code 4 and no answer shown; an escape sequence counts as one n and
  // its tail is discarded.
  const Case cases[] = {
      {"y, then n", {{pa, "y"}, {pb, "n"}}, {pa + "y", pb + "n"}, 0, {{"a.txt", "new a"}, {"b.txt", "old b"}}},
      {"a: the rest without asking", {{pa, "a"}}, {pa + "a"}, 0, {{"a.txt", "new a"}, {"b.txt", "new b"}}},
      {"S: the rest skipped",
       {{pa, "S"}},
       {pa + "S", "extract: b.txt exists.  skipping"},
       0,
       {{"a.txt", "new a"}, {"b.txt", "old b"}}},
      {"q: the line stays open", {{pa, "q"}}, {pa}, 4, {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", kNone}}},
      {"an unknown key is n",
       {{pa, "x"}, {pb, "Y"}},
       {pa + "n", pb + "Y"},
       0,
       {{"a.txt", "old a"}, {"b.txt", "new b"}}},
      {"an arrow key is n, and its tail answers nothing",
       {{pa, "\x1b[A"}, {pb, "y"}},
       {pa + "n", pb + "y"},
       0,
       {{"a.txt", "old a"}, {"b.txt", "new b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir / "game.pak", makepak({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}));
    lay(dir.path(), {{"a.txt", "old a"}, {"b.txt", "old b"}});
    // -i asks before each overwrite; each step waits for its prompt and then types its keys.
    Result r = runpty(dir.path(), {"game.pak", "-e", "-i"}, c.steps);
    EXPECT_EQ(lines(r.output), c.out);
    EXPECT_EQ(r.exitcode, c.exitcode);
    check(dir.path(), c.after);
    // c.txt has no old copy, so it is extracted whenever the run reaches its end; the q row
    // instead expects it absent.
    if (c.exitcode == 0) check(dir.path(), {{"c.txt", "new c"}});
  }
}

TEST(CliExtract, HostileNamesWriteNothingOutside) {
  TempDir outer;
  // The archive sits in work inside outer, so anything a name sends above work would show in the
  // tree of outer.
  const std::string work = outer / "work";
  fs::create_directory(work);
  // An absolute path inside outer, stored as a lump name.
  const std::string absolute = outer / "abs";
  writefile(
      work + "/game.pak",
      makepak({{"../x", "1"}, {absolute, "2"}, {"..\\x", "3"}, {"a/../../x", "4"}, {"\\x", "5"}, {"fine/name", "6"}}));
  Result r = runzelk(work, {"game.pak", "-e", "-v"});
  EXPECT_EQ(lines(r.output), (std::vector<std::string>{
                                 "readdir: reading PAK directory",
                                 "extract: ../x has an unsafe name.  skipping",
                                 "extract: " + absolute + " has an unsafe name.  skipping",
                                 "extract: ..\\x has an unsafe name.  skipping",
                                 "extract: a/../../x has an unsafe name.  skipping",
                                 "extract: \\x has an unsafe name.  skipping",
                                 "mkdir: fine",
                                 "extract: fine/name",
                             }));
  EXPECT_EQ(r.exitcode, 2);
  // Only the archive and fine/name with its directory exist afterwards, so none of the five
  // refused names wrote anywhere.
  EXPECT_EQ(tree(outer.path()), (std::vector<std::string>{"work", "work/fine", "work/fine/name", "work/game.pak"}));
}

TEST(CliExtract, AReadOnlyFileWithForce) {
  TempDir dir;
  writefile(dir / "game.pak", makepak(kGame));
  lay(dir.path(), {{"maps/e1m1.bsp", "mine"}});
  // The archive is read-only too: extract only reads it.
  for (const char* p : {"", "/maps"}) ::chmod((dir.path() + p).c_str(), 0777);
  ::chmod((dir / "game.pak").c_str(), 0444);
  ::chmod((dir / "maps/e1m1.bsp").c_str(), 0444);
  // Runs without root rights, so the 0444 target cannot be opened for writing even when the tests
  // run as root; the read-only archive shows that extract only needs to read it.
  Result r = runzelk(dir.path(), {"game.pak", "-e", "-f"}, true);
  EXPECT_EQ(lines(r.output), (std::vector<std::string>{"extract: unable to open maps/e1m1.bsp"}));
  EXPECT_EQ(r.exitcode, 2);
  // The failing file keeps its bytes while the other lumps still come out.
  check(dir.path(), {{"maps/e1m1.bsp", "mine"}, {"maps/e1m1.lit", "lit data"}, {"progs/player.mdl", "mdl data"}});
}

// A backup that cannot be made (a directory the user may not change) keeps
// the file it was asked to keep: it is not extracted over.
TEST(CliExtract, ABackupThatFailsKeepsTheFile) {
  TempDir dir;
  writefile(dir / "game.pak", makepak(kGame));
  lay(dir.path(), {{"maps/e1m1.bsp", "mine"}});
  ::chmod(dir.path().c_str(), 0777);
  ::chmod((dir / "maps/e1m1.bsp").c_str(), 0666);
  ::chmod((dir / "maps").c_str(), 0555);
  // maps is 0555, so renaming the file to its backup inside it fails; write permission is restored
  // right after the run, before any assertion can end the test.
  Result r = runzelk(dir.path(), {"game.pak", "-e", "-f", "-b", "maps/e1m1.bsp"}, true);
  ::chmod((dir / "maps").c_str(), 0777);
  // Exit codes from 125 up come from the harness child failing to drop rights, change directory or
  // exec, not from zelk.
  ASSERT_LT(r.exitcode, 120) << "the unprivileged run could not be set up";
  EXPECT_EQ(lines(r.output),
            (std::vector<std::string>{
                "backup: unable to rename maps/e1m1.bsp to maps/e1m1.bsp.bak; maps/e1m1.bsp not extracted"}));
  EXPECT_EQ(r.exitcode, 2);
  // No backup appears and the file keeps its bytes.
  check(dir.path(), {{"maps/e1m1.bsp", "mine"}, {"maps/e1m1.bsp.bak", kNone}});
}

}  // namespace
}  // namespace zelk::test
