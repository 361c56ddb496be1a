// Every operation over archives damaged at random: headers that point
// anywhere, entries with any offset and size, hostile names, files cut short.
// No run may crash, write outside its directory, or leave a changed archive
// whose directory is not the last thing in it.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

namespace zelk::test {
namespace {

// Turns a seed into one damaged archive, the same bytes for the same seed. It builds a valid
// archive of 0 to 6 random lumps, then may patch its header fields and entry offsets and sizes,
// add junk behind it, or cut it short.
class Damage {
 public:
  explicit Damage(unsigned seed) : rng_(seed) {}

  std::string archive() {
    std::vector<Lump> lumps;
    int n = pick(0, 6);
    for (int i = 0; i < n; ++i) lumps.push_back({name(), filler(std::size_t(pick(0, 300)), rng_())});
    std::string b = makepak(lumps);
    // These values come from the undamaged archive, so the entry patches below still hit the
    // entries where makepak wrote them even when the header has been pointed elsewhere.
    std::int32_t dirpos = getle32(b, 4), dirsize = getle32(b, 8);
    // Each chance(k) fires one time in k. The values include offsets inside the header, past the
    // end of the file, and negative numbers.
    if (chance(4)) patch(b, 4, oneof({0, 8, 12, dirpos + 1, std::int32_t(b.size()), std::int32_t(b.size()) + 100, -5}));
    if (chance(4)) patch(b, 8, oneof({50, 100, -64, -1, 65536 * 64, 64 * 70000, dirsize + 64}));
    for (int i = 0; i < n; ++i) {
      std::size_t at = std::size_t(dirpos) + 64 * std::size_t(i);
      if (chance(6)) patch(b, at + 56, oneof({0, 4, 11, 12, dirpos, dirpos + 5, -1, 2147483647, pick(12, dirpos)}));
      if (chance(6)) patch(b, at + 60, oneof({0, -1, -64, 1, 70000, 2147483647, pick(0, dirpos)}));
    }
    if (chance(5)) b += filler(std::size_t(pick(1, 90)), rng_());  // junk behind the directory
    // The cut can fall anywhere from zero bytes upward, even inside the header.
    if (chance(5)) b.resize(std::size_t(pick(0, int(b.size()))));  // cut short
    return b;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int in) { return pick(1, in) == 1; }
  std::int32_t oneof(std::initializer_list<std::int32_t> v) { return *(v.begin() + pick(0, int(v.size()) - 1)); }
  // Writes only where all four bytes lie inside b, so a patch never makes the string longer.
  void patch(std::string& b, std::size_t at, std::int32_t v) {
    if (at + 4 <= b.size()) b.replace(at, 4, le32(v));
  }
  std::string name() {
    // The pieces include parent references, both kinds of separator, a leading slash, a blank and
    // a CR. pick(0, 10) reaches all 11 of them.
    static const char* const parts[] = {"maps/", "../", "..", "/", "\\", "a", "B.bsp", " x", "\r", "sound/", "..\\"};
    std::string s;
    for (int k = pick(1, 4); k > 0; --k) s += parts[pick(0, 10)];
    return s;
  }
  std::mt19937 rng_;
};

// The directory is the last thing in the file, as after every change.
bool directoryatend(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "PACK") != 0) return false;
  std::int64_t dirpos = getle32(b, 4), dirsize = getle32(b, 8);
  // The directory must start at or after the 12-byte header, hold whole 64-byte entries, and end
  // exactly at the end of the file.
  return dirpos >= 12 && dirsize >= 0 && dirsize % 64 == 0 && dirpos + dirsize == std::int64_t(b.size());
}

std::vector<std::string> toplevel(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(Damaged, NoOperationCrashesEscapesOrLeavesAChangedArchiveWithoutItsDirectory) {
  const std::vector<std::vector<std::string>> runs = {
      {"-l"},
      {"-l", "-j", "*"},
      {"-e"},
      {"-e", "-f", "-v", "-b"},
      {"-r", "*.bsp"},
      {"-r", "*", "-x", "maps/*"},
      {"-n", "a:renamed", "maps/a:b"},
      {"-a", "*.txt"},
      {"-a", "new.txt", "a.txt"},
  };
  const auto home = std::filesystem::current_path();
  int changed = 0, unchanged = 0;
  // 300 seeds times 9 argument lists. Each run gets a fresh outer directory with a work directory
  // inside it, and runs from work so relative names land there. Afterwards outer must still hold
  // only "work", which shows that no name wrote outside it.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    Damage damage(seed);
    const std::string pristine = damage.archive();
    for (const auto& mode : runs) {
      TempDir outer;
      const std::string work = outer / "work";
      std::filesystem::create_directory(work);
      writefile(work + "/game.pak", pristine);
      writefile(work + "/a.txt", "alpha");
      writefile(work + "/new.txt", "new lump");
      std::vector<std::string> args{"game.pak"};
      args.insert(args.end(), mode.begin(), mode.end());
      std::string trace = "seed " + std::to_string(seed) + ": zelk";
      for (const std::string& a : args) trace += " " + a;
      SCOPED_TRACE(trace);

      std::filesystem::current_path(work);
      FaultOs os;
      int code = runwith(os, args);
      // The working directory goes back before outer is destroyed at the end of the iteration, so
      // the removal never takes away the directory the process is in.
      std::filesystem::current_path(home);

      // Damage may be refused with exit 2, but any other code means the run failed some other way.
      EXPECT_TRUE(code == 0 || code == 2) << code << "\n" << os.output;
      EXPECT_EQ(toplevel(outer.path()), std::vector<std::string>{"work"});
      const std::string after = readfile(work + "/game.pak");
      if (after == pristine) {
        ++unchanged;
      } else {
        ++changed;
        EXPECT_TRUE(directoryatend(after)) << os.output;
      }
    }
  }
  // The damage leaves room for both: runs that change archives and runs that refuse to.
  EXPECT_GT(changed, 100);
  // Both counts must pass 100, so the damage mix is neither so harsh that every run refuses nor so
  // mild that none does.
  EXPECT_GT(unchanged, 100);
}

}  // namespace
}  // namespace zelk::test
