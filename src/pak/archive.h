// Opening an archive and reading its directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pak/format.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/runtime.h"

namespace zelk {

// The directory as read, with what a modifying run must know about it.
struct Directory {
  DirList nodes;
  std::int32_t dirpos = 0;
  std::int32_t dirsize = 0;
  bool whole = false;  // read whole: every entry the header promises is in the list
  // The entries as read, storedlen bytes, kept for a change that may write
  // them back in place (DirUse::inplace); empty otherwise.
  std::unique_ptr<std::uint8_t[]> stored;
  std::size_t storedlen = 0;
};

// Opens an existing archive and checks "PACK". List and extract open it for
// reading only; the modifying modes for reading and writing. On false a
// message was written; the file is open only if the open itself worked.
bool open(Runtime& rt, File& pak, std::string_view name, OpenMode mode);

// The open of list and extract, which only read: on false the file is
// closed again, as nothing was written to it.
bool openread(Runtime& rt, File& pak, std::string_view name);

// Writes the 12-byte empty header into a file just created.
void writehdr(Runtime& rt, File& pak);

// Makes a new archive for name, with the empty header, in a file that has no
// name yet: it takes the name only once a change over it is made (see
// pak/change.h), so no other run sees it half made, and a run that stops
// first leaves no file behind. False when none was made: where the file
// system makes no such file (nothing said, pak not open), or when the header
// could not be written or a journal left beside the name could not be ended
// (said, pak open).
bool makeunnamed(Runtime& rt, File& pak, std::string_view name);

// What a run reads the directory for.
enum class DirUse {
  files,    // extract, add: each lump's local file too (the node's filename)
  entries,  // remove: the entries alone
  inplace,  // rename: the entries, and the directory as stored for a change in place
};

// Reads dirpos, dirsize and the entries into dir. False when the directory
// could not be read whole (a message was written); dir.nodes is then empty.
bool readdir(Runtime& rt, File& pak, Directory& dir, DirUse use = DirUse::files);

// The same, without building the list: the entries as stored, in order, for
// a reader that needs no more (a listing of 65,535 lumps stays as cheap as
// the read itself). dir gets dirpos, dirsize and whole.
bool readentries(Runtime& rt, File& pak, Directory& dir, std::vector<PakEntry>& entries);

// Closes the file; a failure is the runtime error report.
void close(Runtime& rt, File& f, std::string_view where);

}  // namespace zelk
