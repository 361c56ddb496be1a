// The list operation's line for one lump.
#pragma once

#include "pak/format.h"
#include "platform/runtime.h"

namespace zelk {

// One line: the name in 40 columns, "Pos=" and the offset, "  Size=" and the
// length, each number right-aligned in 8 columns (wider ones written whole),
// and " (bytes)". With -j the name alone.
void showentry(Runtime& rt, const PakEntry& e);

}  // namespace zelk
