#include "pak/archive.h"

#include <memory>
#include <vector>

#include "pak/journal.h"

namespace zelk {

namespace {

// Ends a change that a crash cut short, for a run that only reads: through
// a second open for writing, as a run that changes the archive would. False,
// with a line, when the archive cannot be written, and then pak is closed.
bool settled(Runtime& rt, File& pak) {
  FileId there;
  if (!rt.os.identity(journalpath(pak.path), there)) return true;
  // A journal cut short before its change began is only removed, if it can be.
  const bool unfinished = pending(rt, pak);
  rt.os.close(pak.fd);
  pak.fd = -1;
  File rw;
  rw.path = pak.path;
  if (rt.os.open(pak.path, OpenMode::readwrite, rw.fd) != 0 || rt.os.lock(rw.fd, true) == kBusy) {
    if (rw.fd >= 0) rt.os.close(rw.fd);
    if (unfinished) {
      rt.fail("recover: " + shown(pak.path) +
              " holds an unfinished change; a run that can write it ends it; archive not read");
      return false;
    }
  } else {
    Recovery done = recover(rt, rw);
    rt.os.close(rw.fd);
    if (done == Recovery::failed) return false;
  }
  if (rt.os.open(pak.path, OpenMode::read, pak.fd) != 0 || rt.os.lock(pak.fd, false) == kBusy) {
    rt.fail("open: " + shown(pak.path) + " is in use by another program");
    return false;
  }
  return true;
}

}  // namespace

bool open(Runtime& rt, File& pak, std::string_view name, OpenMode mode) {
  int fd = -1;
  int err = rt.os.open(name, mode, fd);
  if (err != 0) {
    switch (err) {
      case kFileNotFound: rt.fail("open: file not found"); break;
      case kPathNotFound: rt.fail("open: path not found"); break;
      case kAccessDenied: rt.fail("open: access denied"); break;
      case kNotAFile: rt.fail("open: not a regular file"); break;
      default: rt.fail("open: error accessing file"); break;
    }
    return false;
  }
  pak = File{fd, 0, std::string(name)};
  // One run changes an archive at a time, and nobody reads it meanwhile.
  if (rt.os.lock(fd, mode != OpenMode::read) == kBusy) {
    rt.fail("open: " + shown(name) + " is in use by another program");
    return false;
  }
  // A change that a crash cut short is ended before anything is read.
  if (mode == OpenMode::read ? !settled(rt, pak) : recover(rt, pak) == Recovery::failed) return false;
  std::uint8_t id[4] = {};
  long got = rt.os.pread(fd, id, 4, 0);
  if (got < 0) got = 0;
  pak.pos = got;
  if (got < 4) rt.say("open/idstr: read size mismatch.  requested 4, received " + num(got));
  if (got < 4 || id[0] != 'P' || id[1] != 'A' || id[2] != 'C' || id[3] != 'K') {
    rt.fail("open: not a valid PAK file.");
    return false;
  }
  return true;
}

bool openread(Runtime& rt, File& pak, std::string_view name) {
  if (open(rt, pak, name, OpenMode::read)) return true;
  if (pak.isopen()) rt.os.close(pak.fd);
  pak = File{};
  return false;
}

void writehdr(Runtime& rt, File& pak) {
  if (rt.opt.verbose) rt.say("writehdr: writing PAK header");
  long put = rt.os.pwrite(pak.fd, kEmptyHeader.data(), kEmptyHeader.size(), pak.pos);
  if (put != long(kEmptyHeader.size())) {
    rt.fatal(kShortWrite, "writehdr");
    return;
  }
  pak.pos += put;
}

bool makeunnamed(Runtime& rt, File& pak, std::string_view name) {
  int fd = -1;
  if (rt.os.unnamed(name, fd) != 0) return false;
  pak = File{fd, 0, std::string(name), true};
  writehdr(rt, pak);
  pak.pos = 4;  // behind "PACK", where an open leaves it
  // A journal that an earlier archive of this name left is ended as the open
  // of an archive ends it, before this one can take the name.
  return !rt.stopped() && recover(rt, pak) != Recovery::failed;
}

namespace {

// One 4-byte number of the header at the current position.
bool readlong(Runtime& rt, File& pak, const char* what, std::int32_t& v) {
  std::uint8_t raw[4];
  long got = rt.os.pread(pak.fd, raw, 4, pak.pos);
  if (got < 0) got = 0;
  pak.pos += got;
  if (got < 4) {
    rt.fail(std::string("readdir/") + what + ": read size mismatch.  requested 4, received " + num(got));
    return false;
  }
  v = getlong(raw);
  return true;
}

// The stored entries, read in one piece into raw (count of them). False
// when they could not be read whole (a message was written); true with
// count 0 for an empty directory.
bool readraw(Runtime& rt, File& pak, Directory& dir, std::unique_ptr<std::uint8_t[]>& raw, std::size_t& count) {
  dir = Directory{};
  count = 0;
  if (!readlong(rt, pak, "dirpos", dir.dirpos) || !readlong(rt, pak, "dirsize", dir.dirsize)) return false;
  if (dir.dirsize == 0) {
    dir.whole = true;
    return true;
  }
  if (rt.opt.verbose) rt.say("readdir: reading PAK directory");
  // The entry count is 16 bits: a directory that does not fit it, or has a
  // size below 0, cannot be read as the header means it.
  std::int64_t entries = dir.dirsize / kEntrySize;
  if (entries > std::int64_t(kMaxEntries) || dir.dirsize < 0) {
    rt.fail("readdir: directory size " + num(dir.dirsize) + " does not fit 65535 entries.");
    return false;
  }
  pak.pos = dir.dirpos;
  if (entries == 0) {
    dir.whole = true;
    return true;
  }
  // Not zero-filled first: the read fills it, and a short one is refused.
  const std::size_t bytes = std::size_t(entries) * kEntrySize;
  raw.reset(new std::uint8_t[bytes]);
  long got = dir.dirpos < 0 ? -1 : rt.os.pread(pak.fd, raw.get(), bytes, dir.dirpos);
  if (got < 0) got = 0;
  if (got < long(bytes)) {
    // The first entry that came up short names the count it received.
    rt.fail("readdir/entries: read size mismatch.  requested 64 received " + num(got % kEntrySize));
    return false;
  }
  pak.pos += got;
  count = std::size_t(entries);
  dir.whole = true;
  return true;
}

}  // namespace

bool readentries(Runtime& rt, File& pak, Directory& dir, std::vector<PakEntry>& entries) {
  entries.clear();
  std::unique_ptr<std::uint8_t[]> raw;
  std::size_t count = 0;
  if (!readraw(rt, pak, dir, raw, count)) return false;
  entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) entries[i] = decode(raw.get() + i * kEntrySize);
  return true;
}

bool readdir(Runtime& rt, File& pak, Directory& dir, DirUse use) {
  std::unique_ptr<std::uint8_t[]> raw;
  std::size_t count = 0;
  if (!readraw(rt, pak, dir, raw, count)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    DirNode& node = dir.nodes.emplace_back();
    node.entry = decode(raw.get() + i * kEntrySize);
    if (use != DirUse::files) continue;
    node.filename = entryname(node.entry).str();
    dospath(node.filename);
  }
  if (use == DirUse::inplace) {
    dir.stored = std::move(raw);
    dir.storedlen = count * kEntrySize;
  }
  return true;
}

void close(Runtime& rt, File& f, std::string_view where) {
  if (!f.isopen()) return;
  int fd = f.fd;
  f = File{};
  if (rt.os.close(fd) != 0) rt.fatal(kShortWrite, where);
}

}  // namespace zelk
