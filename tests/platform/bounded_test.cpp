/*
 * Tests that Bounded<N> keeps at most N bytes and sets truncated on each assign or append, and
 * that it compares bytes exactly. Also checks that lumppath, lowercase and dospath change only
 * separators and ASCII letters, and that visible prints control bytes in caret notation while
 * controls tells whether there were any.
 */
#include "platform/bounded.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Bounded, KeepsTheFirstMaxBytesAndRemembersTheCut) {
  Bounded<4> b("abcdef");
  EXPECT_EQ(b.view(), "abcd");
  EXPECT_TRUE(b.truncated);
  b.assign("ab");
  EXPECT_FALSE(b.truncated);
  b.append("xyz");
  // "ab" leaves two free bytes, so "xyz" keeps "xy" and drops "z".
  EXPECT_EQ(b.view(), "abxy");
  EXPECT_TRUE(b.truncated);
}

TEST(Bounded, ComparesBytesExactly) {
  EXPECT_EQ(Bounded<8>("Ab"), Bounded<8>("Ab"));
  EXPECT_FALSE(Bounded<8>("Ab") == Bounded<8>("ab"));
  EXPECT_FALSE(Bounded<8>("ab") == Bounded<8>("ab "));
}

TEST(Bounded, NameFormsTouchOnlyTheirBytes) {
  std::string s = "MAPS\\E1m1/\xC4Z";
  lumppath(s);
  lowercase(s);
  EXPECT_EQ(s, "maps/e1m1/\xC4z");
  dospath(s);
  EXPECT_EQ(s, "maps\\e1m1\\\xC4z");
}

TEST(Visible, ControlBytesInCaretNotationOthersAsStored) {
  const struct {
    std::string_view text, shown;
  } kCases[] = {
      {"maps/e1m1.bsp", "maps/e1m1.bsp"},
      {"\x1b[2Jclear", "^[[2Jclear"},
      {"a\rb\nc\td", "a^Mb^Jc^Id"},
      {std::string_view("\x00\x01\x1f", 3), "^@^A^_"},
      {"del\x7f", "del^?"},
      {"\xc4\xe9 ~^", "\xc4\xe9 ~^"},  // high bytes, blank, tilde and caret stay
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(visible(c.text), c.shown);
    // controls is true exactly for the cases whose shown form differs from the text.
    EXPECT_EQ(controls(c.text), c.text != c.shown);
  }
}

}  // namespace
}  // namespace zelk
