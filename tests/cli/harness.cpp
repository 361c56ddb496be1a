/*
 * Starts the built zelk binary in a child process inside a given directory and hands back what it
 * wrote and how it ended. runzelk gives it no terminal, stdin from /dev/null and stdout through a
 * pipe; runpty gives it a pseudo-terminal and types each step's keys once that step's cue has
 * appeared. Both use execzelk to start the child and waitfor to get its exit code. lines splits
 * the collected output and drops the banner and the empty line after it.
 */
#include "cli/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#ifndef ZELK_BINARY
#define ZELK_BINARY "zelk"
#endif

namespace zelk::test {
namespace {

// Child side only: 126 means the chdir failed, 127 the exec.
[[noreturn]] void execzelk(const std::string& dir, const std::vector<std::string>& args) {
  if (::chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ZELK_BINARY));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(ZELK_BINARY, argv.data());
  _exit(127);
}

int waitfor(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; a death by signal maps to 128 plus its number, so a
  // SIGKILL reads as 137.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result runzelk(const std::string& dir, const std::vector<std::string>& args, bool unprivileged, unsigned limit) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    // As root, the unprivileged run drops all groups and takes group and user 65534 so that file
    // modes bind; any failure exits with 125, which callers treat as a setup failure.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      _exit(125);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // The alarm survives execv, so a run longer than limit seconds dies by SIGALRM and reports
    // 142.
    if (limit > 0) ::alarm(limit);  // outlives the exec
    execzelk(dir, args);
  }
  ::close(out[1]);
  Result r;
  char buf[65536];
  // Reads until end of file, which comes only once every holder of the write end has closed it;
  // that is why the parent closed its own copy first.
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, std::size_t(n));
  }
  ::close(out[0]);
  r.exitcode = waitfor(pid);
  return r;
}

Result runpty(const std::string& dir, const std::vector<std::string>& args, const std::vector<Step>& steps,
              const std::string& stdoutfile, bool cooked) {
  struct termios tio {};
  cfmakeraw(&tio);  // no translation of line ends, no echo
  if (cooked) {
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO;
    tio.c_iflag |= ICRNL;
  }
  // ISIG with VINTR set to 3 turns a typed Ctrl-C byte into a SIGINT for zelk.
  tio.c_lflag |= ISIG;
  tio.c_cc[VINTR] = 3;
  tio.c_cc[VMIN] = 1;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, &tio, nullptr);
  if (pid == 0) {
    if (!stdoutfile.empty()) {
      int f = ::open(stdoutfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(f, 1);
      ::close(f);
    }
    execzelk(dir, args);
  }
  Result r;
  std::size_t seen = 0, next = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto lastkey = std::chrono::steady_clock::now();
  for (;;) {
    if (next < steps.size()) {
      bool ready;
      std::size_t upto = seen;
      if (stdoutfile.empty()) {
        auto at = r.output.find(steps[next].after, seen);
        ready = at != std::string::npos;
        if (ready) upto = at + steps[next].after.size();
      } else {
        // With stdout in a file the cue cannot be seen, so a step is sent once 300 ms have passed
        // since the start or the previous key.
        ready = std::chrono::steady_clock::now() - lastkey > std::chrono::milliseconds(300);
      }
      struct termios now {};
      // In cooked mode a key goes only after zelk has turned off line input and echo, and the
      // output flags at that moment are recorded.
      if (ready && cooked) {
        // Typed before the key wait, a key would be echoed by the terminal.
        ready = ::tcgetattr(master, &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
        if (ready) r.oflags.push_back(unsigned(now.c_oflag));
      }
      // Later cues are searched only after this match, so a repeated prompt needs a fresh
      // appearance.
      if (ready) seen = upto;
      if (ready) {
        const std::string& k = steps[next].keys;
        if (steps[next].signal)
          ::kill(pid, steps[next].signal);
        else if (::write(master, k.data(), k.size()) < 0)
          break;
        lastkey = std::chrono::steady_clock::now();
        ++next;
        continue;
      }
    }
    struct pollfd p {
      master, POLLIN, 0
    };
    int n = ::poll(&p, 1, 50);
    if (n > 0) {
      char buf[4096];
      ssize_t got = ::read(master, buf, sizeof buf);
      if (got <= 0) break;  // the child has gone: EIO on the master
      r.output.append(buf, std::size_t(got));
    }
    // After 20 seconds the child is killed, and its exit code reads as 137.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(master);
  r.exitcode = waitfor(pid);
  return r;
}

std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> all;
  std::size_t at = 0;
  while (at < output.size()) {
    auto end = output.find('\n', at);
    if (end == std::string::npos) {
      all.push_back(output.substr(at));
      break;
    }
    all.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  // Drops the banner and the blank line; with fewer than two lines nothing is left. "B\n\nx\n"
  // gives just x, since a final newline adds no empty line.
  if (all.size() >= 2)
    all.erase(all.begin(), all.begin() + 2);
  else
    all.clear();
  return all;
}

}  // namespace zelk::test
