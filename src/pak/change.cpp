#include "pak/change.h"

#include <algorithm>
#include <exception>

namespace zelk {

namespace {

constexpr std::int64_t kStageAlign = 4096;

// Held bytes go into the archive kHeldMost at most at a time: for many small
// files one large write costs far less than a copy each.
constexpr std::int64_t kHeldMost = std::int64_t(1) << 20;

// Data put into the archive is handed to the disk in stretches of this
// length as it goes, so that the sync that ends the change has little left
// to wait for.
constexpr std::int64_t kHandOver = std::int64_t(8) << 20;

// The bytes at..end were written into the archive.
void written(Change& ch, std::int64_t at, std::int64_t end) {
  if (at != ch.unhandedend) {
    ch.rt.os.writeback(ch.pak.fd, ch.unhandedat, ch.unhandedend - ch.unhandedat);
    ch.unhandedat = at;
  }
  ch.unhandedend = end;
  if (end - ch.unhandedat >= kHandOver) {
    ch.rt.os.writeback(ch.pak.fd, ch.unhandedat, end - ch.unhandedat);
    ch.unhandedat = end;
  }
}

// The first pair of non-empty lumps over the same bytes among these, taken
// in offset order.
bool overlapping(const std::vector<const DirNode*>& sorted, const DirNode*& a, const DirNode*& b) {
  const DirNode* reach = nullptr;  // the lump reaching furthest so far
  for (const DirNode* n : sorted) {
    if (n->entry.size <= 0) continue;
    const std::int64_t end = std::int64_t(n->entry.pos) + n->entry.size;
    if (reach && n->entry.pos < std::int64_t(reach->entry.pos) + reach->entry.size) {
      a = reach;
      b = n;
      return true;
    }
    if (!reach || end > std::int64_t(reach->entry.pos) + reach->entry.size) reach = n;
  }
  return false;
}

// Two non-empty lumps over the same bytes: the first pair in offset order.
// Most directories list their lumps in the order of their data, and need no
// sort for it: a walk that found them so has found the pair too (inorder).
bool shared(const DirList& nodes, bool inorder, const DirNode*& a, const DirNode*& b) {
  if (inorder) return a != nullptr;
  std::vector<const DirNode*> full;
  for (const DirNode& n : nodes)
    if (n.entry.size > 0) full.push_back(&n);
  std::sort(full.begin(), full.end(), [](const DirNode* x, const DirNode* y) { return x->entry.pos < y->entry.pos; });
  return overlapping(full, a, b);
}

void addpiece(std::vector<Piece>& pieces, Piece p) {
  if (p.len <= 0) return;
  if (!pieces.empty()) {
    Piece& last = pieces.back();
    if (last.at + last.len == p.at && last.src + last.len == p.src && last.staged == p.staged) {
      last.len += p.len;
      return;
    }
  }
  pieces.push_back(p);
}

// The moves that put the pieces in place, in an order in which none reads
// bytes an earlier one wrote: data moving down from the lowest, then data
// moving up from the highest, then the new data waiting behind everything.
// The directory is encoded by encodedir() where the change needs it whole.
Plan planof(const Change& ch) {
  Plan p;
  p.dataend = ch.dataend;
  p.moves.reserve(ch.pieces.size());
  std::vector<Span> up, staged;
  for (const Piece& pc : ch.pieces) {
    if (pc.src == pc.at) continue;
    Span s{pc.src, pc.at, pc.len};
    if (pc.staged)
      staged.push_back(s);
    else if (pc.at < pc.src)
      p.moves.push_back(s);
    else
      up.push_back(s);
  }
  p.moves.insert(p.moves.end(), up.rbegin(), up.rend());
  p.moves.insert(p.moves.end(), staged.begin(), staged.end());
  return p;
}

void encodedir(const Change& ch, Plan& p) {
  p.dir.resize(ch.dir.nodes.size() * kEntrySize);
  std::size_t i = 0;
  for (const DirNode& n : ch.dir.nodes) encode(n.entry, p.dir.data() + kEntrySize * i++);
}

// Changed entries no further apart than this go out in one write, the
// unchanged ones between them included: one write costs less than several.
constexpr std::int64_t kEditGap = 16384;

// Whether the plan writes the directory back where it is, at its size, and
// nothing else; then e gets the entries that differ from those on the disk
// (none: the archive stays as it is), with their bytes as they are now, and
// what to write. The directory as stored (as read, or read again) is
// compared with the new one, and each entry that differs is put in its place
// there.
bool inplace(Change& ch, const Plan& p, Edits& e) {
  e.dirpos = ch.olddirpos;
  e.dirlen = std::int64_t(ch.dir.nodes.size()) * kEntrySize;
  if (!p.moves.empty() || p.dataend != ch.olddirpos || ch.oldsize != ch.olddirpos + e.dirlen ||
      ch.rt.os.size(ch.pak.fd) != ch.oldsize)
    return false;
  if (ch.dir.stored && std::int64_t(ch.dir.storedlen) == e.dirlen) {
    // Nothing has written the archive since it was read: no change writes
    // before its journal is made.
    e.dir = std::move(ch.dir.stored);
  } else {
    e.dir.reset(new std::uint8_t[std::size_t(e.dirlen)]);
    if (e.dirlen > 0 && ch.rt.os.pread(ch.pak.fd, e.dir.get(), std::size_t(e.dirlen), e.dirpos) != long(e.dirlen))
      return false;
  }
  std::uint8_t mine[kEntrySize];
  std::int64_t off = 0;
  for (const DirNode& n : ch.dir.nodes) {
    std::uint8_t* was = e.dir.get() + off;
    encode(n.entry, mine);
    if (!std::equal(mine, mine + kEntrySize, was)) {
      const std::int64_t at = e.dirpos + off;
      if (!e.at.empty() && e.at.back().first + e.at.back().second == at)
        e.at.back().second += kEntrySize;
      else
        e.at.emplace_back(at, kEntrySize);
      e.old.insert(e.old.end(), was, was + kEntrySize);
      std::copy(mine, mine + kEntrySize, was);
      if (!e.put.empty() && at - (e.put.back().first + e.put.back().second) <= kEditGap)
        e.put.back().second = at + kEntrySize - e.put.back().first;
      else
        e.put.emplace_back(at, kEntrySize);
    }
    off += kEntrySize;
  }
  return true;
}

// Gives a new archive, made whole, its name. False when it cannot have it.
bool named(Change& ch) {
  Runtime& rt = ch.rt;
  const std::string name = shown(ch.pak.path);
  int err = rt.os.link(ch.pak.fd, ch.pak.path);
  if (err == kExists) {
    rt.fail("add: " + name + " was made by another program meanwhile; archive not made");
    return false;
  }
  if (err != 0) {
    rt.fatal(kShortWrite, "add");
    return false;
  }
  if (rt.os.syncdir(ch.pak.path)) return true;
  rt.fail("sync: cannot put " + name + " on the disk");
  return false;
}

// Makes the change, or leaves its journal for recover().
bool make(Change& ch, Plan& plan) {
  Runtime& rt = ch.rt;
  if (ch.pak.unnamed) {
    encodedir(ch, plan);
    switch (carrydirect(rt, ch.pak, plan)) {
      case Outcome::done: return named(ch);
      case Outcome::movefailed: rt.fail(ch.movefailed); return false;
      default: return false;
    }
  }
  const bool below = plan.dataend < ch.olddirpos || !plan.moves.empty();
  if (!below) {
    // Nothing below the old directory changes: the journal needs only what
    // rolls the change back. Where only entries change in place, only they
    // are saved and written.
    Edits e;
    if (!ch.journal.saved && inplace(ch, plan, e)) {
      if (e.at.empty()) return true;
      if (!saveedits(rt, ch.journal, ch.pak, ch.olddirpos, ch.oldsize, e)) return true;
      if (settleedits(rt, ch.pak, plan, e, false) || settleedits(rt, ch.pak, plan, e, true))
        return dropjournal(rt, ch.journal);
      return false;
    }
    encodedir(ch, plan);
    if (!ch.journal.saved && !saveold(rt, ch.journal, ch.pak, ch.olddirpos, ch.oldsize)) return true;
    if (settle(rt, ch.journal, ch.pak, plan, false) || settle(rt, ch.journal, ch.pak, plan, true))
      return dropjournal(rt, ch.journal);
    return false;
  }
  encodedir(ch, plan);
  switch (carryout(rt, ch.journal, ch.pak, std::move(plan))) {
    case Outcome::done: return dropjournal(rt, ch.journal);
    case Outcome::notbegun: return !ch.journal.saved;  // nothing changed, or what was appended is rolled back
    case Outcome::movefailed: rt.fail(ch.movefailed); return false;
    case Outcome::stopped: return false;
  }
  return false;
}

}  // namespace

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
  // One walk finds the first lump outside the lump data, whether the lumps
  // are listed in the order of their data, and then the first two over the
  // same bytes.
  const DirNode *a = nullptr, *b = nullptr;
  const DirNode* reach = nullptr;  // the lump reaching furthest so far
  std::int64_t last = -1;          // where the last non-empty lump begins
  bool inorder = true;
  for (const DirNode& n : ch.dir.nodes) {
    std::int64_t pos = n.entry.pos, size = n.entry.size;
    if (size < 0 || (size > 0 && (pos < kHeaderSize || pos + size > ch.dir.dirpos))) {
      rt.fail("cutdir: lump " + entryname(n.entry).str() + " lies outside the lump data; archive not changed");
      return false;
    }
    if (size == 0 || !inorder) continue;
    if (pos < last) {
      inorder = false;
      continue;
    }
    last = pos;
    const std::int64_t reachend = reach ? std::int64_t(reach->entry.pos) + reach->entry.size : 0;
    if (reach && !a && pos < reachend) {
      a = reach;
      b = &n;
    }
    if (!reach || pos + size > reachend) reach = &n;
  }
  // Bytes behind the directory belong to no lump (a ZIP appended to the
  // archive, say): a new directory would drop them, so the archive is left
  // as it is.
  std::int64_t dirend = std::int64_t(ch.dir.dirpos) + ch.dir.dirsize;
  if (filesize > dirend) {
    rt.fail("cutdir: " + num(filesize - dirend) + " bytes behind the directory belong to no lump; archive not changed");
    return false;
  }
  // A change to one of two lumps over the same bytes would change the other.
  if (shared(ch.dir.nodes, inorder, a, b)) {
    rt.fail("cutdir: lumps " + entryname(a->entry).str() + " and " + entryname(b->entry).str() +
            " share data; archive not changed");
    return false;
  }
  ch.dataend = ch.olddirpos = ch.appendat = ch.dir.dirpos;
  ch.oldsize = ch.stageat = filesize;
  ch.pieces.clear();
  addpiece(ch.pieces, {kHeaderSize, ch.dir.dirpos - kHeaderSize, kHeaderSize});
  ch.cut = true;
  return true;
}

