#include "pak/guard.h"

#include "platform/bounded.h"
#include "platform/path.h"

namespace zelk {

bool safety(Runtime& rt, std::string_view archive) {
  if (rt.opt.override) return true;
  // A drive colon is no separator: "c:pak0.pak" is a name of its own.
  std::string base = basename(archive);
  lowercase(base);
  const char* refused = base == "pak0.pak" ? "PAK0.PAK" : base == "pak1.pak" ? "PAK1.PAK" : nullptr;
  if (!refused) return true;
  rt.say(std::string("safety: will not write to ") + refused);
  rt.halt(kExitRefused);
  return false;
}

}  // namespace zelk
