/*
 * CrashOs passes each call on to PassOs and, for files it opened or made, appends a DiskOp to ops
 * for each change that succeeded, finding a descriptor's path in names_. sync and syncdir are only
 * logged, so only the log knows what was made durable. states() replays the first at entries of a
 * log over a starting Disk into the disks a power loss could leave: all unsynced changes lost, all
 * kept, then random mixes. putdisk writes one such Disk back to the real files, holes included.
 */
#include "support/crashsim.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

namespace zelk::test {

int CrashOs::open(std::string_view path, OpenMode mode, int& fd) {
  int r = PassOs::open(path, mode, fd);
  if (r != 0) return r;
  // The path is kept per descriptor so later writes, resizes and syncs can be logged by name;
  // close drops it again.
  names_[fd] = std::string(path);
  // A made file is logged as made and then resized to 0, two steps a replay may keep or drop
  // apart.
  if (mode == OpenMode::create || mode == OpenMode::fresh) {
    ops.push_back({DiskOp::made, std::string(path), 0, {}});
    ops.push_back({DiskOp::resize, std::string(path), 0, {}});
  }
  return r;
}

long CrashOs::pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) {
  long put = PassOs::pwrite(fd, buf, n, off);
  // Only the put bytes really written are logged, so a short write records just its prefix.
  if (put > 0 && names_.count(fd))
    ops.push_back({DiskOp::write, names_[fd], off, std::string(static_cast<const char*>(buf), std::size_t(put))});
  return put;
}

long CrashOs::copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) {
  long put = PassOs::copyrange(from, fromoff, to, tooff, n);
  if (put > 0 && names_.count(to)) {
    // copyrange hands over no buffer, so the bytes are read back from the target range to log them
    // as a write.
    std::string data(std::size_t(put), '\0');
    PassOs::pread(to, data.data(), data.size(), tooff);
    ops.push_back({DiskOp::write, names_[to], tooff, data});
  }
  return put;
}

int CrashOs::truncate(int fd, std::int64_t len) {
  int r = PassOs::truncate(fd, len);
  if (r == 0 && names_.count(fd)) ops.push_back({DiskOp::resize, names_[fd], len, {}});
  return r;
}

int CrashOs::reserve(int fd, std::int64_t len) {
  int r = PassOs::reserve(fd, len);
  // Logged as grow, which the replay applies as a size that only rises, so a smaller reserve
  // changes nothing.
  if (r == 0 && names_.count(fd)) ops.push_back({DiskOp::grow, names_[fd], len, {}});
  return r;
}

// Syncs are only written down: what they promise is what states() builds.
int CrashOs::sync(int fd) {
  if (names_.count(fd)) ops.push_back({DiskOp::sync, names_[fd], 0, {}});
  return 0;
}

int CrashOs::close(int fd) {
  // Erased first, so a descriptor number reused by a later open is not logged under this path.
  names_.erase(fd);
  return PassOs::close(fd);
}

bool CrashOs::unlink(std::string_view path) {
  bool ok = PassOs::unlink(path);
  if (ok) ops.push_back({DiskOp::removed, std::string(path), 0, {}});
  return ok;
}

bool CrashOs::syncdir(std::string_view path) {
  ops.push_back({DiskOp::syncdir, std::string(path), 0, {}});
  return true;
}

int CrashOs::unnamed(std::string_view path, int& fd) {
  int r = PassOs::unnamed(path, fd);
  if (r != 0) return r;
  // A name no file can have: states() never shows the file under it.
  names_[fd] = std::string(1, '\0') + "unnamed " + std::to_string(++unnamed_);
  ops.push_back({DiskOp::made, names_[fd], 0, {}});
  ops.push_back({DiskOp::resize, names_[fd], 0, {}});
  return r;
}

int CrashOs::link(int fd, std::string_view path) {
  int r = PassOs::link(fd, path);
  // The unnamed log name stays the file and the new path goes in data, so build can point that
  // path at the file.
  if (r == 0 && names_.count(fd)) ops.push_back({DiskOp::linked, names_[fd], 0, std::string(path)});
  return r;
}

int CrashOs::openspace(int fd, std::int64_t at, std::int64_t len) {
  int r = PassOs::openspace(fd, at, len);
  if (r == 0 && names_.count(fd)) ops.push_back({DiskOp::opened, names_[fd], at, {}, len});
  return r;
}

int CrashOs::closespace(int fd, std::int64_t at, std::int64_t len) {
  int r = PassOs::closespace(fd, at, len);
  if (r == 0 && names_.count(fd)) ops.push_back({DiskOp::closed, names_[fd], at, {}, len});
  return r;
}

