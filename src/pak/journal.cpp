#include "pak/journal.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "pak/format.h"

namespace zelk {

JournalLimits& journallimits() {
  static JournalLimits limits;
  return limits;
}

std::string journalpath(std::string_view archive) { return std::string(archive) + "-journal"; }

namespace {

constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kMaxRanges = 65536;  // saved ranges per batch
constexpr char kUndo[8] = {'Z', 'E', 'L', 'K', 'U', 'N', 'D', 'O'};
constexpr char kUndoEdits[8] = {'Z', 'E', 'L', 'K', 'U', 'N', 'D', 'P'};  // only the stretches a change writes
constexpr char kRedo[8] = {'Z', 'E', 'L', 'K', 'R', 'E', 'D', 'O'};
constexpr char kRedoShift[8] = {'Z', 'E', 'L', 'K', 'R', 'E', 'D', 'S'};  // the first move opens space
constexpr char kSlot[8] = {'Z', 'E', 'L', 'K', 'S', 'L', 'O', 'T'};       // read, never written
constexpr char kSlotWide[8] = {'Z', 'E', 'L', 'K', 'S', 'L', 'T', '4'};   // checksummed four words abreast

std::int64_t roundup(std::int64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// Bytes handed over in parts split wherever they come, passed on to step()
// in whole pieces of N: the same bytes make the same pieces however they
// arrive. The last bytes of a piece not yet whole wait in part.
template <std::size_t N>
struct Pieces {
  std::uint8_t part[N] = {};
  std::size_t held = 0;
  template <class Step>
  void add(const std::uint8_t* p, std::size_t n, Step step) {
    if (held > 0) {
      std::size_t k = std::min(N - held, n);
      std::memcpy(part + held, p, k);
      held += k;
      p += k;
      n -= k;
      if (held < N) return;
      step(part);
      held = 0;
    }
    for (; n >= N; p += N, n -= N) step(p);
    std::memcpy(part, p, n);
    held = n;
  }
};

// A checksum that a torn write or stray bytes do not pass, taken over the
// parts of a record in turn, split wherever they come: the same bytes give
// the same sum however they are handed over.
struct Sum : Pieces<8> {
  explicit Sum(std::size_t total) : h(0x9e3779b97f4a7c15ull ^ total) {}
  std::uint64_t h;
  void word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  void add(const std::uint8_t* p, std::size_t n) {
    Pieces::add(p, n, [this](const std::uint8_t* w) { word(w); });
  }
  std::uint64_t value() {
    for (std::size_t i = 0; i < held; ++i) {
      h = (h ^ part[i]) * 0xc4ceb9fe1a85ec53ull;
      h ^= h >> 29;
    }
    held = 0;
    return h;
  }
};

// The same kind of checksum taken over four words side by side: four chains
// the processor runs at once, for the megabytes of saved bytes a batch keeps.
struct WideSum : Pieces<32> {
  explicit WideSum(std::size_t total) {
    for (std::size_t i = 0; i < 4; ++i) h[i] = (0x9e3779b97f4a7c15ull ^ total) + i * 0xbf58476d1ce4e5b9ull;
  }
  std::uint64_t h[4];
  void block(const std::uint8_t* p) {
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * i, 8);
      h[i] = (h[i] ^ w) * 0xff51afd7ed558ccdull;
      h[i] ^= h[i] >> 32;
    }
  }
  void add(const std::uint8_t* p, std::size_t n) {
    Pieces::add(p, n, [this](const std::uint8_t* b) { block(b); });
  }
  std::uint64_t value() {
    Sum s(held);
    s.h ^= h[0];
    std::uint8_t rest[24];
    std::memcpy(rest, &h[1], 24);
    s.add(rest, 24);
    s.add(part, held);
    held = 0;
    return s.value();
  }
};

// A slot record's checksum: wide in the records this program writes, plain
// in those an earlier build may have left.
struct RecordSum {
  RecordSum(bool wide, std::size_t total) : wide(wide), plain(total), broad(total) {}
  bool wide;
  Sum plain;
  WideSum broad;
  void add(const std::uint8_t* p, std::size_t n) { wide ? broad.add(p, n) : plain.add(p, n); }
  std::uint64_t value() { return wide ? broad.value() : plain.value(); }
};

std::uint64_t checksum(const std::uint8_t* p, std::size_t n) {
  Sum s(n);
  s.add(p, n);
  return s.value();
}

struct Out {
  std::vector<std::uint8_t> b;
  void tag(const char (&m)[8]) { b.insert(b.end(), m, m + 8); }
  void n64(std::int64_t v) {
    std::uint8_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = std::uint8_t(std::uint64_t(v) >> (8 * i));
    b.insert(b.end(), w, w + 8);
  }
  void raw(const std::uint8_t* p, std::size_t n) { b.insert(b.end(), p, p + n); }
  void seal() { n64(std::int64_t(checksum(b.data(), b.size()))); }
};

struct In {
  const std::vector<std::uint8_t>& b;
  std::size_t at = 0;
  bool ok = true;
  bool tag(const char (&m)[8]) {
    if (at + 8 > b.size() || std::memcmp(b.data() + at, m, 8) != 0) return ok = false;
    at += 8;
    return true;
  }
  std::int64_t n64() {
    if (at + 8 > b.size()) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
    at += 8;
    return std::int64_t(v);
  }
  const std::uint8_t* raw(std::int64_t n) {
    if (n < 0 || at + std::uint64_t(n) > b.size()) {
      ok = false;
      return nullptr;
    }
    const std::uint8_t* p = b.data() + at;
    at += std::size_t(n);
    return p;
  }
  // The checksum behind what was read so far.
  bool sealed() {
    std::size_t end = at;
    std::uint64_t want = std::uint64_t(n64());
    return ok && want == checksum(b.data(), end);
  }
};

// Disjoint ranges of bytes [start, end).
class Ranges {
 public:
  void add(std::int64_t a, std::int64_t e) {
    if (a >= e) return;
    auto it = r_.upper_bound(a);
    if (it != r_.begin() && std::prev(it)->second >= a) {
      --it;
      a = it->first;
      e = std::max(e, it->second);
      it = r_.erase(it);
    }
    while (it != r_.end() && it->first <= e) {
      e = std::max(e, it->second);
      it = r_.erase(it);
    }
    r_.emplace(a, e);
  }
  // Calls f(start, end) for each part of [a, e) inside the ranges.
  template <typename F>
  void within(std::int64_t a, std::int64_t e, F f) const {
    auto it = r_.upper_bound(a);
    if (it != r_.begin()) --it;
    for (; it != r_.end() && it->first < e; ++it) {
      std::int64_t s = std::max(a, it->first), t = std::min(e, it->second);
      if (s < t) f(s, t);
    }
  }
  std::int64_t outside(std::int64_t a, std::int64_t e) const {
    std::int64_t in = 0;
    within(a, e, [&](std::int64_t s, std::int64_t t) { in += t - s; });
    return (e - a) - in;
  }
  std::size_t count() const { return r_.size(); }
  const std::map<std::int64_t, std::int64_t>& all() const { return r_; }

