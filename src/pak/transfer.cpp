#include "pak/transfer.h"

#include <algorithm>

namespace zelk {

namespace {

void readmismatch(Runtime& rt, Kind kind, std::int64_t asked, long got) {
  const char* who = kind == Kind::move ? "move" : kind == Kind::copy ? "copy" : "addlump";
  rt.fail(std::string(who) + ": read size mismatch.  requested " + num(asked) + " received " + num(got));
}

void writemismatch(Runtime& rt, Kind kind, std::int64_t asked, long put) {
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

}  // namespace

bool carry(Runtime& rt, Transfer& t, bool quiet) {
  if (t.buf.empty()) t.buf.resize(std::size_t(std::min(t.len, kChunk)) + 1);
  while (t.done < t.len) {
    if (t.held == 0) {
      std::int64_t n = std::min(t.len - t.done, kChunk);
      std::int64_t off = t.backward ? t.src + t.len - t.done - n : t.src + t.done;
      long got = rt.os.pread(t.from, t.buf.data(), std::size_t(n), off);
      bool error = got < 0;
      if (error) got = 0;
      if (got < n && t.tillend && !error) {
        // A disk file ends at a read that brings nothing; a short read is
        // taken as it came, and the next one goes on behind it.
        if (got == 0) {
          t.len = t.done;
          break;
        }
        n = got;
      } else if (got < n) {
        if (!quiet) readmismatch(rt, t.kind, n, got);
        return false;
      }
      t.held = std::size_t(n);
      t.wrote = 0;
    }
    std::int64_t off = (t.backward ? t.dst + t.len - t.done - std::int64_t(t.held) : t.dst + t.done) + std::int64_t(t.wrote);
    long put = rt.os.pwrite(t.to, t.buf.data() + t.wrote, t.held - t.wrote, off);
    if (put < 0) put = 0;
    if (put < long(t.held - t.wrote)) {
      if (!quiet) writemismatch(rt, t.kind, std::int64_t(t.held), long(t.wrote) + put);
      t.wrote += std::size_t(put);
      return false;
    }
    t.done += std::int64_t(t.held);
    t.held = t.wrote = 0;
  }
  t.buf = {};
  return true;
}

Transfer copying(Runtime& rt, const File& src, const File& dst, std::int64_t count) {
  if (rt.opt.debug)
    rt.say("copy: copying " + num(count) + " bytes. srcpos=" + num(src.pos) + " destpos=" + num(dst.pos));
  Transfer t;
  t.kind = Kind::copy;
  t.from = src.fd;
  t.to = dst.fd;
  t.src = src.pos;
  t.dst = dst.pos;
  t.len = std::max<std::int64_t>(count, 0);
  return t;
}

Transfer moving(Runtime& rt, const File& pak, std::int64_t start, std::int64_t length, std::int64_t disp) {
  Transfer t;
  t.kind = Kind::move;
  t.from = t.to = pak.fd;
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

bool copy(Runtime& rt, File& src, File& dst, std::int32_t count) {
  Transfer t = copying(rt, src, dst, count);
  bool ok = carry(rt, t);
  src.pos += t.done;
  dst.pos += t.done;
  return ok;
}

bool move(Runtime& rt, File& pak, std::int32_t start, std::int32_t length, std::int32_t disp) {
  Transfer t = moving(rt, pak, start, length, disp);
  return carry(rt, t);
}

}  // namespace zelk
