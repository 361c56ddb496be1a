// Which lumps an operation touches, and the helpers that join the user's
// filespecs with an archive's directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pak/format.h"
#include "filespec/speclist.h"
#include "platform/runtime.h"

namespace zelk {

// Whether the filespec list picks the lump of this stored name: the
// last filespec that matches decides.
bool selected(std::string_view name, const SpecList& specs);

// Which filespecs have matched something in a run: one flag per node of
// the list, the sentinel's included.
using Hits = std::vector<bool>;
inline Hits nohits(const SpecList& specs) { return Hits(specs.nodes.size(), false); }

// The same, marking in hits every filespec that matches the name.
bool selected(std::string_view name, const SpecList& specs, Hits& hits);

// After the walk: one line "MODE: nothing matches FILESPEC" for each filespec
// meant to select something (not an exclusion) that matched nothing. Each is
// a failure of the run.
void nothingmatches(Runtime& rt, std::string_view mode, const SpecList& specs, const Hits& hits);

// Sets the filename of every lump that a lumpname:filename filespec names,
// the stored name taken in lump-name form.
void applyalt(DirList& dir, const SpecList& specs);

// The first node, in list order from the first, whose stored name in
// lump-name form equals the name in lump-name form; dir.end() when there is
// none. A stored "Maps\E1M1.BSP" is found as "maps/e1m1.bsp".
DirList::iterator findentry(std::string_view name, DirList& dir);

}  // namespace zelk