 private:
  std::map<std::int64_t, std::int64_t> r_;
};

// Where the moves stand: bytes done of move `move`, taken in its direction.
struct Cursor {
  std::size_t move = 0;
  std::int64_t done = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// A stretch of one move, made as one transfer.
struct Part {
  std::int64_t src, dst, len;
  bool backward;
};

Part partof(const Span& m, std::int64_t done, std::int64_t len) {
  bool back = m.dst > m.src;
  std::int64_t off = back ? m.len - done - len : done;
  return {m.src + off, m.dst + off, len, back};
}

Cursor endof(const Plan& p) { return {p.moves.size(), 0}; }

std::vector<Part> partsof(const Plan& p, Cursor from, Cursor to) {
  std::vector<Part> out;
  Cursor c = from;
  while (c.move < to.move || (c.move == to.move && c.done < to.done)) {
    const Span& m = p.moves[c.move];
    std::int64_t upto = c.move == to.move ? to.done : m.len;
    if (upto > c.done) out.push_back(partof(m, c.done, upto - c.done));
    c = {c.move + 1, 0};
  }
  return out;
}

struct Limits {
  std::int64_t slot, batch, ranges;
};

// The next batch from c: as long as the bytes it overwrites and still reads
// fit a slot, and no longer than the batch length once it saves anything.
struct Batch {
  Cursor from, to;
  Ranges saved;
};

Batch nextbatch(const Plan& p, Cursor c, const Limits& lim) {
  Batch b;
  b.from = c;
  Ranges read;  // sources of the batch so far
  std::int64_t length = 0, savedbytes = 0;
  // What a part adds to the saved bytes: its destination where it meets a
  // source of the batch, its own included.
  auto growth = [&](const Part& pt, Ranges* into) {
    Ranges hit;
    std::int64_t d0 = pt.dst, d1 = pt.dst + pt.len;
    read.within(d0, d1, [&](std::int64_t s, std::int64_t t) { hit.add(s, t); });
    hit.add(std::max(d0, pt.src), std::min(d1, pt.src + pt.len));
    std::int64_t grow = 0;
    for (const auto& [s, t] : hit.all()) {
      grow += b.saved.outside(s, t);
      if (into) into->add(s, t);
    }
    return std::pair<std::int64_t, std::size_t>(grow, hit.count());
  };
  auto fits = [&](const Part& pt) {
    auto [grow, n] = growth(pt, nullptr);
    if (grow == 0) return true;
    // Past the batch length a part saves only when it shifts its data by
    // little: a batch without saved bytes would then be short, and a short
    // batch costs two syncs for little data.
    if (length >= lim.batch && std::abs(pt.dst - pt.src) * 16 >= lim.batch) return false;
    return std::int64_t(b.saved.count() + n) <= lim.ranges && savedbytes + grow <= lim.slot;
  };
  while (c.move < p.moves.size()) {
    const Span& m = p.moves[c.move];
    std::int64_t left = m.len - c.done;
    if (left <= 0) {
      c = {c.move + 1, 0};
      continue;
    }
    std::int64_t take = left;
    if (!fits(partof(m, c.done, left))) {
      std::int64_t lo = 0, hi = left;  // lo fits, hi does not
      while (hi - lo > 1) {
        std::int64_t mid = lo + (hi - lo) / 2;
        (fits(partof(m, c.done, mid)) ? lo : hi) = mid;
      }
      take = lo;
      if (take == 0 && length == 0) take = 1;  // a batch always gets somewhere
    }
    if (take == 0) break;
    Part pt = partof(m, c.done, take);
    savedbytes += growth(pt, &b.saved).first;
    read.add(pt.src, pt.src + pt.len);
    length += take;
    c.done += take;
    if (c.done == m.len) c = {c.move + 1, 0};
    if (take < left) break;
  }
  b.to = c;
  return b;
}

// The layout of a journal file.
struct Layout {
  std::int64_t redoat = 0;  // where the account of how the change ends goes
  std::int64_t slotat = 0;  // the first of the two slots
  std::int64_t slotspan = 0;
};

std::int64_t spanof(const Limits& lim) { return roundup(80 + 16 * lim.ranges + lim.slot); }

bool putall(Runtime& rt, int fd, const std::uint8_t* p, std::size_t n, std::int64_t at) {
  return n == 0 || rt.os.pwrite(fd, p, n, at) == long(n);
}

bool getall(Runtime& rt, int fd, std::uint8_t* p, std::size_t n, std::int64_t at) {
  return n == 0 || rt.os.pread(fd, p, n, at) == long(n);
}

std::vector<std::uint8_t> header(std::int64_t dirpos, std::int64_t dirsize) {
  std::vector<std::uint8_t> h(kEmptyHeader.begin(), kEmptyHeader.end());
  putlong(std::int32_t(dirpos), h.data() + 4);
  putlong(std::int32_t(dirsize), h.data() + 8);
  return h;
}

// The directory at dataend, the header pointing at it, the file cut behind.
// With only given, only its stretches to put are written, from its bytes:
// the rest of the directory is in place already.
bool writeend(Runtime& rt, int fd, const Plan& p, bool quiet, const Edits* only = nullptr) {
  // Entries go out as one write a stretch; the first one short tells its count.
  auto put = [&](const std::uint8_t* data, std::int64_t at, std::int64_t len) {
    long n = rt.os.pwrite(fd, data, std::size_t(len), at);
    if (n >= long(len)) return true;
    if (!quiet)
      rt.fail("writedir: write size mismatch.  requested 64 wrote " + num(n < 0 ? 0 : n % kEntrySize) +
              ". out of disk space?");
    return false;
  };
  std::int64_t dirlen = std::int64_t(p.dir.size());
  if (only) {
    dirlen = only->dirlen;
    for (const auto& [at, len] : only->put)
      if (!put(only->dir.get() + (at - only->dirpos), at, len)) return false;
  } else if (!p.dir.empty() && !put(p.dir.data(), p.dataend, dirlen)) {
    return false;
  }
  std::vector<std::uint8_t> h = header(p.dataend, dirlen);
  if (putall(rt, fd, h.data() + 4, 8, 4) && rt.os.truncate(fd, p.dataend + dirlen) == 0) return true;
  if (!quiet) rt.fatal(kShortWrite, "writedir");
  return false;
}

// A first move the file system may make by opening space in the file: the
// bytes from at on go up by len, the first move's shift, the file being size
// bytes long before. The blocks from at up to the first move's source are
// put back in place by a short move after it, and every later move reads
// its bytes len higher. len 0: none.
struct Shift {
  std::int64_t at = 0, len = 0, size = 0;
};

// The moves of a plan once the file system has opened the space.
std::vector<Span> shiftedmoves(const Plan& p, const Shift& s) {
  std::vector<Span> m;
  m.reserve(p.moves.size());
  const Span& first = p.moves.front();
  m.push_back({s.at + s.len, s.at, first.src + s.len - s.at});
  for (std::size_t i = 1; i < p.moves.size(); ++i)
    m.push_back({p.moves[i].src + s.len, p.moves[i].dst, p.moves[i].len});
  return m;
}

// Whether a shift fits the plan as its first move: the header left alone,
// the first move ending where the lump data ends (the bytes behind it are
// the directory's), and every later move reading from behind the first
// one's source. With block given, also whole blocks of it, beginning in the
// block the first move's source begins in.
bool fits(const Plan& p, const Shift& s, std::int64_t block) {
  if (p.moves.empty() || s.len <= 0 || s.at < kHeaderSize) return false;
  if (block > 0 && (s.len % block != 0 || s.at % block != 0)) return false;
  const Span& first = p.moves.front();
  if (first.dst - first.src != s.len || s.at > first.src || (block > 0 && first.src - s.at >= block) ||
      first.dst + first.len != p.dataend || first.src + s.len > s.size)
    return false;
  for (std::size_t i = 1; i < p.moves.size(); ++i)
    if (p.moves[i].src < first.src + first.len || p.moves[i].src + p.moves[i].len > s.size) return false;
  return true;
}

// What the journal says of the change.
struct Account {
  std::string pakname, jname;  // as the lines name them
  bool undo = false, redo = false;
  FileId id;
  // Undo.
  std::int64_t oldsize = 0, olddirpos = 0;
  std::vector<std::uint8_t> oldhdr;
  Stretches oldat;                    // where the saved old bytes go back
  std::vector<std::uint8_t> oldtail;  // those bytes, one stretch after another
  // Redo.
  Plan plan;
  Shift shift;
  Limits lim{};
  Layout at;
  std::vector<std::uint8_t> newhdr;
};

std::vector<std::uint8_t> readfrom(Runtime& rt, int fd, std::int64_t at, std::int64_t n) {
  std::vector<std::uint8_t> b(std::size_t(std::max<std::int64_t>(n, 0)));
  long got = b.empty() ? 0 : rt.os.pread(fd, b.data(), b.size(), at);
  b.resize(got < 0 ? 0 : std::size_t(got));
  return b;
}

bool readundo(Runtime& rt, int fd, Account& a) {
  std::vector<std::uint8_t> head = readfrom(rt, fd, 0, 64);
  In h{head};
  // The whole old tail, or (in a record of edits) only the stretches the
  // change writes, each behind a table of where they lie.
  const bool edits = head.size() >= 8 && std::memcmp(head.data(), kUndoEdits, 8) == 0;
  if (!h.tag(edits ? kUndoEdits : kUndo)) return false;
  std::int64_t count = (h.at = 56, h.n64());
  if (!h.ok || count < 0 || count > (edits ? (std::int64_t(1) << 24) : (std::int64_t(1) << 31))) return false;
  std::int64_t table = edits ? 16 * count : 0, taillen = edits ? 0 : count;
  Stretches at;
  if (edits) {
    std::vector<std::uint8_t> t = readfrom(rt, fd, 64, table);
    In in{t};
    for (std::int64_t i = 0; i < count && in.ok; ++i) {
      std::int64_t off = in.n64(), len = in.n64();
      if (off < 0 || len < 0 || len > (std::int64_t(1) << 31) - taillen) return false;
      at.emplace_back(off, len);
      taillen += len;
    }
    if (!in.ok) return false;
  }
  std::vector<std::uint8_t> all = readfrom(rt, fd, 0, 64 + table + taillen + 8);
  In in{all};
  in.tag(edits ? kUndoEdits : kUndo);
  a.id.dev = std::uint64_t(in.n64());
  a.id.ino = std::uint64_t(in.n64());
  a.oldsize = in.n64();
  a.olddirpos = in.n64();
  const std::uint8_t* hdr = in.raw(16);
  in.n64();  // the tail's length or the count of stretches, read above
  in.raw(table);
  const std::uint8_t* tail = in.raw(taillen);
  if (!in.sealed()) return false;
  if (!edits) at.emplace_back(a.olddirpos, taillen);
  a.oldhdr.assign(hdr, hdr + 12);
  a.oldat = std::move(at);
  a.oldtail.assign(tail, tail + taillen);
  a.undo = true;
  a.at.redoat = roundup(std::int64_t(all.size()));
  return true;
}

bool readredo(Runtime& rt, int fd, std::int64_t at, Account& a) {
  std::vector<std::uint8_t> head = readfrom(rt, fd, at, 96);
  In h{head};
  const bool shift = head.size() >= 8 && std::memcmp(head.data(), kRedoShift, 8) == 0;
  if (!h.tag(shift ? kRedoShift : kRedo)) return false;
  h.at = 72;
  std::int64_t dirlen = h.n64(), nmoves = h.n64();
  if (!h.ok || dirlen < 0 || dirlen > (std::int64_t(1) << 23) || nmoves < 0 || nmoves > (std::int64_t(1) << 24))
    return false;
  const std::int64_t fixed = shift ? 112 : 88;
  std::vector<std::uint8_t> all = readfrom(rt, fd, at, fixed + dirlen + 24 * nmoves + 8);
  In in{all};
  in.tag(shift ? kRedoShift : kRedo);
  FileId id{std::uint64_t(in.n64()), std::uint64_t(in.n64())};
  const std::uint8_t* hdr = in.raw(16);
  a.plan.dataend = in.n64();
  a.lim.slot = in.n64();
  a.lim.batch = in.n64();
  a.lim.ranges = in.n64();
  in.n64();
  in.n64();
  a.shift = {};
  if (shift) {
    a.shift.at = in.n64();
    a.shift.len = in.n64();
    a.shift.size = in.n64();
  }
  const std::uint8_t* dir = in.raw(dirlen);
  a.plan.moves.clear();
  for (std::int64_t i = 0; i < nmoves && in.ok; ++i) {
    Span s;
    s.src = in.n64();
    s.dst = in.n64();
    s.len = in.n64();
    a.plan.moves.push_back(s);
  }
  if (!in.sealed() || a.lim.slot <= 0 || a.lim.batch <= 0 || a.lim.ranges <= 0 || a.lim.ranges > kMaxRanges)
    return false;
  if (a.undo && !(id == a.id)) return false;
  if (shift && !fits(a.plan, a.shift, 0)) return false;
  a.id = id;
  a.oldhdr.assign(hdr, hdr + 12);
  a.plan.dir.assign(dir, dir + dirlen);
  a.newhdr = header(a.plan.dataend, dirlen);
  a.redo = true;
  a.at.redoat = at;
  a.at.slotat = roundup(at + std::int64_t(all.size()));
  a.at.slotspan = spanof(a.lim);
  return true;
}

Out redopart(const FileId& id, const std::vector<std::uint8_t>& oldhdr, const Plan& p, const Limits& lim,
             const Shift& shift) {
  Out o;
  // The fixed part, the directory, the moves and the checksum, and room to
  // pad it to whole blocks.
  o.b.reserve(112 + p.dir.size() + 24 * p.moves.size() + 8 + kBlock);
  o.tag(shift.len > 0 ? kRedoShift : kRedo);
  o.n64(std::int64_t(id.dev));
  o.n64(std::int64_t(id.ino));
  o.raw(oldhdr.data(), 12);
  o.n64(0);  // pads the header to 16
  o.b.resize(o.b.size() - 4);
  o.n64(p.dataend);
  o.n64(lim.slot);
  o.n64(lim.batch);
  o.n64(lim.ranges);
  o.n64(std::int64_t(p.dir.size()));
  o.n64(std::int64_t(p.moves.size()));
  if (shift.len > 0) {
    o.n64(shift.at);
    o.n64(shift.len);
    o.n64(shift.size);
  }
  o.raw(p.dir.data(), p.dir.size());
  for (const Span& s : p.moves) {
    o.n64(s.src);
    o.n64(s.dst);
    o.n64(s.len);
  }
  o.seal();
  return o;
}

// A batch as kept in a slot: where it runs, and the bytes it overwrites and
// still reads, as they were before it began. The bytes themselves go from
// the archive to the slot and back a block at a time, never held whole.
struct Record {
  std::int64_t seq = -1;
  Cursor from, to;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // start, length
  std::int64_t len = 0;                                       // the saved bytes in all
  std::int64_t dataat = 0;                                    // where they lie in the journal
  std::uint64_t sum = 0;                                      // the checksum of head and bytes
};

// The most of the saved bytes that pass through the program at once.
constexpr std::int64_t kSaveBlock = std::int64_t(256) << 10;

// The block they pass through: never filled but by the reads into it.
std::uint8_t* saveblock() {
  static const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[std::size_t(kSaveBlock)]);
  return buf.get();
}

// Saved bytes are handed to the disk in stretches of this length as they
// are written, so that the sync that follows has little left to wait for.
constexpr std::int64_t kSaveHandOver = std::int64_t(1) << 20;

// Everything of a record but its data and the checksum behind it.
Out recordhead(const Record& r) {
  Out o;
  o.tag(kSlotWide);
  o.n64(r.seq);
  o.n64(std::int64_t(r.from.move));
  o.n64(r.from.done);
  o.n64(std::int64_t(r.to.move));
  o.n64(r.to.done);
  o.n64(std::int64_t(r.ranges.size()));
  o.n64(r.len);
  for (const auto& [s, n] : r.ranges) {
    o.n64(s);
    o.n64(n);
  }
  return o;
}

bool readrecord(Runtime& rt, int fd, std::int64_t at, const Account& a, Record& r) {
  std::vector<std::uint8_t> head = readfrom(rt, fd, at, 64);
  In h{head};
  const bool wide = head.size() >= 8 && std::memcmp(head.data(), kSlotWide, 8) == 0;
  if (!h.tag(wide ? kSlotWide : kSlot)) return false;
  h.at = 48;
  std::int64_t n = h.n64(), len = h.n64();
  if (!h.ok || n < 0 || n > a.lim.ranges || len < 0 || len > a.lim.slot) return false;
  std::vector<std::uint8_t> all = readfrom(rt, fd, at, 64 + 16 * n);
  In in{all};
  in.tag(wide ? kSlotWide : kSlot);
  r.seq = in.n64();
  r.from.move = std::size_t(in.n64());
  r.from.done = in.n64();
  r.to.move = std::size_t(in.n64());
  r.to.done = in.n64();
  in.n64();
  in.n64();
  r.ranges.clear();
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < n && in.ok; ++i) {
    std::int64_t s = in.n64(), k = in.n64();
    if (k < 0) return false;
    r.ranges.emplace_back(s, k);
    total += k;
  }
  if (!in.ok || total != len || r.from.move > a.plan.moves.size() || r.to.move > a.plan.moves.size()) return false;
  r.len = len;
  r.dataat = at + std::int64_t(all.size());
  // The checksum behind the saved bytes, taken a block at a time.
  RecordSum sum(wide, all.size() + std::size_t(len));
  sum.add(all.data(), all.size());
  std::uint8_t* buf = saveblock();
  for (std::int64_t done = 0; done < len;) {
    std::int64_t k = std::min(len - done, kSaveBlock);
    if (!getall(rt, fd, buf, std::size_t(k), r.dataat + done)) return false;
    sum.add(buf, std::size_t(k));
    done += k;
  }
  std::vector<std::uint8_t> tail = readfrom(rt, fd, r.dataat + len, 8);
  In t{tail};
  return std::uint64_t(t.n64()) == sum.value() && t.ok;
}

