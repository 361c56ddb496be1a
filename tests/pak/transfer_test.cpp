/*
 * Tests copy, move and addlump (with release and finish) against real files, checking both the
 * bytes that land and the exact calls made to move them. Each test opens its files through the
 * posix layer, then runs the routine over a Recorder, a FaultOs or a FailingWrites, so the call
 * log or an injected failure can be matched against a fixed expectation. Copy tries one copy
 * inside the kernel first and, when that is refused or fails, falls back to a buffer of 64 chunks
 * of 65528 bytes. Move picks its pieces so that no byte is overwritten before it is read. Addlump
 * holds small files in memory until release writes them together, while larger ones go straight
 * in.
 */
#include "pak/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>
#include <utility>

#include "pak/archive.h"
#include "pak/change.h"
#include "platform/posix.h"
#include "support/opened.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// The real services, with every read and write written down as
// "read N at OFF" or "write N at OFF", so that tests can see the chunks.
class Recorder final : public PassOs {
 public:
  // One entry per call, in call order; tests compare the whole vector, so an extra or reordered
  // call fails them.
  std::vector<std::string> io;

  // Logged before the real read, so a read that then fails still appears.
  long pread(int fd, void* buf, std::size_t n, std::int64_t off) override {
    io.push_back("read " + std::to_string(n) + " at " + std::to_string(off));
    return PassOs::pread(fd, buf, n, off);
  }
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
    io.push_back("write " + std::to_string(n) + " at " + std::to_string(off));
    return PassOs::pwrite(fd, buf, n, off);
  }
  // The attempt is logged even when refuse is set, which is why refused cases list the kernel line
  // ahead of the read and write that replace it.
  long copyrange(int from, std::int64_t fromoff, int to, std::int64_t tooff, std::size_t n) override {
    io.push_back("kernel " + std::to_string(n) + " from " + std::to_string(fromoff) + " to " + std::to_string(tooff));
    if (refuse) return -1;
    return PassOs::copyrange(from, fromoff, to, tooff, n);
  }
  // A bare word in the log; in the expected lists it comes before the first kernel copy of a copy
  // or move.
  std::int64_t size(int fd) override {
    io.push_back("size");
    return PassOs::size(fd);
  }
  // Addlump takes a stamp before and after reading a file, and both show up as bare "stamp"
  // entries.
  bool stamp(int fd, Stamp& st) override {
    io.push_back("stamp");
    return PassOs::stamp(fd, st);
  }
  // Makes copyrange return -1, so the routine has to take its buffered path.
  bool refuse = false;  // no copy inside the kernel
};

// A file of the given bytes, opened for reading and writing at pos.
File openfile(const std::string& path, std::string_view bytes, std::int64_t pos = 0) {
  // Replaces any file at path, so each test starts from exactly these bytes.
  writefile(path, bytes);
  File f;
  // Opening through posix_os rather than the test's os keeps the open out of the recorded log.
  EXPECT_EQ(posix_os().open(path, OpenMode::readwrite, f.fd), 0);
  // pos is where the routine reads or writes next; the tests check that it moved by the count
  // copied.
  f.pos = pos;
  return f;
}

// Resets f to a default File, so a closed descriptor is not reused by a later check.
void closefile(File& f) {
  posix_os().close(f.fd);
  f = File{};
}

// 64 × 65528 = 4193792; a buffered transfer longer than this splits, e.g. kBuffer + 3 bytes go as
// 4193792 and then 3.
const std::int64_t kBuffer = 64 * 65528;  // what one read or write moves at most

// --- copy ------------------------------------------------------------------

TEST(Copy, NothingToCopyStillShowsTheDebugLine) {
  // Zero and negative counts both mean nothing to copy: copy returns true, makes no I/O call and
  // leaves positions and the failed flag alone, yet still prints its debug line with the count as
  // given.
  for (std::int32_t count : {0, -1, -65529}) {
    SCOPED_TRACE(count);
    TempDir dir;
    File src = openfile(dir / "src", "abcdef", 5), dst = openfile(dir / "dst", "xyz", 3);
    Recorder os;
    Runtime rt(os);
    rt.opt.debug = true;
    EXPECT_TRUE(copy(rt, src, dst, count));
    EXPECT_EQ(os.output, "copy: copying " + std::to_string(count) + " bytes. srcpos=5 destpos=3\n");
    EXPECT_TRUE(os.io.empty());
    EXPECT_EQ(src.pos, 5);
    EXPECT_EQ(dst.pos, 3);
    EXPECT_FALSE(rt.failed);
    closefile(src);
    closefile(dst);
    // dst keeps its three bytes, so nothing was written or truncated.
    EXPECT_EQ(readfile(dir / "dst"), "xyz");
  }
}

