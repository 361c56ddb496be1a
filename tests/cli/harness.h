// Runs the built zelk binary as a user would: in a directory of the test's,
// with its standard output captured, and with either no terminal at all or
// a pseudo-terminal on which the test types keys.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk::test {

struct Result {
  int exitcode = -1;             // or 128 + signal
  std::string output;            // standard output, bytes as written
  std::vector<unsigned> oflags;  // on a cooked terminal: its output modes as each key was typed
};

// No controlling terminal, no standard input. With unprivileged set, the
// child drops to user 65534 first when the tests run as root, so that file
// permissions count for it. With limit set, SIGALRM ends the program should
// it still run after that many seconds: a hang shows as exit code 142.
Result runzelk(const std::string& dir, const std::vector<std::string>& args, bool unprivileged = false,
               unsigned limit = 0);

// A pseudo-terminal as the controlling terminal. Each step waits until the
// output so far holds `after` (from where the last match ended), then types
// `keys`, or sends `signal` to the program when that is set. With stdoutfile
// set, standard output goes to that file instead and the steps wait on a
// short pause instead of on text. With cooked set, the terminal starts as a
// shell leaves it (line ends translated, echo, line editing), and keys are
// typed only once the program has put it into its key wait.
struct Step {
  std::string after;
  std::string keys;
  int signal = 0;
};
Result runpty(const std::string& dir, const std::vector<std::string>& args, const std::vector<Step>& steps,
              const std::string& stdoutfile = "", bool cooked = false);

// The lines of an output, LF ends removed, without the banner and the
// empty line after it.
std::vector<std::string> lines(const std::string& output);

}  // namespace zelk::test
