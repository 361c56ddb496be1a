// "*" and "?" patterns over lump names.
#pragma once

#include <string_view>
#include <vector>

namespace zelk {

// True when the whole name matches the whole pattern.
bool wildmatch(std::string_view pattern, std::string_view name);

// Whether a pattern holds "*" or "?": without them it matches its own text
// and nothing else.
inline bool haswild(std::string_view pattern) {
  for (char c : pattern)
    if (c == '*' || c == '?') return true;
  return false;
}

// A pattern read once, for matching many names as wildmatch does.
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern);
  bool matches(std::string_view name) const;

  struct Token {
    unsigned char kind;
    char ch;
  };

 private:
  std::vector<Token> tokens_;
};

}  // namespace zelk
