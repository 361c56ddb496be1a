// The operating-system services the program uses, and nothing else touches
// the OS. Paths arrive in file-path form (backslashes, a drive prefix such as
// "c:" is an ordinary component); the layer turns "\" into "/" itself.
//
// Tests wrap the real services (see FaultOs in tests/support) to make any
// chosen file operation fail or come up short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Why an open failed; the number is also the runtime-error code when the
// failure is not one the caller handles.
enum OpenError : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kGeneralFailure = 31,  // any other failure: "error accessing file"
  kNotAFile = 32,        // a FIFO, a device or a socket: never waited on
  kLinked = 33,          // a name that must not pass a symbolic link meets one
  kSameFile = 34,        // the file there is the one that must be kept
  kExists = 35,          // fresh(): something has the name already
  kNoStamp = 100,        // opensource: the file's state could not be read
};

// Where extract may write: a name from an archive stays beneath the current
// directory and passes no symbolic link; a path the user named is taken as
// given, links and all.
enum class Reach { beneath, anywhere };

// A file that extract writes. A new name gets the file itself; a file that is
// there already is replaced, not written through: the data goes into a new
// file beside it, which takes its place on commit.
struct Output {
  int fd = -1;
  int dir = -1;      // the folder it lies in, while a file is replaced
  std::string name;  // its last component, while a file is replaced
  std::string temp;  // the new file's name until commit; empty when written in place
};

// readfile reads a file that a search found to be a regular file, without
// asking again whether it is a directory; fresh creates where no file is.
enum class OpenMode { read, readfile, readwrite, create, fresh };

inline constexpr int kBusy = 1;         // lock(): another open file holds the lock
inline constexpr int kUnsupported = 2;  // openspace(), closespace(): the file system cannot; nothing changed

