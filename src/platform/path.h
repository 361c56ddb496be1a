// Splitting paths: pure text, shared by the filespec code and the archive layer.
#pragma once

#include <string>
#include <string_view>

#include "platform/bounded.h"

namespace zelk {

// The last component of a path ("\" and "/" separate, ":" does not).
inline std::string basename(std::string_view path) {
  Str255 p(path);
  std::string_view v = p.view();
  std::size_t cut = v.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::string(v);
  return std::string(v.substr(cut + 1));
}

}  // namespace zelk
