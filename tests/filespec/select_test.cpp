#include "filespec/select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/filespecs.h"

namespace zelk::test {
namespace {

// A directory of lumps with these stored names, filenames as readdir sets them.
DirList dirof(const std::vector<std::string>& names) {
  DirList dir;
  std::int32_t pos = 12;
  for (const std::string& name : names) {
    DirNode n;
    setentryname(n.entry, name);
    n.entry.pos = pos;
    n.entry.size = 10;
    pos += 10;
    Bounded<56> f = entryname(n.entry);
    dospath(f);
    n.filename.assign(f.view());
    dir.push_back(n);
  }
  return dir;
}

struct SelectCase {
  std::vector<std::string> specs;
  const char* name;
  bool picked;
};

TEST(Selected, Table) {
  const std::vector<std::string> wavs = {"*.wav", "-x", "sound/ambience/*"};
  const std::vector<std::string> wavsback = {"*.wav", "-x", "sound/ambience/*", "-x", "sound/ambience/wind2.wav"};
  const SelectCase kCases[] = {
      {{}, "maps/e1m1.bsp", true},  // no filespec: everything
      {{}, "", true},
      {{"-x", "*.bsp", "*.wav"}, "maps/e1m1.bsp", false},  // only exclusions: nothing
      {{"-x", "*.bsp", "*.wav"}, "progs/a.mdl", false},
      {{"maps/e1m1.bsp"}, "maps/e1m1.bsp", true},
      {{"e1m1.bsp"}, "maps/e1m1.bsp", false},  // the whole name, directory included
      {{"*e1m1.bsp"}, "maps/e1m1.bsp", true},
      {{"maps/*"}, "maps/e1m1.bsp", true},
      {{"maps/*"}, "progs/a.mdl", false},
      {{"maps/e1m1.bsp"}, "MAPS/E1M1.BSP", true},   // the stored name is lowered first
      {{"maps/e1m1.bsp"}, "maps\\e1m1.bsp", true},  // and its backslashes turned
      {{"*"}, "", false},                           // a final star needs a character
      {wavs, "sound/doors/d1.wav", true},
      {wavs, "sound/ambience/wind2.wav", false},
      {wavs, "sound/ambience/wind2.txt", false},
      {wavsback, "sound/ambience/wind2.wav", true},  // the last match decides
      {wavsback, "sound/ambience/drip1.wav", false},
      {wavsback, "sound/doors/d1.wav", true},
      {{"maps/e1m1.bsp:x.bsp"}, "maps/e1m1.bsp", true},  // an alternate name selects by its lump name
      {{"maps/e1m1.bsp:x.bsp"}, "x.bsp", false},
      {{"*.bsp", "-x", "maps/*", "-x", "*"}, "maps/e1m1.bsp", true},
  };
  for (const SelectCase& c : kCases) {
    std::string trace = "name '" + std::string(c.name) + "' specs:";
    for (const std::string& s : c.specs) trace += " " + s;
    SCOPED_TRACE(trace);
    EXPECT_EQ(selected(c.name, specsof(c.specs, LumpName::aswritten)), c.picked);
  }
}

TEST(Selected, LeavesTheCallersTextAlone) {
  std::string name = "MAPS\\E1M1.BSP";
  EXPECT_TRUE(selected(name, specsof({"maps/e1m1.bsp"}, LumpName::aswritten)));
  EXPECT_EQ(name, "MAPS\\E1M1.BSP");
}

TEST(Findentry, ComparesBothNamesInLumpNameForm) {
  DirList dir = dirof({"maps/e1m1.bsp", "MAPS/E1M2.BSP", "maps\\e1m3.bsp", "progs/a.mdl", "maps/e1m1.bsp"});
  struct Case {
    const char* look;
    int index;  // -1: not found
  };
  const Case kCases[] = {
      {"maps/e1m1.bsp", 0},   // of two the nearer
      {"MAPS\\E1M1.BSP", 0},  // the name looked for is converted
      {"maps/e1m2.bsp", 1},   // and so is the stored one
      {"MAPS/E1M2.BSP", 1},
      {"maps/e1m3.bsp", 2},
      {"maps\\e1m3.bsp", 2},
      {"progs/a.mdl", 3},
      {"progs/a.md", -1},
      {"progs/a.mdl ", -1},
      {"", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.look);
    auto it = findentry(c.look, dir);
    if (c.index < 0) {
      EXPECT_TRUE(it == dir.end());
    } else {
      ASSERT_TRUE(it != dir.end());
      EXPECT_EQ(std::distance(dir.begin(), it), c.index);
    }
  }
  DirList none;
  EXPECT_TRUE(findentry("maps/e1m1.bsp", none) == none.end());
}

TEST(Findentry, FindsTheEmptyNameAndFull56CharacterNames) {
  const std::string full(56, 'q');
  DirList dir = dirof({"a", "", full});
  EXPECT_EQ(std::distance(dir.begin(), findentry("", dir)), 1);
  EXPECT_EQ(std::distance(dir.begin(), findentry(full, dir)), 2);
  EXPECT_TRUE(findentry(full + "q", dir) == dir.end());
}

TEST(Applyalt, LastAlternateNameForALumpGivesItsFile) {
  DirList dir = dirof({"maps/e1m1.bsp", "MAPS/E1M2.BSP", "progs/a.mdl", "maps/e1m1.bsp"});
  applyalt(dir, specsof({"maps/e1m1.bsp:a.bsp", "progs/a.mdl", "maps/e1m2.bsp:c.bsp", "-x", "maps/e1m1.bsp:sub/b.bsp",
                         "progs/*:x.mdl"},
                        LumpName::aswritten));
  std::vector<std::string> files;
  for (const DirNode& n : dir) files.push_back(n.filename);
  // Both nodes of the same name take it; stored capitals match in lump-name
  // form; a pattern is no name; exclusion plays no part.
  EXPECT_EQ(files, (std::vector<std::string>{"sub\\b.bsp", "c.bsp", "progs\\a.mdl", "sub\\b.bsp"}));
}

TEST(Applyalt, NoAlternateNamesChangeNothing) {
  DirList dir = dirof({"maps/e1m1.bsp"});
  applyalt(dir, specsof({"maps/e1m1.bsp", "*"}, LumpName::aswritten));
  EXPECT_EQ(dir.front().filename, "maps\\e1m1.bsp");
  DirList empty;
  applyalt(empty, specsof({"a:b"}, LumpName::aswritten));
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace zelk::test
