/*
 * Test helpers that build PAK bytes and parse them back, manage temporary directories, and fail
 * chosen file operations. makepak and parsepak share the layout of a 12-byte header, then lump
 * data, then 64-byte directory entries at the end. FaultOs sends each counted call through trip(),
 * which advances calls and decides from the plan whether that call fails. A disk limit is checked
 * before trip, so calls refused for space are not counted. interrupted() reads the same counter,
 * which lets a test place a signal between two operations.
 */
#include "support/support.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "main/run.h"

namespace zelk::test {

TempDir::TempDir(bool enter) {
  // mkdtemp rewrites the XXXXXX in place, so tmpl holds the real name afterwards.
  char tmpl[] = "/tmp/zelk-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  if (enter) {
    oldcwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  // The old directory is restored before removal, so the process does not stay inside a deleted
  // directory.
  if (!oldcwd_.empty()) std::filesystem::current_path(oldcwd_);
  // Errors from walking, chmod and removal go into ec and are ignored.
  std::error_code ec;
  // Make everything writable again, so that nothing a test made read-only stays.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status makes a dangling symlink count as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Lowest byte first: 0x01020304 gives 04 03 02 01, and -1 gives four 0xff bytes.
std::string le32(std::int32_t v) {
  std::uint32_t u = std::uint32_t(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(u >> (8 * i));
  return s;
}

// Precondition: at + 3 must lie inside b.
std::int32_t getle32(std::string_view b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
  return std::int32_t(u);
}

std::string entrybytes(const Entry& e) {
  // A name longer than 56 bytes is cut, a shorter one is padded with zeros, and the two numbers
  // make 64 bytes in all.
  std::string name = e.name.substr(0, 56);
  name.resize(56, '\0');
  return name + le32(e.pos) + le32(e.size);
}

std::string makepak(const std::vector<Lump>& lumps) {
  std::string data, dir;
  for (const Lump& l : lumps) {
    // Data starts right after the header. Lumps of 3 and 5 bytes land at 12 and 15, the directory
    // at 20, and the file is 20 + 128 = 148 bytes.
    dir += entrybytes({l.name, std::int32_t(12 + data.size()), std::int32_t(l.data.size())});
    data += l.data;
  }
  return "PACK" + le32(std::int32_t(12 + data.size())) + le32(std::int32_t(dir.size())) + data + dir;
}

std::optional<Parsed> parsepak(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "PACK") return std::nullopt;
  std::int64_t dirpos = getle32(b, 4), dirsize = getle32(b, 8);
  // The sum is done in 64 bits, and requiring it to equal the size puts the directory exactly at
  // the end.
  if (dirpos < 12 || dirsize < 0 || dirsize % 64 != 0 || dirpos + dirsize != std::int64_t(b.size()))
    return std::nullopt;
  Parsed p;
  for (std::int64_t at = dirpos; at < dirpos + dirsize; at += 64) {
    Entry e;
    std::string_view raw = b.substr(std::size_t(at), 64);
    std::size_t n = 0;
    while (n < 56 && raw[n] != 0 && raw[n] != 10 && raw[n] != 13 && raw[n] != 32) ++n;
    e.name = std::string(raw.substr(0, n));
    e.pos = getle32(raw, 56);
    e.size = getle32(raw, 60);
    // A zero-size entry may have any position, because no data is read for it.
    if (e.size < 0 || (e.size > 0 && (e.pos < 12 || std::int64_t(e.pos) + e.size > dirpos))) return std::nullopt;
    p.data.emplace_back(e.size > 0 ? b.substr(std::size_t(e.pos), std::size_t(e.size)) : std::string_view());
    p.entries.push_back(e);
  }
  return p;
}

std::vector<Lump> lumpsof(std::string_view bytes) {
  std::vector<Lump> out;
  auto p = parsepak(bytes);
  // A file that is not an archive and an archive with no lumps both give an empty vector.
  if (!p) return out;
  for (std::size_t i = 0; i < p->entries.size(); ++i) out.push_back({p->entries[i].name, p->data[i]});
  return out;
}

std::string filler(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // A linear congruential sequence. Each byte is bits 16 to 23 of the next state, so the same n
  // and seed always give the same bytes.
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

std::vector<Lump> sized(const std::vector<std::pair<std::string, std::size_t>>& lumps, unsigned seed) {
  std::vector<Lump> out;
  // Seeds go up by one per lump: seed 7 gives lumps seeded 7, 8, 9.
  for (const auto& [name, size] : lumps) out.push_back({name, filler(size, seed++)});
  return out;
}

bool FaultOs::trip() {
  ++calls;
  // With failcall 3, only the third call fails, or with persist the third and every later one. A
  // failcall of 0 never fails.
  bool fail = plan.failcall > 0 && (calls == plan.failcall || (plan.persist && calls > plan.failcall));
  if (fail) ++fired;
  return fail;
}

int FaultOs::open(std::string_view path, OpenMode mode, int& fd) {
  if (trip()) return kGeneralFailure;
  return PassOs::open(path, mode, fd);
}

long FaultOs::pread(int fd, void* buf, std::size_t n, std::int64_t off) {
  if (trip()) {
    // Half rounded down: n of 1 would move nothing, so it fails outright.
    if (!plan.shortio || n < 2) return -1;
    return PassOs::pread(fd, buf, n / 2, off);
  }
  return PassOs::pread(fd, buf, n, off);
}

long FaultOs::pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) {
  // With limit 100, off 90 and n 20, only 10 bytes are written. A write that starts at or past the
  // limit fails before trip, so it is not counted.
  if (plan.limit >= 0 && off + std::int64_t(n) > plan.limit) {
    std::int64_t room = plan.limit - off;
    if (room <= 0) return -1;
    n = std::size_t(room);
  }
  if (trip()) {
    if (!plan.shortio || n < 2) return -1;
    return PassOs::pwrite(fd, buf, n / 2, off);
  }
  return PassOs::pwrite(fd, buf, n, off);
}

long FaultOs::copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) {
  // Refused before trip, so it is not counted in calls.
  if (plan.refusecopy) return -1;
  if (plan.limit >= 0 && tooff + std::int64_t(n) > plan.limit) {
    std::int64_t room = plan.limit - tooff;
    if (room <= 0) return -1;
    n = std::size_t(room);
  }
  if (trip()) {
    if (!plan.shortio || n < 2) return -1;
    return PassOs::copyrange(from, fromoff, to, tooff, n / 2);
  }
  return PassOs::copyrange(from, fromoff, to, tooff, n);
}

std::int64_t FaultOs::size(int fd) { return trip() ? -1 : PassOs::size(fd); }

bool FaultOs::stamp(int fd, Stamp& st) { return trip() ? false : PassOs::stamp(fd, st); }

int FaultOs::truncate(int fd, std::int64_t len) {
  if (plan.limit >= 0 && len > plan.limit) return -1;
  return trip() ? -1 : PassOs::truncate(fd, len);
}

int FaultOs::reserve(int fd, std::int64_t len) {
  if (plan.limit >= 0 && len > plan.limit) return -1;
  return trip() ? -1 : PassOs::reserve(fd, len);
}

int FaultOs::openspace(int fd, std::int64_t at, std::int64_t len) {
  if (trip()) return -1;
  return PassOs::openspace(fd, at, len);
}

int FaultOs::closespace(int fd, std::int64_t at, std::int64_t len) {
  if (trip()) return -1;
  return PassOs::closespace(fd, at, len);
}

bool FaultOs::hole(int fd, std::int64_t off, std::int64_t& from, std::int64_t& to) {
  if (trip()) return false;
  return PassOs::hole(fd, off, from, to);
}

int FaultOs::close(int fd) {
  bool fail = trip();
  int r = PassOs::close(fd);  // the descriptor goes in any case
  return fail ? -1 : r;
}

int FaultOs::sync(int fd) { return trip() ? -1 : PassOs::sync(fd); }

int FaultOs::unnamed(std::string_view path, int& fd) { return trip() ? -1 : PassOs::unnamed(path, fd); }

int FaultOs::link(int fd, std::string_view path) { return trip() ? -1 : PassOs::link(fd, path); }

int FaultOs::create(std::string_view path, Reach reach, const FileId& keep, Output& out) {
  if (trip()) return kGeneralFailure;
  return PassOs::create(path, reach, keep, out);
}

int FaultOs::commit(Output& out, bool whole) {
  bool fail = trip();
  int r = PassOs::commit(out, whole);  // the descriptor goes in any case
  return fail ? -1 : r;
}

int FaultOs::key() {
  // An empty queue answers as if there were no terminal.
  if (keys.empty()) return kNoTerminal;
  int k = keys.front();
  keys.pop_front();
  return k;
}

// Once calls reaches signalat, every later query answers SIGINT.
int FaultOs::interrupted() { return plan.signalat > 0 && calls >= plan.signalat ? SIGINT : 0; }

int unprivileged(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Groups are dropped first, then the gid, then the uid, because after setuid a non-root
    // process can no longer change its groups. Exit code 125 means the drop failed.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(125);
    ::_exit(fn());
  }
  int status = 0;
  // Waiting is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runwith(PassOs& os, const std::vector<std::string>& args) { return run(args, os); }

std::string body(const std::string& s) {
  // Everything after the second newline: "banner\n\nX\n" gives "X\n", and fewer than two newlines
  // gives "".
  auto first = s.find('\n');
  if (first == std::string::npos) return "";
  auto second = s.find('\n', first + 1);
  return second == std::string::npos ? "" : s.substr(second + 1);
}

}  // namespace zelk::test
