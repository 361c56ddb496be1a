// Test helpers: temporary directories, PAK files built and parsed byte by
// byte, and Os kinds over the real services: one that passes every call on,
// one that fails a chosen file operation.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/posix.h"

namespace zelk::test {

// A fresh directory under /tmp, removed with everything in it at the end.
// With enter set, it is the current directory while it lives.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  std::string oldcwd_;
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);

// Little-endian 32-bit number as 4 bytes, and back.
std::string le32(std::int32_t v);
std::int32_t getle32(std::string_view bytes, std::size_t at);

// A directory entry as stored: the name field is taken as given (padded with
// zeros to 56 bytes), so tests can put terminators and bytes behind them.
struct Entry {
  std::string name;
  std::int32_t pos = 0;
  std::int32_t size = 0;
};
std::string entrybytes(const Entry& e);

// An archive as the program writes one: header, the lumps' data in order,
// then the directory. Each lump is a name and its data.
struct Lump {
  std::string name;
  std::string data;
};
std::string makepak(const std::vector<Lump>& lumps);

// A sound archive read back: false when it is not one (bad header, directory
// not at the end, lump data outside 12..dirpos).
struct Parsed {
  std::vector<Entry> entries;
  std::vector<std::string> data;  // each entry's bytes
};
std::optional<Parsed> parsepak(std::string_view bytes);

// The lumps of a sound archive, as name and data in directory order.
std::vector<Lump> lumpsof(std::string_view bytes);

// Deterministic filler bytes for a lump.
std::string filler(std::size_t n, unsigned seed);

// Lumps of these names and sizes, each with data of its own: filler from
// seed on, the next seed for each lump.
std::vector<Lump> sized(const std::vector<std::pair<std::string, std::size_t>>& lumps, unsigned seed);

// The real services with standard output captured, no terminal to ask and
// no signal: the base that the tests' other Os kinds override in part.
class PassOs : public Os {
 public:
  std::string output;  // everything written to standard output

  int open(std::string_view path, OpenMode mode, int& fd) override { return real_.open(path, mode, fd); }
  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override { return real_.pread(fd, buf, n, off); }
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
    return real_.pwrite(fd, buf, n, off);
  }
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    return real_.copyrange(from, fromoff, to, tooff, n);
  }
  std::int64_t size(int fd) override { return real_.size(fd); }
  bool stamp(int fd, Stamp& st) override { return real_.stamp(fd, st); }
  int truncate(int fd, std::int64_t len) override { return real_.truncate(fd, len); }
  int reserve(int fd, std::int64_t len) override { return real_.reserve(fd, len); }
  int openspace(int fd, std::int64_t at, std::int64_t len) override { return real_.openspace(fd, at, len); }
  int closespace(int fd, std::int64_t at, std::int64_t len) override { return real_.closespace(fd, at, len); }
  std::int64_t spaceblock(int fd) override { return real_.spaceblock(fd); }
  bool hole(int fd, std::int64_t off, std::int64_t& from, std::int64_t& to) override {
    return real_.hole(fd, off, from, to);
  }
  int close(int fd) override { return real_.close(fd); }
  int sync(int fd) override { return real_.sync(fd); }
  int lock(int fd, bool exclusive) override { return real_.lock(fd, exclusive); }
  bool identity(int fd, FileId& id) override { return real_.identity(fd, id); }
  bool identity(std::string_view path, FileId& id) override { return real_.identity(path, id); }
  int unnamed(std::string_view path, int& fd) override { return real_.unnamed(path, fd); }
  int link(int fd, std::string_view path) override { return real_.link(fd, path); }
  int probe(std::string_view path, Reach reach, FileId& id) override { return real_.probe(path, reach, id); }
  int create(std::string_view path, Reach reach, const FileId& keep, Output& out) override {
    return real_.create(path, reach, keep, out);
  }
  int commit(Output& out, bool whole) override { return real_.commit(out, whole); }
  bool mkdir(std::string_view path, Reach reach) override { return real_.mkdir(path, reach); }
  bool rename(std::string_view from, std::string_view to) override { return real_.rename(from, to); }
  bool unlink(std::string_view path) override { return real_.unlink(path); }
  bool syncdir(std::string_view path) override { return real_.syncdir(path); }
  std::vector<Found> search(std::string_view p, Filter f) override { return real_.search(p, f); }
  std::vector<Found> tree(std::string_view d) override { return real_.tree(d); }
  void out(std::string_view text) override { output += text; }
  bool flush() override { return true; }
  int key() override { return kNoTerminal; }
  int interrupted() override { return 0; }

 private:
  Os& real_ = posix_os();
};

// Fails one chosen file operation (open, pread, pwrite, copyrange, size,
// stamp, truncate, reserve, close, sync, unnamed, link, and extract's create and commit), or every
// one from then on; answers keys from a queue.
struct FaultPlan {
  int failcall = 0;         // 1-based count of the file operation to fail; 0 never
  bool persist = false;     // fail every later one too
  bool shortio = false;     // reads and writes come up half short instead of failing
  std::int64_t limit = -1;  // a full disk: no file grows beyond this many bytes
  int signalat = 0;         // interrupted() answers SIGINT from this operation on
  bool refusecopy = false;  // no copy inside the kernel: every byte is read and written
};

class FaultOs final : public PassOs {
 public:
  explicit FaultOs(FaultPlan p = {}) : plan(p) {}
  FaultPlan plan;
  int calls = 0;  // file operations seen
  int fired = 0;  // operations that were failed
  std::deque<int> keys;

  int open(std::string_view path, OpenMode mode, int& fd) override;
  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override;
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override;
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override;
  std::int64_t size(int fd) override;
  bool stamp(int fd, Stamp& st) override;
  int truncate(int fd, std::int64_t len) override;
  int reserve(int fd, std::int64_t len) override;
  int openspace(int fd, std::int64_t at, std::int64_t len) override;
  int closespace(int fd, std::int64_t at, std::int64_t len) override;
  bool hole(int fd, std::int64_t off, std::int64_t& from, std::int64_t& to) override;
  int close(int fd) override;
  int sync(int fd) override;
  int unnamed(std::string_view path, int& fd) override;
  int link(int fd, std::string_view path) override;
  int create(std::string_view path, Reach reach, const FileId& keep, Output& out) override;
  int commit(Output& out, bool whole) override;
  int key() override;
  int interrupted() override;

 private:
  bool trip();
};

// Runs fn in a forked child that, when the tests run as root, has dropped to
// an unprivileged user (65534), so that file permissions count for it.
// Returns its exit code, or 128 + the signal that ended it.
int unprivileged(const std::function<int()>& fn);

// Runs the program in-process over os; the output is in os.output.
int runwith(PassOs& os, const std::vector<std::string>& args);

// The output without the banner and the empty line.
std::string body(const std::string& output);

}  // namespace zelk::test