// The record that rolls the change back is on the disk before the archive is
// first written. A new archive that has no name yet needs none.
bool journaled(Change& ch) {
  return ch.pak.unnamed || ch.journal.saved || saveold(ch.rt, ch.journal, ch.pak, ch.olddirpos, ch.oldsize);
}

bool reserve(Change& ch, std::int64_t total, std::int64_t staged) {
  if (!journaled(ch)) return false;
  ch.stageat = (std::max(total, ch.oldsize) + kStageAlign - 1) / kStageAlign * kStageAlign;
  if (ch.rt.os.reserve(ch.pak.fd, ch.stageat + staged) == 0) return true;
  ch.rt.os.truncate(ch.pak.fd, ch.oldsize);
  return false;
}

namespace {

// A disk file's bytes going in behind the lump data.
Transfer appending(const Change& ch, int fd, std::int64_t len) {
  Transfer t;
  t.kind = Kind::addlump;
  t.from = fd;
  t.to = ch.pak.fd;
  t.dst = ch.appendat;
  t.len = len;
  t.tillend = true;  // a file that shrank ends early, and is told by the caller
  return t;
}

}  // namespace

std::int32_t addlump(Change& ch, std::string_view path, std::int32_t& size, Reader::Source* ahead) {
  Runtime& rt = ch.rt;
  int fd = -1;
  Stamp before;
  int err = 0;
  if (ahead) {
    err = ahead->err;
    fd = ahead->fd;
    before = ahead->before;
  } else {
    err = rt.os.opensource(path, fd, before);
  }
  // Read whole and closed ahead of its turn.
  const bool read = ahead && err == 0 && fd < 0;
  if (err != 0) {
    if (!release(ch)) return 0;
    if (err == kNotAFile)
      rt.fail("add: " + shown(path) + " is not a regular file; not added");
    else
      rt.fatal(err, "addlump");
    return 0;
  }
  auto done = [&] {
    if (fd >= 0) rt.os.close(fd);
  };
  auto changed = [&] {
    if (release(ch)) rt.fail("add: " + shown(path) + " changed while it was read; not added");
  };
  // The room behind the lump data is reckoned with the size the file had
  // when it was found: a file grown since would not fit, and is not cut.
  if (before.size > size) {
    done();
    changed();
    return 0;
  }
  if (!journaled(ch)) {
    done();
    rt.halt(kExitFailed);
    return 0;
  }
  bool hold = before.size <= kHoldMost;
  if (!hold || std::int64_t(ch.held.size()) + before.size > kHeldMost) {
    if (!release(ch)) {
      done();
      return 0;
    }
  }
  Transfer t = appending(ch, fd, before.size);
  const std::size_t mark = ch.held.size();
  bool ok = false;
  if (hold) {
    if (ch.held.capacity() == 0) ch.held.reserve(std::size_t(kHeldMost));
    ch.held.resize(mark + std::size_t(before.size));
    if (read) {
      std::copy_n(ahead->buf, before.size, ch.held.data() + mark);
      ok = true;
    } else {
      t.mem = ch.held.data() + mark;
      ok = carry(rt, t, true);
    }
    if (!ok) {
      // Told as a copy into the archive tells it, once what is held is in:
      // the file is read again that way.
      ch.held.resize(mark);
      hold = false;
      if (!release(ch)) {
        done();
        return 0;
      }
      t = appending(ch, fd, before.size);
    }
  }
  // A file that fails half way, or changes while it is read, is dropped: the
  // next one goes where its data began.
  if (!hold) {
    ok = carry(rt, t);
    written(ch, t.dst, t.dst + t.done);
  }
  Stamp after;
  bool known = false;
  if (read) {
    known = ahead->stamped;
    after = ahead->after;
  } else {
    known = ok && rt.os.stamp(fd, after);
    done();
  }
  if (!ok) return 0;
  if (!known || t.len != before.size || !(after == before)) {
    if (hold) ch.held.resize(mark);
    if (!known) {
      if (release(ch)) rt.fatal(kShortRead, "addlump");
    } else {
      changed();
    }
    return 0;
  }
  std::int64_t at = ch.dataend;
  size = std::int32_t(t.len);
  if (hold && t.len > 0) {
    if (ch.heldlens.empty()) {
      ch.heldat = ch.appendat;
      ch.heldend = ch.dataend;
    }
    ch.heldlens.push_back(t.len);
  } else if (!hold) {
    addpiece(ch.pieces, {at, t.len, ch.appendat});
  }
  ch.appendat += t.len;
  ch.dataend += t.len;
  return std::int32_t(at);
}