// What tells one state of a file from another: a change to its bytes moves
// its size, its modification time or its change time.
struct Stamp {
  std::int64_t size = -1;
  std::int64_t mtime = 0, ctime = 0;  // nanoseconds
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct FileId {
  std::uint64_t dev = 0, ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct Found {
  std::string name;  // as it is on disk
  std::int64_t size = 0;
  bool dir = false;      // a directory (Filter::sources only)
  bool special = false;  // named outright, neither a file nor a directory (Filter::sources only)
  FileId id;             // the file it names
};

// What a directory search lists: add's scan wants the regular files and the
// directories that are not hidden (a link to a directory is not one), and a
// name without wildcards whatever it is; the existence test wants any entry
// at all.
enum class Filter { sources, any };

// Keys from the terminal.
inline constexpr int kNoTerminal = -1;  // nobody to ask
inline constexpr int kBreak = -2;       // Ctrl-C while waiting
inline constexpr int kUnknownKey = 0;   // an escape sequence: arrows, function keys

// Copies inside the kernel that may run beside the program while it goes on:
// extract hands lumps over so, and goes on with the next ones meanwhile. A
// job stays where it is from start() until it is finished; its result is
// what Os::copyrange() gives. A job with a path makes its file there first,
// as Os::fresh() does: made is what that gave, and nothing is copied unless
// it is 0.
class Copier {
 public:
  struct Job {
    int from = -1;
    std::int64_t fromoff = 0;
    int to = -1;  // written from its start
    std::size_t n = 0;
    long got = -1;
    bool done = false;
    std::string_view path;
    Output out;  // the file made at path
    int made = 0;
  };
  virtual ~Copier() = default;
  virtual void start(Job& job) = 0;
  virtual bool finished(Job& job) = 0;  // without waiting
  virtual void finish(Job& job) = 0;    // waits for it
};

// Small files read whole ahead of their turn, beside the program: add hands
// the next files over in batches and takes each one's bytes when it comes to
// it. Each source is opened as Os::opensource() opens it; one of at most
// `most` bytes is read into buf, its stamp taken again and the file closed.
// Where anything else came of it (larger than most, a read that failed or
// fell short) it is left open for the caller to go on with. Nothing is told.
// A job stays where it is from start() until it is finished.
class Reader {
 public:
  struct Source {
    std::string_view path;
    char* buf = nullptr;
    std::int64_t most = 0;
    int err = 0;  // what opensource() gave
    int fd = -1;  // open while the caller is to go on with the file, or close it
    Stamp before, after;
    bool stamped = false;  // after was taken: the file was read whole and closed
  };
  struct Job {
    std::vector<Source> sources;
    bool done = false;
  };
  virtual ~Reader() = default;
  virtual void start(Job& job) = 0;
  virtual bool finished(Job& job) = 0;  // without waiting
  virtual void finish(Job& job) = 0;    // waits for it
};

class Os {
 public:
  virtual ~Os() = default;

  // Files. open returns 0 or an OpenError; the others return -1 on failure.
  // Only a regular file is opened: a FIFO or a device is refused (kNotAFile)
  // without waiting for a writer, a directory gives kAccessDenied.
  virtual int open(std::string_view path, OpenMode mode, int& fd) = 0;
  // Opens a regular file to be read whole and takes its stamp in the same
  // look: 0, an OpenError, or kShortRead (100) when the stamp is not to be had.
  virtual int opensource(std::string_view path, int& fd, Stamp& st) {
    int err = open(path, OpenMode::read, fd);
    if (err != 0) return err;
    if (stamp(fd, st)) return 0;
    close(fd);
    return kNoStamp;
  }
  virtual long pread(int fd, void* buf, std::size_t n, std::int64_t off) = 0;
  virtual long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) = 0;
  // Copies n bytes from one file to another, or inside one file between
  // ranges that do not overlap, without them passing through the program.
  // Returns the bytes copied, fewer at the source's end or at an error after
  // some; -1 when nothing was copied, the files refusing it included (other
  // file systems, kernels without the call): the caller reads and writes.
  virtual long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) = 0;
  // Where copies may run beside the program. This one makes each at once,
  // through copyrange(): what a test double fails fails here too.
  virtual std::unique_ptr<Copier> copier();
  // Where small files may be read beside the program. This one reads a job's
  // files when it is waited for, through opensource(), pread() and stamp(),
  // in the order the program asks for them: what a test double fails fails
  // here too.
  virtual std::unique_ptr<Reader> reader();
  virtual std::int64_t size(int fd) = 0;
  virtual bool stamp(int fd, Stamp& st) = 0;
  virtual int truncate(int fd, std::int64_t len) = 0;
  virtual int reserve(int fd, std::int64_t len) = 0;  // make room for len bytes, no fewer
  virtual int close(int fd) = 0;
  // Puts what was written to the file on the disk: 0, or -1.
  virtual int sync(int fd) = 0;
  // Starts putting len bytes written at off on the disk, without waiting:
  // a later sync() then has less left to wait for. Only a hint; it promises
  // nothing, and wrappers that do not pass it on lose no safety. It may be
  // carried out beside the program, and a hint not yet begun when the file is
  // closed or cut is not made at all.
  virtual void writeback(int fd, std::int64_t off, std::int64_t len) {
    (void)fd;
    (void)off;
    (void)len;
  }
  // Tells that len bytes at off will not be read again, so that their pages
  // may leave the cache now rather than when the file is cut. A hint like
  // writeback(): it changes no byte of the file.
  virtual void dropcache(int fd, std::int64_t off, std::int64_t len) {
    (void)fd;
    (void)off;
    (void)len;
  }
  // Moves the bytes from at on up by len inside the file system, without
  // reading or writing them, and leaves a hole of len bytes at at; at and
  // len are whole blocks of spaceblock(). 0, kUnsupported when the file
  // system cannot (nothing changed then), or -1: then the move may be done,
  // half done (a hole of len bytes somewhere from at on, the file len bytes
  // longer), or not begun.
  virtual int openspace(int fd, std::int64_t at, std::int64_t len) {
    (void)fd;
    (void)at;
    (void)len;
    return kUnsupported;
  }
  // The reverse: takes len bytes at at out of the file, the bytes behind
  // moving down. Cut short, the file keeps its length and the hole has moved
  // up by some blocks.
  virtual int closespace(int fd, std::int64_t at, std::int64_t len) {
    (void)fd;
    (void)at;
    (void)len;
    return kUnsupported;
  }
  // The block openspace() works in; 0 when unknown.
  virtual std::int64_t spaceblock(int fd) {
    (void)fd;
    return 0;
  }
  // The first hole (bytes the file system keeps no blocks for) at or after
  // off: from begins it, to ends it; both the file's size when there is none.
  virtual bool hole(int fd, std::int64_t off, std::int64_t& from, std::int64_t& to) {
    (void)fd;
    (void)off;
    from = to = -1;
    return false;
  }
  // A lock on the whole file, tied to this open file (closing it ends the
  // lock, closing another descriptor of the same file does not): shared for
  // reading, exclusive for changing. 0 when held, kBusy when another open
  // file holds a lock in the way, -1 when the file system keeps no locks.
  virtual int lock(int fd, bool exclusive) = 0;
  virtual bool identity(int fd, FileId& id) = 0;
  virtual bool identity(std::string_view path, FileId& id) = 0;
  // A new regular file, open for reading and writing, in the folder that path
  // lies in, with no name yet: nobody else sees it, and it is gone with its
  // last descriptor unless link() names it. 0, or -1 where the file system
  // makes no such file (the caller then makes the file under its name).
  virtual int unnamed(std::string_view path, int& fd) {
    (void)path;
    fd = -1;
    return -1;
  }
  // Gives a file made by unnamed() the name path: 0, kExists when something
  // has that name already (nothing changes then), or -1.
  virtual int link(int fd, std::string_view path) {
    (void)fd;
    (void)path;
    return -1;
  }