namespace {

// Unit of the per-block choices in build and of every hole's offset and length.
constexpr std::int64_t kBlock = 4096;

// Under this name beside a file in a Disk: the holes of the file, "at len"
// a line each.
std::string holesof(const std::string& file) { return "\x01" + file; }

// lost drops every change after a file's last sync and kept applies them all. mixed picks a random
// cut per file size and per block, and tosses a coin for each make, remove and link.
enum class Mode { lost, kept, mixed };

// The replayed state of one name; data may be shorter or longer than size, and the output pads or
// cuts it to size.
struct File {
  bool there = false;
  std::string data;  // bytes as far as written
  std::int64_t size = 0;
  std::map<std::int64_t, std::int64_t> holes;  // opened space not yet written: block, blocks

  // Bytes from at on go up by len, leaving a hole; or, with len below 0,
  // -len bytes at at are taken out.
  void shift(std::int64_t at, std::int64_t len) {
    // With at 8192 and len 4096, zeros go in at 8192 if data reaches past it, size grows by 4096,
    // holes from block 2 on move up one and {2:1} is added. With len -4096, a hole at block 2 is
    // dropped and one at block 3 becomes block 2.
    if (len > 0) {
      if (std::int64_t(data.size()) > at) data.insert(std::size_t(at), std::size_t(len), '\0');
    } else if (std::int64_t(data.size()) > at) {
      data.erase(std::size_t(at), std::size_t(std::min<std::int64_t>(-len, std::int64_t(data.size()) - at)));
    }
    size += len;
    std::map<std::int64_t, std::int64_t> moved;
    for (const auto& [b, n] : holes) {
      if (b * kBlock < at)
        moved[b] = n;
      else if (len > 0 || b * kBlock >= at - len)
        moved[b + len / kBlock] = n;
    }
    holes = std::move(moved);
    if (len > 0) holes[at / kBlock] = len / kBlock;
  }
  // No hole reaches past the last whole block.
  void cut() {
    // With size 10000, end is 2: a hole {1:5} shrinks to {1:1} and one starting at block 2 is
    // erased.
    const std::int64_t end = size / kBlock;
    for (auto it = holes.begin(); it != holes.end();) {
      if (it->first >= end) {
        it = holes.erase(it);
        continue;
      }
      it->second = std::min(it->second, end - it->first);
      ++it;
    }
  }
  // A block written is no hole any more.
  void written(std::int64_t block) {
    // Finds the hole starting at or before block and splits it around the block: hole {4:3} with
    // block 5 written leaves {4:1} and {6:1}.
    auto it = holes.upper_bound(block);
    if (it == holes.begin()) return;
    --it;
    auto [b, n] = *it;
    if (block >= b + n) return;
    holes.erase(it);
    if (block > b) holes[b] = block - b;
    if (block + 1 < b + n) holes[block + 1] = b + n - block - 1;
  }
};

Disk build(const Disk& before, const std::vector<DiskOp>& ops, std::size_t at, Mode mode, std::mt19937& rng) {
  // Every name that existed before or that a replayed op touches; hole entries from holesof are
  // not names.
  std::set<std::string> names;
  for (const auto& [n, d] : before)
    if (n[0] != '\x01') names.insert(n);
  for (std::size_t i = 0; i < at; ++i) names.insert(ops[i].file);
  // The last sync of each file, and of the folder, before the loss.
  std::map<std::string, std::size_t> synced;
  std::size_t dirsynced = 0;
  for (std::size_t i = 0; i < at; ++i) {
    // Stored as i + 1, so op i comes before the sync exactly when i < synced[f], and 0 means never
    // synced.
    if (ops[i].kind == DiskOp::sync) synced[ops[i].file] = i + 1;
    if (ops[i].kind == DiskOp::syncdir) dirsynced = i + 1;
  }
  // Where a file's unsynced changes stop reaching the disk: for its size, and
  // for each block.
  std::map<std::string, std::size_t> sizecut;
  std::map<std::pair<std::string, std::int64_t>, std::size_t> blockcut;
  // Picks how far a file's unsynced ops reach: its last sync for lost, at for kept, or uniformly
  // in between for mixed.
  auto cutfor = [&](const std::string& f) {
    std::size_t from = synced.count(f) ? synced[f] : 0;
    if (mode == Mode::lost) return from;
    if (mode == Mode::kept || at <= from) return at;
    return std::uniform_int_distribution<std::size_t>(from, at)(rng);
  };
  // block -1 stands for the size. Each size and each (file, block) gets its cut on first use and
  // keeps it, so the ops kept on one block are always a prefix of those after the sync.
  auto kept = [&](std::size_t i, const std::string& f, std::int64_t block) {
    std::size_t from = synced.count(f) ? synced[f] : 0;
    if (i < from) return true;
    std::size_t cut;
    if (block < 0) {
      if (!sizecut.count(f)) sizecut[f] = cutfor(f);
      cut = sizecut[f];
    } else {
      auto key = std::make_pair(f, block);
      if (!blockcut.count(key)) blockcut[key] = cutfor(f);
      cut = blockcut[key];
    }
    return i < cut;
  };
  std::map<std::string, File> files;
  std::map<std::string, std::string> links;  // name: the unnamed file it names
  for (const std::string& n : names) {
    auto it = before.find(n);
    if (it != before.end()) files[n] = {true, it->second, std::int64_t(it->second.size()), {}};
    auto holes = before.find(holesof(n));
    if (holes == before.end()) continue;
    std::istringstream in(holes->second);
    std::int64_t hat = 0, hlen = 0;
    while (in >> hat >> hlen) files[n].holes[hat / kBlock] = hlen / kBlock;
  }
  for (std::size_t i = 0; i < at; ++i) {
    const DiskOp& op = ops[i];
    File& f = files[op.file];
    switch (op.kind) {
      case DiskOp::made: {
        // On the disk once the file or its folder is synced after it.
        bool sure = dirsynced > i || (synced.count(op.file) && synced[op.file] > i);
        bool stays = sure || mode == Mode::kept || (mode == Mode::mixed && rng() % 2);
        if (stays) f = {true, "", 0, {}};
        break;
      }
      case DiskOp::removed: {
        bool sure = dirsynced > i;
        bool goes = sure || mode == Mode::kept || (mode == Mode::mixed && rng() % 2);
        if (goes) f = File{};
        break;
      }
      case DiskOp::write:
        if (!f.there) break;
        // Each block of a write is kept or dropped on its own: off 4000 with 200 bytes touches
        // block 0 for 96 bytes and block 1 for 104.
        for (std::int64_t b = op.off / kBlock; b * kBlock < op.off + std::int64_t(op.data.size()); ++b) {
          if (!kept(i, op.file, b)) continue;
          std::int64_t from = std::max(op.off, b * kBlock),
                       to = std::min(op.off + std::int64_t(op.data.size()), (b + 1) * kBlock);
          if (std::int64_t(f.data.size()) < to) f.data.resize(std::size_t(to), '\0');
          std::copy(op.data.begin() + (from - op.off), op.data.begin() + (to - op.off), f.data.begin() + from);
          f.written(b);
        }
        // Size follows the write only if the size cut keeps it; bytes kept past size are cut off
        // at output.
        if (kept(i, op.file, -1)) f.size = std::max(f.size, op.off + std::int64_t(op.data.size()));
        break;
      case DiskOp::resize:
        if (!f.there || !kept(i, op.file, -1)) break;
        f.size = op.off;
        if (std::int64_t(f.data.size()) > op.off) f.data.resize(std::size_t(op.off));
        f.cut();
        break;
      case DiskOp::grow:
        if (f.there && kept(i, op.file, -1)) f.size = std::max(f.size, op.off);
        break;
      case DiskOp::opened:
      case DiskOp::closed:
        if (f.there && kept(i, op.file, -1)) f.shift(op.off, op.kind == DiskOp::opened ? op.len : -op.len);
        break;
      case DiskOp::linked: {
        bool sure = dirsynced > i;
        if (sure || mode == Mode::kept || (mode == Mode::mixed && rng() % 2)) links[op.data] = op.file;
        break;
      }
      case DiskOp::sync:
      case DiskOp::syncdir: break;
    }
  }
  // A linked name shows its file as the file's own writes left it.
  for (const auto& [name, file] : links) files[name] = files[file];
  Disk out;
  for (auto& [n, f] : files) {
    if (!f.there || n[0] == '\0') continue;
    std::string d = f.data;
    d.resize(std::size_t(f.size), '\0');
    out[n] = d;
    std::string holes;
    for (const auto& [b, k] : f.holes)
      if (b * kBlock < f.size) holes += std::to_string(b * kBlock) + " " + std::to_string(k * kBlock) + "\n";
    if (!holes.empty()) out[holesof(n)] = holes;
  }
  return out;
}

}  // namespace