bool release(Change& ch) {
  if (ch.heldlens.empty()) return true;
  Runtime& rt = ch.rt;
  const std::int64_t total = std::int64_t(ch.held.size());
  long put = rt.os.pwrite(ch.pak.fd, ch.held.data(), std::size_t(total), ch.heldat);
  if (put < total) {
    // The lumps that went in whole stay; each of the others is written again
    // by itself, and one that falls short again is told as its own copy.
    std::int64_t off = 0;
    for (std::int64_t len : ch.heldlens) {
      Transfer t = appending(ch, -1, len);
      t.dst = ch.heldat + off;
      if (off + len > put && !putall(rt, t, ch.held.data() + off)) {
        ch.held.clear();
        ch.heldlens.clear();
        ch.cut = false;  // given up: finish() rolls back what was appended
        rt.halt(kExitFailed);
        return false;
      }
      off += len;
    }
  }
  written(ch, ch.heldat, ch.heldat + total);
  addpiece(ch.pieces, {ch.heldend, total, ch.heldat});
  ch.held.clear();
  ch.heldlens.clear();
  return true;
}

Replaced replacelump(Change& ch, DirNode& lump, int fd, const Stamp& source) {
  Runtime& rt = ch.rt;
  if (!release(ch)) return Replaced::failed;
  const std::int64_t newsize = source.size;
  // An empty lump's offset means nothing: its data goes behind all the data.
  // The entry takes that offset only with the new data.
  const std::int64_t oldpos = lump.entry.size == 0 ? ch.dataend : lump.entry.pos;
  const std::int64_t oldend = oldpos + lump.entry.size;
  const std::int64_t delta = newsize - lump.entry.size;

  // The data behind the lump shifts once and the new data takes its place;
  // the lines say so as the run decides it. The new data waits behind
  // everything until the change is made.
  moving(rt, ch.pak, oldend, ch.dataend - oldend, delta);
  Transfer t = copying(rt, File{fd, 0, {}}, File{ch.pak.fd, oldpos, {}}, newsize, newsize);
  t.tillend = true;  // a file that shrank ends early, and is told below
  if (!journaled(ch)) return Replaced::failed;
  // Behind every byte the archive can hold once the change is made (reserve()
  // reckons with the whole run; this with the replacement in hand).
  const std::int64_t reach =
      ch.dataend + std::max<std::int64_t>(delta, 0) + kEntrySize * std::int64_t(ch.dir.nodes.size());
  ch.stageat = std::max(ch.stageat, (reach + kStageAlign - 1) / kStageAlign * kStageAlign);
  t.dst = ch.stageat;
  if (!carry(rt, t)) return Replaced::failed;
  // Only a whole copy of a file that stayed as it was counts; until here
  // nothing of the change takes the new data.
  Stamp after;
  if (!rt.os.stamp(fd, after)) {
    rt.fatal(kShortRead, "replacelump");
    return Replaced::failed;
  }
  if (t.len != newsize || !(after == source)) return Replaced::changed;

  std::vector<Piece> pieces;
  bool placed = false;
  auto place = [&] {
    if (!placed) addpiece(pieces, {oldpos, newsize, t.dst, true});
    placed = true;
  };
  for (const Piece& p : ch.pieces) {
    std::int64_t e = p.at + p.len;
    if (p.at < oldpos) addpiece(pieces, {p.at, std::min(e, oldpos) - p.at, p.src, p.staged});
    if (e > oldend) {
      place();
      std::int64_t from = std::max(p.at, oldend);
      addpiece(pieces, {from + delta, e - from, p.src + (from - p.at), p.staged});
    }
  }
  place();
  ch.pieces = std::move(pieces);
  ch.stageat += newsize;

  // Only the replaced lump takes the new size. Every other lump whose data
  // lay behind it moves with that data, an empty one at the same offset too.
  for (DirNode& n : ch.dir.nodes) {
    if (&n == &lump) {
      n.entry.pos = std::int32_t(oldpos);
      n.entry.size = std::int32_t(newsize);
    } else if (n.entry.pos != 0 && n.entry.pos >= oldend) {
      std::int64_t pos = n.entry.pos + delta;
      if (pos <= kMaxOffset) n.entry.pos = std::int32_t(pos);
    }
  }
  ch.dataend += delta;
  return Replaced::done;
}

