// A binary file of the program: an open descriptor and the position where the
// next read or write of the caller's goes. The descriptor's own offset is
// never used: every transfer says where it reads or writes (pread, pwrite).
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

struct File {
  int fd = -1;
  std::int64_t pos = 0;
  std::string path;      // the name it was opened by, for the archive's journal
  bool unnamed = false;  // made without a name: it takes path as its name once whole
  bool isopen() const { return fd >= 0; }
};

}  // namespace zelk