// Moved data is handed to the disk in stretches of this length as the batch
// goes, so that the sync that ends the batch has little left to wait for.
constexpr std::int64_t kWriteBack = std::int64_t(8) << 20;

// The bytes from `keep` on are cut off when the change ends, and no part
// reads them below `after` once these parts are made: their cached pages are
// let go as the parts go (Os::dropcache), so that the cut has few left to
// drop. Those below `gone` are let go already.
struct Tail {
  std::int64_t keep = 0, after = 0, gone = 0;
};

// Where the archive ends once the plan is made, and the lowest source each
// move from the i-th on reads (the last entry for none).
Tail tailof(const Plan& p) {
  const std::int64_t keep = p.dataend + std::int64_t(p.dir.size());
  return {keep, INT64_MAX, keep};
}
std::vector<std::int64_t> lowestsources(const Plan& p) {
  std::vector<std::int64_t> low(p.moves.size() + 1, INT64_MAX);
  for (std::size_t i = p.moves.size(); i-- > 0;) low[i] = std::min(low[i + 1], p.moves[i].src);
  return low;
}

// Makes the parts of a batch. With a record given, the bytes it saved are
// taken from the journal (jfd) instead of the archive: the batch is made again.
bool makeparts(Runtime& rt, int fd, const std::vector<Part>& parts, int jfd, const Record* again, bool quiet,
               Tail& tail) {
  if (!again) {
    // The archive's end, asked once for the batch: no source lies behind it.
    const std::int64_t end = rt.os.size(fd);
    // What was written and not yet handed to the disk: one stretch, handed
    // over whenever it grows long or the next part writes elsewhere.
    std::int64_t from = 0, to = 0;
    // The lowest source of the parts from the i-th on, and of none read later.
    std::vector<std::int64_t> low(parts.size() + 1, std::min(tail.after, end));
    for (std::size_t i = parts.size(); i-- > 0;) low[i] = std::min(low[i + 1], parts[i].src);
    auto letgo = [&](std::int64_t upto) {
      if (upto <= tail.gone) return;
      rt.os.dropcache(fd, tail.gone, upto - tail.gone);
      tail.gone = upto;
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& p = parts[i];
      Transfer t;
      t.kind = Kind::move;
      t.from = t.to = fd;
      t.src = p.src;
      t.dst = p.dst;
      t.len = p.len;
      t.backward = p.backward;
      t.srcend = end;
      if (!carry(rt, t, quiet)) return false;
      if (p.dst + p.len == from) {
        from = p.dst;
      } else if (p.dst == to) {
        to = p.dst + p.len;
      } else {
        rt.os.writeback(fd, from, to - from);
        from = p.dst;
        to = p.dst + p.len;
      }
      if (to - from >= kWriteBack) {
        rt.os.writeback(fd, from, to - from);
        from = to = p.backward ? from : to;
      }
      if (low[i + 1] - tail.gone >= kWriteBack) letgo(low[i + 1]);
    }
    rt.os.writeback(fd, from, to - from);
    letgo(low.back());
    return true;
  }
  std::vector<std::int64_t> offs;  // where each range's bytes begin in the saved data
  std::int64_t o = 0;
  for (const auto& r : again->ranges) {
    offs.push_back(o);
    o += r.second;
  }
  std::vector<std::uint8_t> buf;
  for (const Part& p : parts) {
    for (std::int64_t done = 0; done < p.len;) {
      std::int64_t n = std::min(p.len - done, kChunk);
      std::int64_t off = p.backward ? p.len - done - n : done;
      buf.resize(std::size_t(n));
      if (!getall(rt, fd, buf.data(), buf.size(), p.src + off)) return false;
      std::int64_t s0 = p.src + off, s1 = s0 + n;
      auto it = std::upper_bound(again->ranges.begin(), again->ranges.end(),
                                 std::pair<std::int64_t, std::int64_t>(s0, INT64_MAX));
      if (it != again->ranges.begin()) --it;
      for (; it != again->ranges.end() && it->first < s1; ++it) {
        std::int64_t a = std::max(s0, it->first), e = std::min(s1, it->first + it->second);
        if (a >= e) continue;
        std::int64_t from = offs[std::size_t(it - again->ranges.begin())] + (a - it->first);
        if (!getall(rt, jfd, buf.data() + (a - s0), std::size_t(e - a), again->dataat + from)) return false;
      }
      if (!putall(rt, fd, buf.data(), buf.size(), p.dst + off)) return false;
      done += n;
    }
  }
  return true;
}

