// The write guard: the game's own archives are never changed unless -o.
#pragma once

#include <string_view>

#include "platform/runtime.h"

namespace zelk {

// True when the archive of this name may be changed. False after the line
// "safety: will not write to PAK0.PAK" (or PAK1.PAK), with the run halted
// with kExitRefused. Only the name is looked at, never the file.
bool safety(Runtime& rt, std::string_view archive);

}  // namespace zelk
