// Length-limited text: storing more than Max bytes keeps the first Max and
// drops the rest without a word. Comparison is byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zelk {

template <std::size_t Max>
struct Bounded {
  std::array<char, Max> bytes{};
  std::size_t len = 0;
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
    len += n;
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

}  // namespace zelk