void cutout(Change& ch, const std::vector<std::pair<std::int64_t, std::int64_t>>& cuts) {
  struct Keep {
    std::int64_t a, e, shift;
  };
  std::vector<Keep> keeps;
  keeps.reserve(cuts.size() + 1);
  std::int64_t at = kHeaderSize, shift = 0;
  for (const auto& [pos, size] : cuts) {
    if (pos > at) keeps.push_back({at, pos, shift});
    shift += size;
    at = pos + size;
  }
  if (at < ch.dataend) keeps.push_back({at, ch.dataend, shift});
  std::vector<Piece> pieces;
  pieces.reserve(ch.pieces.size() + keeps.size());
  std::size_t k = 0;
  for (const Piece& p : ch.pieces) {
    std::int64_t e = p.at + p.len;
    while (k < keeps.size() && keeps[k].e <= p.at) ++k;
    for (std::size_t j = k; j < keeps.size() && keeps[j].a < e; ++j) {
      std::int64_t a = std::max(p.at, keeps[j].a), b = std::min(e, keeps[j].e);
      if (a < b) addpiece(pieces, {a - keeps[j].shift, b - a, p.src + (a - p.at), p.staged});
    }
  }
  ch.pieces = std::move(pieces);
  ch.dataend -= shift;
}

