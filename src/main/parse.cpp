#include "main/parse.h"

namespace zelk {

// Placeholder until the parser lands.
Mode parse(Runtime& rt, const std::vector<std::string>&, Str255&, SpecList&) {
  rt.say("Type `zelk -?` for help.");
  rt.halt(kExitOk);
  return Mode::none;
}

Str255 addext(std::string_view name) { return Str255(name); }

void usage(Runtime& rt) { rt.halt(kExitOk); }

}  // namespace zelk
