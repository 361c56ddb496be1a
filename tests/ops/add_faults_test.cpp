#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "main/run.h"
#include "platform/runtime.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// An add that appends a.txt and b.txt and replaces c.txt, which grows and
// sits before a lump larger than one transfer chunk.
const std::vector<Lump> kBefore = {{"keep1", filler(3000, 1)}, {"c.txt", filler(5000, 2)}, {"keep2", filler(70000, 3)}};
const std::map<std::string, std::string> kFiles = {
    {"a.txt", filler(100000, 4)}, {"b.txt", filler(10, 5)}, {"c.txt", filler(9000, 6)}};
const std::vector<std::string> kArgs = {"x.pak", "-a", "a.txt", "b.txt", "c.txt"};

// The lumps once the whole add is done: c.txt replaced, a.txt and b.txt behind.
std::vector<Lump> finished() {
  std::vector<Lump> done = kBefore;
  done[1].data = kFiles.at("c.txt");
  done.push_back({"a.txt", kFiles.at("a.txt")});
  done.push_back({"b.txt", kFiles.at("b.txt")});
  return done;
}

void setup() {
  writefile("x.pak", makepak(kBefore));
  for (const auto& [name, data] : kFiles) writefile(name, data);
}

// The archive parses, the old lumps stand first in their order, each as
// before or as its new file, and behind them come some of the appended files
// in their order, each whole.
void expectwhole(const std::string& bytes) {
  auto p = parsepak(bytes);
  ASSERT_TRUE(p.has_value());
  ASSERT_GE(p->entries.size(), kBefore.size());
  for (std::size_t i = 0; i < kBefore.size(); ++i) {
    EXPECT_EQ(p->entries[i].name, kBefore[i].name);
    auto file = kFiles.find(kBefore[i].name);
    bool asnew = file != kFiles.end() && p->data[i] == file->second;
    EXPECT_TRUE(p->data[i] == kBefore[i].data || asnew) << kBefore[i].name;
  }
  std::vector<std::string> appended = {"a.txt", "b.txt"};
  std::size_t next = 0;
  for (std::size_t i = kBefore.size(); i < p->entries.size(); ++i) {
    while (next < appended.size() && appended[next] != p->entries[i].name) ++next;
    ASSERT_LT(next, appended.size()) << p->entries[i].name;
    EXPECT_TRUE(p->data[i] == kFiles.at(appended[next])) << appended[next];
    ++next;
  }
}

TEST(AddFaults, ArchiveIsWholeAfterAnyFailedCall) {
  for (bool shortio : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE((shortio ? "short at call " : "failing call ") + std::to_string(n));
      TempDir dir(true);
      setup();
      FaultOs os(FaultPlan{.failcall = n, .shortio = shortio});
      int code = runwith(os, kArgs);
      expectwhole(readfile("x.pak"));
      if (os.fired == 0) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(readfile("x.pak") == makepak(finished()));
        break;
      }
      ASSERT_LT(n, 500);
    }
  }
}

TEST(AddFaults, ANewArchiveIsWholeOrNotThereAfterAnyFailedCall) {
  for (bool shortio : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE((shortio ? "short at call " : "failing call ") + std::to_string(n));
      TempDir dir(true);
      for (const auto& [name, data] : kFiles) writefile(name, data);
      FaultOs os(FaultPlan{.failcall = n, .shortio = shortio});
      int code = runwith(os, {"new.pak", "-a", "a.txt", "b.txt"});
      if (exists("new.pak")) {
        // Some of the files, in their order, each whole.
        auto p = parsepak(readfile("new.pak"));
        ASSERT_TRUE(p.has_value()) << os.output;
        std::vector<std::string> names = {"a.txt", "b.txt"};
        std::size_t next = 0;
        for (std::size_t i = 0; i < p->entries.size(); ++i) {
          while (next < names.size() && names[next] != p->entries[i].name) ++next;
          ASSERT_LT(next, names.size()) << p->entries[i].name;
          EXPECT_EQ(p->data[i], kFiles.at(names[next]));
          ++next;
        }
      } else {
        EXPECT_NE(code, 0);
      }
      if (os.fired == 0) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(readfile("new.pak"), makepak({{"a.txt", kFiles.at("a.txt")}, {"b.txt", kFiles.at("b.txt")}}));
        break;
      }
      ASSERT_LT(n, 500);
    }
  }
}

