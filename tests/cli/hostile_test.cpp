// Archives and paths that try to trick zelk: names made of terminal control
// bytes, and archives or sources that are not files at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

namespace zelk::test {
namespace {

using Lines = std::vector<std::string>;

// A hang shows as SIGALRM after this many seconds.
constexpr unsigned kLimit = 20;

// Pads a name with spaces to 40 characters, the width of the name column in a full listing, so
// "bell^G" (6 characters) gets 34 spaces; the padding counts the name as shown, caret pairs
// included, not its raw bytes.
std::string padded(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

TEST(HostileCli, ControlBytesInNamesReachTheTerminalInCaretNotation) {
  TempDir dir;
  // The lump data follows the 12-byte header in order, 3+1+0+2 bytes, so the positions listed are
  // 12, 15 (12+3), 16 (15+1) and 16 again after the empty lump.
  writefile(dir / "x.pak", makepak({{"\x1b[2Jgone", "abc"}, {"bell\x07", "d"}, {"del\x7f", ""}, {"tab\tx", "ef"}}));
  Result r = runzelk(dir.path(), {"x.pak", "-l"});
  EXPECT_EQ(r.exitcode, 0);
  // ESC shows as ^[, BEL as ^G, DEL as ^? and TAB as ^I, each taking two columns of the 40.
  EXPECT_EQ(lines(r.output), (Lines{padded("^[[2Jgone") + "Pos=      12  Size=       3 (bytes)",
                                    padded("bell^G") + "Pos=      15  Size=       1 (bytes)",
                                    padded("del^?") + "Pos=      16  Size=       0 (bytes)",
                                    padded("tab^Ix") + "Pos=      16  Size=       2 (bytes)"}));
  // Names alone carry the same caret form, with no padding.
  r = runzelk(dir.path(), {"x.pak", "-l", "-j"});
  EXPECT_EQ(lines(r.output), (Lines{"^[[2Jgone", "bell^G", "del^?", "tab^Ix"}));

  // Messages show them the same way, the path of a file on disk included.
  r = runzelk(dir.path(), {"x.pak", "-e", "-v", "bell*"});
  // With -v a readdir line comes first; the message shows the caret form, while the file below is
  // made under the raw name with its BEL byte.
  EXPECT_EQ(lines(r.output), (Lines{"readdir: reading PAK directory", "extract: bell^G"}));
  EXPECT_EQ(readfile(dir / "bell\x07"), "d");
  // The file now exists and -f is not given, so the lump is skipped, and the skip message uses the
  // caret form too.
  r = runzelk(dir.path(), {"x.pak", "-e", "bell*"});
  EXPECT_EQ(lines(r.output), (Lines{"extract: bell^G exists.  skipping"}));
  // Covers the skip above, a removal, a rename whose new name ends in ESC, and an add of the file
  // whose name holds BEL; find_first_of gives npos only when none of the three bytes appears
  // anywhere in the output.
  for (const Result& each :
       {r, runzelk(dir.path(), {"x.pak", "-r", "-v", "del*"}), runzelk(dir.path(), {"x.pak", "-n", "bell*:a\x1b"}),
        runzelk(dir.path(), {"x.pak", "-a", "bell\x07"})}) {
    EXPECT_EQ(each.output.find_first_of("\x07\x1b\x7f"), std::string::npos) << each.output;
  }
}

// Each path here has the archive's name but is a FIFO, a link to an endless device or a directory,
// so reading it would block or never end.
TEST(HostileCli, AnArchiveThatIsNotAFileIsRefusedAtOnce) {
  TempDir dir;
  // A read from a FIFO with no writer would wait forever, so the runs below pass kLimit, and a
  // hang fails as exit code 142, not as a stuck test.
  ASSERT_EQ(::mkfifo((dir / "fifo.pak").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "dev.pak").c_str()), 0);
  // A directory gives "access denied", not "not a regular file", as kArchives below records.
  ASSERT_EQ(::mkdir((dir / "dir.pak").c_str(), 0755), 0);
  const struct {
    const char* archive;
    const char* line;
  } kArchives[] = {
      {"fifo.pak", "open: not a regular file"},
      {"dev.pak", "open: not a regular file"},
      {"dir.pak", "open: access denied"},
  };
  for (const auto& a : kArchives) {
    // Every mode must refuse before doing anything else: one line of output and exit code 2.
    for (const char* mode : {"-l", "-e", "-a", "-r", "-n"}) {
      SCOPED_TRACE(std::string(a.archive) + " " + mode);
      Result r = runzelk(dir.path(), {a.archive, mode, "x.txt:y.txt"}, false, kLimit);
      EXPECT_EQ(lines(r.output), Lines{a.line});
      EXPECT_EQ(r.exitcode, 2);
    }
  }
  // A list file that is a FIFO no one writes to holds nothing up either.
  writefile(dir / "x.pak", makepak({{"a", "1"}}));
  // The unopenable list file is reported, the rest of the run still lists "a", and the exit code
  // still shows the failure.
  Result r = runzelk(dir.path(), {"x.pak", "-l", "-j", "@fifo.pak"}, false, kLimit);
  EXPECT_EQ(lines(r.output), (Lines{"parse: unable to open filespec list file.", "a"}));
  EXPECT_EQ(r.exitcode, 2);
}

TEST(HostileCli, AnAddSourceThatIsNotAFileIsPassedOver) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  writefile(dir / "a.txt", "aaa");
  // The archive holds a lump called "fifo", so the second case checks that a refused source leaves
  // the lump of that name untouched.
  const std::string pak = makepak({{"fifo", "old"}, {"b", "bb"}});
  struct Case {
    const char* what;
    Lines args, out;
    std::vector<Lump> after;
  };
  // In "fifo2:fifo" the source file is fifo, and the message names that source; a.txt is still
  // added after the refusals, yet the run ends with exit code 2.
  const Case kCases[] = {
      {"new lumps",
       {"x.pak", "-a", "zero", "a.txt", "fifo2:fifo"},
       {"add: zero is not a regular file; not added", "add: fifo is not a regular file; not added"},
       {{"fifo", "old"}, {"b", "bb"}, {"a.txt", "aaa"}}},
      {"a replacement",
       {"x.pak", "-a", "fifo", "b:a.txt"},
       {"add: fifo is not a regular file; not added"},
       {{"fifo", "old"}, {"b", "aaa"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The archive is written afresh for each case so that no case sees another's changes.
    writefile(dir / "x.pak", pak);
    Result r = runzelk(dir.path(), c.args, false, kLimit);
    EXPECT_EQ(lines(r.output), c.out);
    EXPECT_EQ(r.exitcode, 2);
    // The whole archive must equal one built from the expected lumps, in that order, byte for
    // byte.
    EXPECT_TRUE(readfile(dir / "x.pak") == makepak(c.after));
  }
  // Where the run would make the archive, nothing is added and none is made.
  Result r = runzelk(dir.path(), {"new.pak", "-a", "fifo"}, false, kLimit);
  EXPECT_EQ(lines(r.output), Lines{"add: fifo is not a regular file; not added"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_FALSE(exists(dir / "new.pak"));
}

// Everything under root, relative to it, links shown with their targets.
std::vector<std::string> tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> all;
  // The iterator does not follow directory links by default, so a link to a folder is listed,
  // never entered.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink())
      rel += " -> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      rel += ": " + readfile(e.path().string());
    all.push_back(rel);
  }
  // Sorted, so the comparison does not depend on the order the iterator returns entries in.
  std::sort(all.begin(), all.end());
  return all;
}

TEST(HostileCli, ExtractNeverWritesOverTheArchiveItReads) {
  // The lumps x.pak and hard.pak bear the names of the archive and of a hard link to it; after.txt
  // is an ordinary lump.
  const std::string pak = makepak({{"x.pak", "lump data"}, {"hard.pak", "more"}, {"after.txt", "after"}});
  struct Case {
    const char* what;
    Lines args;
    std::vector<Step> keys;  // typed on a terminal when not empty
    Lines out;
  };
  // In the last case after.txt is sent to x.pak and lump x.pak to link.pak; messages follow
  // directory order and name the file written, so link.pak comes first.
  const Case kCases[] = {
      {"-f",
       {"x.pak", "-e", "-f"},
       {},
       {"extract: x.pak is the archive itself; not extracted",
        "extract: hard.pak is the archive itself; not extracted"}},
      {"-b -f",
       {"x.pak", "-e", "-b", "-f", "*.pak"},
       {},
       {"extract: x.pak is the archive itself; not extracted",
        "extract: hard.pak is the archive itself; not extracted"}},
      {"-i, and no question asked",
       {"x.pak", "-e", "-i", "x.pak"},
       {{"", ""}},
       {"extract: x.pak is the archive itself; not extracted"}},
      {"a file the user named",
       {"x.pak", "-e", "-f", "after.txt:x.pak", "x.pak:link.pak"},
       {},
       {"extract: link.pak is the archive itself; not extracted",
        "extract: x.pak is the archive itself; not extracted"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, since the links below must be made again each time.
    TempDir dir;
    writefile(dir / "x.pak", pak);
    // hard.pak shares the archive's file, and link.pak points to it by a relative path.
    ASSERT_EQ(::link((dir / "x.pak").c_str(), (dir / "hard.pak").c_str()), 0);
    ASSERT_EQ(::symlink("x.pak", (dir / "link.pak").c_str()), 0);
    // The -i case runs on a terminal; its one step waits for nothing and types nothing, and the
    // expected output holds no question.
    Result r = c.keys.empty() ? runzelk(dir.path(), c.args) : runpty(dir.path(), c.args, c.keys);
    EXPECT_EQ(lines(r.output), c.out);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(readfile(dir / "x.pak") == pak);
    // No backup of the archive is made under either of its names.
    EXPECT_FALSE(exists(dir / "x.pak.bak") || exists(dir / "hard.pak.bak"));
  }
}

TEST(HostileCli, ExtractNeverWritesThroughALink) {
  TempDir top;
  // work holds links into outside: a folder link, a file link and a hard link whose other name
  // lies in outside.
  const std::string work = top / "work", outside = top / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(work);
  writefile(outside + "/target.txt", "keep");
  writefile(outside + "/hard.txt", "keep too");
  ASSERT_EQ(::symlink("../outside", (work + "/evil").c_str()), 0);
  ASSERT_EQ(::symlink("../outside/target.txt", (work + "/link.txt").c_str()), 0);
  ASSERT_EQ(::link((outside + "/hard.txt").c_str(), (work + "/hard.txt").c_str()), 0);
  writefile(work + "/x.pak", makepak({{"evil/new.txt", "1"},
                                      {"evil/sub/deep.txt", "2"},
                                      {"link.txt", "3"},
                                      {"hard.txt", "4"},
                                      {"fine/a.txt", "5"}}));
  // A snapshot of outside, compared after each run to show nothing there changed.
  const std::vector<std::string> outsidebefore = tree(outside);

  // Without -f: the lumps behind the folder link are refused, the files
  // there already are left alone.
  Result r = runzelk(work, {"x.pak", "-e"});
  EXPECT_EQ(lines(r.output),
            (Lines{"extract: evil/new.txt: a folder on its path is a symbolic link; not extracted",
                   "extract: evil/sub/deep.txt: a folder on its path is a symbolic link; not extracted",
                   "extract: link.txt exists.  skipping", "extract: hard.txt exists.  skipping"}));
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(tree(outside), outsidebefore);

  // With -f the links themselves are replaced, never the files they reach,
  // and no new file is left behind.
  r = runzelk(work, {"x.pak", "-e", "-f"});
  EXPECT_EQ(lines(r.output),
            (Lines{"extract: evil/new.txt: a folder on its path is a symbolic link; not extracted",
                   "extract: evil/sub/deep.txt: a folder on its path is a symbolic link; not extracted"}));
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(tree(outside), outsidebefore);
  // link.txt and hard.txt are now plain files with the lump data, so the hard link to
  // outside/hard.txt was broken, not written through; evil is still a link; x.pak's own bytes are
  // read back so the list can hold them.
  EXPECT_EQ(tree(work), (Lines{"evil -> ../outside", "fine", "fine/a.txt: 5", "hard.txt: 4", "link.txt: 3",
                               "x.pak: " + readfile(work + "/x.pak")}));

  // A file the user names is written where the user says, links and all.
  r = runzelk(work, {"x.pak", "-e", "fine/a.txt:evil/chosen.txt"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(readfile(outside + "/chosen.txt"), "5");
}

TEST(HostileCli, AFileReplacedHalfWayStaysAsItWas) {
  TempDir dir;
  // The second lump claims more bytes than the archive holds, its directory included.
  std::string data = "abcdefgh";
  // The directory begins at 12+8=20 and holds two 64-byte entries, so the file is 148 bytes; b.txt
  // claims 400 bytes from 16, where only 148-16=132 remain, which is the "received 132" below.
  std::string entries = entrybytes({"a.txt", 12, 4}) + entrybytes({"b.txt", 16, 400});
  writefile(dir / "x.pak", "PACK" + le32(std::int32_t(12 + data.size())) + le32(128) + data + entries);
  writefile(dir / "b.txt", "old b");
  // -f lets the extract write over the existing b.txt; a.txt's 4 bytes are read in full before
  // b.txt fails.
  Result r = runzelk(dir.path(), {"x.pak", "-e", "-f"});
  EXPECT_EQ(lines(r.output), (Lines{"copy: read size mismatch.  requested 400 received 132"}));
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(readfile(dir / "a.txt"), "abcd");
  EXPECT_EQ(readfile(dir / "b.txt"), "old b");
  // Only x.pak, a.txt and b.txt remain.
  EXPECT_EQ(tree(dir.path()).size(), 3u) << "no file left behind";
}

}  // namespace
}  // namespace zelk::test
