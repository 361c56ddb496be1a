#include "platform/posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace zelk::test {
namespace {

TEST(Posix, OpenErrorsMapToDosNumbers) {
  TempDir dir;
  writefile(dir / "file", "x");
  ::mkdir((dir / "sub").c_str(), 0777);
  Os& os = posix_os();
  struct Case {
    std::string path;
    OpenMode mode;
    int error;
  } cases[] = {
      {dir / "missing", OpenMode::read, kFileNotFound},
      {dir / "nodir\\missing", OpenMode::read, kPathNotFound},
      {dir / "file\\below", OpenMode::read, kPathNotFound},  // a file used as a directory
      {dir / "sub", OpenMode::read, kAccessDenied},          // a directory is no file
      {dir / "sub", OpenMode::create, kAccessDenied},
      {dir / "sub\\new", OpenMode::create, 0},  // backslashes separate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    EXPECT_EQ(os.open(c.path, c.mode, fd), c.error);
    if (c.error == 0) os.close(fd);
  }
  for (int err : {EACCES, EPERM, EROFS, EISDIR}) EXPECT_EQ(openerror(err, dir / "file"), kAccessDenied);
  EXPECT_EQ(openerror(EIO, dir / "file"), kGeneralFailure);
}

TEST(Posix, RenameNeverReplaces) {
  TempDir dir;
  writefile(dir / "a", "old");
  writefile(dir / "b", "kept");
  Os& os = posix_os();
  EXPECT_FALSE(os.rename(dir / "a", dir / "b"));
  EXPECT_EQ(readfile(dir / "b"), "kept");
  EXPECT_TRUE(os.rename(dir / "a", dir / "c"));
  EXPECT_EQ(readfile(dir / "c"), "old");
  EXPECT_FALSE(exists(dir / "a"));
}

TEST(Posix, SearchListsNamesAsOnDiskSorted) {
  TempDir dir;
  for (const char* name : {"b.txt", "A.TXT", "a.txt", ".hidden.txt", "c.dat", "ab.txt"}) writefile(dir / name, "12345");
  ::mkdir((dir / "d.txt").c_str(), 0777);
  Os& os = posix_os();
  auto names = [&](std::string_view pattern, Filter filter) {
    std::string all;
    for (const Found& f : os.search(pattern, filter)) all += f.name + "(" + std::to_string(f.size) + ") ";
    return all;
  };
  EXPECT_EQ(names(dir / "*.txt", Filter::sources), "a.txt(5) ab.txt(5) b.txt(5) d.txt(0) ");
  EXPECT_EQ(names(dir / "?.txt", Filter::sources), "a.txt(5) b.txt(5) d.txt(0) ");
  EXPECT_EQ(names(dir / "*.TXT", Filter::sources), "A.TXT(5) ");
  EXPECT_EQ(names(dir / "a.txt", Filter::sources), "a.txt(5) ");
  EXPECT_EQ(names(dir / "d.txt", Filter::sources), "d.txt(0) ");  // a directory, for its tree
  EXPECT_EQ(names(dir / "d.txt", Filter::any).substr(0, 6), "d.txt(");
  EXPECT_EQ(names(dir / "*.txt", Filter::any).find(".hidden.txt") != std::string::npos, true);
  EXPECT_EQ(names(dir / "missing", Filter::any), "");
}

// A folder of hundreds of entries is looked up on both processors: every
// kind of entry still comes out once, as it does in a small folder.
TEST(Posix, SearchOfALargeFolderListsEachWantedNameOnce) {
  TempDir dir;
  ::mkdir((dir / "big").c_str(), 0777);
  std::string want;
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    const std::string path = dir / ("big/" + std::string(name));
    switch (i % 100) {
      case 10: ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); break;
      case 20: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;  // only when named outright
      case 30: ASSERT_EQ(::symlink("f001", path.c_str()), 0); break;
      case 40: ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); break;
      default: writefile(path, std::string(std::size_t(i), 'x'));
    }
    const int size = i % 100 == 10 ? 0 : i % 100 == 30 ? 1 : i;
    if (i % 100 != 20 && i % 100 != 40) want += std::string(name) + "(" + std::to_string(size) + ") ";
  }
  writefile(dir / "big/.hidden", "h");
  std::string all;
  for (const Found& f : posix_os().search(dir / "big/*", Filter::sources))
    all += f.name + "(" + std::to_string(f.size) + ") ";
  EXPECT_EQ(all, want);
}

