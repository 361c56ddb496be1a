// An archive changed in place: the directory is cut off, lump data is
// appended or shifted, and a new directory is written behind the data.
//
// A change is all or nothing. While the run decides what to change, nothing
// below the old directory is written: new lumps are appended where the
// directory stood, new data for replaced lumps waits behind everything else,
// and the data that will shift is only noted. finish() then makes the change
// through the journal (pak/journal.h): whatever stops it, a crash or a power
// loss included, the next run finds the archive as it was or as this run
// leaves it, and once finish() returns without a failure the change is on
// the disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pak/archive.h"
#include "pak/journal.h"
#include "pak/transfer.h"

namespace zelk {

// A stretch of the lump data as it will lie: at and len in the archive that
// the run makes, src where its bytes lie in the file now.
struct Piece {
  std::int64_t at = 0, len = 0, src = 0;
  bool staged = false;  // new data waiting behind everything
};

struct Change {
  Change(Runtime& rt, File& pak, Directory& dir) : rt(rt), pak(pak), dir(dir) {}
  ~Change();  // finishes a change that an exception left unfinished
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  Runtime& rt;
  File& pak;
  Directory& dir;
  std::int64_t dataend = 0;  // lump data ends here once the change is made; the directory goes behind it
  bool cut = false;

  // The line that follows a failed move of data inside the archive.
  std::string movefailed = "remove: error moving data in PAK file.";

  // Where things lie in the file while the run goes on.
  std::int64_t oldsize = 0, olddirpos = 0;
  std::int64_t appendat = 0;  // the next appended byte
  std::int64_t stageat = 0;   // new data for replaced lumps waits from here on
  std::vector<Piece> pieces;  // the lump data from 12 to dataend, in order
  Journal journal;

  // Small lumps read whole but not yet written: their bytes wait here and
  // go in together, from heldat on, once release() is called. appendat and
  // dataend count them already; heldend is where their data begins.
  std::vector<char> held;
  std::vector<std::int64_t> heldlens;
  std::int64_t heldat = 0, heldend = 0;

  // Bytes written into the archive and not yet handed to the disk
  // (Os::writeback): one stretch, handed over once it is long.
  std::int64_t unhandedat = 0, unhandedend = 0;
};

// Cuts the stored directory off, after checking that no lump data is lost by
// it and that no two lumps share data: a directory not read whole, a dirpos
// below 12 or beyond the end of the file, a lump whose data lies outside
// 12..dirpos, bytes behind the directory, or two non-empty lumps over the
// same bytes is refused with one line, and the archive is left byte for byte
// as it was.
bool cutdir(Change& ch);

// Offsets and sizes are signed 32-bit: no byte of the archive, its directory
// included, may lie past 2,147,483,647. Whether a file of size bytes fits as a
// new lump, or in place of a lump of oldsize bytes, behind lump data that ends
// at dataend with entries entries in the directory. A size below 0 is a file
// too large for any lump.
inline bool appendfits(std::int64_t dataend, std::int64_t entries, std::int64_t size) {
  return size >= 0 && dataend + size + kEntrySize * (entries + 1) <= kMaxOffset;
}
inline bool replacefits(std::int64_t dataend, std::int64_t entries, std::int64_t size, std::int64_t oldsize) {
  return size >= 0 && dataend + std::max<std::int64_t>(size - oldsize, 0) + kEntrySize * entries <= kMaxOffset;
}

// Makes room for an archive of total bytes, and staged bytes of new data for
// replaced lumps behind it, before any data moves, so that a full disk is
// found while nothing has changed yet. False when there is none.
bool reserve(Change& ch, std::int64_t total, std::int64_t staged);

// Appends a whole disk file behind the lump data, at most size bytes of it
// (its size when it was found). Returns the offset where it begins and sets
// size to the bytes appended; 0 after a reported failure, and then nothing of
// it counts. A file that is not a regular one, or that changes while it is
// read (or grew since it was found), is such a failure: it is told and not
// added, never stored cut. A small file is read whole and held: its bytes
// reach the archive with release(), which every later step of the change
// calls first; the caller calls it before it writes a line.
// With ahead, the file was opened, and read where that went well, ahead of
// its turn (Os::reader): what it brought counts as if it happened now, and a
// file left open is read on from here.
std::int32_t addlump(Change& ch, std::string_view path, std::int32_t& size, Reader::Source* ahead = nullptr);

// A file of at most kHoldMost bytes is read whole into memory and held.
inline constexpr std::int64_t kHoldMost = 16384;

// Writes the held lumps' bytes into the archive. A write that falls short is
// told as the lump it fell short in would tell it, and then the run stops
// with the change given up: the archive stays as it was. False then.
bool release(Change& ch);

// What became of a replacement: done, failed (a line or the run's stop said
// why), or not made because the file changed while it was read.
enum class Replaced { done, failed, changed };

// Puts the bytes of the open disk file fd, as source stamps it when it was
// opened, in place of lump's data (lump is a node of the directory list), and
// corrects the list: the lump takes the new size, every lump whose data lies
// behind it the shifted offset. An empty lump gets its new data behind all
// the lump data. The new data counts only once it is read whole from a file
// that did not change meanwhile; otherwise the lump is as it was.
Replaced replacelump(Change& ch, DirNode& lump, int fd, const Stamp& source);

// Takes these stretches of lump data (offset, size; in order, apart) out:
// what lies behind each slides down by what was taken below it.
void cutout(Change& ch, const std::vector<std::pair<std::int64_t, std::int64_t>>& cuts);

// Ends the change, however the run went: makes it through the journal, then
// closes the archive. A signal that came meanwhile halts the run only then.
// An archive made by makeunnamed() needs no journal: once the change is on
// the disk, it takes its name; a change given up leaves no file.
void finish(Change& ch);

}  // namespace zelk
