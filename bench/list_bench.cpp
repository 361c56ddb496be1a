// How long `zelk X.pak -l` and `-l -j` take on an archive of 65,535 lumps,
// with standard output going to a file, against a plain program that reads
// the same directory with stdio and prints the same lines.
//
//   list_bench [path/to/zelk]      (default: zelk beside this program)
//
// The baseline runs as this program started afresh (--plain), so that both
// sides pay for starting a process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Seven rounds is an odd count, so median() picks one real run instead of averaging two.
constexpr int kLumps = 65535;
constexpr int kRounds = 7;

// Writes v as four bytes, low byte first: 0x01020304 appends 04 03 02 01. get32 reads them back
// the same way.
void put32(std::string& s, std::int32_t v) {
  std::uint32_t u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) s += char(u >> (8 * i));
}

std::int32_t get32(const unsigned char* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

// Each directory entry is 64 bytes: a 56-byte name, then position, then size. Sizes run 0 to 36 (i
// % 37), so lump 0 is empty and lump 1 sits at 12 with size 1. Lump 2 then starts at 13, because
// positions count from the end of the 12-byte header.
void makearchive(const std::string& path) {
  std::string data, dir;
  for (int i = 0; i < kLumps; ++i) {
    // 57 bytes leave snprintf room for its terminator while only 56 are copied. The zero fill pads
    // the rest of each name field.
    char name[57] = {};
    std::snprintf(name, sizeof name, "maps/dir%03d/lump%05d.dat", i % 1000, i);
    std::int32_t size = i % 37;
    dir.append(name, 56);
    put32(dir, std::int32_t(12 + data.size()));
    put32(dir, size);
    data.append(std::size_t(size), char('a' + i % 26));
  }
  // The directory follows the data, so its position is 12 plus the data length. Its size is 65535
  // × 64 bytes.
  std::string pak = "PACK";
  put32(pak, std::int32_t(12 + data.size()));
  put32(pak, std::int32_t(dir.size()));
  pak += data;
  pak += dir;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(pak.data(), 1, pak.size(), f);
  std::fclose(f);
}

// The baseline: read the directory and print the lines with plain stdio.
int plainlist(const char* path, bool justnames) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  unsigned char hdr[12];
  if (std::fread(hdr, 1, 12, f) != 12) return 1;
  std::int32_t dirpos = get32(hdr + 4), dirsize = get32(hdr + 8);
  std::vector<unsigned char> dir(static_cast<std::size_t>(dirsize));
  std::fseek(f, dirpos, SEEK_SET);
  if (std::fread(dir.data(), 1, dir.size(), f) != dir.size()) return 1;
  std::fclose(f);
  std::printf("# Zelk v0.4.1; 96/09/30. by the zelk developers; \n\n");
  // Only whole 64-byte entries are read; a short tail is ignored.
  for (std::size_t at = 0; at + 64 <= dir.size(); at += 64) {
    const char* name = reinterpret_cast<const char*>(&dir[at]);
    int n = 0;
    while (n < 56 && name[n] && name[n] != ' ' && name[n] != '\r' && name[n] != '\n') ++n;
    if (justnames)
      std::printf("%.*s\n", n, name);
    else
      std::printf(
          "%-40.40s"
          "Pos=%8d  Size=%8d (bytes)\n",
          std::string(name, std::size_t(n)).c_str(), get32(&dir[at + 56]), get32(&dir[at + 60]));
  }
  // A failed flush returns 1, so timed() stops the benchmark instead of timing lost output.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Runs one child with standard output to a file; returns seconds taken.
template <class Child>
double timed(const std::string& outfile, Child child) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    ::_exit(child());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  // Any signal or nonzero exit ends the whole benchmark with status 1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed (status %d)\n", status);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

// This takes its vector by value and sorts the copy; with seven times it returns index 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // This is the re-entry point used for the baseline: "j" asks for names only, anything else for
  // full lines.
  if (argc == 4 && std::strcmp(argv[1], "--plain") == 0) return plainlist(argv[2], argv[3][0] == 'j');
  const std::string self = std::filesystem::absolute("/proc/self/exe").string();
  std::string zelk = argc > 1 ? argv[1] : (std::filesystem::path(argv[0]).parent_path() / "zelk").string();
  zelk = std::filesystem::absolute(zelk).string();
  char tmpl[] = "/tmp/zelk-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string pak = dir + "/big.pak", out = dir + "/out.txt", empty = dir + "/empty.pak";
  makearchive(pak);
  {
    FILE* f = std::fopen(empty.c_str(), "wb");
    std::fwrite("PACK\x0c\0\0\0\0\0\0\0", 1, 12, f);
    std::fclose(f);
  }

  // The archive path is captured by value, so the returned closure does not point at this call's
  // parameter after it returns.
  auto runzelk = [&](const std::string& archive, bool justnames) {
    return [&, justnames, archive] {
      std::vector<const char*> args{zelk.c_str(), archive.c_str(), "-l"};
      if (justnames) args.push_back("-j");
      args.push_back(nullptr);
      ::execv(zelk.c_str(), const_cast<char* const*>(args.data()));
      // This line is reached only when execv fails.
      return 127;
    };
  };

  std::printf("archive: %d lumps, %lld bytes\n", kLumps, (long long)std::filesystem::file_size(pak));
  for (bool justnames : {false, true}) {
    std::vector<double> z, base, start;
    std::uintmax_t zbytes = 0, bbytes = 0;
    for (int i = 0; i < kRounds; ++i) {
      z.push_back(timed(out, runzelk(pak, justnames)));
      zbytes = std::filesystem::file_size(out);
      base.push_back(timed(out, [&] {
        const char* args[] = {self.c_str(), "--plain", pak.c_str(), justnames ? "j" : "l", nullptr};
        ::execv(self.c_str(), const_cast<char* const*>(args));
        return 127;
      }));
      bbytes = std::filesystem::file_size(out);
      // The run on the archive with no entries measures startup alone, to set beside the full
      // listing.
      start.push_back(timed(out, runzelk(empty, justnames)));
    }
    std::printf(
        "%-8s zelk %7.2f ms (%ju bytes out)   stdio baseline %7.2f ms (%ju bytes out)   "
        "zelk on an empty archive %5.2f ms   ratio %.2f\n",
        justnames ? "-l -j" : "-l", median(z) * 1e3, zbytes, median(base) * 1e3, bbytes, median(start) * 1e3,
        median(z) / median(base));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
