// Writes the seed corpora: fuzz/corpus/TARGET/NAME for each target, small
// inputs that reach each path of the code (archives whole and damaged,
// hostile names, list files with every line end, command lines, patterns).
// Usage: zelk_seeds CORPUSDIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using zelk::test::entrybytes;
using zelk::test::le32;
using zelk::test::makepak;

// An archive header is the magic followed by the directory position and size.
std::string header(std::int32_t dirpos, std::int32_t dirsize) { return "PACK" + le32(dirpos) + le32(dirsize); }

std::vector<std::pair<std::string, std::string>> archives() {
  const std::string game = makepak({{"maps/e1m1.bsp", "bsp data"}, {"progs/player.mdl", "mdl"}, {"readme.txt", ""}});
  // Entry a covers bytes 12..15 and entry b covers 14..17, so in "overlap" both read the shared
  // "cd" of "abcdef".
  const std::string dir = entrybytes({"a", 12, 4}) + entrybytes({"b", 14, 4});  // overlapping
  std::string cut = game;
  // This is the game archive with its last ten bytes cut off.
  cut.resize(cut.size() - 10);
  return {
      {"empty", header(12, 0)},
      {"game", game},
      {"hostile", makepak({{"../up", "1"},
                           {"/abs", "2"},
                           {"evil/x", "3"},
                           {"maps/y", "4"},
                           {"link", "5"},
                           {"hard", "6"},
                           {"x.pak", "7"},
                           {"a\\..\\..\\b", "8"}})},
      {"controls", makepak({{"\x1b[2Jclear", "1"}, {"bell\x07", "2"}, {"del\x7f", "3"}, {"cr\rx", "4"}})},
      {"capitals", makepak({{"MAPS/E1M1.BSP", "cap"}, {"Sound\\A.wav", "wav"}})},
      {"duplicates", makepak({{"a.txt", "one"}, {"a.txt", "two"}, {"b.txt", "bee"}})},
      {"overlap", header(18, 128) + "abcdef" + dir},
      {"beyond", header(12, 64) + entrybytes({"far", 100000, 10})},
      {"negative", header(12, -64) + entrybytes({"a", 12, 0})},
      {"junk-behind", game + "PK\x05\x06junk"},
      {"cut-short", cut},
      {"long-name", makepak({{std::string(56, 'n'), "full"}})},
  };
}

void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  zelk::test::writefile((dir / name).string(), bytes);
}

// Arguments are separated by NUL, the byte the cmdline target splits on: {"a","b"} becomes "a\0b".
// The ternary uses std::string(1,'\0') because a "\0" literal would append nothing.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (std::size_t i = 0; i < args.size(); ++i) s += (i ? std::string(1, '\0') : "") + args[i];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelk_seeds CORPUSDIR\n");
    return 1;
  }
  const fs::path out = argv[1];
  // Listing gets the raw bytes, and extracting gets one leading flag byte: 0 adds no flags. Bits 0
  // to 2 set (0x07) add -f -b -v. Modifying gets three bytes: the mode (data[0] % 4), the lump
  // index, and the fault byte.
  for (const auto& [name, pak] : archives()) {
    put(out / "listing", name, pak);
    put(out / "extracting", name, std::string(1, '\0') + pak);
    put(out / "extracting", name + "-fbv", std::string(1, '\x07') + pak);
    for (int mode = 0; mode < 4; ++mode)
      put(out / "modifying", name + "-" + std::to_string(mode), std::string{char(mode), 1, 0} + pak);
  }
  // A failing call, a short one and Ctrl-C, each at the ninth file operation.
  const std::string three = makepak({{"a", "1"}, {"b", "22"}, {"c", "333"}});
  // Here 0 means remove lump 0, and 9 means call 9 with kind (9 >> 5) % 3 = 0, a plain failure.
  put(out / "modifying", "game-fail", std::string{0, 0, 9} + three);
  // Here 3 means add over lump 1, and 41 means call 41 & 31 = 9 with kind 41 >> 5 = 1, a short
  // read or write.
  put(out / "modifying", "game-short", std::string{3, 1, 32 + 9} + three);
  // Here 1 means rename lump 2, and 73 means call 9 with kind 73 >> 5 = 2, a signal.
  put(out / "modifying", "game-break", std::string{1, 2, 64 + 9} + three);
  // No archive: add makes one.
  put(out / "modifying", "none", std::string{2 + 8, 0, 7});

  put(out / "listfile", "lf", "maps/*.bsp\nprogs/player.mdl\n");
  put(out / "listfile", "crlf", "# comment\r\n!*.wav\r\nsound/a.wav:new.wav\r\n");
  // This mixes CR, CRLF and LF-CR line ends and puts text after a 0x1a byte. The listfile target
  // checks that none of these bytes reach a filespec.
  put(out / "listfile", "cr-mixed",
      "a\rb\r\nc\n\rd\x1a"
      "after end");
  put(out / "listfile", "no-end", "MAPS\\E1M1.BSP");
  // Both lines run past the 56-byte name field, and the second is a source:lump pair.
  put(out / "listfile", "long", std::string(300, 'x') + "\n" + std::string(60, 'y') + ":" + std::string(150, 'z'));

  // The cmdline target keeps at most 17 arguments of up to 300 bytes each.
  const std::vector<std::vector<std::string>> lines = {
      {"game.pak", "-l"},
      {"game", "-e", "maps/*.bsp", "-x", "*.lit", "-f", "-b", "-v"},
      {"new.pak", "-a", "sound/a.wav:new.wav", "@list.txt"},
      {"x.pak", "-n", "old:new", "-o"},
      {"-?"},
      {"x.pak", "-l", "-e"},
      {"x.pak", "-"},
      {"x.pak", "-l", "@"},
      {"--help"},
      {"--version"},
      {"x.pak", "-zz"},
      {""},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) put(out / "cmdline", "line" + std::to_string(i), joined(lines[i]));

  // Each pair is stored as pattern, NUL, name, and the target cuts both parts to 255 bytes, so the
  // last pair sits exactly at that limit.
  const std::vector<std::pair<std::string, std::string>> matches = {
      {"*.bsp", "maps/e1m1.bsp"},
      {"maps/e1m?.bsp", "maps/e1m10.bsp"},
      {"a*b", "abab"},
      {"*a", "banana"},
      {"e1m1*", "e1m1"},
      {"*a*", "bab"},
      {"*?", "a?b"},
      {"**", "a*"},
      {"??", "a"},
      {"", ""},
      {"*ab", std::string(56, 'a')},
      {std::string(255, '?'), std::string(255, 'q')},
  };
  for (std::size_t i = 0; i < matches.size(); ++i)
    put(out / "wildcards", "pair" + std::to_string(i), matches[i].first + std::string(1, '\0') + matches[i].second);
  return 0;
}
