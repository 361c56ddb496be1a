// An archive changed in place: the directory is cut off, lump data is
// appended or shifted, and a new directory is written behind the data.
//
// Whatever stops the run once the directory is cut (a failed transfer, a
// runtime error, a signal, the answer "q"), finish() makes the archive whole
// before the program ends: a transfer that stopped half way is carried on to
// its end, and the directory written describes the data really in the file.
// Only a kill that cannot be caught, or a power loss, can still leave an
// archive without its directory.
//
// The old directory stays in the file until something overwrites it, and the
// file is cut to its new size only after the new directory is in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "pak/archive.h"
#include "pak/transfer.h"

namespace zelk {

struct Change {
  Change(Runtime& rt, File& pak, Directory& dir) : rt(rt), pak(pak), dir(dir) {}
  ~Change();  // finishes a change that an exception left unfinished
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  Runtime& rt;
  File& pak;
  Directory& dir;
  std::int64_t dataend = 0;  // lump data ends here; the directory goes behind it
  bool cut = false;

  // Transfers that stopped half way, and what their end makes true of the list.
  std::vector<Transfer> pending;
  std::function<void(std::vector<Transfer>&)> pendingdone;
  std::vector<int> openfiles;  // disk files a pending transfer still reads; finish closes them
};

// Cuts the stored directory off, after checking that no lump data is lost by
// it: a directory not read whole, a dirpos below 12 or beyond the end of the
// file, a lump whose data lies outside 12..dirpos, or bytes behind the
// directory is refused with one line, and the archive is left byte for byte as
// it was.
bool cutdir(Change& ch);

// Whether a transfer got all its bytes in place.
inline bool through(const Transfer& t) { return t.done >= t.len; }

// Makes room for an archive of total bytes before any data moves, so that a
// full disk is found while nothing has changed yet. False when there is none.
bool reserve(Change& ch, std::int64_t total);

// Carries out the transfers in order, then calls done, which brings the
// directory list (and dataend) in line with the data. Returns -1, or the index
// of the transfer that failed; the change then stays pending and finish()
// carries it on. Should a transfer fail for good, finish() still calls done
// with the transfers as far as they got (see through()): done describes what
// is really in the file then. While a change is pending, nothing new is begun and the
// result is 0: the caller stops.
int apply(Change& ch, std::vector<Transfer> steps, std::function<void(std::vector<Transfer>&)> done);

// Appends a whole disk file behind the lump data. Returns the offset where it
// begins and sets size to the bytes appended; 0 after a reported failure, and
// then the bytes that did get written lie beyond dataend and count for nothing.
std::int32_t addlump(Change& ch, std::string_view path, std::int32_t& size);

// Writes the directory list at dataend and points the header at it, then cuts
// the file behind it. With quiet set, writes no message.
bool writedir(Change& ch, bool quiet = false);

// Ends the change, however the run went: carries on what is pending, writes
// the directory (once more if that failed), and closes the archive. A signal
// that came meanwhile halts the run only then.
void finish(Change& ch);

}  // namespace zelk