// The record of a batch: where it runs and which bytes it saves.
void fillrecord(const Batch& b, std::int64_t seq, Record& r) {
  r.seq = seq;
  r.from = b.from;
  r.to = b.to;
  r.ranges.clear();
  r.len = 0;
  for (const auto& [s, e] : b.saved.all()) {
    r.ranges.emplace_back(s, e - s);
    r.len += e - s;
  }
}

// Writes a record at `at` but for the checksum behind it: its head and the
// bytes it saves from the archive (pak). Without that checksum the record
// counts for nothing yet.
bool putbody(Runtime& rt, int jfd, std::int64_t at, int pak, Record& r) {
  Out head = recordhead(r);
  WideSum sum(head.b.size() + std::size_t(r.len));
  sum.add(head.b.data(), head.b.size());
  if (!putall(rt, jfd, head.b.data(), head.b.size(), at)) return false;
  r.dataat = at + std::int64_t(head.b.size());
  // The ranges' bytes are gathered a block at a time and each block written
  // in one piece behind the head.
  std::uint8_t* buf = saveblock();
  std::int64_t held = 0, put = 0, handed = at;
  auto write = [&] {
    sum.add(buf, std::size_t(held));
    if (!putall(rt, jfd, buf, std::size_t(held), r.dataat + put)) return false;
    put += held;
    held = 0;
    if (r.dataat + put - handed >= kSaveHandOver) {
      rt.os.writeback(jfd, handed, r.dataat + put - handed);
      handed = r.dataat + put;
    }
    return true;
  };
  for (const auto& [s, n] : r.ranges) {
    for (std::int64_t done = 0; done < n;) {
      if (held == kSaveBlock && !write()) return false;
      std::int64_t k = std::min(n - done, kSaveBlock - held);
      if (!getall(rt, pak, buf + held, std::size_t(k), s + done)) return false;
      held += k;
      done += k;
    }
  }
  if (held > 0 && !write()) return false;
  r.sum = sum.value();
  rt.os.writeback(jfd, handed, r.dataat + r.len - handed);
  return true;
}

