// Length-limited text: storing more than Max bytes keeps the first Max and
// drops the rest without a word. Comparison is byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelk {

template <std::size_t Max>
struct Bounded {
  // A byte holds the length of the short texts, so that a directory node
  // with its file path stays small.
  using Length = std::conditional_t<(Max < 256), std::uint8_t, std::size_t>;

  std::array<char, Max> bytes{};
  Length len = 0;
  bool truncated = false;  // sticky: an assign or append dropped bytes

  Bounded() = default;
  Bounded(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose

  void assign(std::string_view text) {
    len = 0;
    truncated = false;
    append(text);
  }
  void append(std::string_view text) {
    std::size_t room = Max - len;
    std::size_t n = text.size() < room ? text.size() : room;
    if (n < text.size()) truncated = true;
    if (n) std::memcpy(bytes.data() + len, text.data(), n);
    len = Length(len + n);
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }

  std::string_view view() const { return {bytes.data(), len}; }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  char& operator[](std::size_t i) { return bytes[i]; }
  char operator[](std::size_t i) const { return bytes[i]; }
  char* begin() { return bytes.data(); }
  char* end() { return bytes.data() + len; }

  friend bool operator==(const Bounded& a, const Bounded& b) { return a.view() == b.view(); }
  friend bool operator==(const Bounded& a, std::string_view b) { return a.view() == b; }
};

using Str255 = Bounded<255>;

// The name forms: every "/" becomes "\" (file-path form), every "\" becomes
// "/" (lump-name form), and only "A" to "Z" are lowered.
template <class S>
void dospath(S& s) {
  for (char& c : s)
    if (c == '/') c = '\\';
}
template <class S>
void lumppath(S& s) {
  for (char& c : s)
    if (c == '\\') c = '/';
}
template <class S>
void lowercase(S& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
}

// A copy in lump-name form and lower case, as messages show paths.
inline std::string shown(std::string_view path) {
  std::string s(path);
  lumppath(s);
  lowercase(s);
  return s;
}

// Whether text holds a byte that a terminal would act on instead of showing
// it: a control byte below 32, or DEL (127).
inline bool controls(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

// Text as it may reach a terminal: each control byte in caret notation (ESC
// as "^[", CR as "^M", DEL as "^?"), every other byte as it is. A name from a
// hostile archive can then neither move the cursor nor end a line.
inline std::string visible(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 8);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      s += '^';
      s += char(u ^ 0x40);
    } else {
      s += c;
    }
  }
  return s;
}

}  // namespace zelk
