/*
 * Prints the banner and a blank line, parses the command line, then runs the one operation its
 * mode names; when parsing ends the run, it returns Mode::none and no operation runs.
 */
#include "main/run.h"

#include <new>

#include "main/parse.h"
#include "ops/ops.h"
#include "platform/runtime.h"

namespace zelk {

int run(const std::vector<std::string>& args, Os& os) {
  Runtime rt(os);
  rt.say(kBanner);
  rt.say("");
  std::string archive;
  SpecList specs;
  try {
    Mode mode = parse(rt, args, archive, specs);
    switch (mode) {
      case Mode::none: break;
      case Mode::list: list(rt, archive, specs); break;
      case Mode::extract: extractall(rt, archive, specs); break;
      case Mode::add: add(rt, archive, specs); break;
      case Mode::remove: removeall(rt, archive, specs); break;
      case Mode::rename: rename(rt, archive, specs); break;
    }
  } catch (const std::bad_alloc&) {
    // The heap ran out: nothing below can go on without memory.
    rt.fatal(kNoMemory, "heap");
  }
  // The flush comes last, after any operation or heap failure, so a failed write of buffered
  // output still halts the run.
  if (!os.flush()) rt.halt(kShortWrite);
  return rt.exitcode();
}

}  // namespace zelk
