// Which lumps an operation touches, and the helpers that join the user's
// filespecs with an archive's directory.
#pragma once

#include <string>
#include <string_view>

#include "pak/format.h"
#include "filespec/speclist.h"

namespace zelk {

// Whether the filespec list picks the lump of this stored name: the
// last filespec that matches decides.
bool selected(std::string_view name, const SpecList& specs);

// Sets the filename of every lump that a lumpname:filename filespec names.
void applyalt(DirList& dir, const SpecList& specs);

// The first node, in list order from the first, whose stored name equals
// the name in lump-name form and lower case; dir.end() when there is none.
DirList::iterator findentry(std::string_view name, DirList& dir);

}  // namespace zelk
