#include "filespec/wildmatch.h"

#include <array>
#include <cstddef>

namespace zelk {
namespace {

// The pattern as a row of tokens with plain glob meaning:
//   "*" followed by a character  -> star, then that character taken literally;
//   "*" as the last character    -> one character of any kind, then star
//                                   (a final star needs at least one character);
//   "?"                          -> one character of any kind;
//   anything else                -> itself.
enum Tok : unsigned char { lit, any, star };

using Token = Wildcard::Token;

template <class Out>
std::size_t tokenize(std::string_view pattern, Out& out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (i + 1 == pattern.size()) {
        out[n++] = {any, 0};
        out[n++] = {star, 0};
      } else {
        out[n++] = {star, 0};
        out[n++] = {lit, pattern[++i]};
      }
    } else if (c == '?') {
      out[n++] = {any, 0};
    } else {
      out[n++] = {lit, c};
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
  std::size_t last = count, resume = 0;  // last == count: no star met yet
  while (n < name.size()) {
    if (t < count && tok[t].kind == star) {
      last = t++;
      resume = n;
    } else if (t < count && (tok[t].kind == any || tok[t].ch == name[n])) {
      ++t;
      ++n;
    } else if (last < count) {
      t = last + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (t < count && tok[t].kind == star) ++t;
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
  return Wildcard(pattern).matches(name);
}

Wildcard::Wildcard(std::string_view pattern) : tokens_(pattern.size() + 1) {
  tokens_.resize(tokenize(pattern, tokens_));
}

bool Wildcard::matches(std::string_view name) const { return globtokens(tokens_.data(), tokens_.size(), name); }

}  // namespace zelk