Change::~Change() {
  // A run that unwinds past its driver (the heap ran out) still ends the
  // change; should that fail too, the next run ends it from the journal.
  if (!cut && !pak.isopen()) return;
  try {
    finish(*this);
  } catch (...) {
  }
}

void finish(Change& ch) {
  Runtime& rt = ch.rt;
  bool made = true;
  std::exception_ptr thrown;  // the heap ran out: the journal ends the change first
  try {
    if (ch.cut) release(ch);  // given up when it fails: cut is cleared
    if (ch.cut) {
      ch.cut = false;
      if (rt.opt.verbose) rt.say("writedir: writing new PAK directory");
      Plan plan = planof(ch);
      made = make(ch, plan);
    } else if (ch.journal.saved) {
      made = false;  // begun and given up: rolled back below
    }
  } catch (...) {
    thrown = std::current_exception();
    made = false;
  }
  if (!made && !ch.pak.unnamed) {
    // The journal ends what was begun, now or in the next run.
    if (ch.journal.fd >= 0) rt.os.close(ch.journal.fd);
    ch.journal = Journal{};
    if (ch.pak.isopen() && recover(rt, ch.pak, true) == Recovery::failed)
      rt.fail("journal: the change to " + shown(ch.pak.path) +
              " is unfinished; the next run that can write the archive ends it");
  }
  if (ch.journal.fd >= 0) rt.os.close(ch.journal.fd);
  ch.journal = Journal{};
  close(rt, ch.pak, "close");
  if (thrown) std::rethrow_exception(thrown);
  // A signal that came while the change was made ends the run as it asked,
  // now that the archive is whole.
  rt.interrupted();
}

}  // namespace zelk
