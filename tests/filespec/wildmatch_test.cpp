#include "filespec/wildmatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelk {
namespace {

// The matcher's rules, step for step, as plain recursion: slow on patterns
// with many stars, but plainly right for short ones.
bool refmatch(const std::string& p, std::size_t pi, const std::string& n, std::size_t ni) {
  if (pi >= p.size() && ni >= n.size()) return true;
  if (pi >= p.size() || ni >= n.size()) return false;
  if (p[pi] == '*') {
    if (pi + 1 == p.size()) return true;
    char c = p[pi + 1];
    std::size_t at = n.find(c, ni);
    if (at == std::string::npos) return false;
    if (refmatch(p, pi + 2, n, at + 1)) return true;
    return refmatch(p, pi, n, at + 1);
  }
  if (p[pi] == '?' || p[pi] == n[ni]) return refmatch(p, pi + 1, n, ni + 1);
  return false;
}

bool reference(const std::string& pattern, const std::string& name) { return refmatch(pattern, 0, name, 0); }

struct Case {
  const char* pattern;
  const char* name;
  bool match;
};

const Case kCases[] = {
    {"*.bsp", "maps/e1m1.bsp", true},  // a star crosses "/"
    {"maps/e1m?.bsp", "maps/e1m1.bsp", true},
    {"maps/e1m?.bsp", "maps/e1m10.bsp", false},
    {"a*b", "ab", true},  // an inner star may take nothing
    {"a*b", "abab", true},
    {"a*b", "abc", false},
    {"*a", "banana", true},
    {"e1m1*", "e1m1", false},  // a final star needs a character
    {"e1m1*", "e1m1.bsp", true},
    {"maps/*", "maps/", false},
    {"maps/*", "maps/a", true},
    {"*", "", false},
    {"*", "x", true},
    {"*a*", "bab", true},
    {"*a*", "ba", false},
    {"*?", "a?", true},  // the character after a star is literal
    {"*?", "ab", false},
    {"*?", "a?b", false},
    {"**", "a*", true},
    {"**", "ab", false},
    {"***", "a**", true},
    {"***", "a*", false},
    {"?", "", false},
    {"??", "a", false},
    {"?", "/", true},
    {"", "", true},
    {"", "a", false},
    {"a", "", false},
    {"Maps/e1m1.bsp", "maps/e1m1.bsp", false},  // case counts
    {"maps/e1m1.bsp", "maps/e1m1.bsp", true},
    {"e1m1.bsp", "maps/e1m1.bsp", false},  // the whole name
    {"*e1m1.bsp", "maps/e1m1.bsp", true},
    {"*/*", "a/b", true},
    {"*/*", "a/", false},
    {"a*", "a", false},
    {"*ab", "xaab", true},
    {"*a?", "xaab", true},
    {"*ba", "abab", false},
};

TEST(Wildmatch, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' name '" + c.name + "'");
    EXPECT_EQ(wildmatch(c.pattern, c.name), c.match);
    EXPECT_EQ(reference(c.pattern, c.name), c.match);  // the reference itself reads the rules so
  }
}

TEST(Wildmatch, AgreesWithTheStepByStepRulesOnRandomInput) {
  const char kAlphabet[] = {'a', 'b', '*', '?', '/'};
  std::uint32_t x = 20240917u;
  auto next = [&x](std::uint32_t bound) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % bound;
  };
  auto word = [&](std::uint32_t maxlen, std::uint32_t letters) {
    std::string s(next(maxlen + 1), ' ');
    for (char& c : s) c = kAlphabet[next(letters)];
    return s;
  };
  int matches = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string pattern = word(9, 5);
    // Names mostly of letters, so that patterns have a fair chance to match.
    std::string name = word(10, i % 4 == 0 ? 5 : 2);
    bool want = reference(pattern, name);
    ASSERT_EQ(wildmatch(pattern, name), want) << "pattern '" << pattern << "' name '" << name << "'";
    matches += want;
  }
  EXPECT_GT(matches, 1000);  // the comparison covered both answers
}

TEST(Wildmatch, ManyStarsFinish) {
  std::string pattern;
  while (pattern.size() < 54) pattern += "*a";
  pattern += "*b";
  ASSERT_EQ(pattern.size(), 56u);
  const std::string name(56, 'a');
  EXPECT_FALSE(wildmatch(pattern, name));
  EXPECT_TRUE(wildmatch(pattern, name.substr(0, 55) + "b"));
}

TEST(Wildmatch, FullLengthStringsAtTheDepthBound) {
  EXPECT_TRUE(wildmatch(std::string(255, '?'), std::string(255, 'x')));
  EXPECT_FALSE(wildmatch(std::string(255, '?'), std::string(254, 'x')));
  EXPECT_FALSE(wildmatch("*ab", std::string(56, 'a')));
  std::string stars;
  while (stars.size() < 254) stars += "*a";
  stars += "*";
  EXPECT_TRUE(wildmatch(stars, std::string(255, 'a')));
  EXPECT_FALSE(wildmatch(stars, std::string(127, 'a')));
  EXPECT_TRUE(wildmatch(stars, std::string(128, 'a')));
  // Longer than any name the program keeps: still matched whole.
  EXPECT_TRUE(wildmatch(std::string(300, '?'), std::string(300, 'y')));
  EXPECT_FALSE(wildmatch(std::string(300, '?') + "*", std::string(300, 'y')));
}

}  // namespace
}  // namespace zelk
