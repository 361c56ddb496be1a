// How add scales: adding 2,000 against 20,000 small files (about ten times
// as long is right), and making an archive of a 1 GB tree against `cat` of
// the same files into one file (close to 1 is right).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/ops.h"
#include "platform/posix.h"
#include "platform/runtime.h"
#include "filespec/speclist.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Adds the files that the patterns name to a new archive; the time it took.
double timeadd(const std::string& archive, const std::vector<std::string>& patterns) {
  test::PassOs os;  // add prints nothing without -v
  Runtime rt(os);
  SpecList specs;
  for (const std::string& p : patterns) addspec(rt, p, true, specs);
  fs::remove(archive);
  auto t0 = std::chrono::steady_clock::now();
  add(rt, archive, specs);
  double t = seconds(t0);
  if (rt.exitcode() != 0) std::printf("add of %s ended with exit code %d\n", archive.c_str(), rt.exitcode());
  return t;
}

void makesmall(const std::string& dir, int n) {
  fs::create_directory(dir);
  std::string data(100, 'x');
  char name[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "/f%05d.dat", i);
    test::writefile(dir + name, data);
  }
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zelk-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  fs::current_path(root);

  makesmall("s2k", 2000);
  makesmall("s20k", 20000);
  double t2k = 1e9, t20k = 1e9;
  for (int round = 0; round < 3; ++round) {
    t2k = std::min(t2k, timeadd("s2k.pak", {"s2k\\*"}));
    t20k = std::min(t20k, timeadd("s20k.pak", {"s20k\\*"}));
  }
  std::printf("add  2,000 small files: %8.3f s\n", t2k);
  std::printf("add 20,000 small files: %8.3f s\n", t20k);
  std::printf("ratio 20,000 / 2,000:   %8.2f (10 is linear)\n", t20k / t2k);

  // 1 GiB in 16 directories of 16 files of 4 MiB.
  std::vector<std::string> patterns;
  std::string cat = "cat";
  std::string block(4 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
  for (int d = 0; d < 16; ++d) {
    std::string dir = "tree/d" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 16; ++f) {
      block[0] = char(d), block[1] = char(f);
      test::writefile(dir + "/f" + std::to_string(f) + ".bin", block);
    }
    patterns.push_back("tree\\d" + std::to_string(d) + "\\*");
    cat += " tree/d" + std::to_string(d) + "/*";
  }
  cat += " > cat.out";
  double tcat = 1e9, tadd = 1e9;
  for (int round = 0; round < 3; ++round) {
    fs::remove("cat.out");
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cat.c_str()) != 0) std::printf("cat failed\n");
    tcat = std::min(tcat, seconds(t0));
    fs::remove("cat.out");
    tadd = std::min(tadd, timeadd("tree.pak", patterns));
    fs::remove("tree.pak");
  }
  std::printf("cat of a 1 GiB tree:    %8.3f s\n", tcat);
  std::printf("add of a 1 GiB tree:    %8.3f s\n", tadd);
  std::printf("ratio add / cat:        %8.2f (1 is as fast as cat)\n", tadd / tcat);

  fs::current_path("/");
  fs::remove_all(root);
  return 0;
}
