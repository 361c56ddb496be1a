/*
 * Converts 64-byte directory entries between their stored little-endian form and PakEntry, and
 * reads, sets and checks lump names.
 */
#include "pak/format.h"

#include <cstring>

namespace zelk {

std::int32_t getlong(const std::uint8_t* raw) {
  // Assembled unsigned and cast at the end, so a top byte of 0x80 or more gives a negative value.
  std::uint32_t v =
      std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 | std::uint32_t(raw[2]) << 16 | std::uint32_t(raw[3]) << 24;
  return std::int32_t(v);
}

void putlong(std::int32_t v, std::uint8_t* raw) {
  std::uint32_t u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) raw[i] = std::uint8_t(u >> (8 * i));
}

PakEntry decode(const std::uint8_t* raw) {
  PakEntry e;
  // Copies the whole name field, bytes behind its terminator included, so encode() writes them
  // back unchanged.
  std::memcpy(e.name.data(), raw, kNameSize);
  e.pos = getlong(raw + 56);
  e.size = getlong(raw + 60);
  return e;
}

void encode(const PakEntry& e, std::uint8_t* raw) {
  std::memcpy(raw, e.name.data(), kNameSize);
  putlong(e.pos, raw + 56);
  putlong(e.size, raw + 60);
}

Bounded<56> entryname(const PakEntry& e) {
  std::size_t n = 0;
  while (n < kNameSize) {
    std::uint8_t c = e.name[n];
    // A name stored as "MAP 1" reads back as "MAP".
    if (c == 0 || c == 10 || c == 13 || c == 32) break;
    ++n;
  }
  return Bounded<56>(std::string_view(reinterpret_cast<const char*>(e.name.data()), n));
}

void setentryname(PakEntry& e, std::string_view text) {
  e.name.fill(0);
  std::size_t n = text.size() < kNameSize ? text.size() : kNameSize;
  std::memcpy(e.name.data(), text.data(), n);
}

const char* namefault(std::string_view name) {
  if (name.find_first_of(" \r\n") != std::string_view::npos) return "a lump name cannot hold a blank, CR or LF";
  // A 56-byte name would fill the field and leave no NUL after it.
  if (name.size() > kMaxLumpName) return "a lump name holds at most 55 characters";
  return nullptr;
}

}  // namespace zelk