// The checksum that makes a record written by putbody() count.
bool puttail(Runtime& rt, int jfd, const Record& r) {
  std::uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = std::uint8_t(r.sum >> (8 * i));
  return putall(rt, jfd, tail, 8, r.dataat + r.len);
}

bool putrecord(Runtime& rt, int jfd, std::int64_t at, int pak, Record& r) {
  return putbody(rt, jfd, at, pak, r) && puttail(rt, jfd, r);
}

// Runs the batches from the one in hand to the end and writes the end.
// again: the batch in hand is made again from its record.
// A failure of a step that nothing else reports: one line, unless quiet.
bool said(Runtime& rt, bool ok, bool quiet, const std::string& line) {
  if (!ok && !quiet) rt.fail(line);
  return ok;
}

bool synced(Runtime& rt, int fd, const std::string& name, bool quiet) {
  return said(rt, rt.os.sync(fd) == 0, quiet, "sync: cannot put " + shown(name) + " on the disk");
}

Outcome runbatches(Runtime& rt, int jfd, int pak, const Account& a, Record rec, bool again, bool quiet) {
  const std::string nojournal = "journal: cannot write " + shown(a.jname);
  const std::vector<std::int64_t> low = lowestsources(a.plan);
  Tail tail = tailof(a.plan);
  for (;;) {
    tail.after = low[std::min(rec.to.move, a.plan.moves.size())];
    if (!makeparts(rt, pak, partsof(a.plan, rec.from, rec.to), jfd, again ? &rec : nullptr, quiet, tail))
      return Outcome::movefailed;
    again = false;
    const bool last = rec.to == endof(a.plan);
    // The directory and the cut behind it overwrite bytes the moves read:
    // after the last batch the journal says first that every move is on the
    // disk (a record with nothing left to do).
    if (last && rec.from == endof(a.plan)) break;
    Record next;
    if (last) {
      next.seq = rec.seq + 1;
      next.from = next.to = endof(a.plan);
    } else {
      fillrecord(nextbatch(a.plan, rec.to, a.lim), rec.seq + 1, next);
    }
    // The next batch reads nothing this one wrote, so its record goes into
    // the free slot now and reaches the disk along with this batch; only its
    // checksum waits until this batch is on the disk.
    if (!said(rt, putbody(rt, jfd, a.at.slotat + (next.seq % 2) * a.at.slotspan, pak, next), quiet, nojournal))
      return Outcome::stopped;
    if (!synced(rt, pak, a.pakname, quiet)) return Outcome::stopped;
    if (!said(rt, puttail(rt, jfd, next) && rt.os.sync(jfd) == 0, quiet, nojournal)) return Outcome::stopped;
    if (last) break;
    rec = std::move(next);
  }
  return writeend(rt, pak, a.plan, quiet) && synced(rt, pak, a.pakname, quiet) ? Outcome::done : Outcome::stopped;
}