TEST(Posix, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},      {"*", "abc", true},       {"*.txt", "a.txt", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true}, {"a?c", "ac", false},     {"*a*b", "xaab", true},   {"a*", "A", false},
      {"**b", "ab", true},  {"a*c*e", "abcde", true}, {"a*c*e", "abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(globmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Posix, ReserveGrowsAndKeepsTheBytes) {
  TempDir dir;
  writefile(dir / "f", "PACK");
  Os& os = posix_os();
  int fd = -1;
  ASSERT_EQ(os.open(dir / "f", OpenMode::readwrite, fd), 0);
  EXPECT_EQ(os.reserve(fd, 4096), 0);
  EXPECT_EQ(os.size(fd), 4096);
  EXPECT_EQ(os.reserve(fd, 10), 0);  // never shrinks
  EXPECT_EQ(os.size(fd), 4096);
  os.close(fd);
  EXPECT_EQ(readfile(dir / "f").substr(0, 4), "PACK");
}

TEST(Posix, HintsAboutPagesChangeNoByte) {
  // Hints go to a thread of their own; the file reads the same while they
  // run, written pages and all, and is cut and closed as usual behind them.
  TempDir dir;
  const std::string bytes = filler(3 << 20, 4);
  writefile(dir / "f", std::string(bytes.size(), 'x'));
  Os& os = posix_os();
  int fd = -1;
  ASSERT_EQ(os.open(dir / "f", OpenMode::readwrite, fd), 0);
  const std::int64_t half = std::int64_t(bytes.size()) / 2;
  ASSERT_EQ(os.pwrite(fd, bytes.data(), std::size_t(half), 0), half);  // written, not yet on the disk
  for (std::int64_t at = 0; at < std::int64_t(bytes.size()); at += 100000) {
    os.writeback(fd, at, 100000);
    os.dropcache(fd, at + 5000, 90000);
  }
  ASSERT_EQ(os.pwrite(fd, bytes.data() + half, bytes.size() - std::size_t(half), half), long(bytes.size()) - half);
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(os.pread(fd, back.data(), back.size(), 0), long(back.size()));
  EXPECT_TRUE(back == bytes);
  os.dropcache(fd, 0, std::int64_t(bytes.size()));
  EXPECT_EQ(os.truncate(fd, half + 1), 0);
  os.dropcache(fd, half, half);
  EXPECT_EQ(os.close(fd), 0);
  EXPECT_TRUE(readfile(dir / "f") == bytes.substr(0, std::size_t(half) + 1));
}

TEST(Posix, OpensARegularFileOnlyAndNeverWaits) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "null").c_str()), 0);
  writefile(dir / "file", "x");
  Os& os = posix_os();
  for (OpenMode mode : {OpenMode::read, OpenMode::readfile, OpenMode::readwrite, OpenMode::create}) {
    for (const char* name : {"fifo", "null"}) {
      SCOPED_TRACE(name);
      int fd = -1;
      EXPECT_EQ(os.open(dir / name, mode, fd), kNotAFile);
      EXPECT_EQ(fd, -1);
    }
  }
  // A source to read is refused the same way, a folder as access denied;
  // a file's stamp comes with it, the one its own look gives.
  for (const auto& [name, err] :
       {std::pair{"fifo", int(kNotAFile)}, {"null", int(kNotAFile)}, {".", int(kAccessDenied)}}) {
    SCOPED_TRACE(name);
    int fd = -1;
    Stamp st;
    EXPECT_EQ(os.opensource(dir / name, fd, st), err);
    EXPECT_EQ(fd, -1);
  }
  {
    int fd = -1;
    Stamp opened, looked;
    ASSERT_EQ(os.opensource(dir / "file", fd, opened), 0);
    ASSERT_TRUE(os.stamp(fd, looked));
    EXPECT_EQ(opened, looked);
    EXPECT_EQ(opened.size, 1);
    char c = 0;
    EXPECT_EQ(os.pread(fd, &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
    os.close(fd);
  }
  // A file opened so reads as any: no O_NONBLOCK is left on it.
  int fd = -1;
  ASSERT_EQ(os.open(dir / "file", OpenMode::read, fd), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  os.close(fd);
  // The add scan finds a name given outright whatever it is, for add to
  // refuse; a wildcard finds regular files only.
  EXPECT_EQ(os.search(dir / "fifo", Filter::sources).size(), 1u);
  EXPECT_EQ(os.search(dir / "null", Filter::sources).size(), 1u);
  EXPECT_EQ(os.search(dir / "*", Filter::sources).size(), 1u);
}

TEST(Posix, OpenBeneathPassesNoLinkAndNeverLeaves) {
  TempDir dir(true);
  std::filesystem::create_directories("a/b");
  writefile("file", "x");
  std::filesystem::create_directory_symlink("a", "ln");
  std::filesystem::create_directory_symlink("b", "a/ln");
  std::filesystem::create_directory_symlink(dir.path(), "abs");
  struct Case {
    const char* dir;
    int error;  // 0: opened
  } cases[] = {
      {"", 0},
      {".", 0},
      {"a", 0},
      {"a/b", 0},
      {"a//b/", 0},
      {"ln", ELOOP},
      {"ln/b", ELOOP},
      {"a/ln", ELOOP},
      {"a/ln/x", ELOOP},
      {"abs/a", ELOOP},
      {"file", ENOTDIR},
      {"file/x", ENOTDIR},
      {"missing", ENOENT},
      {"a/missing/b", ENOENT},
      {"/tmp", EXDEV},
      {"../x", EXDEV},
  };
  for (bool walk : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(walk ? "walk " : "openat2 ") + c.dir);
      errno = 0;
      int fd = openbeneath(c.dir, walk);
      EXPECT_EQ(fd < 0 ? errno : 0, c.error);
      if (fd >= 0) ::close(fd);
    }
  }
}

