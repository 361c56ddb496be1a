// Block transfer: every byte of lump data moves here. Bytes move inside the
// kernel where the files allow it, and otherwise through one buffer of the
// program; either way every message and -d line counts in chunks of 65528
// bytes, taken from the start of a run of bytes, or from its end when it
// moves towards the end of its file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/runtime.h"

namespace zelk {

inline constexpr std::int64_t kChunk = 65528;

// What a transfer reports its mismatches as.
enum class Kind { copy, move, addlump };

// One run of bytes to put into a file. It keeps where it stopped, a block
// read but not yet written included, so that a transfer that failed half way
// can be carried on to its end later (Change does so).
struct Transfer {
  Kind kind = Kind::copy;
  int from = -1;  // source descriptor
  int to = -1;    // destination descriptor
  std::int64_t src = 0, dst = 0, len = 0;
  bool backward = false;     // chunks from the end: data moving up inside one file
  bool tillend = false;      // a disk file read to its end: a read that brings nothing ends it
  std::int64_t srcend = -1;  // where the source ends; -1 until asked

  char* mem = nullptr;  // with a source file: the bytes go to memory here, not to `to`

  std::int64_t done = 0;  // bytes in place
  bool plain = false;     // no copy inside the kernel: the files refused one
  std::vector<char> buf;  // the block in hand: read, written only up to wrote
  std::size_t held = 0, wrote = 0;
};

// Carries the transfer on from where it stopped. With quiet set no message is
// written. False on a short read or write, with the state kept.
bool carry(Runtime& rt, Transfer& t, bool quiet = false);

// Writes the run's bytes from data, block by block as a pass through the
// program writes them, with the same messages. False on a short write.
bool putall(Runtime& rt, Transfer& t, const char* data);

// Copies count bytes from src's position to dst's position; both advance.
// srcend, where src ends, saves asking for it when the caller knows it.
bool copy(Runtime& rt, File& src, File& dst, std::int32_t count, std::int64_t srcend = -1);

// Whether count bytes at pos of a source that ends at srcend go into another
// file as one copy inside the kernel when nothing fails.
bool onecopy(std::int64_t pos, std::int64_t count, std::int64_t srcend);

// Shifts length bytes at start by disp inside the archive.
bool move(Runtime& rt, File& pak, std::int32_t start, std::int32_t length, std::int32_t disp);

// The transfers that copy and move make, for Change to carry out. srcend,
// where the source is known to reach at least, saves asking for its size.
Transfer copying(Runtime& rt, const File& src, const File& dst, std::int64_t count, std::int64_t srcend = -1);
Transfer moving(Runtime& rt, const File& pak, std::int64_t start, std::int64_t length, std::int64_t disp,
                std::int64_t srcend = -1);

}  // namespace zelk