// The shift the file system may make for the plan's first move, or none.
// A hole it opens must be the only one from its start on, so that a run
// that finds it half opened knows where it is: holes behind the first
// move's source that no move reads (room made and not yet written) are
// written with zeros, which they read as already; any other hole, and the
// file is moved by copying.
Shift shiftfor(Runtime& rt, int fd, const Plan& p) {
  if (p.moves.empty() || p.moves.front().len < journallimits().shift) return {};
  const Span& first = p.moves.front();
  const std::int64_t block = rt.os.spaceblock(fd), size = rt.os.size(fd);
  if (block <= 0 || size < 0) return {};
  const Shift s{first.src / block * block, first.dst - first.src, size};
  if (!fits(p, s, block)) return {};
  constexpr std::int64_t kFillMost = std::int64_t(64) << 20;
  std::vector<std::uint8_t> zeros;
  std::int64_t filled = 0;
  for (std::int64_t at = s.at; at < size;) {
    std::int64_t from = 0, to = 0;
    if (!rt.os.hole(fd, at, from, to)) return {};
    to = std::min(to, size);
    if (from >= size) break;
    if (from < first.src + first.len || (filled += to - from) > kFillMost) return {};
    for (std::size_t i = 1; i < p.moves.size(); ++i)
      if (p.moves[i].src < to && p.moves[i].src + p.moves[i].len > from) return {};
    for (std::int64_t put = from; put < to;) {
      const std::int64_t n = std::min(to - put, kSaveBlock);
      zeros.resize(std::size_t(n), 0);
      if (!putall(rt, fd, zeros.data(), std::size_t(n), put)) return {};
      put += n;
    }
    at = to;
  }
  return s;
}

// Has the file system open the space of the account's shift, once, and
// sets the moves that follow it. A file longer by the shift had it opened,
// or half opened (a hole of its length somewhere from its start on, or
// only the length grown) by a run that stopped: a whole one is taken as
// made, a half one is taken back first. Where the file system cannot, the
// moves stay as they are and copy the data. False when the file is neither
// as it was nor longer by the shift with such a hole, or a call fails.
bool makeshift(Runtime& rt, int fd, Account& a) {
  const Shift& s = a.shift;
  std::int64_t size = rt.os.size(fd);
  if (size == s.size + s.len) {
    std::int64_t from = 0, to = 0;
    if (!rt.os.hole(fd, s.at, from, to)) return false;
    if (from == s.at && to == s.at + s.len) {
      a.plan.moves = shiftedmoves(a.plan, s);
      return true;
    }
    if (from >= s.size + s.len) return false;  // no hole: nothing tells how far it got
    int r = from >= s.size ? rt.os.truncate(fd, s.size) : rt.os.closespace(fd, from, s.len);
    if (r != 0 || rt.os.sync(fd) != 0) return false;
    size = rt.os.size(fd);
  }
  if (size != s.size) return false;
  const int r = rt.os.openspace(fd, s.at, s.len);
  if (r == kUnsupported) return true;
  if (r != 0 || rt.os.sync(fd) != 0) return false;
  a.plan.moves = shiftedmoves(a.plan, s);
  return true;
}