// Bytes go in one copy inside the kernel; where the files refuse it, through
// the program's buffer of 64 chunks, a read and a write for each.
TEST(Copy, MovesTheBytesInsideTheKernelOrThroughOneBuffer) {
  struct Case {
    std::int32_t count;
    std::vector<std::string> kernel, refused;
  };
  // Source position 7 and destination position 2 set the offsets: the buffered tail of kBuffer + 3
  // reads at 7 + 4193792 = 4193799 and writes at 2 + 4193792 = 4193794. In each case the kernel
  // copy is asked for the whole count in one call.
  const Case cases[] = {
      {1, {"size", "kernel 1 from 7 to 2"}, {"size", "kernel 1 from 7 to 2", "read 1 at 7", "write 1 at 2"}},
      {65529,
       {"size", "kernel 65529 from 7 to 2"},
       {"size", "kernel 65529 from 7 to 2", "read 65529 at 7", "write 65529 at 2"}},
      {std::int32_t(kBuffer + 3),
       {"size", "kernel 4193795 from 7 to 2"},
       {"size", "kernel 4193795 from 7 to 2", "read 4193792 at 7", "write 4193792 at 2", "read 3 at 4193799",
        "write 3 at 4193794"}},
  };
  for (const Case& c : cases) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(std::to_string(c.count) + (refuse ? ", refused" : ""));
      TempDir dir;
      // Twenty spare bytes keep the source longer than position 7 plus the count.
      const std::string data = filler(std::size_t(c.count) + 20, unsigned(c.count));
      File src = openfile(dir / "src", data, 7), dst = openfile(dir / "dst", "ab", 2);
      Recorder os;
      os.refuse = refuse;
      Runtime rt(os);
      rt.opt.debug = true;
      EXPECT_TRUE(copy(rt, src, dst, c.count));
      EXPECT_EQ(os.output, "copy: copying " + std::to_string(c.count) + " bytes. srcpos=7 destpos=2\n");
      EXPECT_EQ(os.io, refuse ? c.refused : c.kernel);
      EXPECT_EQ(src.pos, 7 + c.count);
      EXPECT_EQ(dst.pos, 2 + c.count);
      closefile(src);
      closefile(dst);
      // Only bytes from position 7 on are copied, and they follow "ab" at position 2.
      EXPECT_TRUE(readfile(dir / "dst") == "ab" + data.substr(7, std::size_t(c.count)));
    }
  }
}

