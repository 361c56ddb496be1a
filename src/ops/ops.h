// The five operations, one per run.
#pragma once

#include <string_view>

#include "platform/runtime.h"
#include "filespec/speclist.h"

namespace zelk {

// Each operation takes the archive's path and the parsed filespecs and returns nothing: failures
// are reported through rt, which the caller asks afterwards.
void list(Runtime& rt, std::string_view archive, const SpecList& specs);
void extractall(Runtime& rt, std::string_view archive, const SpecList& specs);
void add(Runtime& rt, std::string_view archive, const SpecList& specs);
void removeall(Runtime& rt, std::string_view archive, const SpecList& specs);
void rename(Runtime& rt, std::string_view archive, const SpecList& specs);

}  // namespace zelk