// For a run that finds the batches begun: whether they are those that
// follow the shift (the file is longer by it; the space was opened whole
// before the first record was written) or those that copy. False when the
// file's length says neither and a batch is still to be made.
bool shiftedby(Runtime& rt, int fd, Account& a, const Record& r) {
  if (a.shift.len == 0) return true;
  const std::int64_t size = rt.os.size(fd);
  if (size == a.shift.size + a.shift.len)
    a.plan.moves = shiftedmoves(a.plan, a.shift);
  else if (size != a.shift.size)
    return r.from == endof(a.plan);  // only the end is left: it needs no moves
  return true;
}

void journalfailed(Runtime& rt, const Journal& j, bool changed) {
  rt.fail("journal: cannot write " + shown(j.path) + (changed ? "" : "; archive not changed"));
}

}  // namespace

namespace {

// The record that rolls a change back: the old header and size, and either
// the whole tail from olddirpos (read straight into the record's buffer) or
// only the stretches in edits. Written and synced before the archive is.
bool saveundo(Runtime& rt, Journal& j, const File& pak, std::int64_t olddirpos, std::int64_t size, const Edits* edits) {
  j.path = journalpath(pak.path);
  FileId id;
  std::uint8_t hdr[12] = {};
  bool ok = size >= olddirpos && rt.os.identity(pak.fd, id) && getall(rt, pak.fd, hdr, 12, 0);
  const std::int64_t taillen = !ok ? 0 : edits ? std::int64_t(edits->old.size()) : size - olddirpos;
  Out o;
  if (ok) {
    const std::size_t table = edits ? 16 * edits->at.size() : 0;
    o.b.reserve(64 + table + std::size_t(taillen) + 8);
    o.tag(edits ? kUndoEdits : kUndo);
    o.n64(std::int64_t(id.dev));
    o.n64(std::int64_t(id.ino));
    o.n64(size);
    o.n64(olddirpos);
    o.raw(hdr, 12);
    o.b.resize(o.b.size() + 4);
    if (edits) {
      o.n64(std::int64_t(edits->at.size()));
      for (const auto& [at, len] : edits->at) {
        o.n64(at);
        o.n64(len);
      }
      o.raw(edits->old.data(), edits->old.size());
    } else {
      o.n64(taillen);
      o.b.resize(o.b.size() + std::size_t(taillen));
      ok = getall(rt, pak.fd, o.b.data() + 64, std::size_t(taillen), olddirpos);
    }
  }
  if (ok) ok = rt.os.open(j.path, OpenMode::create, j.fd) == 0;
  if (ok) {
    o.seal();
    ok = putall(rt, j.fd, o.b.data(), o.b.size(), 0) && rt.os.sync(j.fd) == 0;
    j.redoat = roundup(std::int64_t(o.b.size()));
  }
  if (!ok) {
    j.failed = true;
    journalfailed(rt, j, false);
    if (j.fd >= 0) {
      rt.os.close(j.fd);
      rt.os.unlink(j.path);
      j.fd = -1;
    }
    return false;
  }
  j.saved = true;
  return true;
}

}  // namespace

bool saveold(Runtime& rt, Journal& j, const File& pak, std::int64_t olddirpos, std::int64_t size) {
  return saveundo(rt, j, pak, olddirpos, size, nullptr);
}

bool saveedits(Runtime& rt, Journal& j, const File& pak, std::int64_t olddirpos, std::int64_t size,
               const Edits& edits) {
  return saveundo(rt, j, pak, olddirpos, size, &edits);
}

bool settle(Runtime& rt, Journal&, const File& pak, const Plan& plan, bool quiet) {
  return writeend(rt, pak.fd, plan, quiet) && synced(rt, pak.fd, pak.path, quiet);
}

bool settleedits(Runtime& rt, const File& pak, const Plan& plan, const Edits& edits, bool quiet) {
  return writeend(rt, pak.fd, plan, quiet, &edits) && synced(rt, pak.fd, pak.path, quiet);
}

Outcome carryout(Runtime& rt, Journal& j, const File& pak, Plan plan) {
  Account a;
  a.plan = std::move(plan);
  // A slot never needs more than all the bytes moved, nor more ranges than
  // the moves can make.
  std::int64_t moved = 0;
  for (const Span& m : a.plan.moves) moved += m.len;
  a.lim = {std::max<std::int64_t>(1, std::min(journallimits().slot, moved)), journallimits().batch,
           std::min<std::int64_t>(kMaxRanges, 4 * (std::int64_t(a.plan.moves.size()) + 1))};
  a.pakname = pak.path;
  a.jname = j.path = journalpath(pak.path);
  std::uint8_t hdr[12] = {};
  bool ok = rt.os.identity(pak.fd, a.id) && getall(rt, pak.fd, hdr, 12, 0);
  a.oldhdr.assign(hdr, hdr + 12);
  if (ok && j.saved) {
    // What was appended must be on the disk before the change relies on it.
    if (rt.os.sync(pak.fd) != 0) {
      rt.fail("sync: cannot put " + shown(pak.path) + " on the disk; archive not changed");
      return Outcome::notbegun;
    }
    a.at.redoat = j.redoat;
  } else if (ok) {
    ok = rt.os.open(j.path, OpenMode::create, j.fd) == 0;
  }
  Out redo;
  Record first;
  if (ok) {
    a.shift = shiftfor(rt, pak.fd, a.plan);
    redo = redopart(a.id, a.oldhdr, a.plan, a.lim, a.shift);
    a.at.slotat = roundup(a.at.redoat + std::int64_t(redo.b.size()));
    a.at.slotspan = spanof(a.lim);
    if (a.shift.len == 0) fillrecord(nextbatch(a.plan, {}, a.lim), 0, first);
  }
  if (ok) {
    // The account and the first batch's record go on the disk together;
    // with a shift, the record follows once the space is open. The account
    // is handed to the disk while the record is written.
    redo.b.resize(std::size_t(a.at.slotat - a.at.redoat), 0);
    ok = putall(rt, j.fd, redo.b.data(), redo.b.size(), a.at.redoat);
    if (ok) rt.os.writeback(j.fd, a.at.redoat, std::int64_t(redo.b.size()));
    ok = ok && (a.shift.len > 0 || putrecord(rt, j.fd, a.at.slotat, pak.fd, first)) && rt.os.sync(j.fd) == 0;
  }
  if (!ok) {
    j.failed = true;
    journalfailed(rt, j, false);
    if (!j.saved && j.fd >= 0) {
      // Nothing was begun: the journal goes again.
      rt.os.close(j.fd);
      j.fd = -1;
      rt.os.unlink(j.path);
    }
    return Outcome::notbegun;
  }
  if (a.shift.len > 0) {
    // From here on the change is carried to its end, now or by the next run.
    if (!makeshift(rt, pak.fd, a)) return Outcome::movefailed;
    fillrecord(nextbatch(a.plan, {}, a.lim), 0, first);
    if (!said(rt, putrecord(rt, j.fd, a.at.slotat, pak.fd, first) && rt.os.sync(j.fd) == 0, false,
              "journal: cannot write " + shown(j.path)))
      return Outcome::stopped;
  }
  return runbatches(rt, j.fd, pak.fd, a, first, false, false);
}