TEST(Copy, AKernelCopyThatFailsGoesOnThroughTheBuffer) {
  // Call 1 asks the source's size, call 2 is the copy inside the kernel.
  struct Case {
    FaultPlan plan;
    bool ok;
    std::string output;
  };
  // With failcall 2 only the kernel copy fails, whole or short, and the buffer finishes the job
  // without a message; with persist the buffered read that follows also gets 0 bytes, and copy
  // reports the mismatch.
  const Case cases[] = {
      {{.failcall = 2}, true, ""},
      {{.failcall = 2, .shortio = true}, true, ""},
      {{.failcall = 2, .persist = true}, false, "copy: read size mismatch.  requested 100 received 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    const std::string data = filler(100, 2);
    File src = openfile(dir / "src", data), dst = openfile(dir / "dst", "");
    FaultOs os(c.plan);
    Runtime rt(os);
    EXPECT_EQ(copy(rt, src, dst, 100), c.ok);
    EXPECT_EQ(os.output, c.output);
    closefile(src);
    closefile(dst);
    if (c.ok) {
      EXPECT_TRUE(readfile(dir / "dst") == data);
    }
  }
}

TEST(Copy, ASourceThatEndsEarlyWritesNothingOfTheShortChunk) {
  struct Case {
    std::size_t have;  // bytes in the source from its position on
    std::int32_t count;
    std::string line;
    std::size_t written;
  };
  // The copy stops at the chunk that comes up short and writes none of it, but keeps the whole
  // 65528-byte chunks before it: with 3 × 65528 + 4 bytes available and 5 × 65528 asked, three
  // chunks land and the fourth reports 4 received of 65528. This holds whether or not the kernel
  // copy is refused.
  const Case cases[] = {
      {100, 200, "copy: read size mismatch.  requested 200 received 100", 0},
      {0, 5, "copy: read size mismatch.  requested 5 received 0", 0},
      {65528 + 4, 65528 + 10, "copy: read size mismatch.  requested 10 received 4", 65528},
      {3 * 65528 + 4, 5 * 65528, "copy: read size mismatch.  requested 65528 received 4", 3 * 65528},
  };
  for (const Case& c : cases) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(c.line + (refuse ? ", refused" : ""));
      TempDir dir;
      // Three bytes lie before source position 3, so exactly `have` bytes remain after it.
      const std::string data = filler(c.have + 3, 9);
      File src = openfile(dir / "src", data, 3), dst = openfile(dir / "dst", "");
      Recorder os;
      os.refuse = refuse;
      Runtime rt(os);
      EXPECT_FALSE(copy(rt, src, dst, c.count));
      EXPECT_EQ(os.output, c.line + "\n");
      // A short source sets the runtime's failed flag as well as returning false.
      EXPECT_TRUE(rt.failed);
      closefile(src);
      closefile(dst);
      EXPECT_TRUE(readfile(dir / "dst") == data.substr(3, c.written));
    }
  }
}

TEST(Copy, AShortWriteAsksAboutTheDisk) {
  TempDir dir;
  File src = openfile(dir / "src", filler(100, 1)), dst = openfile(dir / "dst", "");
  FaultOs os(FaultPlan{.failcall = 3, .shortio = true, .refusecopy = true});  // size, read, then the write
  Runtime rt(os);
  EXPECT_FALSE(copy(rt, src, dst, 100));
  // The 50 comes from the half-length short write; the message adds a hint about disk space.
  EXPECT_EQ(os.output, "copy: write size mismatch.  requested 100 wrote 50. out of disk space?\n");
  EXPECT_TRUE(rt.failed);
  closefile(src);
  closefile(dst);
}

// --- move ------------------------------------------------------------------

// What the file holds after length bytes at start went by disp: the block at
// its new place, everything else as before, the file grown if need be.
std::string moved(std::string file, std::size_t start, std::size_t length, std::int64_t disp) {
  // The block is taken before anything changes, so an overlapping target cannot spoil what gets
  // placed.
  std::string block = file.substr(start, length);
  std::size_t to = std::size_t(std::int64_t(start) + disp);
  // The file grows only when the block ends past it; bytes the block leaves behind keep their old
  // values. E.g. 400 bytes, 100 at 200 by 10: the block lands at 210..309 while 200..209 stay as
  // they were.
  if (file.size() < to + length) file.resize(to + length, '\0');
  file.replace(to, length, block);
  return file;
}

