// The PAK format: a 12-byte header ("PACK", dirpos, dirsize), the lump data,
// and a directory of 64-byte entries (56-byte name, pos, size). All numbers
// are signed 32-bit little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "platform/bounded.h"
#include "platform/os.h"

namespace zelk {

inline constexpr std::int32_t kHeaderSize = 12;
inline constexpr std::int32_t kEntrySize = 64;
inline constexpr std::size_t kNameSize = 56;
inline constexpr std::int64_t kMaxOffset = 2147483647;  // no byte of an archive lies beyond
inline constexpr std::size_t kMaxEntries = 65535;       // the entry count is 16 bits

// One directory entry exactly as stored: bytes behind the name's terminator
// are kept and written back.
struct PakEntry {
  std::array<std::uint8_t, kNameSize> name{};
  std::int32_t pos = 0;
  std::int32_t size = 0;
};

PakEntry decode(const std::uint8_t* raw);           // 64 bytes
void encode(const PakEntry& e, std::uint8_t* raw);  // 64 bytes

std::int32_t getlong(const std::uint8_t* raw);
void putlong(std::int32_t v, std::uint8_t* raw);

// The empty archive: "PACK", dirpos 12, dirsize 0.
inline constexpr std::array<std::uint8_t, 12> kEmptyHeader{'P', 'A', 'C', 'K', 12, 0, 0, 0, 0, 0, 0, 0};

// The stored name: the bytes before the first NUL, LF, CR or space.
Bounded<56> entryname(const PakEntry& e);
// Sets the name field from text (cut to 56), zero-filled behind it.
void setentryname(PakEntry& e, std::string_view text);

// The longest name an engine reads whole: one byte of the field stays for
// the NUL that ends it.
inline constexpr std::size_t kMaxLumpName = kNameSize - 1;

// Why a name cannot be stored as a lump name (it would read back cut, or not
// at all); nullptr when it can.
const char* namefault(std::string_view name);

// One lump of the directory in memory.
struct DirNode {
  PakEntry entry;
  std::string filename;  // the local file: extract writes it, add reads it
  FileId disk;           // that file as add's scan found it
};

// The directory in stored order. A std::list keeps nodes in place while
// others are unlinked or appended.
using DirList = std::list<DirNode>;

}  // namespace zelk