Outcome carrydirect(Runtime& rt, const File& pak, const Plan& plan) {
  Tail tail = tailof(plan);
  if (!makeparts(rt, pak.fd, partsof(plan, {}, endof(plan)), -1, nullptr, false, tail)) return Outcome::movefailed;
  return writeend(rt, pak.fd, plan, false) && synced(rt, pak.fd, pak.path, false) ? Outcome::done : Outcome::stopped;
}

bool dropjournal(Runtime& rt, Journal& j) {
  if (j.fd >= 0) rt.os.close(j.fd);
  j.fd = -1;
  if (j.path.empty()) return true;
  bool ok = rt.os.unlink(j.path) && rt.os.syncdir(j.path);
  j.saved = false;
  return said(rt, ok, false, "journal: cannot remove " + shown(j.path));
}

namespace {

enum class State { none, torn, foreign, undo, redo };

State examine(Runtime& rt, const File& pak, int jfd, Account& a) {
  bool undo = readundo(rt, jfd, a);
  bool redo = readredo(rt, jfd, undo ? a.at.redoat : 0, a);
  if (!undo && !redo) return State::torn;
  FileId id;
  if (!rt.os.identity(pak.fd, id) || !(id == a.id)) return State::foreign;
  if (redo) {
    // The header is the old one or the new one, or (written half) a mix.
    std::vector<std::uint8_t> now = readfrom(rt, pak.fd, 0, 12);
    auto field = [&](std::size_t at) {
      return std::equal(now.begin() + at, now.begin() + at + 4, a.oldhdr.begin() + at) ||
             std::equal(now.begin() + at, now.begin() + at + 4, a.newhdr.begin() + at);
    };
    if (now.size() != 12 || !field(0) || !field(4) || !field(8)) return State::foreign;
    return State::redo;
  }
  return State::undo;
}

}  // namespace

Recovery recover(Runtime& rt, const File& pak, bool quiet) {
  const std::string path = journalpath(pak.path);
  FileId seen;
  int jfd = -1;
  if (!rt.os.identity(path, seen) || rt.os.open(path, OpenMode::readwrite, jfd) != 0) return Recovery::none;
  Account a;
  a.pakname = pak.path;
  a.jname = path;
  State f = examine(rt, pak, jfd, a);
  const std::string name = shown(pak.path);
  auto drop = [&] {
    rt.os.close(jfd);
    return rt.os.unlink(path) && rt.os.syncdir(path);
  };
  switch (f) {
    case State::none:
    case State::torn:
      // Cut off before the change began: the archive is as it was.
      drop();
      return Recovery::none;
    case State::foreign:
      drop();
      if (!quiet) rt.say("recover: " + shown(path) + " belongs to no change of " + name + "; removed");
      return Recovery::none;
    case State::undo: {
      std::vector<std::uint8_t> h = a.oldhdr;
      bool ok = true;
      std::size_t from = 0;
      for (const auto& [at, len] : a.oldat) {
        ok = ok && putall(rt, pak.fd, a.oldtail.data() + from, std::size_t(len), at);
        from += std::size_t(len);
      }
      ok = ok && putall(rt, pak.fd, h.data(), 12, 0) && rt.os.truncate(pak.fd, a.oldsize) == 0 &&
           rt.os.sync(pak.fd) == 0 && drop();
      if (!ok) break;
      if (!quiet) rt.say("recover: " + name + ": an unfinished change was rolled back");
      return Recovery::rolledback;
    }
    case State::redo: {
      // The newest whole record: a slot holds the even or the odd ones.
      Record best, other;
      bool r0 = readrecord(rt, jfd, a.at.slotat, a, best) && best.seq % 2 == 0;
      bool r1 = readrecord(rt, jfd, a.at.slotat + a.at.slotspan, a, other) && other.seq % 2 == 1;
      if (r1 && (!r0 || other.seq > best.seq)) best = other;
      r0 = r0 || r1;
      bool ok;
      if (r0) {
        ok = shiftedby(rt, pak.fd, a, best) && runbatches(rt, jfd, pak.fd, a, best, true, true) == Outcome::done;
      } else {
        // The first record never reached the disk: nothing had moved yet,
        // but the space of a shift may be open, whole or in part.
        Record first;
        ok = a.shift.len == 0 || makeshift(rt, pak.fd, a);
        if (ok) fillrecord(nextbatch(a.plan, {}, a.lim), 0, first);
        ok = ok && putrecord(rt, jfd, a.at.slotat, pak.fd, first) && rt.os.sync(jfd) == 0 &&
             runbatches(rt, jfd, pak.fd, a, first, false, true) == Outcome::done;
      }
      ok = ok && drop();
      if (!ok) break;
      if (!quiet) rt.say("recover: " + name + ": an unfinished change was carried to its end");
      return Recovery::finished;
    }
  }
  rt.os.close(jfd);
  if (!quiet) rt.fail("recover: " + name + ": an unfinished change could not be ended; archive not read");
  return Recovery::failed;
}

bool pending(Runtime& rt, const File& pak) {
  FileId seen;
  int jfd = -1;
  const std::string path = journalpath(pak.path);
  if (!rt.os.identity(path, seen) || rt.os.open(path, OpenMode::read, jfd) != 0) return false;
  Account a;
  State f = examine(rt, pak, jfd, a);
  rt.os.close(jfd);
  return f == State::undo || f == State::redo;
}

}  // namespace zelk