TEST(AddFaults, ArchiveIsWholeWhenASignalComesAtAnyCall) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE("signal from call " + std::to_string(n));
    TempDir dir(true);
    setup();
    FaultOs os(FaultPlan{.signalat = n});
    int code = runwith(os, kArgs);
    expectwhole(readfile("x.pak"));
    if (os.calls < n) break;  // it never came
    EXPECT_EQ(code, kExitBreak);
    ASSERT_LT(n, 500);
  }
}

TEST(AddFaults, NoRoomIsFoundBeforeAnythingMoves) {
  TempDir dir(true);
  setup();
  const std::string before = readfile("x.pak");
  const std::vector<Lump> done = finished();
  const std::int64_t needed = std::int64_t(makepak(done).size());
  for (std::int64_t limit : {std::int64_t(before.size()), needed - 64, needed - 1}) {
    SCOPED_TRACE("room for " + std::to_string(limit));
    setup();
    FaultOs os(FaultPlan{.limit = limit});
    EXPECT_EQ(runwith(os, kArgs), 2);
    EXPECT_EQ(body(os.output),
              "add: no room on the disk for an archive of " + std::to_string(needed) + " bytes; archive not changed\n");
    EXPECT_TRUE(readfile("x.pak") == before);
  }
  // The new data for c.txt waits behind the whole archive until the change
  // is made: with room for that too, the add goes through.
  const std::int64_t waiting = (needed + 4095) / 4096 * 4096 + std::int64_t(kFiles.at("c.txt").size());
  FaultOs os(FaultPlan{.limit = waiting});
  EXPECT_EQ(runwith(os, kArgs), 0);
  EXPECT_TRUE(readfile("x.pak") == makepak(done));
}

TEST(AddFaults, AFullDiskForRealLeavesTheArchiveAsItWas) {
  TempDir dir(true);
  setup();
  const std::string before = readfile("x.pak");
  pid_t pid = ::fork();
  if (pid == 0) {
    // No file of the child's may grow past a few bytes more than the archive.
    struct rlimit lim {
      rlim_t(before.size() + 100), rlim_t(before.size() + 100)
    };
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(120);
    FaultOs os;
    int code = runwith(os, kArgs);
    std::ofstream("out.txt", std::ios::binary) << os.output;
    _exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(readfile("out.txt").find("add: no room on the disk for an archive of "), std::string::npos);
  EXPECT_TRUE(readfile("x.pak") == before);
}

// A disk file whose reads fail for good from some offset on, as a file with a
// bad sector, or one cut short after it was measured, does.
class BadSource : public PassOs {
 public:
  BadSource(std::string path, std::int64_t from) : path_(std::move(path)), from_(from) {}
  int open(std::string_view path, OpenMode mode, int& fd) override {
    int err = PassOs::open(path, mode, fd);
    if (err == 0 && path == path_) bad_ = fd;
    return err;
  }
  // Reads and copies bring the bytes before the bad offset, then fail.
  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
    if (fd == bad_ && off + std::int64_t(n) > from_) {
      if (off >= from_) return -1;
      return PassOs::pread(fd, buf, std::size_t(from_ - off), off);
    }
    return PassOs::pread(fd, buf, n, off);
  }
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    if (from == bad_ && fromoff + std::int64_t(n) > from_) {
      if (fromoff >= from_) return -1;
      return PassOs::copyrange(from, fromoff, to, tooff, std::size_t(from_ - fromoff));
    }
    return PassOs::copyrange(from, fromoff, to, tooff, n);
  }

 private:
  std::string path_;
  std::int64_t from_;
  int bad_ = -1;
};

