// Replacing the data of one lump inside the archive.
#pragma once

#include <string_view>

#include "pak/change.h"

namespace zelk {

// Replaces the data of lump (a node of ch.dir.nodes) with the whole disk file
// at path, in place: the data behind the lump shifts by the change in size,
// the new data takes the old one's place, and the directory list is
// corrected. False after a reported failure, with the lump as it was; the run
// has stopped when the file could not be opened.
bool update(Change& ch, DirNode& lump, std::string_view path);

}  // namespace zelk
