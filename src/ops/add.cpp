#include "ops/ops.h"

namespace zelk {

void add(Runtime& rt, std::string_view, const SpecList&) { rt.say("main: mode not yet implemented"); }

}  // namespace zelk
