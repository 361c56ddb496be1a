// Removing 1,000 lumps spread over a 1 GB archive, against one plain copy of
// the same archive with cp. Writes the archive under /tmp and removes it at
// the end. Usage: remove_bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ops/ops.h"
#include "pak/format.h"
#include "platform/posix.h"
#include "platform/runtime.h"
#include "filespec/speclist.h"

namespace {

std::string lumpname(int i) {
  std::string name = "l";
  name += std::to_string(i);
  return name;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  const std::int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int lumps = 10000, removed = 1000;
  const std::int64_t lumpsize = megabytes * 1024 * 1024 / lumps;

  char tmpl[] = "/tmp/zelk-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, pak = dir + "/big.pak", copy = dir + "/copy.pak";

  // Header, lumps l0 .. l9999 with data of their own, directory.
  {
    std::ofstream out(pak, std::ios::binary);
    std::uint8_t hdr[12] = {'P', 'A', 'C', 'K'};
    putlong(std::int32_t(12 + lumps * lumpsize), hdr + 4);
    putlong(std::int32_t(lumps * kEntrySize), hdr + 8);
    out.write(reinterpret_cast<const char*>(hdr), 12);
    std::vector<char> data(static_cast<std::size_t>(lumpsize));
    for (int i = 0; i < lumps; ++i) {
      for (std::size_t j = 0; j < data.size(); j += 4096) data[j] = char(i + int(j >> 12));
      out.write(data.data(), std::streamsize(data.size()));
    }
    for (int i = 0; i < lumps; ++i) {
      PakEntry e;
      setentryname(e, lumpname(i));
      e.pos = std::int32_t(12 + i * lumpsize);
      e.size = std::int32_t(lumpsize);
      std::uint8_t raw[64];
      encode(e, raw);
      out.write(reinterpret_cast<const char*>(raw), 64);
    }
  }
  const std::int64_t total = std::int64_t(std::filesystem::file_size(pak));

  // Each timed step starts with nothing left to write back from the last.
  std::system("sync");
  auto start = std::chrono::steady_clock::now();
  const std::string cp = "cp " + pak + " " + copy;
  if (std::system(cp.c_str()) != 0) return 1;
  const double copytime = seconds(start);
  std::filesystem::remove(copy);

  // Every tenth lump, from the fifth on: data from near the front to the end moves.
  SpecList specs;
  for (int i = 5; i < lumps && int(specs.nodes.size()) <= removed; i += lumps / removed) {
    SpecNode n;
    n.lumpname.assign(lumpname(i));
    n.filename = n.lumpname;
    specs.nodes.push_back(n);
  }
  Runtime rt(posix_os());
  std::system("sync");
  start = std::chrono::steady_clock::now();
  removeall(rt, pak, specs);
  const double removetime = seconds(start);
  const std::int64_t after = std::int64_t(std::filesystem::file_size(pak));
  std::filesystem::remove_all(dir);

  std::printf("archive %lld bytes, %d lumps of %lld bytes; removed %d lumps, %lld bytes left (exit code %d)\n",
              static_cast<long long>(total), lumps, static_cast<long long>(lumpsize), int(specs.nodes.size()) - 1,
              static_cast<long long>(after), rt.exitcode());
  std::printf("cp of the archive:  %.2f s\n", copytime);
  std::printf("remove:             %.2f s\n", removetime);
  std::printf("ratio remove / cp:  %.2f\n", removetime / copytime);
  return rt.exitcode();
}
