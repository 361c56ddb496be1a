// Writes the benchmark corpora, the same bytes on every machine: each
// profile as a directory tree and as an archive of the same files in the
// same order.
//
//   quake     340 files, about 18 MB, in the directories of a game's data
//   big20k    20,000 files, 1 GiB, in 200 directories
//   big10k    10,000 lumps, 1 GiB (archive only)
//   small65k  65,000 files of 50 to 400 bytes, in 65 directories
//   add25m    25 files of 1 MiB (a tree only: lumps to append)
//
// Usage: corpus DIR [profile...]. A profile whose stamp file is in DIR is
// left as it is.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pak/format.h"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

// xorshift64*: fast, and the same everywhere.
struct Random {
  std::uint64_t s;
  explicit Random(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

struct File {
  std::string name;  // lump name: forward slashes, lower case
  std::int64_t size;
};

void fill(Random& r, std::vector<char>& buf, std::size_t n) {
  buf.resize((n + 7) / 8 * 8);
  for (std::size_t i = 0; i < buf.size(); i += 8) {
    std::uint64_t v = r.next();
    for (int b = 0; b < 8; ++b) buf[i + std::size_t(b)] = char(v >> (8 * b));
  }
  buf.resize(n);
}

// Writes the files into tree/ (when tree is set) and into the archive.
void write(const fs::path& dir, const std::string& profile, const std::vector<File>& files, bool tree,
           std::uint64_t seed) {
  const fs::path treedir = dir / profile;
  std::ofstream pak(dir / (profile + ".pak"), std::ios::binary);
  std::uint8_t hdr[12] = {'P', 'A', 'C', 'K'};
  std::int64_t dirpos = 12;
  for (const File& f : files) dirpos += f.size;
  putlong(std::int32_t(dirpos), hdr + 4);
  putlong(std::int32_t(files.size() * kEntrySize), hdr + 8);
  pak.write(reinterpret_cast<const char*>(hdr), 12);
  Random r(seed);
  std::vector<char> buf;
  std::vector<PakEntry> entries;
  std::int64_t pos = 12;
  for (const File& f : files) {
    fill(r, buf, std::size_t(f.size));
    pak.write(buf.data(), std::streamsize(buf.size()));
    if (tree) {
      fs::path p = treedir / f.name;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(buf.data(), std::streamsize(buf.size()));
    }
    PakEntry e;
    setentryname(e, f.name);
    e.pos = std::int32_t(pos);
    e.size = std::int32_t(f.size);
    entries.push_back(e);
    pos += f.size;
  }
  for (const PakEntry& e : entries) {
    std::uint8_t raw[64];
    encode(e, raw);
    pak.write(reinterpret_cast<const char*>(raw), 64);
  }
}

std::string numbered(const char* fmt, long a, long b) {
  char s[64];
  std::snprintf(s, sizeof s, fmt, a, b);
  return s;
}

// Sizes around a mean, from half to one and a half times it, summing to total.
std::vector<std::int64_t> spread(Random& r, std::size_t n, std::int64_t total) {
  std::vector<std::int64_t> sizes(n);
  std::int64_t sum = 0;
  for (auto& s : sizes) {
    s = 500 + std::int64_t(r.below(1000));
    sum += s;
  }
  std::int64_t given = 0;
  for (auto& s : sizes) {
    s = s * total / sum;
    given += s;
  }
  sizes.back() += total - given;  // what the rounding down left over
  return sizes;
}

void quake(const fs::path& dir) {
  // Directories and shares of a game's data: maps are few and large, sounds
  // many and small.
  struct Kind {
    const char* dir;
    const char* ext;
    int count;
    std::int64_t mean;
  };
  const Kind kinds[] = {{"maps", "bsp", 46, 280000},          {"progs", "mdl", 74, 30000},
                        {"sound/ambience", "wav", 20, 60000}, {"sound/weapons", "wav", 40, 15000},
                        {"sound/player", "wav", 60, 8000},    {"gfx", "lmp", 80, 6000},
                        {"sound/misc", "wav", 18, 10000},     {"progs", "spr", 2, 200000}};
  Random r(1);
  std::vector<File> files;
  int n = 0;
  for (const Kind& k : kinds)
    for (int i = 0; i < k.count; ++i, ++n)
      files.push_back({std::string(k.dir) + "/" + numbered("f%03ld", n, 0) + "." + k.ext,
                       k.mean / 2 + std::int64_t(r.below(std::uint64_t(k.mean)))});
  write(dir, "quake", files, true, 11);
}

void big(const fs::path& dir, const char* profile, std::size_t n, std::size_t dirs, bool tree) {
  Random r(n);
  std::vector<std::int64_t> sizes = spread(r, n, std::int64_t(1) << 30);
  std::vector<File> files;
  for (std::size_t i = 0; i < n; ++i)
    files.push_back({numbered("d%03ld/f%05ld.bin", long(i % dirs), long(i)), sizes[i]});
  write(dir, profile, files, tree, n + 7);
}

void small(const fs::path& dir) {
  Random r(65);
  std::vector<File> files;
  for (long i = 0; i < 65000; ++i)
    files.push_back({numbered("s%02ld/f%05ld.txt", i / 1000, i), 50 + std::int64_t(r.below(351))});
  write(dir, "small65k", files, true, 66);
}

void add25m(const fs::path& dir) {
  Random r(25);
  std::vector<char> buf;
  fs::create_directories(dir / "add25m");
  for (long i = 0; i < 25; ++i) {
    fill(r, buf, 1 << 20);
    std::ofstream(dir / "add25m" / numbered("n%02ld.bin", i, 0), std::ios::binary)
        .write(buf.data(), std::streamsize(buf.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corpus DIR [quake|big20k|big10k|small65k|add25m]...\n");
    return 1;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  std::vector<std::string> want(argv + 2, argv + argc);
  if (want.empty()) want = {"quake", "big20k", "big10k", "small65k", "add25m"};
  for (const std::string& p : want) {
    const fs::path stamp = dir / (p + ".done");
    if (fs::exists(stamp)) continue;
    std::fprintf(stderr, "corpus: writing %s\n", p.c_str());
    if (p == "quake")
      quake(dir);
    else if (p == "big20k")
      big(dir, "big20k", 20000, 200, true);
    else if (p == "big10k")
      big(dir, "big10k", 10000, 100, false);
    else if (p == "small65k")
      small(dir);
    else if (p == "add25m")
      add25m(dir);
    else {
      std::fprintf(stderr, "corpus: no profile %s\n", p.c_str());
      return 1;
    }
    std::ofstream(stamp) << "done\n";
  }
  return 0;
}
