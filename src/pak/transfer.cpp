#include "pak/transfer.h"

#include <algorithm>
#include <memory>

namespace zelk {

namespace {

// The most one read and one write move when the bytes pass through the
// program: 64 chunks. Taken once for the run and shared by every transfer,
// so memory stays flat however many lumps move.
constexpr std::int64_t kBuffer = 64 * kChunk;

// The most one copy inside the kernel is asked to move.
constexpr std::int64_t kKernelMost = 16384 * kChunk;

char* buffer() {
  static const std::unique_ptr<char[]> buf(new char[std::size_t(kBuffer)]);
  return buf.get();
}

void readmismatch(Runtime& rt, Kind kind, std::int64_t asked, std::int64_t got) {
  const char* who = kind == Kind::move ? "move" : kind == Kind::copy ? "copy" : "addlump";
  rt.fail(std::string(who) + ": read size mismatch.  requested " + num(asked) + " received " + num(got));
}

void writemismatch(Runtime& rt, Kind kind, std::int64_t asked, std::int64_t put) {
  switch (kind) {
    case Kind::copy:
      rt.fail("copy: write size mismatch.  requested " + num(asked) + " wrote " + num(put) + ". out of disk space?");
      break;
    case Kind::move:
      rt.fail("delete: write size mismatch.  requested " + num(asked) + " wrote " + num(put) + ". out of disk space?");
      break;
    case Kind::addlump:
      rt.fail("addlump: write size mismatch.  Requested " + num(asked) + " wrote " + num(put) + ". out of disk space?");
      break;
  }
}

// Messages count in chunks of kChunk, taken from the start of the run of
// bytes, or from its end when it goes backward: a block of n bytes of which
// put got written is told as the chunk that fell short.
void writeshort(Runtime& rt, const Transfer& t, std::int64_t n, std::int64_t put) {
  if (t.backward) {
    // The block goes out from its start, the chunks from its end: the first
    // chunk is its last kChunk bytes.
    std::int64_t first = std::min(n, kChunk);
    writemismatch(rt, t.kind, first, std::max<std::int64_t>(put - (n - first), 0));
  } else {
    std::int64_t whole = put / kChunk * kChunk;
    writemismatch(rt, t.kind, std::min(kChunk, n - whole), put - whole);
  }
}

// Where the next n bytes of the run come from and go to.
std::int64_t srcat(const Transfer& t, std::int64_t n) {
  return t.backward ? t.src + t.len - t.done - n : t.src + t.done;
}
std::int64_t dstat(const Transfer& t, std::int64_t n) {
  return t.backward ? t.dst + t.len - t.done - n : t.dst + t.done;
}

// Writes a block of n bytes read for the run. On a short write the block is
// kept as the chunk in hand, to be written again from where it stopped.
bool put(Runtime& rt, Transfer& t, const char* data, std::int64_t n, bool quiet) {
  if (t.mem) {  // read into place already
    t.done += n;
    return true;
  }
  long w = rt.os.pwrite(t.to, data, std::size_t(n), dstat(t, n));
  if (w < 0) w = 0;
  if (w < n) {
    if (t.buf.data() != data) t.buf.assign(data, data + n);
    t.held = std::size_t(n);
    t.wrote = std::size_t(w);
    if (!quiet) writeshort(rt, t, n, w);
    return false;
  }
  t.done += n;
  return true;
}

// The block in hand from a write that fell short, written on from where it stopped.
bool puthold(Runtime& rt, Transfer& t, bool quiet) {
  const std::int64_t n = std::int64_t(t.held);
  const std::int64_t at = dstat(t, n) + std::int64_t(t.wrote);
  long w = rt.os.pwrite(t.to, t.buf.data() + t.wrote, t.held - t.wrote, at);
  if (w < 0) w = 0;
  if (w < long(t.held - t.wrote)) {
    t.wrote += std::size_t(w);
    if (!quiet) writeshort(rt, t, n, std::int64_t(t.wrote));
    return false;
  }
  t.done += n;
  t.held = t.wrote = 0;
  std::vector<char>().swap(t.buf);
  return true;
}

// How many bytes may go next as one copy inside the kernel: whole chunks of
// a source that holds them (the last chunk may be short only where the run
// ends), and never a range that overlaps where it goes. 0: read and write.
std::int64_t kernelpiece(Runtime& rt, Transfer& t) {
  const std::int64_t left = t.len - t.done;
  std::int64_t most = std::min(left, kKernelMost);
  if (t.from == t.to) most = std::min(most, std::abs(t.dst - t.src));
  if (most < left && most < kChunk) return 0;
  if (!t.tillend) {
    // A source that ends early is read chunk by chunk, so that the short
    // chunk is told and none of it is written.
    if (t.srcend < 0) t.srcend = rt.os.size(t.from);
    if (t.srcend < 0) {
      t.plain = true;
      return 0;
    }
    if (t.backward) {
      if (t.src + t.len - t.done > t.srcend) return 0;
    } else {
      most = std::min(most, std::max<std::int64_t>(t.srcend - (t.src + t.done), 0));
    }
  }
  if (most == left) return most;
  return most / kChunk * kChunk;
}

// One block through the program's buffer. False after a reported failure.
bool throughbuffer(Runtime& rt, Transfer& t, bool quiet) {
  char* buf = t.mem ? t.mem + t.done : buffer();
  std::int64_t n = std::min(t.len - t.done, kBuffer);
  long got = rt.os.pread(t.from, buf, std::size_t(n), srcat(t, n));
  bool error = got < 0;
  if (error) got = 0;
  if (got < n && t.tillend && !error) {
    // A disk file ends at a read that brings nothing; a short read is taken
    // as it came, and the next one goes on behind it.
    if (got == 0) {
      t.len = t.done;
      return true;
    }
    n = got;
  } else if (got < n) {
    if (t.backward) {
      // The chunk from the block's end came first, and came short.
      std::int64_t first = std::min(n, kChunk);
      if (!quiet) readmismatch(rt, t.kind, first, std::max<std::int64_t>(got - (n - first), 0));
      return false;
    }
    // The chunks that came whole go in, as they would one by one.
    std::int64_t whole = got / kChunk * kChunk;
    if (whole > 0 && !put(rt, t, buf, whole, quiet)) return false;
    if (!quiet) readmismatch(rt, t.kind, std::min(kChunk, t.len - t.done), got - whole);
    return false;
  }
  return put(rt, t, buf, n, quiet);
}

}  // namespace

bool carry(Runtime& rt, Transfer& t, bool quiet) {
  if (t.held > 0 && !puthold(rt, t, quiet)) return false;
  while (t.done < t.len) {
    std::int64_t n = t.plain || t.mem ? 0 : kernelpiece(rt, t);
    if (n > 0) {
      long got = rt.os.copyrange(t.from, srcat(t, n), t.to, dstat(t, n), std::size_t(n));
      if (got == n) {
        t.done += n;
        continue;
      }
      // Refused, or stopped short: the rest goes through the program, which
      // tells what went wrong. Nothing copied so far is lost: the ranges do not
      // overlap, so the source is as it was. A disk file keeps what came.
      if (t.tillend && got > 0) t.done += got;
      t.plain = true;
    }
    if (!throughbuffer(rt, t, quiet)) return false;
  }
  return true;
}

bool putall(Runtime& rt, Transfer& t, const char* data) {
  while (t.done < t.len)
    if (!put(rt, t, data + t.done, std::min(t.len - t.done, kBuffer), false)) return false;
  return true;
}

Transfer copying(Runtime& rt, const File& src, const File& dst, std::int64_t count, std::int64_t srcend) {
  if (rt.opt.debug)
    rt.say("copy: copying " + num(count) + " bytes. srcpos=" + num(src.pos) + " destpos=" + num(dst.pos));
  Transfer t;
  t.kind = Kind::copy;
  t.from = src.fd;
  t.to = dst.fd;
  t.src = src.pos;
  t.dst = dst.pos;
  t.len = std::max<std::int64_t>(count, 0);
  t.srcend = srcend;
  return t;
}

Transfer moving(Runtime& rt, const File& pak, std::int64_t start, std::int64_t length, std::int64_t disp,
                std::int64_t srcend) {
  Transfer t;
  t.kind = Kind::move;
  t.from = t.to = pak.fd;
  t.srcend = srcend;
  if (length == 0 || disp == 0) return t;
  if (rt.opt.debug)
    rt.say("move: moving " + num(length) + " bytes from " + num(start) + " by " + num(disp) + " bytes. (to " +
           num(start + disp) + ")");
  t.src = start;
  t.dst = start + disp;
  t.len = std::max<std::int64_t>(length, 0);
  t.backward = disp > 0;
  return t;
}

bool copy(Runtime& rt, File& src, File& dst, std::int32_t count, std::int64_t srcend) {
  Transfer t = copying(rt, src, dst, count, srcend);
  bool ok = carry(rt, t);
  src.pos += t.done;
  dst.pos += t.done;
  return ok;
}

bool onecopy(std::int64_t pos, std::int64_t count, std::int64_t srcend) {
  return count >= 0 && count <= kKernelMost && pos >= 0 && srcend >= 0 && pos + count <= srcend;
}

bool move(Runtime& rt, File& pak, std::int32_t start, std::int32_t length, std::int32_t disp) {
  Transfer t = moving(rt, pak, start, length, disp);
  return carry(rt, t);
}

}  // namespace zelk
