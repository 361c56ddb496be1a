/*
 * Tests the add operation end to end. Each case builds a temporary directory, writes source files
 * and an optional x.pak with makepak, and runs the program in-process through runwith on a
 * FaultOs. It then compares the printed text, with the banner dropped, and the archive's bytes
 * byte for byte with what makepak gives for the expected lumps. The cases cover new and existing
 * archives, replacing lumps in place versus appending, name rules and size limits, the interactive
 * update prompt, refusals that must leave the archive untouched, and runs as an unprivileged user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "main/run.h"
#include "ops/ops.h"
#include "pak/format.h"
#include "platform/runtime.h"
#include "support/support.h"

namespace zelk::test {
namespace {

struct Ran {
  int exitcode;
  std::string out;  // without the banner, lines ended "\n"
};

// Runs one command on a fresh FaultOs with the given fault plan. The queued keys are what the
// update prompt reads as key presses, and an empty queue is answered as n (see
// UpdatePromptAnswers). The output goes through body so the banner never takes part in
// comparisons.
Ran zelk(const std::vector<std::string>& args, std::deque<int> keys = {}, FaultPlan plan = {}) {
  FaultOs os(plan);
  os.keys = std::move(keys);
  int code = runwith(os, args);
  return {code, body(os.output)};
}

// The files every case below can add.
void samplefiles() {
  // Each file has different contents and length, so a replaced lump can be told apart from the old
  // data and from any other file.
  writefile("a.txt", "alpha");
  writefile("b.txt", "bravo!!");
  writefile("c.txt", "charlie");
  std::filesystem::create_directory("maps");
  writefile("maps/e1m1.bsp", "MAP");
}

// The old a.txt is longer than the new "alpha", so replacing it checks that shorter data takes the
// lump's place, and "keep" between the two replaced lumps must stay untouched and in place.
const std::vector<Lump> kOld = {{"a.txt", "old a, longer than the new one"}, {"keep", "kkk"}, {"b.txt", "b"}};

struct Case {
  const char* what;
  std::optional<std::vector<Lump>> before;  // x.pak, or none: it does not exist
  std::vector<std::string> args;            // after "x.pak -a"
  std::vector<Lump> after;
  std::string out;
  int exitcode = 0;
};

TEST(Add, ArchivesByteForByte) {
  // Replaced lumps keep their place and new files go behind in command order. In "replaced in
  // place", a.txt stays first, b.txt stays third although named after c.txt, and c.txt is appended
  // last. In "alternate names merged", x:b.txt and x:c.txt name the same lump, so it holds c.txt's
  // data and only one add line is printed for it.
  const Case cases[] = {
      {"new archive from files",
       std::nullopt,
       {"*.txt"},
       {{"a.txt", "alpha"}, {"b.txt", "bravo!!"}, {"c.txt", "charlie"}},
       ""},
      {"new archive, verbose",
       std::nullopt,
       {"-v", "c.txt", "maps/*"},
       {{"c.txt", "charlie"}, {"maps/e1m1.bsp", "MAP"}},
       "writehdr: writing PAK header\nadd: c.txt\nadd: maps/e1m1.bsp\nwritedir: writing new PAK directory\n"},
      {"a pattern that matches nothing",
       std::vector<Lump>{},
       {"nothing.xyz", "a.txt", "-x", "none"},
       {{"a.txt", "alpha"}},
       "add: nothing matches nothing.xyz\n",
       2},
      {"into an empty archive", std::vector<Lump>{}, {"b.txt"}, {{"b.txt", "bravo!!"}}, ""},
      {"replaced in place, appended behind",
       kOld,
       {"-v", "a.txt", "c.txt", "b.txt"},
       {{"a.txt", "alpha"}, {"keep", "kkk"}, {"b.txt", "bravo!!"}, {"c.txt", "charlie"}},
       "readdir: reading PAK directory\nupdate: a.txt with file a.txt\nadd: c.txt\nupdate: b.txt with file b.txt\n"
       "writedir: writing new PAK directory\n"},
      {"the same file twice",
       std::nullopt,
       {"-v", "a.txt", "a.txt"},
       {{"a.txt", "alpha"}},
       "writehdr: writing PAK header\nadd: a.txt\nupdate: a.txt with file a.txt\n"
       "writedir: writing new PAK directory\n"},
      {"alternate names merged",
       std::nullopt,
       {"-v", "a.txt", "x:b.txt", "x:c.txt", "sound/s.wav:maps/e1m1.bsp"},
       {{"a.txt", "alpha"}, {"x", "charlie"}, {"sound/s.wav", "MAP"}},
       "writehdr: writing PAK header\nadd: a.txt\nadd: x from file c.txt\nadd: sound/s.wav from file maps/e1m1.bsp\n"
       "writedir: writing new PAK directory\n"},
      {"a stored name in capitals is replaced and keeps its name",
       std::vector<Lump>{{"MAPS/E1M1.BSP", "OLD"}},
       {"maps\\e1m1.bsp"},
       {{"MAPS/E1M1.BSP", "MAP"}},
       ""},
      {"a stored backslash too",
       std::vector<Lump>{{"Maps\\E1M1.bsp", "OLD"}, {"keep", "kkk"}},
       {"-v", "maps/*"},
       {{"Maps\\E1M1.bsp", "MAP"}, {"keep", "kkk"}},
       "readdir: reading PAK directory\nupdate: Maps\\E1M1.bsp with file maps/e1m1.bsp\n"
       "writedir: writing new PAK directory\n"},
      {"the first of two stored lumps of a name is replaced",
       std::vector<Lump>{{"a.txt", "1"}, {"a.txt", "2"}},
       {"a.txt"},
       {{"a.txt", "alpha"}, {"a.txt", "2"}},
       ""},
      {"-f, -b and -q change nothing",
       kOld,
       {"-f", "-b", "-q", "a.txt"},
       {{"a.txt", "alpha"}, {"keep", "kkk"}, {"b.txt", "b"}},
       ""},
      {"the archive itself is skipped",
       std::vector<Lump>{{"keep", "kkk"}},
       {"*.pak", "c.txt"},
       {{"keep", "kkk"}, {"c.txt", "charlie"}},
       "add: x.pak is the archive itself; not added\n"},
  };
  // A case whose before is nullopt has no x.pak on disk, so the run must create it; every other
  // case starts from makepak of its lumps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    samplefiles();
    if (c.before) writefile("x.pak", makepak(*c.before));
    std::vector<std::string> args = {"x.pak", "-a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = zelk(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitcode, c.exitcode);
    EXPECT_TRUE(readfile("x.pak") == makepak(c.after));
  }
}

// Three archives the add cannot use: a path in a directory that does not exist, a file too short
// to hold the 4-byte id, and a directory that runs past the end of the file. After each refusal
// the file must keep its exact bytes.
TEST(Add, AnArchiveThatCannotBeMadeOrOpenedIsLeftAlone) {
  TempDir dir(true);
  samplefiles();
  Ran r = zelk({"nodir/x.pak", "-a", "a.txt"});
  EXPECT_EQ(r.out, "Runtime error 3 at add\n");
  EXPECT_EQ(r.exitcode, 3);
  // "PAC" is one byte short of the 4-byte id, which gives the size-mismatch line before the
  // refusal.
  writefile("x.pak", "PAC");
  r = zelk({"x.pak", "-a", "a.txt"});
  EXPECT_EQ(r.out, "open/idstr: read size mismatch.  requested 4, received 3\nopen: not a valid PAK file.\n");
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(readfile("x.pak"), "PAC");
  // A damaged directory is refused before anything moves.
  const std::string damaged = "PACK" + le32(12) + le32(128) + entrybytes({"a.txt", 12, 5});
  // The header claims 128 bytes of directory at offset 12, which is two 64-byte entries, but only
  // one entry follows it.
  writefile("x.pak", damaged);
  r = zelk({"x.pak", "-a", "a.txt"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_TRUE(readfile("x.pak") == damaged);
}

// Another program makes the archive while this run makes it: the run that
// comes to name its archive second leaves the other one as it is.
class MadeMeanwhile final : public PassOs {
 public:
  // Puts "theirs" at the target name just before the real link, so the run finds the name already
  // taken when it comes to give its finished archive that name.
  int link(int fd, std::string_view path) override {
    writefile(std::string(path), "theirs");
    return PassOs::link(fd, path);
  }
};

TEST(Add, AnArchiveMadeMeanwhileByAnotherRunIsLeftAsItIs) {
  TempDir dir(true);
  samplefiles();
  MadeMeanwhile os;
  // The verbose lines show the archive was fully written before the naming failed. The other
  // program's file must survive, and no journal file may be left behind.
  EXPECT_EQ(run({"x.pak", "-a", "-v", "a.txt"}, os), 2);
  EXPECT_EQ(body(os.output),
            "writehdr: writing PAK header\n"
            "add: a.txt\n"
            "writedir: writing new PAK directory\n"
            "add: x.pak was made by another program meanwhile; archive not made\n");
  EXPECT_EQ(readfile("x.pak"), "theirs");
  EXPECT_FALSE(exists("x.pak-journal"));
}

TEST(Add, RefusesNamesThatWouldReadBackCut) {
  TempDir dir(true);
  // "fits" is 51 + 4 = 55 characters, the most a lump name may hold, and "over" is one more at 56.
  const std::string fits = std::string(51, 'l') + ".bsp", over = std::string(52, 'l') + ".bsp";  // 55, 56
  writefile("my map.bsp", "1");
  writefile("line\nfeed.bsp", "2");
  writefile("cr\r.bsp", "3");
  writefile("ok.bsp", "4");
  writefile(fits, "5");
  writefile(over, "6");
  // "long:" stores over's data under the short name "long", so the length limit applies to the
  // stored name and not to the file name. The refusals print CR as ^M and LF as ^J.
  Ran r = zelk({"x.pak", "-a", "*.bsp", "long:" + over});
  EXPECT_EQ(r.out,
            "add: cr^M.bsp: a lump name cannot hold a blank, CR or LF; not added\n"
            "add: line^Jfeed.bsp: a lump name cannot hold a blank, CR or LF; not added\n"
            "add: " +
                over +
                ": a lump name holds at most 55 characters; not added\n"
                "add: my map.bsp: a lump name cannot hold a blank, CR or LF; not added\n");
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_TRUE(readfile("x.pak") == makepak({{fits, "5"}, {"ok.bsp", "4"}, {"long", "6"}}));
}

// An add that adds nothing leaves no archive behind, and does not write to
// one that exists: not even a directory it would have refused to cut.
TEST(Add, NothingToAddWritesNothing) {
  // A valid archive with extra bytes behind its directory. The run must leave it byte for byte,
  // because nothing gets added.
  const std::string hybrid = makepak({{"keep", "kkk"}}) + "PK\x05\x06";
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {"no file matches", std::nullopt, {"nosuch.wav"}, "add: nothing matches nosuch.wav\n"},
      {"every file refused",
       std::nullopt,
       {"my map.bsp"},
       "add: my map.bsp: a lump name cannot hold a blank, CR or LF; not added\n"},
      {"no file matches, an archive with bytes behind it",
       hybrid,
       {"nosuch.wav", "-x", "nor.this"},
       "add: nothing matches nosuch.wav\n"},
      {"every file refused, the same archive",
       hybrid,
       {"my map.bsp"},
       "add: my map.bsp: a lump name cannot hold a blank, CR or LF; not added\n"},
  };
  // The only file on disk is "my map.bsp", which the name rules refuse, so every case exits 2 with
  // the archive unchanged or never created.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    writefile("my map.bsp", "1");
    if (c.before) writefile("x.pak", *c.before);
    std::vector<std::string> args = {"x.pak", "-a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = zelk(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitcode, 2);
    if (c.before) {
      EXPECT_TRUE(readfile("x.pak") == *c.before);
    } else {
      EXPECT_FALSE(std::filesystem::exists("x.pak"));
    }
  }
}

struct Prompt {
  const char* what;
  std::vector<std::string> flags;
  std::deque<int> keys;
  std::string out;
  std::vector<Lump> after;
  int exitcode = 0;
};

TEST(Add, UpdatePromptAnswers) {
  // c.txt is new and appended first; a.txt and b.txt are in the archive.
  const std::vector<Lump> kept = {{"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "charlie"}};
  const std::vector<Lump> both = {{"a.txt", "alpha"}, {"b.txt", "bravo!!"}, {"c.txt", "charlie"}};
  const std::vector<Lump> first = {{"a.txt", "alpha"}, {"b.txt", "old b"}, {"c.txt", "charlie"}};
  const std::string pa = "update: update lump a.txt? [ynasq]", pb = "update: update lump b.txt? [ynasq]";
  // kept means nothing was replaced, both means both lumps were replaced, and first means only
  // a.txt was replaced. "a" replaces the rest without asking and "s" skips the rest. Any key other
  // than y, a, s or q echoes as n. q and Ctrl-C stop with the prompt line unfinished, but the
  // answers given before them still count.
  const Prompt cases[] = {
      {"y and y", {}, {'y', 'y'}, pa + "y\n" + pb + "y\n", both},
      {"Y and n", {}, {'Y', 'n'}, pa + "Y\n" + pb + "n\n", first},
      {"a replaces the rest unasked", {}, {'A'}, pa + "A\n", both},
      {"s skips the rest unasked", {}, {'s'}, pa + "s\n", kept},
      {"s with -v",
       {"-v"},
       {'S'},
       "readdir: reading PAK directory\nadd: c.txt\n" + pa +
           "update: skipping a.txt\nS\nupdate: skipping b.txt\nwritedir: writing new PAK directory\n",
       kept},
      {"any other key is n", {}, {'x', kUnknownKey}, pa + "n\n" + pb + "n\n", kept},
      {"no terminal answers n", {}, {}, pa + "n\n" + pb + "n\n", kept},
      {"q ends the run, the line unfinished", {}, {'y', 'q'}, pa + "y\n" + pb, first, kExitQuit},
      {"Q as well", {}, {'Q'}, pa, kept, kExitQuit},
      {"Ctrl-C at the prompt", {}, {kBreak}, pa, kept, kExitBreak},
  };
  // c.txt is new, so it is appended without a prompt. Only a.txt and b.txt, which already exist,
  // are asked about.
  for (const Prompt& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(true);
    samplefiles();
    writefile("x.pak", makepak({{"a.txt", "old a"}, {"b.txt", "old b"}}));
    std::vector<std::string> args = {"x.pak", "-a", "-i", "c.txt", "a.txt", "b.txt"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Ran r = zelk(args, c.keys);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitcode, c.exitcode);
    EXPECT_TRUE(readfile("x.pak") == makepak(c.after));  // whole, also after q and Ctrl-C
  }
}

TEST(Add, WithoutAPromptEveryExistingLumpIsReplaced) {
  TempDir dir(true);
  samplefiles();
  writefile("x.pak", makepak({{"a.txt", "old a"}, {"b.txt", "old b"}}));
  // Without -i the queued keys are never read and nothing is printed, yet both lumps are replaced.
  Ran r = zelk({"x.pak", "-a", "a.txt", "b.txt"}, {'n', 'n'});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(readfile("x.pak") == makepak({{"a.txt", "alpha"}, {"b.txt", "bravo!!"}}));
}

TEST(Add, TheGuardRefusesTheGameArchivesBeforeAnythingIsMade) {
  TempDir dir(true);
  samplefiles();
  // The guarded name is refused before any file is made, so PAK0.PAK must not exist afterwards.
  Ran r = zelk({"PAK0.PAK", "-a", "a.txt"});
  EXPECT_EQ(r.out, "safety: will not write to PAK0.PAK\n");
  EXPECT_EQ(r.exitcode, kExitRefused);
  EXPECT_FALSE(exists("PAK0.PAK"));
}

TEST(Add, AnEntryBeyondThe65535thIsRefused) {
  TempDir dir(true);
  samplefiles();
  // A directory already at kMaxEntries entries. Only the first is named a.txt, so that the second
  // run has a lump to replace.
  std::vector<Lump> full(kMaxEntries, Lump{"e", ""});
  full.front() = {"a.txt", "old"};
  const std::string before = makepak(full);
  writefile("x.pak", before);
  Ran r = zelk({"x.pak", "-a", "b.txt"});
  EXPECT_EQ(r.out, "add: b.txt: the directory holds 65535 entries; not added\n");
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_TRUE(readfile("x.pak") == before);
  // Replacing a lump adds no entry.
  r = zelk({"x.pak", "-a", "a.txt"});
  EXPECT_EQ(r.exitcode, 0);
  full.front().data = "alpha";
  EXPECT_TRUE(readfile("x.pak") == makepak(full));
}

// The header and directory of an archive too large to read whole.
std::vector<Entry> directoryof(const std::string& path, std::int64_t& length) {
  std::ifstream in(path, std::ios::binary);
  std::string hdr(12, '\0');
  in.read(hdr.data(), 12);
  std::int64_t dirpos = std::uint32_t(getle32(hdr, 4)), dirsize = getle32(hdr, 8);
  std::string raw(std::size_t(dirsize), '\0');
  in.seekg(dirpos);
  in.read(raw.data(), dirsize);
  length = std::int64_t(std::filesystem::file_size(path));
  EXPECT_EQ(dirpos + dirsize, length);
  std::vector<Entry> out;
  for (std::size_t at = 0; at + 64 <= raw.size(); at += 64)
    out.push_back({std::string(raw.data() + at), getle32(raw, at + 56), getle32(raw, at + 60)});
  return out;
}

TEST(Add, NothingPassesTwoGigabytes) {
  TempDir dir(true);
  // A sparse archive of one lump, 100 bytes short of the limit.
  const std::int64_t length = kMaxOffset - 100;
  // The old directory of one entry sits at length - 64, so the file ends at kMaxOffset - 100.
  const std::int32_t dirpos = std::int32_t(length - 64);
  {
    std::ofstream out("x.pak", std::ios::binary);
    out << "PACK" << le32(dirpos) << le32(64);
    out.seekp(dirpos);
    // The single lump "big" covers everything from offset 12 up to the directory. Only the header
    // and the entry are written, so the file stays sparse.
    out << entrybytes({"big", 12, dirpos - 12});
  }
  writefile("fits.txt", std::string(30, 'f'));      // 30 + 64 more: 6 short of the limit
  writefile("toolarge.txt", std::string(40, 't'));  // 40 + 64 would pass it
  writefile("huge.bin", "");
  // huge.bin is one byte longer than kMaxOffset on its own, so it is refused whatever the archive
  // holds.
  std::filesystem::resize_file("huge.bin", std::uintmax_t(kMaxOffset) + 1);
  // fits.txt: its 30 bytes go where the old directory was, followed by a 128-byte directory, so
  // the file ends at dirpos + 158 = length + 94 = kMaxOffset - 6. toolarge.txt would end at length
  // + 104 = kMaxOffset + 4, so it is refused both times it is named.
  Ran r = zelk({"x.pak", "-a", "toolarge.txt", "huge.bin", "fits.txt", "toolarge.txt"});
  const std::string refused =
      "add: toolarge.txt: file toolarge.txt would take the archive past 2147483647 bytes; not added\n";
  EXPECT_EQ(r.out, refused + "add: huge.bin: file huge.bin would take the archive past 2147483647 bytes; not added\n" +
                       refused);
  EXPECT_EQ(r.exitcode, 2);
  std::int64_t now = 0;
  auto entries = directoryof("x.pak", now);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "fits.txt");
  EXPECT_EQ(entries[1].pos, dirpos);
  EXPECT_EQ(now, kMaxOffset - 6);
}
// Runs the program in a child that cannot read or write what its owner keeps
// to himself, as a user other than root.
int asnobody(const std::vector<std::string>& args) {
  // The work runs inside unprivileged, so the file modes set by the tests below take effect as
  // they would for an ordinary user. The run's exit code is passed back.
  return unprivileged([&] {
    FaultOs os;
    return runwith(os, args);
  });
}

TEST(Add, DiskFilesAreOnlyRead) {
  TempDir dir(true);
  ::chmod(dir.path().c_str(), 0777);
  samplefiles();
  writefile("x.pak", makepak({{"b.txt", "old"}}));
  ::chmod("x.pak", 0666);
  writefile("ro.txt", "read only");
  ::chmod("ro.txt", 0444);
  ::chmod("b.txt", 0444);
  EXPECT_EQ(asnobody({"x.pak", "-a", "ro.txt", "b.txt"}), 0);
  EXPECT_TRUE(readfile("x.pak") == makepak({{"b.txt", "bravo!!"}, {"ro.txt", "read only"}}));
}

// secret.txt has mode 0, so reading it fails and the run stops with kAccessDenied. a.txt, named
// before it, stays added, c.txt after it is never added, and the archive is left whole.
TEST(Add, AnUnreadableFileEndsTheRunWithAWholeArchive) {
  TempDir dir(true);
  ::chmod(dir.path().c_str(), 0777);
  samplefiles();
  writefile("x.pak", makepak({{"keep", "kkk"}}));
  ::chmod("x.pak", 0666);
  writefile("secret.txt", "no");
  ::chmod("secret.txt", 0);
  EXPECT_EQ(asnobody({"x.pak", "-a", "a.txt", "secret.txt", "c.txt"}), kAccessDenied);
  EXPECT_TRUE(readfile("x.pak") == makepak({{"keep", "kkk"}, {"a.txt", "alpha"}}));
}

}  // namespace
}  // namespace zelk::test
