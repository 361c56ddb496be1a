#include "filespec/wildmatch.h"

#include <array>
#include <cstddef>
#include <vector>

namespace zelk {
namespace {

// The pattern as a row of tokens with plain glob meaning:
//   "*" followed by a character  -> star, then that character taken literally;
//   "*" as the last character    -> one character of any kind, then star
//                                   (a final star needs at least one character);
//   "?"                          -> one character of any kind;
//   anything else                -> itself.
enum class Tok : unsigned char { lit, any, star };

struct Token {
  Tok kind;
  char ch;
};

template <class Out>
std::size_t tokenize(std::string_view pattern, Out& out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (i + 1 == pattern.size()) {
        out[n++] = {Tok::any, 0};
        out[n++] = {Tok::star, 0};
      } else {
        out[n++] = {Tok::star, 0};
        out[n++] = {Tok::lit, pattern[++i]};
      }
    } else if (c == '?') {
      out[n++] = {Tok::any, 0};
    } else {
      out[n++] = {Tok::lit, c};
    }
  }
  return n;
}

// Glob matching with one point to come back to: the last star met. Going
// back to an earlier star never helps, since the later one can take up any
// text the earlier one would, so the work is at most tokens times name
// length, with no recursion.
bool globtokens(const Token* tok, std::size_t count, std::string_view name) {
  std::size_t t = 0, n = 0;
  std::size_t star = count, resume = 0;  // star == count: none met yet
  while (n < name.size()) {
    if (t < count && tok[t].kind == Tok::star) {
      star = t++;
      resume = n;
    } else if (t < count && (tok[t].kind == Tok::any || tok[t].ch == name[n])) {
      ++t;
      ++n;
    } else if (star < count) {
      t = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (t < count && tok[t].kind == Tok::star) ++t;
  return t == count;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view name) {
  // Each pattern character gives one token, a final star two.
  constexpr std::size_t kSmall = 256;
  if (pattern.size() < kSmall) {
    std::array<Token, kSmall + 1> tok;
    return globtokens(tok.data(), tokenize(pattern, tok), name);
  }
  std::vector<Token> tok(pattern.size() + 1);
  return globtokens(tok.data(), tokenize(pattern, tok), name);
}

}  // namespace zelk
