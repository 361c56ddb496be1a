// The state of one run that every layer shares: the options, the one output
// channel, and how the run is to end.
//
// Nothing below main ends the process. A step that must stop the run records
// its exit code with halt() and returns; every caller sees stopped() and
// returns too, so that a change in progress is always finished first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bounded.h"
#include "platform/os.h"

namespace zelk {

struct Options {
  bool override = false;     // -o
  bool verbose = false;      // -v
  bool force = false;        // -f
  bool interactive = false;  // -i
  bool query = false;        // -q (accepted, no effect)
  bool backup = false;       // -b
  bool justnames = false;    // -j
  bool debug = false;        // -d
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailed = 2;  // a line reported that something asked for was not done
inline constexpr int kExitRefused = 3;
inline constexpr int kExitQuit = 4;
inline constexpr int kExitBreak = 255;

// Runtime error numbers.
inline constexpr int kShortRead = 100;
inline constexpr int kShortWrite = 101;
static_assert(kNoStamp == kShortRead, "a source whose state is not to be had is a short read");
inline constexpr int kNoMemory = 203;

struct Runtime {
  explicit Runtime(Os& os) : os(os) {}

  Os& os;
  Options opt;
  bool failed = false;  // a failure line was written
  int stop = -1;        // exit code once the run must end early

  // Text without a line end (prompts), and whole lines ended by LF alone, as
  // every Linux tool reads them. Names from archives and paths reach the
  // terminal only in visible form: a control byte in any of them is shown in
  // caret notation, here, for every line there is.
  void text(std::string_view s) {
    if (controls(s))
      os.out(visible(s));
    else
      os.out(s);
  }
  void say(std::string_view line) {
    text(line);
    os.out("\n");
  }
  // A line that reports that something asked for was not done.
  void fail(std::string_view line) {
    say(line);
    failed = true;
  }

  void halt(int code) {
    if (stop < 0) stop = code;
  }
  bool stopped() const { return stop >= 0; }

  // An operation whose failure nothing tests: the runtime error report.
  void fatal(int code, std::string_view where) {
    say("Runtime error " + std::to_string(code) + " at " + std::string(where));
    halt(code);
  }

  // A signal asked the program to stop: true, with the run halted.
  bool interrupted() {
    int sig = os.interrupted();
    if (sig == 0) return false;
    halt(sig == 2 ? kExitBreak : 128 + sig);
    return true;
  }

  // One key for a prompt or the pager. Ctrl-C halts the run with 255 and
  // gives kBreak; with no terminal the answer is kNoTerminal.
  int key() {
    int k = os.key();
    if (k == kBreak) halt(os.interrupted() > 0 && os.interrupted() != 2 ? 128 + os.interrupted() : kExitBreak);
    return k;
  }

  int exitcode() const { return stop >= 0 ? stop : failed ? kExitFailed : kExitOk; }
};

// Decimal text of a number, as every message writes it.
inline std::string num(std::int64_t n) { return std::to_string(n); }

}  // namespace zelk