// A new file for a name from an archive is made only where nothing has the
// name: a file, a folder or a link there (even one that leads nowhere) is
// left as it was and reported, and no folder on the way may be a link.
// A file made without a name is in no listing of its folder until it is
// linked, and never takes a name that something has.
TEST(Posix, AnUnnamedFileTakesItsNameOnlyWhereNothingIs) {
  TempDir dir(true);
  ::mkdir("sub", 0777);
  writefile("taken", "theirs");
  Os& os = posix_os();
  int fd = -1;
  ASSERT_EQ(os.unnamed("sub\\x.pak", fd), 0);
  ASSERT_EQ(os.pwrite(fd, "PACK", 4, 0), 4);
  EXPECT_TRUE(std::filesystem::is_empty("sub"));
  EXPECT_EQ(os.link(fd, "taken"), kExists);
  EXPECT_EQ(readfile("taken"), "theirs");
  EXPECT_EQ(os.link(fd, "sub\\x.pak"), 0);
  EXPECT_EQ(os.close(fd), 0);
  EXPECT_EQ(readfile("sub/x.pak"), "PACK");
  EXPECT_NE(os.unnamed("missing\\x.pak", fd), 0);
  EXPECT_EQ(fd, -1);
}

TEST(Posix, FreshMakesANewFileOnlyWhereNothingIs) {
  TempDir dir(true);
  std::filesystem::create_directories("a/b");
  writefile("file", "old");
  writefile("a/file", "old");
  std::filesystem::create_directory_symlink("a", "ln");
  std::filesystem::create_symlink("nowhere", "dangling");
  std::filesystem::create_symlink(dir / "outside", "a/dangling");
  struct Case {
    const char* path;
    int result;
  } cases[] = {
      {"new", 0},
      {"a\\b\\new", 0},
      {"file", kExists},
      {"a\\file", kExists},
      {"a", kExists},
      {"dangling", kExists},
      {"a\\dangling", kExists},
      {"ln\\new", kLinked},
      {"missing\\new", kPathNotFound},
  };
  Os& os = posix_os();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Output out;
    EXPECT_EQ(os.fresh(c.path, out), c.result);
    EXPECT_EQ(out.fd >= 0, c.result == 0);
    if (out.fd >= 0) {
      EXPECT_EQ(os.commit(out, true), 0);
    }
  }
  EXPECT_EQ(readfile("file"), "old");
  EXPECT_EQ(readfile("a/file"), "old");
  EXPECT_EQ(readfile("a/b/new"), "");
  EXPECT_FALSE(std::filesystem::exists("a/new"));  // not through the link
  EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST(Posix, HelperThreadsMakeEveryJobAndTellWhatCameOfIt) {
  TempDir dir(true);
  const std::string source = filler(64 * 20000, 7);
  writefile("source", source);
  writefile("taken", "mine");
  Os& os = posix_os();
  int from = -1;
  ASSERT_EQ(os.open("source", OpenMode::read, from), 0);
  auto job = [&](std::int64_t off, std::size_t n) {
    Copier::Job j;
    j.from = from;
    j.fromoff = off;
    j.n = n;
    return j;
  };
  std::unique_ptr<Copier> copier = os.copier();
  // Each job its own file, half of them made by the helpers; the last one
  // reads past the source's end.
  std::deque<Copier::Job> jobs;
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("out" + std::to_string(i));
  for (int i = 0; i < 64; ++i) {
    jobs.push_back(job(std::int64_t(i) * 20000, i == 63 ? 30000 : 20000));
    if (i % 2 == 0) {
      jobs.back().path = names[std::size_t(i)];
    } else {
      jobs.back().to = ::open(names[std::size_t(i)].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(jobs.back().to, 0);
    }
    copier->start(jobs.back());
  }
  Copier::Job closed = job(0, 100);  // nothing to write to
  copier->start(closed);
  Copier::Job taken = job(0, 100);
  taken.path = "taken";
  copier->start(taken);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    copier->finish(jobs[i]);
    EXPECT_TRUE(copier->finished(jobs[i]));
    EXPECT_EQ(jobs[i].made, 0) << i;
    EXPECT_EQ(jobs[i].got, 20000) << i;
    ::close(jobs[i].to);
    EXPECT_TRUE(readfile(names[i]) == source.substr(i * 20000, 20000)) << i;
  }
  copier->finish(closed);
  EXPECT_EQ(closed.got, -1);
  copier->finish(taken);
  EXPECT_EQ(taken.made, kExists);
  EXPECT_EQ(readfile("taken"), "mine");
  copier.reset();  // the threads end
  os.close(from);
}

