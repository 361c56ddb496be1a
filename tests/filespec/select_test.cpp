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
    const SpecList specs = specsof(c.specs, LumpName::aswritten);
    EXPECT_EQ(selected(c.name, specs), c.picked);
    EXPECT_EQ(Selection(specs)(c.name), c.picked);
  }
}

// Filespecs with and without wildcards, for the same names and in any
// order, included and excluded: the look-up by name gives what matching
// every filespec in turn gives, and marks the same filespecs as matched.
TEST(Selection, AgreesWithSelectedOnRandomFilespecs) {
  const char kAlphabet[] = {'a', 'b', '/', '*', '?', 'A', '\\'};
  std::uint32_t x = 20261212u;
  auto next = [&x](std::uint32_t bound) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % bound;
  };
  auto word = [&](std::uint32_t letters) {
    std::string s(next(5), ' ');
    for (char& c : s) c = kAlphabet[next(letters)];
    return s;
  };
  int picked = 0, runs = 0;
  for (int i = 0; i < 3000; ++i) {
    SpecList specs;
    const std::uint32_t count = next(8);
    for (std::uint32_t k = 0; k < count; ++k) {
      SpecNode n;
      n.lumpname.assign(word(next(3) == 0 ? 5 : 3));  // mostly plain names
      n.include = next(3) != 0;
      n.alt = next(4) == 0;
      specs.nodes.push_back(n);
    }
    const Selection selection(specs);
    Hits want = nohits(specs), got = nohits(specs);
    for (int j = 0; j < 20; ++j) {
      const std::string name = word(j % 2 ? 3 : 7);  // stored names may hold capitals and backslashes
      const bool picks = selected(name, specs, want);
      ASSERT_EQ(selection(name), picks) << "name '" << name << "', filespec " << i;
      ASSERT_EQ(selection(name, got), picks) << "name '" << name << "', filespec " << i;
      ASSERT_EQ(got, want) << "name '" << name << "', filespec " << i;
      picked += picks;
      ++runs;
    }
  }
  EXPECT_GT(picked, runs / 20);  // both answers were compared
  EXPECT_LT(picked, runs - runs / 20);
}

// An @list of thousands of names, as long as lump names get, some twice and
// some excluded again: each lump is picked as matching every filespec in
// turn picks it, and every filespec that matched is marked.
TEST(Selection, AgreesWithSelectedOnALongListOfNames) {
  auto nameof = [](int i) { return "maps/level" + std::to_string(i % 1500) + "/" + std::string(i % 40, 'x') + ".bsp"; };
  SpecList specs;
  for (int i = 0; i < 3000; i += 2) {
    SpecNode n;
    n.lumpname = nameof(i * 7 % 2000);
    n.include = i % 5 != 0;
    specs.nodes.push_back(n);
  }
  const Selection selection(specs);
  Hits want = nohits(specs), got = nohits(specs);
  int picked = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string name = nameof(i);
    if (i % 3 == 0) name[0] = 'M';  // stored with a capital
    const bool picks = selected(name, specs, want);
    ASSERT_EQ(selection(name, got), picks) << name;
    picked += picks;
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(picked, 100);
}

TEST(Alternates, GivesEachNamesFilespecsInListOrder) {
  const SpecList specs = specsof({"a:x", "b", "a:y", "b:z", "*"});
  const Alternates alternates(specs);
  EXPECT_EQ(alternates.of("a"), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(alternates.of("b"), (std::vector<std::size_t>{4}));
  EXPECT_TRUE(alternates.of("*").empty());
  EXPECT_TRUE(alternates.of("c").empty());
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