std::vector<Disk> states(const Disk& before, const std::vector<DiskOp>& ops, std::size_t at, int random,
                         unsigned seed) {
  // Index 0 is the all-lost disk and 1 the all-kept one, then the random mixed disks; the same
  // seed gives the same list.
  std::mt19937 rng(seed);
  std::vector<Disk> out;
  out.push_back(build(before, ops, at, Mode::lost, rng));
  out.push_back(build(before, ops, at, Mode::kept, rng));
  for (int i = 0; i < random; ++i) out.push_back(build(before, ops, at, Mode::mixed, rng));
  return out;
}

void putdisk(const Disk& disk, const std::vector<std::string>& names) {
  // Only the given names are touched: one missing from disk is unlinked, the others are rewritten.
  for (const std::string& n : names) {
    auto it = disk.find(n);
    if (it == disk.end()) {
      ::unlink(n.c_str());
    } else {
      writefile(n, it->second);  // rewritten in place: the inode stays
      auto holes = disk.find(holesof(n));
      if (holes == disk.end()) continue;
      int fd = ::open(n.c_str(), O_RDWR);
      std::istringstream in(holes->second);
      // Holes are punched with KEEP_SIZE, so the file keeps the length just written.
      std::int64_t at = 0, len = 0;
      while (in >> at >> len) ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, len);
      ::close(fd);
    }
  }
}

}  // namespace zelk::test
