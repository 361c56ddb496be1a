// Splitting paths: pure text, shared by the filespec code and the archive layer.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// The longest path the program takes: the platform's own limit, less the
// NUL that ends it. A longer name is refused, never cut.
#ifdef PATH_MAX
inline constexpr std::size_t kMaxPath = PATH_MAX - 1;
#else
inline constexpr std::size_t kMaxPath = 4095;
#endif

// The last component of a path ("\" and "/" separate, ":" does not).
inline std::string basename(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::string(path);
  return std::string(path.substr(cut + 1));
}

}  // namespace zelk