  // What is at a path extract is to write: 0 with id set (all zero when
  // nothing is there; a link itself, not its target, for Reach::beneath), or
  // kLinked when a folder on the way is a symbolic link.
  virtual int probe(std::string_view path, Reach reach, FileId& id) = 0;
  // Opens extract's output at path: 0, kLinked, kSameFile when the file there
  // is `keep`, or an OpenError. Nothing there is changed until commit, but for
  // a path the user named, which is written in place and cut to 0 bytes here.
  virtual int create(std::string_view path, Reach reach, const FileId& keep, Output& out) = 0;
  // Makes extract's output for a name from an archive, beneath the current
  // directory, where nothing has that name yet: 0 with out set, kExists when
  // something is there (nothing is changed then), kLinked, or an OpenError.
  // Most names are new, and this makes their file in one step.
  virtual int fresh(std::string_view path, Output& out) {
    FileId id;
    int err = probe(path, Reach::beneath, id);
    if (err != 0) return err;
    if (id != FileId{}) return kExists;
    err = create(path, Reach::beneath, {}, out);
    if (err == 0 && !out.temp.empty()) {  // it came meanwhile: not to be replaced unasked
      commit(out, false);
      return kExists;
    }
    return err;
  }
  // Closes the output. A replacing file takes the old one's place when whole
  // is set, and is dropped otherwise, the old file left as it was. -1 when the
  // close or the rename failed.
  virtual int commit(Output& out, bool whole) = 0;

  // Directories. With Reach::beneath no directory is made through a symbolic
  // link or outside the current directory.
  virtual bool mkdir(std::string_view path, Reach reach) = 0;
  virtual bool rename(std::string_view from, std::string_view to) = 0;  // never replaces
  virtual bool unlink(std::string_view path) = 0;
  // Puts the entries of the folder that holds path on the disk: a file made
  // or removed there stays so after a power loss.
  virtual bool syncdir(std::string_view path) = 0;
  virtual std::vector<Found> search(std::string_view pattern, Filter filter) = 0;
  // Every regular file under a directory, at any depth, with its path from
  // there ("/" between the parts), in byte order of those paths. Hidden files
  // are left out, and hidden or linked directories are not entered.
  virtual std::vector<Found> tree(std::string_view dir) = 0;

  // Standard output, one stream; complete on every exit path once flushed.
  virtual void out(std::string_view text) = 0;
  virtual bool flush() = 0;  // false once any output could not be written

  // One key from the controlling terminal, raw and without echo.
  virtual int key() = 0;
  // A signal that asks the program to stop: 0, or its number.
  virtual int interrupted() = 0;
};

// Makes a job: its file, where it names one, then the copy.
inline void makejob(Os& os, Copier::Job& job) {
  if (!job.path.empty()) {
    job.made = os.fresh(job.path, job.out);
    if (job.made != 0) return;
    job.to = job.out.fd;
  }
  job.got = job.n == 0 ? 0 : os.copyrange(job.from, job.fromoff, job.to, 0, job.n);
}

// Makes each job as it is started.
class CopyNow final : public Copier {
 public:
  explicit CopyNow(Os& os) : os_(os) {}
  void start(Job& job) override {
    makejob(os_, job);
    job.done = true;
  }
  bool finished(Job&) override { return true; }
  void finish(Job&) override {}

 private:
  Os& os_;
};

inline std::unique_ptr<Copier> Os::copier() { return std::make_unique<CopyNow>(*this); }

// Reads a job's files; a file whose stamp could not be taken after the read
// is closed with stamped false.
inline void makejob(Os& os, Reader::Job& job) {
  for (Reader::Source& s : job.sources) {
    s.fd = -1;
    s.err = os.opensource(s.path, s.fd, s.before);
    if (s.err != 0) {
      s.fd = -1;
      continue;
    }
    if (s.before.size > s.most) continue;
    const auto n = std::size_t(s.before.size);
    if (n > 0 && os.pread(s.fd, s.buf, n, 0) != long(n)) continue;
    s.stamped = os.stamp(s.fd, s.after);
    os.close(s.fd);
    s.fd = -1;
    if (!s.stamped) s.after = {};
  }
}

// Makes each job once it is waited for.
class ReadLater final : public Reader {
 public:
  explicit ReadLater(Os& os) : os_(os) {}
  void start(Job&) override {}
  bool finished(Job& job) override { return job.done; }
  void finish(Job& job) override {
    if (job.done) return;
    makejob(os_, job);
    job.done = true;
  }

 private:
  Os& os_;
};

inline std::unique_ptr<Reader> Os::reader() { return std::make_unique<ReadLater>(*this); }

}  // namespace zelk
