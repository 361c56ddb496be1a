// The disk files that an add run turns into lumps.
#pragma once

#include "pak/format.h"
#include "platform/runtime.h"
#include "filespec/select.h"
#include "filespec/speclist.h"

namespace zelk {

// The size a new node carries for a file larger than 2,147,483,647 bytes: no
// size field of an archive could hold it, so add refuses it.
inline constexpr std::int32_t kTooLarge = -1;

// One new node for each regular, visible file that a filespec names, in
// filespec order and, within one pattern, in the order the search gives. A
// directory stands for every such file under it, in byte order of their
// paths; its path, or the lump name of a lumpname:dir filespec, begins their
// lump names.
// A lumpname:filename filespec reuses an earlier new node of that lump
// name. Each node carries its lump name, its file path and the file's size,
// with pos 0: nothing is written yet. Prints nothing, but one line for each
// FIFO or device named outright, which gets no node. Marks in hits each
// filespec that found a file.
DirList scanfiles(Runtime& rt, const SpecList& specs, Hits& hits);
DirList scanfiles(Runtime& rt, const SpecList& specs);

}  // namespace zelk
