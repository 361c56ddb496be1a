// kill -9 at random instants of -a, -r and -n on a large archive, then the
// next run: the archive is byte for byte as it was or as the run would have
// left it. ZELK_SLOW=1 (ctest label "slow") makes it a 200 MB archive and
// many more kills.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/harness.h"
#include "support/support.h"

namespace zelk::test {
namespace {

bool slow() { return std::getenv("ZELK_SLOW") != nullptr; }

// Starts the binary in dir with no output; its pid.
pid_t start(const std::string& dir, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    std::string bin = ZELK_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Kill, AKillAtAnyInstantLeavesTheArchiveOldOrNew) {
  const std::size_t lumps = slow() ? 4000 : 300;
  const std::size_t each = slow() ? 50000 : 40000;  // about 200 MB, or 12 MB
  const int kills = slow() ? 40 : 6;
  TempDir dir;
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (std::size_t i = 0; i < lumps; ++i) sizes.push_back({"maps/m" + std::to_string(i) + ".bsp", each + i % 977});
  const std::string before = makepak(sized(sizes, 17));
  writefile(dir / "m1.bsp", filler(each + 150000, 3));  // replaces a lump near the start, bigger
  writefile(dir / "new.wav", filler(3000000, 4));
  // Bigger by ten whole blocks: the file system may open the space for it.
  writefile(dir / "m2.bsp", filler(each + 2 + 10 * 4096, 5));
  const std::vector<std::vector<std::string>> runs = {
      {"x.pak", "-a", "maps/m1.bsp:m1.bsp", "sound/new.wav:new.wav"},
      {"x.pak", "-a", "maps/m2.bsp:m2.bsp"},
      {"x.pak", "-r", "maps/m1*.bsp", "maps/m5*.bsp"},
      {"x.pak", "-n", "maps/m0.bsp:a.bsp", "maps/m299.bsp:b.bsp"},
  };
  std::mt19937 rng(1996);
  int midway = 0, total = 0;
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1]);
    // The archive the run leaves when nothing stops it, and how long it takes.
    writefile(dir / "x.pak", before);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(finish(start(dir.path(), args)), 0);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    const std::string after = readfile(dir / "x.pak");
    ASSERT_NE(after, before);
    for (int k = 0; k < kills; ++k) {
      writefile(dir / "x.pak", before);
      pid_t pid = start(dir.path(), args);
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<long>(0, std::max<long>(1000, long(took.count() * 11 / 10)))(rng)));
      ::kill(pid, SIGKILL);
      finish(pid);
      ++total;
      const std::string left = readfile(dir / "x.pak");
      if ((left != before && left != after) || exists(dir / "x.pak-journal")) ++midway;
      Result next = runzelk(dir.path(), {"x.pak", "-l", "-j"});
      EXPECT_EQ(next.exitcode, 0) << next.output;
      const std::string now = readfile(dir / "x.pak");
      EXPECT_TRUE(now == before || now == after) << "kill " << k;
      EXPECT_FALSE(exists(dir / "x.pak-journal"));
    }
  }
  std::cout << "[ kill -9  ] " << total << " runs killed, " << midway
            << " of them in the middle of a change; every archive old or new after the next run\n";
}

}  // namespace
}  // namespace zelk::test
