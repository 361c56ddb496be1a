#include "ops/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace zelk::test {
namespace {

struct Made {
  std::string lump, path;
  std::int32_t size;
  friend bool operator==(const Made&, const Made&) = default;
};

std::ostream& operator<<(std::ostream& o, const Made& m) {
  return o << "{" << m.lump << ", " << m.path << ", " << m.size << "}";
}

// Scans the filespecs as the command line would give them ("-x" flips
// the include value of those after it) in the current directory.
std::vector<Made> scan(const std::vector<std::string>& args) {
  FaultOs os;
  Runtime rt(os);
  SpecList specs;
  bool include = true;
  for (const std::string& a : args) {
    if (a == "-x")
      include = !include;
    else
      addspec(rt, a, include, specs);
  }
  std::vector<Made> out;
  for (const DirNode& n : scanfiles(rt, specs)) {
    EXPECT_EQ(n.entry.pos, 0);
    out.push_back({entryname(n.entry).str(), n.filename, n.entry.size});
  }
  EXPECT_EQ(os.output, "");  // the scan prints nothing
  return out;
}

TEST(Scanfiles, NamesSizesAndPathsByTheFilespecs) {
  TempDir dir(true);
  std::filesystem::create_directories("maps/sub");
  std::filesystem::create_directories("deep");
  writefile("maps/E1M1.BSP", "1111");
  writefile("maps/E1M2.BSP", "22");
  writefile("maps/.hidden.BSP", "h");
  writefile("a.txt", "aaa");
  writefile("b.txt", "bbbbb");
  writefile("c.txt", "cccccccc");
  writefile("new.wav", "wave");
  writefile("deep/c:z.txt", "zz");
  const std::string longdir(80, 'd');
  std::filesystem::create_directories("deep/" + longdir);
  writefile("deep/" + longdir + "/x.txt", "x");

  struct Case {
    std::vector<std::string> specs;
    std::vector<Made> made;
  };
  const Case cases[] = {
      // Directory part as typed and lowered; the name as the search gave it.
      {{"maps/*.BSP"}, {{"maps/e1m1.bsp", "maps\\E1M1.BSP", 4}, {"maps/e1m2.bsp", "maps\\E1M2.BSP", 2}}},
      {{"MAPS\\E1M1.BSP"}, {}},  // names are matched as they are on disk
      {{"maps\\*"}, {{"maps/e1m1.bsp", "maps\\E1M1.BSP", 4}, {"maps/e1m2.bsp", "maps\\E1M2.BSP", 2}}},
      {{"nothing.xyz"}, {}},
      {{"maps/.hidden.BSP"}, {}},
      {{"maps"}, {{"maps/e1m1.bsp", "maps\\E1M1.BSP", 4}, {"maps/e1m2.bsp", "maps\\E1M2.BSP", 2}}},  // its tree
      {{"sound/a.wav:new.wav"}, {{"sound/a.wav", "new.wav", 4}}},
      {{"a.txt", "x:b.txt", "x:c.txt"}, {{"a.txt", "a.txt", 3}, {"x", "c.txt", 8}}},
      {{"x:b.txt", "a.txt", "x:c.txt"}, {{"x", "c.txt", 8}, {"a.txt", "a.txt", 3}}},
      {{"a.txt", "a.txt"}, {{"a.txt", "a.txt", 3}, {"a.txt", "a.txt", 3}}},
      {{"a.txt", "a.txt:b.txt"}, {{"a.txt", "b.txt", 5}}},  // an alternate name reuses an ordinary node too
      {{"-x", "a.txt"}, {{"a.txt", "a.txt", 3}}},           // the include value plays no part
      // A ":" is a character of a name, and the directory part is not cut to 67.
      {{"z:deep\\c:z.txt"}, {{"z", "deep\\c:z.txt", 2}}},
      {{"deep/" + longdir + "/x.txt"}, {{("deep/" + longdir).substr(0, 56), "deep\\" + longdir + "\\x.txt", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.specs));
    EXPECT_EQ(scan(c.specs), c.made);
  }
}

TEST(Scanfiles, DirectoryPartStaysAsTyped) {
  TempDir dir(true);
  std::filesystem::create_directories("in");
  writefile("X.TXT", "x");
  writefile("in/Y.TXT", "yy");
  std::string abs = dir.path() + "/in/Y.TXT";
  std::string lumpabs = abs;
  for (char& c : lumpabs) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string pathabs = abs;
  for (char& c : pathabs)
    if (c == '/') c = '\\';
  EXPECT_EQ(scan({abs}), (std::vector<Made>{{lumpabs.substr(0, 56), pathabs, 2}}));
  std::filesystem::current_path("in");
  EXPECT_EQ(scan({"..\\X.TXT"}), (std::vector<Made>{{"../x.txt", "..\\X.TXT", 1}}));
}

TEST(Scanfiles, AFileTooLargeForALumpIsMarked) {
  TempDir dir(true);
  writefile("huge.bin", "");
  writefile("big.bin", "");
  std::filesystem::resize_file("huge.bin", std::uintmax_t(kMaxOffset) + 1);  // sparse: no disk used
  std::filesystem::resize_file("big.bin", std::uintmax_t(kMaxOffset));
  EXPECT_EQ(scan({"*.bin"}),
            (std::vector<Made>{{"big.bin", "big.bin", std::int32_t(kMaxOffset)}, {"huge.bin", "huge.bin", kTooLarge}}));
}

// A directory adds its whole tree: regular, visible files, in byte order of
// their paths; hidden and linked directories are not entered.
TEST(Scanfiles, ADirectoryAddsItsTree) {
  TempDir dir(true);
  for (const char* d : {"mod/maps", "mod/maps/b", "mod/.git", "mod/progs", "elsewhere"})
    std::filesystem::create_directories(d);
  writefile("mod/maps/b.bsp", "11");
  writefile("mod/maps/b/inner.bsp", "2");
  writefile("mod/maps/B.lit", "333");
  writefile("mod/maps/.hidden", "h");
  writefile("mod/.git/config", "git");
  writefile("mod/progs/player.mdl", "4444");
  writefile("mod/readme.txt", "55555");
  writefile("elsewhere/x.txt", "x");
  std::filesystem::create_directory_symlink("../elsewhere", "mod/linked");
  std::filesystem::create_symlink("readme.txt", "mod/alias.txt");  // a link to a file counts as the file

  const std::vector<Made> tree = {
      {"mod/alias.txt", "mod\\alias.txt", 5},
      {"mod/maps/b.lit", "mod\\maps\\B.lit", 3},
      {"mod/maps/b.bsp", "mod\\maps\\b.bsp", 2},
      {"mod/maps/b/inner.bsp", "mod\\maps\\b\\inner.bsp", 1},
      {"mod/progs/player.mdl", "mod\\progs\\player.mdl", 4},
      {"mod/readme.txt", "mod\\readme.txt", 5},
  };
  struct Case {
    std::vector<std::string> specs;
    std::vector<Made> made;
  };
  const Case cases[] = {
      {{"mod"}, tree},
      {{"mod/"}, tree},  // as a shell completes it
      {{"mo*"}, tree},   // through a wildcard
      {{"mod/*"}, tree},
      {{"pak0:mod\\maps"},
       {{"pak0/b.lit", "mod\\maps\\B.lit", 3},
        {"pak0/b.bsp", "mod\\maps\\b.bsp", 2},
        {"pak0/b/inner.bsp", "mod\\maps\\b\\inner.bsp", 1}}},
      {{":mod/progs"}, {{"player.mdl", "mod\\progs\\player.mdl", 4}}},  // no prefix at all
      {{"mod/linked"}, {}},
      {{"mod/.git"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.specs));
    EXPECT_EQ(scan(c.specs), c.made);
  }
}

}  // namespace
}  // namespace zelk::test
