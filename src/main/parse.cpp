#include "main/parse.h"

#include "main/version.h"

namespace zelk {
namespace {

// Sets the mode once; a second mode switch, the same one included, is an error.
void setmode(Runtime& rt, Mode& mode, Mode want, std::string_view arg) {
  if (mode != Mode::none) {
    rt.say("parse: mode already set " + std::string(arg));
    rt.halt(kExitUsage);
    return;
  }
  mode = want;
}

// One switch argument: only its second character counts, in either case.
// The two long options every Linux user tries first are taken whole.
void doswitch(Runtime& rt, std::string_view arg, Mode& mode, bool& include) {
  if (arg == "--help") {
    usage(rt);
    return;
  }
  if (arg == "--version") {
    rt.say(std::string("zelk ") + kVersion);
    rt.halt(kExitOk);
    return;
  }
  char c = arg[1];
  if (c >= 'a' && c <= 'z') c = char(c - 32);
  Options& o = rt.opt;
  switch (c) {
    case '?': usage(rt); break;
    case 'L': setmode(rt, mode, Mode::list, arg); break;
    case 'E': setmode(rt, mode, Mode::extract, arg); break;
    case 'A': setmode(rt, mode, Mode::add, arg); break;
    case 'R': setmode(rt, mode, Mode::remove, arg); break;
    case 'N': setmode(rt, mode, Mode::rename, arg); break;
    case 'O': o.override = true; break;
    case 'V': o.verbose = true; break;
    case 'F': o.force = true; break;
    case 'I': o.interactive = true; break;
    case 'Q': o.query = true; break;
    case 'B': o.backup = true; break;
    case 'J': o.justnames = true; break;
    case 'D': o.debug = true; break;
    case 'X': include = !include; break;  // not on the help screen
    default:
      rt.say("parse: unknown parameter " + std::string(arg));
      rt.halt(kExitUsage);
      break;
  }
}

}  // namespace

Mode parse(Runtime& rt, const std::vector<std::string>& args, std::string& archive, SpecList& specs) {
  Mode mode = Mode::none;
  bool include = true;
  archive.clear();
  rt.opt = Options{};
  specs = SpecList{};  // the sentinel alone

  // An empty argument ('' in a shell) names nothing and is passed over.
  std::vector<std::string_view> given;
  for (const std::string& a : args)
    if (!a.empty()) given.push_back(a);
  if (given.empty()) {
    rt.say("Type `zelk -?` for help.");
    rt.halt(kExitOk);
    return Mode::none;
  }

  for (std::string_view arg : given) {
    if (arg[0] == '-') {
      if (arg.size() == 1) {
        rt.say("parse: bad parameter " + std::string(arg));
        rt.halt(kExitUsage);
      } else {
        doswitch(rt, arg, mode, include);
      }
    } else if (arg[0] == '@') {
      if (arg.size() == 1) {
        rt.say("parse: no file specified " + std::string(arg));
        rt.halt(kExitUsage);
      } else {
        readlist(rt, arg, include, specs);
      }
    } else if (archive.empty()) {
      archive = addext(arg);
      // A longer name could only be cut, and would name another file.
      if (archive.size() > kMaxPath) {
        rt.fail("parse: " + archive + ": an archive name holds at most " + num(kMaxPath) + " characters");
        rt.halt(kExitFailed);
      }
    } else {
      addspec(rt, arg, include, specs);
    }
    if (rt.stopped()) return Mode::none;
  }

  if (mode == Mode::none) {
    rt.say("parse: no operating mode specified");
    rt.halt(kExitUsage);
    return Mode::none;
  }
  if (archive.empty()) {
    rt.say("parse: no .PAK file specified");
    rt.halt(kExitUsage);
    return Mode::none;
  }
  return mode;
}

std::string addext(std::string_view name) {
  std::string result(name);
  if (result.find('.') == std::string::npos) result.append(".pak");
  return result;
}

}  // namespace zelk
