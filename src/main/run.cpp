#include "main/run.h"

#include "main/parse.h"
#include "ops/ops.h"
#include "platform/runtime.h"

namespace zelk {

int run(const std::vector<std::string>& args, Os& os) {
  Runtime rt(os);
  rt.say(kBanner);
  rt.say("");
  Str255 archive;
  SpecList specs;
  Mode mode = parse(rt, args, archive, specs);
  switch (mode) {
    case Mode::none: break;
    case Mode::list: list(rt, archive.view(), specs); break;
    case Mode::extract: extractall(rt, archive.view(), specs); break;
    case Mode::add: add(rt, archive.view(), specs); break;
    case Mode::remove: removeall(rt, archive.view(), specs); break;
    case Mode::rename: rename(rt, archive.view(), specs); break;
  }
  if (!os.flush()) rt.halt(kShortWrite);
  return rt.exitcode();
}

}  // namespace zelk
