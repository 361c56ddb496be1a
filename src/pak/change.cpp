#include "pak/change.h"

namespace zelk {

bool cutdir(Change& ch) {
  Runtime& rt = ch.rt;
  if (!ch.dir.whole) return false;  // readdir has said why
  std::int64_t filesize = rt.os.size(ch.pak.fd);
  if (filesize < 0) {
    rt.fatal(kShortRead, "cutdir");
    return false;
  }
  if (ch.dir.dirpos < kHeaderSize || ch.dir.dirpos > filesize) {
    rt.fail("cutdir: directory position " + num(ch.dir.dirpos) + " lies outside the file; archive not changed");
    return false;
  }
  for (const DirNode& n : ch.dir.nodes) {
    std::int64_t pos = n.entry.pos, size = n.entry.size;
    if (size < 0 || (size > 0 && (pos < kHeaderSize || pos + size > ch.dir.dirpos))) {
      rt.fail("cutdir: lump " + entryname(n.entry).str() + " lies outside the lump data; archive not changed");
      return false;
    }
  }
  // Bytes behind the directory belong to no lump (a ZIP appended to the
  // archive, say): a new directory would drop them, so the archive is left
  // as it is.
  std::int64_t dirend = std::int64_t(ch.dir.dirpos) + ch.dir.dirsize;
  if (filesize > dirend) {
    rt.fail("cutdir: " + num(filesize - dirend) + " bytes behind the directory belong to no lump; archive not changed");
    return false;
  }
  ch.dataend = ch.dir.dirpos;
  ch.cut = true;
  return true;
}

bool reserve(Change& ch, std::int64_t total) {
  std::int64_t before = ch.rt.os.size(ch.pak.fd);
  if (ch.rt.os.reserve(ch.pak.fd, total) == 0) return true;
  if (before >= 0) ch.rt.os.truncate(ch.pak.fd, before);
  return false;
}

namespace {

// Carries the pending transfers on as far as they go and brings the list in
// line with what got through: a source that keeps failing stops its own
// transfer, not the account of the ones before it.
void mend(Change& ch) {
  for (Transfer& t : ch.pending)
    if (!carry(ch.rt, t, true)) break;
  if (ch.pendingdone) ch.pendingdone(ch.pending);
  ch.pending.clear();
  ch.pendingdone = nullptr;
}

}  // namespace

int apply(Change& ch, std::vector<Transfer> steps, std::function<void(std::vector<Transfer>&)> done) {
  // New steps are reckoned on a list that does not show the pending change
  // yet: nothing more is begun until finish() has carried that one on.
  if (!ch.pending.empty()) return 0;
  // Pending from the first byte on, so that a run that ends by any way at all
  // (an exhausted heap included) finds the change to carry on.
  ch.pending = std::move(steps);
  ch.pendingdone = std::move(done);
  for (std::size_t i = 0; i < ch.pending.size(); ++i)
    if (!carry(ch.rt, ch.pending[i])) return int(i);
  std::vector<Transfer> through = std::move(ch.pending);
  auto then = std::move(ch.pendingdone);
  ch.pending.clear();
  ch.pendingdone = nullptr;
  if (then) then(through);
  return -1;
}

std::int32_t addlump(Change& ch, std::string_view path, std::int32_t& size) {
  Runtime& rt = ch.rt;
  int fd = -1;
  int err = rt.os.open(path, OpenMode::read, fd);
  if (err != 0) {
    rt.fatal(err, "addlump");
    return 0;
  }
  std::int64_t len = rt.os.size(fd);
  if (len < 0) {
    rt.os.close(fd);
    rt.fatal(kShortRead, "addlump");
    return 0;
  }
  Transfer t;
  t.kind = Kind::addlump;
  t.from = fd;
  t.to = ch.pak.fd;
  t.dst = ch.dataend;
  t.len = len;
  t.tillend = true;
  // A file that fails half way is dropped: the directory goes where its data began.
  bool ok = carry(rt, t);
  rt.os.close(fd);
  if (!ok) return 0;
  // The lump takes what was really appended, should the file have changed
  // since the scan.
  std::int64_t at = ch.dataend;
  size = std::int32_t(t.len);
  ch.dataend += t.len;
  return std::int32_t(at);
}

bool writedir(Change& ch, bool quiet) {
  Runtime& rt = ch.rt;
  std::vector<std::uint8_t> raw(ch.dir.nodes.size() * kEntrySize);
  std::size_t i = 0;
  for (const DirNode& n : ch.dir.nodes) encode(n.entry, raw.data() + kEntrySize * i++);
  if (rt.opt.verbose && !quiet) rt.say("writedir: writing new PAK directory");
  if (!raw.empty()) {
    long put = rt.os.pwrite(ch.pak.fd, raw.data(), raw.size(), ch.dataend);
    if (put < long(raw.size())) {
      // Entries go out as one write; the first one short tells its count.
      if (!quiet)
        rt.fail("writedir: write size mismatch.  requested 64 wrote " + num(put < 0 ? 0 : put % kEntrySize) +
                ". out of disk space?");
      return false;
    }
  }
  std::uint8_t hdr[8];
  putlong(std::int32_t(ch.dataend), hdr);
  putlong(std::int32_t(raw.size()), hdr + 4);
  if (rt.os.pwrite(ch.pak.fd, hdr, 8, 4) != 8 ||
      rt.os.truncate(ch.pak.fd, ch.dataend + std::int64_t(raw.size())) != 0) {
    if (!quiet) rt.fatal(kShortWrite, "writedir");
    return false;
  }
  ch.pak.pos = kHeaderSize;
  return true;
}

Change::~Change() {
  // A run that unwinds past its driver (the heap ran out) still ends the
  // change; should that fail too, the run is at its end anyway.
  if (!cut && !pak.isopen()) return;
  try {
    finish(*this);
  } catch (...) {
  }
}

void finish(Change& ch) {
  if (ch.cut) {
    if (!ch.pending.empty()) mend(ch);
    if (!writedir(ch)) writedir(ch, true);
    ch.cut = false;
  }
  for (int fd : ch.openfiles) ch.rt.os.close(fd);
  ch.openfiles.clear();
  close(ch.rt, ch.pak, "close");
  // A signal that came while the change was made ends the run as it asked,
  // now that the archive is whole.
  ch.rt.interrupted();
}

}  // namespace zelk
