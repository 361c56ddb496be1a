/*
 * A pattern matches only a name equal to it, byte for byte.
 */
#include "spec/wildmatch.h"

namespace zelk {

bool wildmatch(std::string_view pattern, std::string_view name) { return pattern == name; }

}  // namespace zelk
