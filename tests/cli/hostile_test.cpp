// Archives and paths that try to trick zelk: names made of terminal control
// bytes, and archives or sources that are not files at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

namespace zelk::test {
namespace {

using Lines = std::vector<std::string>;

// A hang shows as SIGALRM after this many seconds.
constexpr unsigned kLimit = 20;

std::string padded(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

TEST(HostileCli, ControlBytesInNamesReachTheTerminalInCaretNotation) {
  TempDir dir;
  writefile(dir / "x.pak", makepak({{"\x1b[2Jgone", "abc"}, {"bell\x07", "d"}, {"del\x7f", ""}, {"tab\tx", "ef"}}));
  Result r = runzelk(dir.path(), {"x.pak", "-l"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(lines(r.output), (Lines{padded("^[[2Jgone") + "Pos=      12  Size=       3 (bytes)",
                                    padded("bell^G") + "Pos=      15  Size=       1 (bytes)",
                                    padded("del^?") + "Pos=      16  Size=       0 (bytes)",
                                    padded("tab^Ix") + "Pos=      16  Size=       2 (bytes)"}));
  r = runzelk(dir.path(), {"x.pak", "-l", "-j"});
  EXPECT_EQ(lines(r.output), (Lines{"^[[2Jgone", "bell^G", "del^?", "tab^Ix"}));

  // Messages show them the same way, the path of a file on disk included.
  r = runzelk(dir.path(), {"x.pak", "-e", "-v", "bell*"});
  EXPECT_EQ(lines(r.output), (Lines{"readdir: reading PAK directory", "extract: bell^G"}));
  EXPECT_EQ(readfile(dir / "bell\x07"), "d");
  r = runzelk(dir.path(), {"x.pak", "-e", "bell*"});
  EXPECT_EQ(lines(r.output), (Lines{"extract: bell^G exists.  skipping"}));
  for (const Result& each :
       {r, runzelk(dir.path(), {"x.pak", "-r", "-v", "del*"}), runzelk(dir.path(), {"x.pak", "-n", "bell*:a\x1b"}),
        runzelk(dir.path(), {"x.pak", "-a", "bell\x07"})}) {
    EXPECT_EQ(each.output.find_first_of("\x07\x1b\x7f"), std::string::npos) << each.output;
  }
}

TEST(HostileCli, AnArchiveThatIsNotAFileIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.pak").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "dev.pak").c_str()), 0);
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
    for (const char* mode : {"-l", "-e", "-a", "-r", "-n"}) {
      SCOPED_TRACE(std::string(a.archive) + " " + mode);
      Result r = runzelk(dir.path(), {a.archive, mode, "x.txt:y.txt"}, false, kLimit);
      EXPECT_EQ(lines(r.output), Lines{a.line});
      EXPECT_EQ(r.exitcode, 2);
    }
  }
  // A list file that is a FIFO no one writes to holds nothing up either.
  writefile(dir / "x.pak", makepak({{"a", "1"}}));
  Result r = runzelk(dir.path(), {"x.pak", "-l", "-j", "@fifo.pak"}, false, kLimit);
  EXPECT_EQ(lines(r.output), (Lines{"parse: unable to open filespec list file.", "a"}));
  EXPECT_EQ(r.exitcode, 2);
}

TEST(HostileCli, AnAddSourceThatIsNotAFileIsPassedOver) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  writefile(dir / "a.txt", "aaa");
  const std::string pak = makepak({{"fifo", "old"}, {"b", "bb"}});
  struct Case {
    const char* what;
    Lines args, out;
    std::vector<Lump> after;
  };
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
    writefile(dir / "x.pak", pak);
    Result r = runzelk(dir.path(), c.args, false, kLimit);
    EXPECT_EQ(lines(r.output), c.out);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(readfile(dir / "x.pak") == makepak(c.after));
  }
  // Where the run would make the archive, nothing is added and none is made.
  Result r = runzelk(dir.path(), {"new.pak", "-a", "fifo"}, false, kLimit);
  EXPECT_EQ(lines(r.output), Lines{"add: fifo is not a regular file; not added"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_FALSE(exists(dir / "new.pak"));
}

}  // namespace
}  // namespace zelk::test
