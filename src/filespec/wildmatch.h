// "*" and "?" patterns over lump names.
#pragma once

#include <string_view>

namespace zelk {

// True when the whole name matches the whole pattern.
bool wildmatch(std::string_view pattern, std::string_view name);

}  // namespace zelk
