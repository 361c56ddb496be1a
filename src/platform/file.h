// A binary file of the program: an open descriptor and a position that
// reads and writes advance, as DOS keeps one per handle.
#pragma once

#include <cstdint>

namespace zelk {

struct File {
  int fd = -1;
  std::int64_t pos = 0;
  bool isopen() const { return fd >= 0; }
};

}  // namespace zelk