TEST(Move, KeepsTheBlockWholeHoweverItOverlaps) {
  struct Case {
    std::size_t filesize, start, length;
    std::int32_t disp;
  };
  // Every case keeps start + disp + length within filesize, so the file size must come out
  // unchanged.
  const Case cases[] = {
      {400, 200, 100, 10},
      {400, 200, 100, -10},
      {600, 200, 100, 150},                        // no overlap, towards the end
      {400, 200, 100, -150},                       // no overlap, towards the start
      {3 * 65528 + 130, 12, 3 * 65528 + 17, 100},  // larger than a chunk, shift smaller than one
      {3 * 65528 + 300, 150, 3 * 65528 + 17, -100},
      {3 * 65528 + 300, 12, 2 * 65528 + 5, 65527},
      {3 * 65528 + 300, 65540, 2 * 65528 + 5, -65527},
      // Larger than the buffer, shifted by less than a chunk, and by a few chunks.
      {2 * kBuffer + 500, 12, kBuffer + 300, 100},
      {2 * kBuffer + 500, 400, kBuffer + 300, -100},
      {2 * kBuffer + 500, 12, kBuffer + 300, 3 * 65528 + 7},
      {2 * kBuffer + 500, 3 * 65528 + 20, kBuffer + 300, -(3 * 65528 + 7)},
  };
  for (const Case& c : cases) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(std::to_string(c.length) + " by " + std::to_string(c.disp) + (refuse ? ", refused" : ""));
      TempDir dir;
      const std::string before = filler(c.filesize, unsigned(c.length));
      File pak = openfile(dir / "pak", before);
      Recorder os;
      os.refuse = refuse;
      Runtime rt(os);
      rt.opt.debug = true;
      EXPECT_TRUE(move(rt, pak, std::int32_t(c.start), std::int32_t(c.length), c.disp));
      // The debug line gives the target as start + disp, e.g. 200 + (-150) = 50.
      EXPECT_EQ(os.output, "move: moving " + std::to_string(c.length) + " bytes from " + std::to_string(c.start) +
                               " by " + std::to_string(c.disp) + " bytes. (to " +
                               std::to_string(std::int64_t(c.start) + c.disp) + ")\n");
      closefile(pak);
      const std::string after = readfile(dir / "pak");
      EXPECT_EQ(after.size(), c.filesize);
      EXPECT_TRUE(after == moved(before, c.start, c.length, c.disp));
    }
  }
}

