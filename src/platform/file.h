// A binary file of the program: an open descriptor and a position that
// reads and writes advance, as DOS keeps one per handle.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

struct File {
  int fd = -1;
  std::int64_t pos = 0;
  std::string path;  // the name it was opened by, for the archive's journal
  bool isopen() const { return fd >= 0; }
};

}  // namespace zelk
