// Removal as the plain algorithm does it, on bytes: each selected lump, in
// directory order, is taken out at once: the data behind it moves down by
// its size, the file is cut by as much, and every offset above the lump's
// drops by its size. The tests hold the program's results against it.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

namespace zelk::test {

inline std::string storedname(std::string_view raw) {
  std::size_t n = 0;
  while (n < 56 && raw[n] != 0 && raw[n] != 10 && raw[n] != 13 && raw[n] != 32) ++n;
  return std::string(raw.substr(0, n));
}

// The archive after the first `most` removals of the lumps of these names
// (all of them when most is negative).
inline std::string removedone(std::string_view pak, const std::set<std::string>& names, int most = -1) {
  const std::int32_t dirpos = getle32(pak, 4), dirsize = getle32(pak, 8);
  std::string file(pak.substr(0, std::size_t(dirpos)));
  std::vector<std::string> dir;
  for (std::int32_t i = 0; i < dirsize / 64; ++i) dir.emplace_back(pak.substr(std::size_t(dirpos + 64 * i), 64));
  int removed = 0;
  for (std::size_t i = 0; i < dir.size() && removed != most;) {
    if (!names.count(storedname(dir[i]))) {
      ++i;
      continue;
    }
    const std::int32_t p = getle32(dir[i], 56), s = getle32(dir[i], 60);
    dir.erase(dir.begin() + std::ptrdiff_t(i));
    ++removed;
    if (s > 0) {
      EXPECT_TRUE(p >= 12 && std::size_t(p) + std::size_t(s) <= file.size()) << "the model cannot take this";
      file.erase(std::size_t(p), std::size_t(s));
    }
    for (std::string& e : dir)
      if (getle32(e, 56) > p) e.replace(56, 4, le32(getle32(e, 56) - s));
  }
  std::string out = "PACK" + le32(std::int32_t(file.size())) + le32(std::int32_t(64 * dir.size())) + file.substr(12);
  for (const std::string& e : dir) out += e;
  return out;
}

// A random sound archive: lumps l0, l1, ... in directory order, their data in
// another order with junk between, and empty lumps pointing anywhere except
// (unless inside is set) strictly into another lump's data.
inline std::string lumpcalled(std::size_t i) {
  std::string name = "l";
  name += std::to_string(i);
  return name;
}

struct Shuffled {
  std::string bytes;
  std::vector<std::string> names;
};

inline Shuffled shuffledpak(std::mt19937& rng, bool inside, std::size_t bigsize = 0) {
  auto pick = [&](std::uint32_t n) { return n == 0 ? 0u : std::uint32_t(rng() % n); };
  const std::size_t count = pick(12);
  std::vector<std::int32_t> size(count, 0), pos(count, 0);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < count; ++i) {
    if (pick(10) < 3) continue;  // empty
    size[i] = std::int32_t(1 + pick(200));
    if (bigsize && pick(10) == 0) size[i] = std::int32_t(bigsize);
    order.push_back(i);
  }
  std::shuffle(order.begin(), order.end(), rng);
  std::string data;
  for (std::size_t i : order) {
    if (pick(3) != 0) data += filler(pick(20), unsigned(rng()));
    pos[i] = std::int32_t(12 + data.size());
    data += filler(std::size_t(size[i]), unsigned(rng()));
  }
  data += filler(pick(20), unsigned(rng()));
  const std::int32_t end = std::int32_t(12 + data.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (size[i] > 0) continue;
    std::int32_t at = 12;
    std::size_t other = order.empty() ? 0 : order[pick(std::uint32_t(order.size()))];
    switch (pick(inside ? 8 : 7)) {
      case 0: at = 0; break;
      case 1: at = 12; break;
      case 2: at = order.empty() ? 12 : pos[other]; break;
      case 3: at = order.empty() ? 12 : pos[other] + size[other]; break;
      case 4: at = end; break;
      case 5: at = 1 << 30; break;
      case 6: at = -5; break;
      case 7:
        at =
            order.empty() || size[other] < 2 ? 12 : pos[other] + 1 + std::int32_t(pick(std::uint32_t(size[other] - 1)));
        break;
    }
    pos[i] = at;
  }
  Shuffled s;
  std::string dir;
  for (std::size_t i = 0; i < count; ++i) {
    s.names.push_back(lumpcalled(i));
    dir += entrybytes({s.names.back(), pos[i], size[i]});
  }
  s.bytes = "PACK" + le32(end) + le32(std::int32_t(dir.size())) + data + dir;
  return s;
}

}  // namespace zelk::test