// No byte is overwritten before it is read: blocks are taken from the end of
// the run when it moves up, from its start when it moves down, and a copy
// inside the kernel never spans more than the shift.
TEST(Move, TakesBlocksAgainstTheDirectionOfTheShift) {
  struct Case {
    std::int64_t length, disp;
    std::vector<std::string> io;
  };
  const std::int64_t k = 65528;
  auto n = [](std::int64_t v) { return std::to_string(v); };
  // A shift of 4 goes through the buffer: moving up, the top 4193792 bytes are read at 28 and
  // written at 32 first, then the 8 at 20 go to 24. In the third case a 3k + 8 = 196592 byte block
  // moved up by 131057 goes by kernel copy: first its last 2k = 131056 bytes, no more than the
  // shift, then the remaining 65536 from its start.
  const Case cases[] = {
      {kBuffer + 8, 4, {"read 4193792 at 28", "write 4193792 at 32", "read 8 at 20", "write 8 at 24"}},
      {kBuffer + 8, -4, {"read 4193792 at 24", "write 4193792 at 20", "read 8 at 4193816", "write 8 at 4193812"}},
      {3 * k + 8,
       2 * k + 1,
       {"size", "kernel 131056 from " + n(20 + k + 8) + " to " + n(20 + k + 8 + 2 * k + 1),
        "kernel 65536 from 20 to " + n(20 + 2 * k + 1)}},
      {3 * k + 8,
       -(2 * k + 1),
       {"size", "kernel 131056 from " + n(20 + 2 * k + 1) + " to 20",
        "kernel 65536 from " + n(20 + 2 * k + 1 + 2 * k) + " to " + n(20 + 2 * k)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disp);
    TempDir dir;
    // A downward shift needs room below the block: with disp -4 the block starts at 24, so its
    // target is 20.
    const std::int64_t start = c.disp > 0 ? 20 : 20 - c.disp;
    // When moving up, the file extends disp bytes past the block plus 10 spare, so no read runs
    // off its end.
    const std::string before = filler(std::size_t(start + c.length + std::max<std::int64_t>(c.disp, 0) + 10), 4);
    File pak = openfile(dir / "pak", before);
    Recorder os;
    Runtime rt(os);
    EXPECT_TRUE(move(rt, pak, std::int32_t(start), std::int32_t(c.length), std::int32_t(c.disp)));
    EXPECT_EQ(os.io, c.io);
    // Without the debug option a successful move prints nothing.
    EXPECT_EQ(os.output, "");
    closefile(pak);
    EXPECT_TRUE(readfile(dir / "pak") == moved(before, std::size_t(start), std::size_t(c.length), c.disp));
  }
}

TEST(Move, ABlockAtTheEndGrowsTheFile) {
  TempDir dir;
  const std::string before = filler(70000, 2);
  File pak = openfile(dir / "pak", before);
  Recorder os;
  Runtime rt(os);
  // The block ends exactly at 1000 + 69000 = 70000, so moving it by 50 must extend the file to
  // 70050.
  EXPECT_TRUE(move(rt, pak, 1000, 69000, 50));
  closefile(pak);
  const std::string after = readfile(dir / "pak");
  EXPECT_EQ(after.size(), 70050u);
  EXPECT_TRUE(after == moved(before, 1000, 69000, 50));
}

TEST(Move, ABlockPastTheEndIsAShortRead) {
  struct Case {
    std::int32_t start, length, disp;
    std::string line;
  };
  // The file is 300 bytes, so a 200-byte block at 200 finds only 100. Nothing is written before
  // the short read is found, and the file stays as it was. In the last case the block ends at 200
  // + 65728 = 65928, and its last 65528-byte chunk starts at 400, past the end, so 0 bytes are
  // received.
  const Case cases[] = {
      {200, 200, 10, "move: read size mismatch.  requested 200 received 100"},
      {200, 200, -10, "move: read size mismatch.  requested 200 received 100"},
      {500, 20, 10, "move: read size mismatch.  requested 20 received 0"},
      // Taken from its end, the first chunk of a long block is the one past the end.
      {200, 65528 + 200, 10, "move: read size mismatch.  requested 65528 received 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const std::string before = filler(300, 3);
    File pak = openfile(dir / "pak", before);
    Recorder os;
    Runtime rt(os);
    EXPECT_FALSE(move(rt, pak, c.start, c.length, c.disp));
    EXPECT_EQ(os.output, c.line + "\n");
    EXPECT_TRUE(rt.failed);
    closefile(pak);
    EXPECT_TRUE(readfile(dir / "pak") == before);
  }
}

TEST(Move, NoLengthOrNoShiftDoesNothingAndSaysNothing) {
  struct Case {
    std::int32_t length, disp;
  };
  // Zero length or zero shift returns true before the debug line and before any call.
  for (const Case& c : {Case{0, 10}, Case{0, -10}, Case{100, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.length) + " by " + std::to_string(c.disp));
    TempDir dir;
    File pak = openfile(dir / "pak", filler(300, 5));
    Recorder os;
    Runtime rt(os);
    rt.opt.debug = true;
    EXPECT_TRUE(move(rt, pak, 100, c.length, c.disp));
    EXPECT_EQ(os.output, "");
    EXPECT_TRUE(os.io.empty());
    closefile(pak);
  }
}

TEST(Move, ANegativeLengthShowsTheDebugLineAndMovesNothing) {
  TempDir dir;
  const std::string before = filler(300, 6);
  File pak = openfile(dir / "pak", before);
  Recorder os;
  Runtime rt(os);
  rt.opt.debug = true;
  // A negative length, unlike zero, reaches the debug line, then moves nothing and still returns
  // true.
  EXPECT_TRUE(move(rt, pak, 100, -5, 10));
  EXPECT_EQ(os.output, "move: moving -5 bytes from 100 by 10 bytes. (to 110)\n");
  EXPECT_TRUE(os.io.empty());
  closefile(pak);
  EXPECT_TRUE(readfile(dir / "pak") == before);
}

TEST(Move, AShortWriteSpeaksAsDelete) {
  TempDir dir;
  File pak = openfile(dir / "pak", filler(400, 7));
  FaultOs os(FaultPlan{.failcall = 2, .shortio = true});  // the first write
  Runtime rt(os);
  EXPECT_FALSE(move(rt, pak, 200, 100, -10));
  // The message starts with "delete" for this downward move and reports 50 of 100 bytes with the
  // disk hint.
  EXPECT_EQ(os.output, "delete: write size mismatch.  requested 100 wrote 50. out of disk space?\n");
  EXPECT_TRUE(rt.failed);
  closefile(pak);
}

// --- addlump ---------------------------------------------------------------

TEST(Addlump, AppendsASmallFileThroughMemoryAndALargeOneInOneKernelCopy) {
  struct Case {
    std::size_t filesize;
    std::vector<std::string> kernel, refused;
    std::vector<std::string> released;  // what release() then writes
  };
  // Files up to 16384 bytes are read into memory between the two stamps and written later by
  // release at data end 15. From 16385 on they go in one kernel copy, or a read and a write when
  // refused, and release then writes nothing. An empty file is only stamped.
  const std::vector<std::string> held = {"stamp", "read 1 at 0", "stamp"};
  const Case cases[] = {
      // The file's stamp is taken before and after: a file that changed meanwhile is not added.
      {0, {"stamp", "stamp"}, {"stamp", "stamp"}, {}},
      {1, held, held, {"write 1 at 15"}},
      {16384, {"stamp", "read 16384 at 0", "stamp"}, {"stamp", "read 16384 at 0", "stamp"}, {"write 16384 at 15"}},
      {16385,
       {"stamp", "kernel 16385 from 0 to 15", "stamp"},
       {"stamp", "kernel 16385 from 0 to 15", "read 16385 at 0", "write 16385 at 15", "stamp"},
       {}},
      {65529,
       {"stamp", "kernel 65529 from 0 to 15", "stamp"},
       {"stamp", "kernel 65529 from 0 to 15", "read 65529 at 0", "write 65529 at 15", "stamp"},
       {}},
  };
  for (const Case& c : cases) {
    for (bool refuse : {false, true}) {
      SCOPED_TRACE(std::to_string(c.filesize) + (refuse ? ", refused" : ""));
      TempDir dir;
      const std::string pakbytes = makepak({{"maps/a.bsp", "xyz"}});  // data ends at 15
      const std::string disk = filler(c.filesize, 8);
      writefile(dir / "game.pak", pakbytes);
      writefile(dir / "new.dat", disk);
      Recorder os;
      os.refuse = refuse;
      Opened o(os, dir / "game.pak");
      ASSERT_TRUE(o.ok);
      ASSERT_TRUE(cutdir(o.ch));
      ASSERT_TRUE(reserve(o.ch, 0, 0));  // the journal, before anything is appended
      // Drops the calls made while opening, cutting and reserving, so only addlump's calls are
      // compared.
      os.io.clear();
      std::int32_t size = std::int32_t(c.filesize);
      // Returns the offset where the lump's data starts; size keeps the file's length and dataend
      // moves past the new bytes.
      EXPECT_EQ(addlump(o.ch, dir / "new.dat", size), 15);
      EXPECT_EQ(size, std::int32_t(c.filesize));
      EXPECT_EQ(o.ch.dataend, 15 + std::int64_t(c.filesize));
      EXPECT_EQ(os.io, refuse ? c.refused : c.kernel);
      os.io.clear();
      // Release is where held files reach the archive, hence its own log.
      EXPECT_TRUE(release(o.ch));
      EXPECT_EQ(os.io, c.released);
      EXPECT_EQ(os.output, "");

      // The entry is added by hand so that finish writes a directory listing it, and lumpsof can
      // then check both lumps.
      DirNode node;
      setentryname(node.entry, "new.dat");
      node.entry.pos = 15;
      node.entry.size = size;
      o.dir.nodes.push_back(node);
      finish(o.ch);
      EXPECT_FALSE(o.rt.stopped());
      auto lumps = lumpsof(readfile(dir / "game.pak"));
      ASSERT_EQ(lumps.size(), 2u);
      EXPECT_EQ(lumps[0].data, "xyz");
      EXPECT_TRUE(lumps[1].data == disk);
    }
  }
}

// Writes to the archive that fail: the first `failing` from the armed one on,
// short by half where shortio is set.
class FailingWrites final : public PassOs {
 public:
  // Writes pass through until armed is set; after that the next `failing` writes fail.
  long pwrite(int fd, const void* buf, std::size_t n, std::int64_t off) override {
    if (armed && failing > 0) {
      --failing;
      // std::exchange clears shortio, so only the first failing write is short; it puts n / 2
      // bytes and returns that count.
      if (shortio && std::exchange(shortio, false)) return PassOs::pwrite(fd, buf, n / 2, off);
      return -1;
    }
    return PassOs::pwrite(fd, buf, n, off);
  }
  bool armed = false;
  int failing = 0;
  bool shortio = false;  // the first failing write puts half its bytes
};

TEST(Addlump, HeldFilesGoInInOneWriteAndOneThatCannotBeWrittenGivesTheChangeUp) {
  struct Case {
    const char* what;
    int failing;
    bool shortio;
    std::string output;
  };
  // a and b, 5 and 7 bytes, are held and go in one 12-byte write; a failed joint write is retried
  // file by file. With shortio the joint write puts 6 bytes, which covers all of a, so only b is
  // written again and that write fails, reporting 7. Without shortio the second failure hits a
  // itself.
  const Case cases[] = {
      {"every write whole", 0, false, ""},
      {"the joint write fails once: each goes again by itself", 1, false, ""},
      {"the joint write falls short once", 1, true, ""},
      {"a fails again by itself", 2, false, "addlump: write size mismatch.  Requested 5 wrote 0. out of disk space?\n"},
      {"a is in whole, b fails by itself", 2, true,
       "addlump: write size mismatch.  Requested 7 wrote 0. out of disk space?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string pakbytes = makepak({{"maps/a.bsp", "xyz"}});  // data ends at 15
    writefile(dir / "game.pak", pakbytes);
    writefile(dir / "a.dat", "aaaaa");
    writefile(dir / "b.dat", "bbbbbbb");
    FailingWrites os;
    Opened o(os, dir / "game.pak");
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(cutdir(o.ch));
    ASSERT_TRUE(reserve(o.ch, 0, 0));
    for (const char* name : {"a.dat", "b.dat"}) {
      std::int32_t size = std::int32_t(readfile(dir / name).size());
      std::int32_t at = addlump(o.ch, dir / name, size);
      ASSERT_NE(at, 0);
      DirNode node;
      setentryname(node.entry, name);
      node.entry.pos = at;
      node.entry.size = size;
      o.dir.nodes.push_back(node);
    }
    os.armed = true;
    os.failing = c.failing;
    os.shortio = c.shortio;
    const bool whole = c.output.empty();
    // When release returns false, finish leaves the archive's bytes as they were and the exit code
    // becomes 2.
    EXPECT_EQ(release(o.ch), whole);
    EXPECT_EQ(os.output, c.output);
    finish(o.ch);
    if (whole) {
      EXPECT_EQ(readfile(dir / "game.pak"), makepak({{"maps/a.bsp", "xyz"}, {"a.dat", "aaaaa"}, {"b.dat", "bbbbbbb"}}));
      EXPECT_EQ(o.rt.exitcode(), 0);
    } else {
      EXPECT_EQ(readfile(dir / "game.pak"), pakbytes);
      EXPECT_EQ(o.rt.exitcode(), 2);
    }
  }
}

TEST(Addlump, AFileItCannotStoreWholeIsToldAndLeftOut) {
  struct Case {
    const char* file;
    std::int32_t found;  // the size the file had when it was found
    std::string line;
  };
  // The fifo is refused as not a regular file; grown.dat was found at 3 bytes but holds 5, so the
  // change is caught.
  const Case cases[] = {
      {"fifo", 0, "add: fifo is not a regular file; not added\n"},
      {"grown.dat", 3, "add: grown.dat changed while it was read; not added\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir(true);
    const std::string pakbytes = makepak({{"maps/a.bsp", "xyz"}});
    writefile("game.pak", pakbytes);
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    writefile("grown.dat", "12345");
    FaultOs os;
    Opened o(os, "game.pak");
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(cutdir(o.ch));
    std::int32_t size = c.found;
    // A refused file gives 0, and dataend stays at 15, so nothing is appended.
    EXPECT_EQ(addlump(o.ch, c.file, size), 0);
    EXPECT_EQ(os.output, c.line);
    EXPECT_EQ(o.ch.dataend, 15);
    finish(o.ch);
    EXPECT_TRUE(readfile("game.pak") == pakbytes);
    // Leaving a file out still makes the run's exit code 2.
    EXPECT_EQ(o.rt.exitcode(), 2);
  }
}

}  // namespace
}  // namespace zelk::test
