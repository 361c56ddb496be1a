// A power loss at any point of a run, as the disk could keep it.
//
// CrashOs passes every call on to the real services and writes down each
// change to a file: writes, truncations, growth, syncs, files made and
// removed. From that record, states() builds what a power loss after any
// call could leave on the disk: everything written since a file's last sync
// lost, everything kept, or, block by block (4 KiB), some of it kept. A file
// made or removed is sure to stay so once it (or its folder) is synced. A
// file made without a name is written down under a name of its own that no
// state holds; it is there under its real name once linked, for sure once
// the folder is synced after.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

namespace zelk::test {

struct DiskOp {
  enum Kind { write, resize, grow, sync, made, removed, syncdir, linked, opened, closed } kind;
  std::string file;
  std::int64_t off = 0;  // write, opened, closed: where; resize and grow: the new size
  std::string data;      // write: the bytes; linked: the name the file takes
  std::int64_t len = 0;  // opened, closed: the space
};

class CrashOs final : public PassOs {
 public:
  std::vector<DiskOp> ops;

  int open(std::string_view path, OpenMode mode, int& fd) override;
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override;
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override;
  int truncate(int fd, std::int64_t len) override;
  int reserve(int fd, std::int64_t len) override;
  int sync(int fd) override;
  int close(int fd) override;
  bool unlink(std::string_view path) override;
  bool syncdir(std::string_view path) override;
  int unnamed(std::string_view path, int& fd) override;
  int link(int fd, std::string_view path) override;
  // Space opened or closed inside a file counts as one change to its
  // length: kept or lost whole. A stop half way through is tried on a real
  // file system by the shift tests.
  int openspace(int fd, std::int64_t at, std::int64_t len) override;
  int closespace(int fd, std::int64_t at, std::int64_t len) override;

 private:
  std::map<int, std::string> names_;
  int unnamed_ = 0;  // files made without a name so far
};

// The files as a power loss could leave them: a name missing from the map
// is no file.
using Disk = std::map<std::string, std::string>;

// Every state a power loss after op `at` (0 to ops.size()) could leave,
// starting from the disk `before`: all unsynced changes lost, all kept, and
// `random` mixes, block by block.
std::vector<Disk> states(const Disk& before, const std::vector<DiskOp>& ops, std::size_t at, int random, unsigned seed);

// Puts the files of disk in place under the same names, keeping each
// existing file's inode (it is rewritten, not made again); names not in the
// disk are removed. The space a file had opened and not yet written is a
// hole again, as the file system keeps it.
void putdisk(const Disk& disk, const std::vector<std::string>& names);

}  // namespace zelk::test
