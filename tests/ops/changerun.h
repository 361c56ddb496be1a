// Runs one of the modifying operations in-process on an archive written for
// the test, and reads the archive back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"
#include "filespec/speclist.h"
#include "support/filespecs.h"
#include "support/support.h"

namespace zelk::test {

// An archive with its lump data area given whole (from offset 12 up to the
// directory), then the directory of these entries, then tail bytes that lie
// behind the directory.
inline std::string rawpak(std::string_view data, const std::vector<Entry>& entries, std::string_view tail = "") {
  std::string dir;
  for (const Entry& e : entries) dir += entrybytes(e);
  return "PACK" + le32(std::int32_t(12 + data.size())) + le32(std::int32_t(dir.size())) + std::string(data) + dir +
         std::string(tail);
}

using Driver = void (*)(Runtime&, std::string_view, const SpecList&);

struct Outcome {
  int code = -1;
  std::string out;    // standard output, lines ended "\n"
  std::string after;  // the archive's bytes afterwards
  int calls = 0;      // file operations the run made
  int fired = 0;      // of them failed
};

// Writes bytes as the archive (game.pak unless named) in a fresh directory and
// runs the operation on it with these filespecs and switches (-v, -d, -o).
inline Outcome runop(Driver op, std::string_view bytes, const std::vector<std::string>& specs,
                     const std::vector<std::string>& switches = {}, FaultPlan plan = {},
                     const std::string& name = "game.pak") {
  TempDir dir;
  const std::string pak = dir / name;
  writefile(pak, bytes);
  FaultOs os(plan);
  Runtime rt(os);
  for (const std::string& s : switches) {
    if (s == "-v") rt.opt.verbose = true;
    if (s == "-d") rt.opt.debug = true;
    if (s == "-o") rt.opt.override = true;
  }
  op(rt, pak, specsof(specs));
  Outcome o;
  o.code = rt.exitcode();
  o.out = os.output;
  o.after = readfile(pak);
  o.calls = os.calls;
  o.fired = os.fired;
  return o;
}

}  // namespace zelk::test
