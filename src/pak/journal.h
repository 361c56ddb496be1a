// The journal that makes a change to an archive all or nothing.
//
// It lives beside the archive, as the archive's name with "-journal" behind
// it, and holds no more than the change needs to be ended one way or the
// other after a crash or a power loss:
//
//  - before anything is appended where the directory stood, the bytes from
//    the old directory to the old end, the old header and the old size: with
//    them an unfinished change is rolled back (the lump data before the old
//    directory is never touched while only they are kept);
//  - once every new byte is in the archive and on the disk, the change as it
//    will end: the moves of data inside the archive, the new directory and
//    where it goes. From then on an unfinished change is carried to its end.
//    A move that overwrites bytes a later step of it still reads goes in
//    batches; before each batch the bytes it destroys and still needs are
//    saved in one of two slots, so that the batch can always be made again.
//
// The journal names the archive's device and inode; one that belongs to
// another file is never applied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pak/transfer.h"
#include "platform/file.h"
#include "platform/runtime.h"

namespace zelk {

// Bytes of the archive to put elsewhere in it.
struct Span {
  std::int64_t src = 0, dst = 0, len = 0;
};

// How a change ends: the moves, in an order in which none reads bytes an
// earlier one wrote; then the directory at dataend, the header pointing at it
// and the file cut behind it.
struct Plan {
  std::vector<Span> moves;
  std::int64_t dataend = 0;
  std::vector<std::uint8_t> dir;
};

struct JournalLimits {
  std::int64_t slot = std::int64_t(31) << 20;  // saved bytes per batch, in each of two slots: 64 MiB in all
  // A batch this long saves no more and ends instead, unless the data it
  // moves shifts by less than a sixteenth of it: then it saves on up to a slot.
  std::int64_t batch = std::int64_t(12) << 20;
  // A first move of data up by whole blocks of the file system, this long or
  // longer, is made by the file system where it can: it opens the space in
  // the file instead of copying what lies behind.
  std::int64_t shift = std::int64_t(1) << 20;
};
// The limits new journals are written with (tests make them small).
JournalLimits& journallimits();

std::string journalpath(std::string_view archive);

struct Journal {
  std::string path;
  int fd = -1;
  bool saved = false;       // the old directory and header are on the disk in it
  std::int64_t redoat = 0;  // where the account of how the change ends goes
  bool failed = false;      // a write or sync of the journal failed
};

// Saves the old header, size and what lies from olddirpos to the end, then
// syncs. False (with a line) when the journal cannot be made.
bool saveold(Runtime& rt, Journal& j, const File& pak, std::int64_t olddirpos, std::int64_t oldsize);

// Stretches of the archive (offset, length), in order and apart.
using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A change that writes the directory back in place at its size (a rename):
// the stretches of it that differ, and their bytes as they are now; and what
// is written: stretches that take in those close together, the unchanged
// bytes between them included, from the directory as it will be.
struct Edits {
  Stretches at;
  std::vector<std::uint8_t> old;
  Stretches put;
  std::unique_ptr<std::uint8_t[]> dir;  // the directory as it will be
  std::int64_t dirpos = 0, dirlen = 0;  // where it lies, the same before and after
};

// As saveold(), for such a change: the journal keeps only the bytes the
// change overwrites, however long the directory.
bool saveedits(Runtime& rt, Journal& j, const File& pak, std::int64_t olddirpos, std::int64_t oldsize,
               const Edits& edits);

// Ends a change that moves nothing below the old directory: the directory
// and header are written, the file cut, the archive synced. Needs saveold().
bool settle(Runtime& rt, Journal& j, const File& pak, const Plan& plan, bool quiet);

// The same for a change saved by saveedits(): only the stretches of
// edits.put are written. The plan needs no directory.
bool settleedits(Runtime& rt, const File& pak, const Plan& plan, const Edits& edits, bool quiet);

// Makes the change final: writes how it ends into the journal (after syncing
// what was appended), then carries it out. After a failure the journal stays,
// for recover() to end the change: notbegun (a line said so) rolls back what
// saveold() covers, the others carry the change to its end.
enum class Outcome { done, notbegun, movefailed, stopped };
Outcome carryout(Runtime& rt, Journal& j, const File& pak, Plan plan);

// Makes a change to an archive that no other run sees yet (one made by
// makeunnamed()): the moves one after another, then the directory, the
// header and the cut behind it, then the sync. No journal: whatever stops it,
// the archive never takes its name. done, movefailed or stopped (said).
Outcome carrydirect(Runtime& rt, const File& pak, const Plan& plan);

// Removes the journal for good: the change is over.
bool dropjournal(Runtime& rt, Journal& j);

// What recover() found.
enum class Recovery { none, rolledback, finished, failed };

// Ends the change that a journal beside the archive describes, if any, on the
// archive open for writing in pak: rolls it back or carries it on, syncs, and
// removes the journal. With quiet set it writes no line.
Recovery recover(Runtime& rt, const File& pak, bool quiet = false);

// Whether a journal beside the archive holds a change for it: what a run
// that only reads must not read past.
bool pending(Runtime& rt, const File& pak);

}  // namespace zelk