TEST(AddFaults, AReplacingFileThatGoesBadHalfWayKeepsEveryOtherLump) {
  TempDir dir(true);
  const std::string fresh = filler(200000, 3);
  writefile("new.bin", fresh);
  const std::vector<Lump> before = {{"first", "1111"}, {"new.bin", "old data"}, {"b", filler(70000, 4)}, {"c", "ccc"}};
  writefile("x.pak", makepak(before));
  BadSource os("new.bin", 65528);
  EXPECT_EQ(run({"x.pak", "-a", "new.bin"}, os), 2);
  EXPECT_NE(os.output.find("update: error reading from file."), std::string::npos) << os.output;
  // Every lump reads back as it was, the replaced one too: the new data
  // counts only once it is whole.
  EXPECT_TRUE(readfile("x.pak") == makepak(before)) << os.output;
}

// A disk file that someone changes while add reads it: at the first read
// of it, it is cut to half, grown, or rewritten in place with a new time.
// With refuse set, no copy goes inside the kernel.
class ChangingSource : public PassOs {
 public:
  enum How { shrink, grow, rewrite };
  ChangingSource(std::string path, How how, bool refuse) : path_(std::move(path)), how_(how), refuse_(refuse) {}
  int open(std::string_view path, OpenMode mode, int& fd) override {
    int err = PassOs::open(path, mode, fd);
    if (err == 0 && path == path_) source_ = fd;
    return err;
  }
  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
    if (fd == source_) change();
    return PassOs::pread(fd, buf, n, off);
  }
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    if (refuse_) return -1;
    if (from == source_) change();
    return PassOs::copyrange(from, fromoff, to, tooff, n);
  }

 private:
  void change() {
    if (std::exchange(changed_, true)) return;
    const std::string data = readfile(path_);
    if (how_ == shrink) writefile(path_, data.substr(0, data.size() / 2));
    if (how_ == grow) writefile(path_, data + "more");
    if (how_ == rewrite) {
      writefile(path_, std::string(data.size(), 'x'));
      struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
      ::utimensat(AT_FDCWD, path_.c_str(), later, 0);
    }
  }
  std::string path_;
  How how_;
  bool refuse_;
  int source_ = -1;
  bool changed_ = false;
};

TEST(AddFaults, AFileThatChangesWhileItIsReadIsNotStored) {
  const std::vector<Lump> before = {{"first", "1111"}, {"old.bin", "old data"}, {"last", "ccc"}};
  const std::string added = "add: new.bin changed while it was read; not added";
  const std::string replaced = "update: old.bin: file old.bin changed while it was read; not replaced";
  struct Case {
    const char* what;
    ChangingSource::How how;
    std::string file, line;
  };
  const Case cases[] = {
      {"a new lump cut short", ChangingSource::shrink, "new.bin", added},
      {"a new lump grown", ChangingSource::grow, "new.bin", added},
      {"a new lump rewritten", ChangingSource::rewrite, "new.bin", added},
      {"a replacement cut short", ChangingSource::shrink, "old.bin", replaced},
      {"a replacement grown", ChangingSource::grow, "old.bin", replaced},
      {"a replacement rewritten", ChangingSource::rewrite, "old.bin", replaced},
  };
  // A large file is copied inside the kernel or through the buffer, a small
  // one read whole into memory.
  for (std::size_t size : {150000, 300}) {
    for (bool refuse : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (refuse ? ", through the buffer" : "") + ", " + std::to_string(size));
        const std::string data = filler(size, 5);
        TempDir dir(true);
        writefile("x.pak", makepak(before));
        writefile(c.file, data);
        writefile("other.txt", "other");
        ChangingSource os(c.file, c.how, refuse);
        EXPECT_EQ(run({"x.pak", "-a", c.file, "other.txt"}, os), 2);
        EXPECT_EQ(body(os.output), c.line + "\n");
        // The lump is as it was, absent or old; the other file is added all the same.
        std::vector<Lump> after = before;
        after.push_back({"other.txt", "other"});
        EXPECT_TRUE(readfile("x.pak") == makepak(after));
      }
    }
  }
}

}  // namespace
}  // namespace zelk::test
