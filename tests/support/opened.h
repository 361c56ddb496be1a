// An archive opened for change and its directory read, as a modifying run
// starts: the setup that change, transfer and update tests share.
#pragma once

#include <string>

#include "pak/archive.h"
#include "pak/change.h"
#include "platform/os.h"
#include "platform/runtime.h"

namespace zelk::test {

struct Opened {
  // Opens path for reading and writing and reads its directory; ok tells
  // whether both worked. The directory is not cut: tests call cutdir(ch).
  Opened(Os& os, const std::string& path)
      : rt(os), ch(rt, pak, dir), ok(open(rt, pak, path, OpenMode::readwrite) && readdir(rt, pak, dir)) {}

  Runtime rt;
  File pak;
  Directory dir;
  Change ch;
  bool ok;
};

}  // namespace zelk::test
