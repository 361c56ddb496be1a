#include "platform/posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zelk {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) { g_signal = sig; }

std::string ospath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool isdir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentof(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name under which /proc shows an open file of this process.
std::string procpath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

FileId idof(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

Stamp stampof(const struct stat& st) {
  return {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Opens p with O_NONBLOCK, so that a FIFO or a device cannot hold the open
// up, and keeps it only when it is a regular file: 0 with fd and st set, or
// an OpenError. Only a read-only open gets as far as the look on a
// directory; the others fail with EISDIR.
int openregular(const std::string& p, std::string_view path, int flags, int& fd, struct stat& st) {
  int f;
  do f = ::open(p.c_str(), flags | O_NONBLOCK, 0666);
  while (f < 0 && errno == EINTR);
  if (f < 0) return errno == ENXIO ? kNotAFile : openerror(errno, path);  // a socket, a device not there
  int err = 0;
  if (::fstat(f, &st) != 0)
    err = kGeneralFailure;
  else if (S_ISDIR(st.st_mode))
    err = kAccessDenied;
  else if (!S_ISREG(st.st_mode))
    err = kNotAFile;
  if (err != 0) {
    ::close(f);
    return err;
  }
  fd = f;
  return 0;
}

// Whether a failed walk beneath the current directory met a link (or a way out).
bool linkerror(int err) { return err == ELOOP || err == EXDEV; }

// Space opened or closed inside a file: a file system without the call, or
// one that takes other blocks, refuses it before it changes anything.
int space(int fd, int mode, std::int64_t at, std::int64_t len) {
  int r;
  do r = ::fallocate(fd, mode, at, len);
  while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS ? kUnsupported : -1;
}

// The folder that holds a path's last component, opened beneath the current
// directory; last gets the component. -1 with errno set on failure.
int openparent(const std::string& path, std::string& last) {
  auto slash = path.rfind('/');
  last = slash == std::string::npos ? path : path.substr(slash + 1);
  return openbeneath(slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash));
}

// A name for a new file beside the one it is to replace; the open that
// follows fails rather than take a name that is there.
std::string tempname() {
  static unsigned counter = 0;
  unsigned long x = (unsigned long)::getpid() * 2654435761u ^ (unsigned long)std::time(nullptr) ^ (++counter * 40503u);
  std::string s = ".zelk-";
  for (int i = 0; i < 8; ++i, x /= 36) s += "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
  return s;
}

// Adds the regular files under top/rel to found, their names relative to top.
void walk(const std::string& top, const std::string& rel, std::vector<Found>& found) {
  std::string here = rel.empty() ? top : top + "/" + rel;
  DIR* d = ::opendir(here.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;  // ".", ".." and hidden entries
    std::string path = rel.empty() ? name : rel + "/" + name;
    std::string full = top + "/" + path;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(top, path, found);
      continue;
    }
    // A link counts for the file it names; a link to a directory is not entered.
    if (S_ISLNK(st.st_mode) && ::stat(full.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode))
      found.push_back(
          {path, std::int64_t(st.st_size), false, false, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}});
  }
  ::closedir(d);
}

// Starts body on a thread that takes no signal (the program's own thread
// takes them all). False when no thread is to be had.
template <class Body>
bool unsignalled(std::thread& t, Body body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  bool made = true;
  try {
    t = std::thread(std::move(body));
  } catch (const std::system_error&) {
    made = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return made;
}

// Runs work(from, to, into) over 0..n: the second half on a thread of its own
// where n is large and the machine has two processors or more, into second,
// and the rest here, into first. The thread takes no signal.
template <class Work>
void halves(std::size_t n, const Work& work, std::vector<Found>& first, std::vector<Found>& second) {
  constexpr std::size_t kMany = 256;
  std::size_t half = n;
  std::thread other;
  static const unsigned cpus = std::thread::hardware_concurrency();
  if (n >= kMany && cpus >= 2 && unsignalled(other, [&, n] { work(n / 2, n, second); })) half = n / 2;
  work(0, half, first);
  if (other.joinable()) other.join();
}

// Jobs on helper threads, two on a machine of two processors or more: the
// program goes on with the next lumps or files while they make files and
// copy, or read, and the processors stay busy. The threads start with the
// first job, never take a signal (the program's own thread does), and end
// with the copier or reader, once every job handed over is finished.
template <class Kind>
class Helpers final : public Kind {
 public:
  using Job = typename Kind::Job;
  Helpers(Os& os, unsigned most) : os_(os), most_(most) {}
  ~Helpers() override {
    {
      std::lock_guard<std::mutex> hold(m_);
      ending_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void start(Job& job) override {
    {
      std::lock_guard<std::mutex> hold(m_);
      queue_.push_back(&job);
    }
    if (threads_.size() < most_ && spawn()) return;
    if (threads_.empty()) {  // no thread to be had: the copy is made here
      std::lock_guard<std::mutex> hold(m_);
      queue_.pop_back();
      makejob(os_, job);
      job.done = true;
      return;
    }
    work_.notify_one();
  }

  bool finished(Job& job) override {
    std::lock_guard<std::mutex> hold(m_);
    return job.done;
  }

  void finish(Job& job) override {
    std::unique_lock<std::mutex> hold(m_);
    done_.wait(hold, [&] { return job.done; });
  }

 private:
  bool spawn() {
    std::thread t;
    if (!unsignalled(t, [this] { run(); })) return false;
    threads_.push_back(std::move(t));
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
      work_.wait(hold, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job* job = queue_.front();
      queue_.pop_front();
      hold.unlock();
      makejob(os_, *job);
      hold.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  Os& os_;
  const unsigned most_;
  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<Job*> queue_;
  std::vector<std::thread> threads_;
  bool ending_ = false;
};

// Hints about a file's pages, given to a thread of their own: the program
// goes on with its copies while the kernel starts writing back what was
// copied and drops the pages of bytes that will be cut off, work that
// otherwise falls to the program between copies. Before a file is closed or
// cut, the hints for it still waiting are dropped and the one under way is
// waited for (settle()): the program never waits for a queue the thread has
// not reached, the cut drops the pages itself as it always does, and no hint
// meets a descriptor after its close. On a machine of one processor, or when
// no thread is to be had, each hint is made at once.
class Hinter {
 public:
  struct Hint {
    int fd;
    std::int64_t off, len;
    bool drop;
  };

  ~Hinter() {
    {
      std::lock_guard<std::mutex> hold(m_);
      ending_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void give(const Hint& h) {
    {
      std::lock_guard<std::mutex> hold(m_);
      if (thread_.joinable() || (!alone_ && spawn())) {
        queue_.push_back(h);
        work_.notify_one();
        return;
      }
    }
    apply(h);
  }

  // Drops the hints for fd still waiting, and waits for one under way.
  void settle(int fd) {
    if (!started_.load(std::memory_order_acquire)) return;  // none was ever queued
    std::unique_lock<std::mutex> hold(m_);
    std::erase_if(queue_, [&](const Hint& h) { return h.fd == fd; });
    idle_.wait(hold, [&] { return busy_ != fd; });
  }

 private:
  static void apply(const Hint& h) {
    if (h.drop)
      ::posix_fadvise(h.fd, h.off, h.len, POSIX_FADV_DONTNEED);
    else
      ::sync_file_range(h.fd, h.off, h.len, SYNC_FILE_RANGE_WRITE);
  }

  // Under m_.
  bool spawn() {
    if (std::thread::hardware_concurrency() < 2) {
      alone_ = true;
      return false;
    }
    if (!unsignalled(thread_, [this] { run(); })) {
      alone_ = true;
      return false;
    }
    started_.store(true, std::memory_order_release);
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
      work_.wait(hold, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Hint h = queue_.front();
      queue_.pop_front();
      busy_ = h.fd;
      hold.unlock();
      apply(h);
      hold.lock();
      busy_ = -1;
      idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_, idle_;
  std::deque<Hint> queue_;
  int busy_ = -1;  // the file of the hint under way
  bool alone_ = false, ending_ = false;
  std::atomic<bool> started_{false};
  std::thread thread_;
};

class PosixOs final : public Os {
 public:
  PosixOs() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for a key must end on Ctrl-C
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A closed pipe or a file-size limit shows as a failed write, which the
    // program handles, instead of killing it in the middle of a change.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    tty_out_ = ::isatty(1) == 1;
    buf_.reserve(kOutBuffer);
  }
  ~PosixOs() override {
    flush();
    if (tty_ >= 0) ::close(tty_);
  }

  int open(std::string_view path, OpenMode mode, int& fd) override {
    // Only a regular file is kept, and O_NONBLOCK is cleared on it.
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
      case OpenMode::read:
      case OpenMode::readfile: flags |= O_RDONLY; break;
      case OpenMode::readwrite: flags |= O_RDWR; break;
      case OpenMode::create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case OpenMode::fresh: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    struct stat st;
    int err = openregular(ospath(path), path, flags, fd, st);
    if (err == 0 && ::fcntl(fd, F_SETFL, 0) != 0) {  // O_NONBLOCK is the only status flag asked for
      ::close(fd);
      fd = -1;
      err = kGeneralFailure;
    }
    return err;
  }

  // One look at the file serves as the check that it is a regular file and
  // as its stamp before the read. O_NONBLOCK stays set: it changes nothing
  // for the reads of a regular file.
  int opensource(std::string_view path, int& fd, Stamp& stamp) override {
    struct stat st;
    int err = openregular(ospath(path), path, O_RDONLY | O_CLOEXEC | O_NOCTTY, fd, st);
    if (err == 0) stamp = stampof(st);
    return err;
  }

  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, off + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return done ? long(done) : -1;
      if (r == 0) break;
      done += std::size_t(r);
    }
    return long(done);
  }

  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, off + done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return done ? long(done) : -1;
      done += std::size_t(r);
    }
    return long(done);
  }

  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      loff_t in = fromoff + std::int64_t(done), out = tooff + std::int64_t(done);
      ssize_t r = ::copy_file_range(from, &in, to, &out, n - done, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return done ? long(done) : -1;
      if (r == 0) break;
      done += std::size_t(r);
    }
    return long(done);
  }

  std::unique_ptr<Copier> copier() override {
    unsigned cpus = std::thread::hardware_concurrency();
    if (cpus < 2) return Os::copier();
    return std::make_unique<Helpers<Copier>>(*this, 2);
  }

  std::unique_ptr<Reader> reader() override {
    unsigned cpus = std::thread::hardware_concurrency();
    if (cpus < 2) return Os::reader();
    return std::make_unique<Helpers<Reader>>(*this, 2);
  }

  std::int64_t size(int fd) override {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : -1;
  }

  bool stamp(int fd, Stamp& stamp) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    stamp = stampof(st);
    return true;
  }

  int truncate(int fd, std::int64_t len) override {
    hints_.settle(fd);
    return ::ftruncate(fd, len);
  }

  int reserve(int fd, std::int64_t len) override {
    std::int64_t have = size(fd);
    if (have < 0) return -1;
    if (len <= have) return 0;
    int err = ::posix_fallocate(fd, have, len - have);
    if (err == 0) return 0;
    // A file system without the call: plain growth still finds a size limit.
    if (err == EOPNOTSUPP || err == EINVAL) return ::ftruncate(fd, len);
    errno = err;
    return -1;
  }

  int openspace(int fd, std::int64_t at, std::int64_t len) override {
    return space(fd, FALLOC_FL_INSERT_RANGE, at, len);
  }

  int closespace(int fd, std::int64_t at, std::int64_t len) override {
    return space(fd, FALLOC_FL_COLLAPSE_RANGE, at, len);
  }

  std::int64_t spaceblock(int fd) override {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && fs.f_bsize > 0 ? std::int64_t(fs.f_bsize) : 0;
  }

  bool hole(int fd, std::int64_t off, std::int64_t& from, std::int64_t& to) override {
    // The file's offset is left where it was.
    const off_t was = ::lseek(fd, 0, SEEK_CUR);
    from = ::lseek(fd, off, SEEK_HOLE);
    to = from < 0 ? -1 : ::lseek(fd, from, SEEK_DATA);
    if (from >= 0 && to < 0 && errno == ENXIO) to = size(fd);
    if (was >= 0) ::lseek(fd, was, SEEK_SET);
    return from >= 0 && to >= from;
  }

  int close(int fd) override {
    hints_.settle(fd);
    return ::close(fd);
  }

  int sync(int fd) override {
    int r;
    do r = ::fdatasync(fd);
    while (r < 0 && errno == EINTR);
    return r;
  }

  void writeback(int fd, std::int64_t off, std::int64_t len) override {
    if (len > 0) hints_.give({fd, off, len, false});
  }

  void dropcache(int fd, std::int64_t off, std::int64_t len) override {
    if (len > 0) hints_.give({fd, off, len, true});
  }

  int lock(int fd, bool exclusive) override {
    struct flock fl {};
    fl.l_type = short(exclusive ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
    int r;
    do r = ::fcntl(fd, F_OFD_SETLK, &fl);
    while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    return errno == EAGAIN || errno == EACCES ? kBusy : -1;
  }

  bool identity(int fd, FileId& id) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
  }
  bool identity(std::string_view path, FileId& id) override {
    struct stat st;
    if (::stat(ospath(path).c_str(), &st) != 0) return false;
    id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
  }

  int unnamed(std::string_view path, int& fd) override {
    fd = -1;
    int f;
    do f = ::open(parentof(ospath(path)).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    while (f < 0 && errno == EINTR);
    if (f < 0) return -1;
    // The name comes through /proc, which any user may link from: without it
    // the file could never be named.
    if (::access(procpath(f).c_str(), F_OK) != 0) {
      ::close(f);
      return -1;
    }
    fd = f;
    return 0;
  }

  int link(int fd, std::string_view path) override {
    if (::linkat(AT_FDCWD, procpath(fd).c_str(), AT_FDCWD, ospath(path).c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno == EEXIST ? kExists : -1;
  }

  int probe(std::string_view path, Reach reach, FileId& id) override {
    id = {};
    std::string p = ospath(path);
    struct stat st;
    if (reach == Reach::anywhere) {
      if (::stat(p.c_str(), &st) == 0) id = idof(st);
      return 0;
    }
    std::string last;
    int dir = openparent(p, last);
    if (dir < 0) return linkerror(errno) ? kLinked : 0;  // a folder missing: nothing is there
    if (!last.empty() && ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) id = idof(st);
    ::close(dir);
    return 0;
  }

  int create(std::string_view path, Reach reach, const FileId& keep, Output& out) override {
    out = Output{};
    std::string p = ospath(path);
    struct stat st;
    if (reach == Reach::anywhere) {
      // Written in place, where the user said, once it is known not to be the
      // file to keep.
      int f;
      do f = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
      while (f < 0 && errno == EINTR);
      if (f < 0) return errno == ENXIO ? kNotAFile : openerror(errno, path);
      int err = 0;
      if (::fstat(f, &st) != 0)
        err = kGeneralFailure;
      else if (idof(st) == keep)
        err = kSameFile;
      else if (!S_ISREG(st.st_mode))
        err = kNotAFile;
      else if (::fcntl(f, F_SETFL, 0) != 0 || ::ftruncate(f, 0) != 0)
        err = kAccessDenied;
      if (err != 0) {
        ::close(f);
        return err;
      }
      out.fd = f;
      return 0;
    }

    std::string last;
    int dir = openparent(p, last);
    if (dir < 0) return linkerror(errno) ? kLinked : openerror(errno, path);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int err = 0;
    bool there = ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there) {
      int f = ::openat(dir, last.c_str(), flags, 0666);
      if (f >= 0) {
        ::close(dir);
        out.fd = f;
        return 0;
      }
      // Something came meanwhile: it is replaced as if it had been there.
      there = errno == EEXIST && ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!there) err = openerror(errno, path);
    }
    if (err == 0) {
      // A folder, or a read-only file, stays.
      bool readonly = S_ISREG(st.st_mode) && ::faccessat(dir, last.c_str(), W_OK, AT_EACCESS) != 0;
      if (idof(st) == keep)
        err = kSameFile;
      else if (S_ISDIR(st.st_mode) || readonly)
        err = kAccessDenied;
    }
    for (int tries = 0; err == 0 && out.fd < 0; ++tries) {
      std::string temp = tempname();
      int f = ::openat(dir, temp.c_str(), flags, 0666);
      if (f >= 0) {
        out = Output{f, dir, last, temp};
      } else if (errno != EEXIST || tries == 100) {
        err = openerror(errno, path);
      }
    }
    if (err != 0) ::close(dir);
    return err;
  }

  int fresh(std::string_view path, Output& out) override {
    out = Output{};
    std::string p = ospath(path);
    std::string last = p;
    // A name of one component needs no folder opened: O_EXCL never follows a
    // link, and "." or ".." are there already.
    int dir = AT_FDCWD;
    if (p.find('/') != std::string::npos) {
      dir = openparent(p, last);
      if (dir < 0) return linkerror(errno) ? kLinked : openerror(errno, path);
    }
    int f = ::openat(dir, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int err = errno;
    if (dir != AT_FDCWD) ::close(dir);
    if (f >= 0) {
      out.fd = f;
      return 0;
    }
    return err == EEXIST ? kExists : openerror(err, path);
  }

  int commit(Output& out, bool whole) override {
    int r = out.fd >= 0 ? ::close(out.fd) : 0;
    if (!out.temp.empty()) {
      const char* temp = out.temp.c_str();
      if (!whole || r != 0 || ::renameat(out.dir, temp, out.dir, out.name.c_str()) != 0) {
        if (whole) r = -1;
        ::unlinkat(out.dir, temp, 0);
      }
    }
    if (out.dir >= 0) ::close(out.dir);
    out = Output{};
    return r;
  }

  bool mkdir(std::string_view path, Reach reach) override {
    std::string p = ospath(path);
    if (reach == Reach::anywhere) return ::mkdir(p.c_str(), 0777) == 0;
    std::string last;
    int dir = openparent(p, last);
    if (dir < 0) return false;
    bool made = ::mkdirat(dir, last.c_str(), 0777) == 0;
    ::close(dir);
    return made;
  }

  bool rename(std::string_view from, std::string_view to) override {
    std::string a = ospath(from), b = ospath(to);
    long r = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
    if (r == 0) return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
    // No renameat2 here: a link fails on an existing name, as the rename must.
    if (::link(a.c_str(), b.c_str()) != 0) return false;
    return ::unlink(a.c_str()) == 0;
  }

  bool unlink(std::string_view path) override { return ::unlink(ospath(path).c_str()) == 0; }

  bool syncdir(std::string_view path) override {
    int d = ::open(parentof(ospath(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return false;
    int r;
    do r = ::fsync(d);
    while (r < 0 && errno == EINTR);
    ::close(d);
    return r == 0;
  }

  std::vector<Found> search(std::string_view pattern, Filter filter) override {
    std::vector<Found> found;
    std::string p = ospath(pattern);
    auto slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    // A name given outright that is neither a file nor a directory (a FIFO,
    // a device) is found too: add then says that it is not a regular file.
    // The name is looked up in the folder at, which the listing holds open:
    // one component to find instead of the whole path.
    auto wanted = [&](const std::string& name, int at, const char* lookup, bool named, Found& f) {
      if (filter == Filter::sources && name[0] == '.') return false;
      struct stat st;
      // One call for a missing name.
      if (::fstatat(at, lookup, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      if (filter == Filter::any) {
        // Any entry counts, a dangling link too.
        if (S_ISLNK(st.st_mode)) ::fstatat(at, lookup, &st, 0);
      } else if (S_ISDIR(st.st_mode)) {
        f = {name, 0, true, false, {}};
        return true;
      } else if (S_ISLNK(st.st_mode)) {
        // A link counts for the file it names; a link to a directory is none.
        if (::fstatat(at, lookup, &st, 0) != 0 || S_ISDIR(st.st_mode) || !(named || S_ISREG(st.st_mode))) return false;
      } else if (!named && !S_ISREG(st.st_mode)) {
        return false;
      }
      f = {name,
           std::int64_t(st.st_size),
           false,
           filter == Filter::sources && !S_ISREG(st.st_mode),
           {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}};
      return true;
    };
    if (mask.find_first_of("*?") == std::string::npos) {
      Found f;
      if (!mask.empty() && wanted(mask, AT_FDCWD, p.c_str(), true, f)) found.push_back(f);
      return found;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return found;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (globmatch(mask, name)) names.push_back(std::move(name));
    }
    // The names are looked up on both processors where there are many.
    std::vector<Found> second;
    halves(
        names.size(),
        [&](std::size_t from, std::size_t to, std::vector<Found>& into) {
          for (std::size_t i = from; i < to; ++i) {
            Found f;
            if (wanted(names[i], ::dirfd(d), names[i].c_str(), false, f)) into.push_back(std::move(f));
          }
        },
        found, second);
    ::closedir(d);
    found.insert(found.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    return found;
  }

  std::vector<Found> tree(std::string_view dir) override {
    std::vector<Found> found;
    std::string top = ospath(dir);
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    walk(top, "", found);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    return found;
  }

  void out(std::string_view text) override {
    buf_.append(text);
    if (tty_out_ || buf_.size() >= kOutBuffer) flush();
  }

  bool flush() override {
    std::size_t done = 0;
    while (done < buf_.size() && out_ok_) {
      ssize_t r = ::write(1, buf_.data() + done, buf_.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        out_ok_ = false;
        break;
      }
      done += std::size_t(r);
    }
    buf_.clear();
    return out_ok_;
  }

  int key() override {
    flush();
    if (tty_ < 0) tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios saved;
    if (tty_ < 0 || ::tcgetattr(tty_, &saved) != 0) return kNoTerminal;
    struct termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_iflag &= ~tcflag_t(ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(tty_, TCSANOW, &raw);
    unsigned char c = 0;
    int result;
    // A Ctrl-C typed just before the wait must end it too: the signals are
    // held back until ppoll waits, and the flag is checked before each wait.
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &old);
    for (;;) {
      if (g_signal) {
        result = kBreak;
        break;
      }
      struct pollfd p {
        tty_, POLLIN, 0
      };
      if (::ppoll(&p, 1, nullptr, &old) < 0) {
        if (errno == EINTR) continue;
        result = kNoTerminal;
        break;
      }
      ssize_t r = ::read(tty_, &c, 1);
      if (r == 1) {
        result = c;
        break;
      }
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      result = kNoTerminal;
      break;
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (result == 3) {
      result = kBreak;
    } else if (result == 0x1b || result == 0) {
      // The rest of an escape sequence follows at once: swallow it, so that
      // it can never answer a later prompt.
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 1;
      ::tcsetattr(tty_, TCSANOW, &raw);
      while (::read(tty_, &c, 1) == 1) {
      }
      result = kUnknownKey;
    }
    ::tcsetattr(tty_, TCSANOW, &saved);
    return result;
  }

  int interrupted() override { return g_signal; }

 private:
  static constexpr std::size_t kOutBuffer = 1 << 16;
  std::string buf_;
  bool tty_out_ = false;
  bool out_ok_ = true;
  int tty_ = -1;
  Hinter hints_;
};

}  // namespace

int openerror(int err, std::string_view path) {
  switch (err) {
    case ENOENT: return isdir(parentof(ospath(path))) ? kFileNotFound : kPathNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    default: return kGeneralFailure;
  }
}

namespace {

// One folder after another, each opened with O_NOFOLLOW, from the current directory.
int walkbeneath(std::string_view dir) {
  if (!dir.empty() && dir[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  while (fd >= 0 && at < dir.size()) {
    std::size_t end = std::min(dir.find('/', at), dir.size());
    std::string part(dir.substr(at, end - at));
    at = end + 1;
    if (part.empty() || part == ".") continue;
    int next = -1, err = EXDEV;
    if (part != "..") {
      next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      err = errno;
      struct stat st;
      // O_PATH with O_NOFOLLOW reaches the link itself, which is no folder.
      if (next < 0 && err == ENOTDIR && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        err = ELOOP;
    }
    ::close(fd);
    fd = next;
    if (fd < 0) errno = err;
  }
  return fd;
}

// The same in one call, where the kernel has openat2.
int openat2beneath(std::string_view dir) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  std::string d = dir.empty() ? "." : std::string(dir);
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, AT_FDCWD, d.c_str(), &how, sizeof how);
    if (fd >= 0) return int(fd);
    // EAGAIN: a rename elsewhere made the kernel unsure; asking again settles it.
    if (errno != EINTR && !(errno == EAGAIN && tries < 16)) return -1;
  }
}

// The kernel (or a sandbox) refused the call once; extract's helper threads
// open folders too.
std::atomic<bool> g_noopenat2{false};

}  // namespace

int openbeneath(std::string_view dir, bool walk) {
  if (!walk && !g_noopenat2) {
    int fd = openat2beneath(dir);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    g_noopenat2 = true;
  }
  return walkbeneath(dir);
}

bool globmatch(std::string_view pattern, std::string_view name) {
  // Iterative star matching with one backtrack point: linear in practice.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Os& posix_os() {
  static PosixOs os;
  return os;
}

}  // namespace zelk
