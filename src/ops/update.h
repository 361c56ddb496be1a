// Replacing the data of one lump inside the archive.
#pragma once

#include <string_view>

#include "pak/change.h"

namespace zelk {

// Replaces the data of lump (a node of ch.dir.nodes) with the whole disk file
// at path, in place: the data behind the lump is shifted once by the change
// in size, the new data is copied over the old, and the directory list is
// corrected. False after a reported failure; the run has stopped when the
// file could not be opened, and a transfer that failed stays pending for
// finish() to carry on.
bool update(Change& ch, DirNode& lump, std::string_view path);

}  // namespace zelk
