// Extracting a large archive against copying the same tree with cp -r.
//
// Builds an archive of 20,000 lumps (about 1 GB, spread over 200
// directories) in a temporary directory under /tmp, then, in each round,
// times `zelk X.pak -e` into a fresh directory and `cp -r` of the tree it
// wrote. Prints both times and their ratio, and removes everything.
//
//   extract_bench [path/to/zelk] [lumps] [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put32(std::string& s, std::int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(std::uint32_t(v) >> (8 * i)));
}

// Writes the archive and returns the bytes of lump data in it.
std::int64_t makearchive(const std::string& path, int lumps) {
  std::vector<char> noise(1 << 20);
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::string dir;
  std::int64_t pos = 12;
  std::fwrite("PACK\0\0\0\0\0\0\0\0", 1, 12, f);
  for (int i = 0; i < lumps; ++i) {
    std::int32_t size = 2000 + std::int32_t((std::uint32_t(i) * 2654435761u) % 96000u);  // about 50 KB on average
    std::size_t from = (std::size_t(i) * 4099) % (noise.size() - std::size_t(size));
    std::fwrite(noise.data() + from, 1, std::size_t(size), f);
    char name[56] = {};
    std::snprintf(name, sizeof name, "d%02d/s%d/lump%05d.dat", i % 20, (i / 20) % 10, i);
    dir.append(name, sizeof name);
    put32(dir, std::int32_t(pos));
    put32(dir, size);
    pos += size;
  }
  std::fwrite(dir.data(), 1, dir.size(), f);
  std::string hdr;
  put32(hdr, std::int32_t(pos));
  put32(hdr, std::int32_t(dir.size()));
  std::fseek(f, 4, SEEK_SET);
  std::fwrite(hdr.data(), 1, 8, f);
  std::fclose(f);
  return pos - 12;
}

struct Timing {
  double wall = 0, user = 0, sys = 0;
  int status = -1;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs a program in dir with standard output on /dev/null.
Timing timed(const std::string& dir, const std::vector<std::string>& argv) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  Timing t;
  ::waitpid(pid, &t.status, 0);
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::getrusage(RUSAGE_CHILDREN, &after);
  t.user = seconds(after.ru_utime) - seconds(before.ru_utime);
  t.sys = seconds(after.ru_stime) - seconds(before.ru_stime);
  return t;
}

void show(const char* what, const Timing& t) {
  std::printf("  %-10s %7.3f s wall  %6.3f s user  %6.3f s sys%s\n", what, t.wall, t.user, t.sys,
              t.status == 0 ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string zelk =
      argc > 1 && *argv[1] ? argv[1] : (fs::read_symlink("/proc/self/exe").parent_path() / "zelk").string();
  int lumps = argc > 2 ? std::atoi(argv[2]) : 20000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 2;

  char tmpl[] = "/tmp/zelk-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string pak = root + "/X.pak";
  std::int64_t bytes = makearchive(pak, lumps);
  if (bytes < 0) return 1;
  std::printf("archive: %d lumps, %.1f MB of data, in %s\n", lumps, double(bytes) / 1e6, root.c_str());

  double bestzelk = 0, bestcp = 0;
  for (int r = 1; r <= rounds; ++r) {
    const std::string out = root + "/out", copy = root + "/copy";
    fs::create_directory(out);
    ::sync();
    Timing z = timed(out, {zelk, pak, "-e"});
    ::sync();
    Timing c = timed(root, {"cp", "-r", "out", "copy"});
    std::printf("round %d:\n", r);
    show("zelk -e", z);
    show("cp -r", c);
    std::printf("  ratio      %7.2f\n", z.wall / c.wall);
    if (r == 1 || z.wall < bestzelk) bestzelk = z.wall;
    if (r == 1 || c.wall < bestcp) bestcp = c.wall;
    fs::remove_all(out);
    fs::remove_all(copy);
  }
  std::printf("best: zelk -e %.3f s, cp -r %.3f s, ratio %.2f\n", bestzelk, bestcp, bestzelk / bestcp);
  fs::remove_all(root);
  return 0;
}
