/*
 * Checks the on-disk PAK entry format: how a 56-byte name field is read and written, how a 64-byte
 * entry is decoded and encoded, how 32-bit numbers are stored, and the empty archive header. Names
 * are read only up to the first terminator, but the bytes behind it survive a decode and encode
 * unchanged. Each test compares against bytes built by the support helpers, so it checks the
 * layout rather than the code against itself.
 */
#include "pak/format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace zelk::test {
namespace {

// Builds raw entry bytes and decodes them, the same path a directory read takes; pos and size
// default to 0 where a test ignores them.
PakEntry entryof(const std::string& field, std::int32_t pos = 0, std::int32_t size = 0) {
  std::string raw = entrybytes({field, pos, size});
  return decode(reinterpret_cast<const std::uint8_t*>(raw.data()));
}

// Per the cases, NUL, space, CR and LF each end the name; a leading space gives an empty name, and
// a full field with no terminator yields all 56 bytes.
TEST(Entryname, StopsAtTheFirstTerminator) {
  const std::string full(56, 'n');
  const std::pair<std::string, std::string> kCases[] = {
      {full, full},  // no terminator: all 56 bytes
      {std::string("\0maps/e1m1.bsp", 14), ""},
      {"", ""},
      {"maps/e1m1.bsp", "maps/e1m1.bsp"},
      {"maps/e1 m1.bsp", "maps/e1"},
      {"maps/e1\rm1.bsp", "maps/e1"},
      {"maps/e1\nm1.bsp", "maps/e1"},
      {std::string("ab\0cd", 5), "ab"},
      {" lead", ""},
      {"tab\there", "tab\there"},  // other control bytes are kept
      {"high\x80\xff", "high\x80\xff"},
      {"MAPS\\E1M1.BSP", "MAPS\\E1M1.BSP"},  // no case change, no slash conversion
      {std::string(55, 'a') + " ", std::string(55, 'a')},
  };
  for (const auto& [field, name] : kCases) {
    SCOPED_TRACE(field);
    Bounded<56> got = entryname(entryof(field));
    EXPECT_EQ(got.str(), name);
    EXPECT_FALSE(got.truncated);
  }
}

// The text is stored as given, spaces and NULs included, and the rest is zero-filled, so the
// stored field and the name read back can differ: "two words" reads as "two".
TEST(Setentryname, FillsWithZerosAndCutsAt56) {
  struct Case {
    std::string text;
    std::string field;  // the 56 bytes stored
    std::string name;   // what entryname gives back
  };
  const std::string sixty = std::string(50, 'x') + "0123456789";
  const Case kCases[] = {
      {"maps/e1m1.bsp", "maps/e1m1.bsp" + std::string(43, '\0'), "maps/e1m1.bsp"},
      {"", std::string(56, '\0'), ""},
      {sixty, sixty.substr(0, 56), sixty.substr(0, 56)},  // no terminating zero
      {std::string(56, 'z'), std::string(56, 'z'), std::string(56, 'z')},
      {"two words", "two words" + std::string(47, '\0'), "two"},  // stored whole, read to the space
      {"cr\rlf\n", "cr\rlf\n" + std::string(50, '\0'), "cr"},
      {std::string("nul\0after", 9), std::string("nul\0after", 9) + std::string(47, '\0'), "nul"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Start from an entry whose field is full of other bytes, to see them all go.
    PakEntry e = entryof(std::string(56, '#'), -7, 123456789);
    setentryname(e, c.text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.name.data()), 56), c.field);
    EXPECT_EQ(entryname(e).str(), c.name);
    EXPECT_EQ(e.pos, -7);
    EXPECT_EQ(e.size, 123456789);
  }
}

// The 11 + 45 name bytes fill the 56-byte field; pos and size sit at the int32 minimum and
// maximum.
TEST(Entry, DecodeAndEncodeKeepEveryByte) {
  // Bytes behind the terminator, and numbers at the edges of their range.
  const std::string raw =
      entrybytes({std::string("a.txt\0junk\xff", 11) + std::string(45, '\x7f'), std::int32_t(0x80000000u), 0x7fffffff});
  ASSERT_EQ(raw.size(), 64u);
  PakEntry e = decode(reinterpret_cast<const std::uint8_t*>(raw.data()));
  EXPECT_EQ(e.pos, std::int32_t(0x80000000u));
  EXPECT_EQ(e.size, 0x7fffffff);
  EXPECT_EQ(entryname(e).str(), "a.txt");
  std::uint8_t back[64];
  encode(e, back);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), 64), raw);
}

// The values include both int32 extremes and -1, so the sign must survive the byte form.
TEST(Entry, NumbersAreSignedLittleEndian) {
  const std::int32_t kValues[] = {0, 1, 12, -1, -64, 255, 256, 123456789, 2147483647, -2147483647 - 1};
  for (std::int32_t v : kValues) {
    SCOPED_TRACE(v);
    std::uint8_t raw[4];
    putlong(v, raw);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 4), le32(v));
    EXPECT_EQ(getlong(raw), v);
  }
}

TEST(Format, EmptyArchiveIsTwelveBytes) {
  EXPECT_EQ(std::string(kEmptyHeader.begin(), kEmptyHeader.end()), std::string("PACK\x0c\0\0\0\0\0\0\0", 12));
}

}  // namespace
}  // namespace zelk::test