// Files read whole ahead of their turn: each job's small files come back in
// their buffers and closed, every other file with what add needs to tell it.
TEST(Posix, AReaderReadsSmallFilesWholeAndLeavesTheRestToTheCaller) {
  TempDir dir(true);
  ::mkdir("sub", 0777);
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  writefile("large", filler(5000, 9));
  std::unique_ptr<Reader> reader = posix_os().reader();
  std::deque<Reader::Job> jobs;
  std::deque<std::string> names, data;
  std::vector<char> buf(64 * 400);
  for (int j = 0; j < 8; ++j) {
    Reader::Job& job = jobs.emplace_back();
    for (int k = 0; k < 8; ++k) {
      const int i = j * 8 + k;
      names.push_back("f" + std::to_string(i));
      data.push_back(filler(std::size_t(i * 7 % 400), unsigned(i)));  // the first one empty
      writefile(names.back(), data.back());
      Reader::Source& s = job.sources.emplace_back();
      s.path = names.back();
      s.buf = buf.data() + i * 400;
      s.most = std::int64_t(data.back().size());
    }
    reader->start(job);
  }
  char small[100];
  Reader::Job& odd = jobs.emplace_back();
  for (const char* path : {"large", "missing", "fifo", "sub"}) {
    Reader::Source& s = odd.sources.emplace_back();
    s.path = path;
    s.buf = small;
    s.most = sizeof small;
  }
  reader->start(odd);
  for (int j = 0; j < 8; ++j) {
    reader->finish(jobs[std::size_t(j)]);
    for (int k = 0; k < 8; ++k) {
      const std::size_t i = std::size_t(j * 8 + k);
      const Reader::Source& s = jobs[std::size_t(j)].sources[std::size_t(k)];
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(s.err, 0);
      EXPECT_EQ(s.fd, -1);
      EXPECT_TRUE(s.stamped);
      EXPECT_EQ(s.before.size, std::int64_t(data[i].size()));
      EXPECT_TRUE(s.after == s.before);
      EXPECT_EQ(std::string(s.buf, data[i].size()), data[i]);
    }
  }
  reader->finish(odd);
  // Larger than asked for: left open for the caller to read.
  EXPECT_EQ(odd.sources[0].err, 0);
  EXPECT_EQ(odd.sources[0].before.size, 5000);
  EXPECT_FALSE(odd.sources[0].stamped);
  ASSERT_GE(odd.sources[0].fd, 0);
  posix_os().close(odd.sources[0].fd);
  EXPECT_EQ(odd.sources[1].err, kFileNotFound);
  EXPECT_EQ(odd.sources[2].err, kNotAFile);  // a FIFO without a writer does not hold the job up
  EXPECT_EQ(odd.sources[3].err, kAccessDenied);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(odd.sources[std::size_t(i)].fd, -1);
  reader.reset();  // the threads end
}

}  // namespace
}  // namespace zelk::test
