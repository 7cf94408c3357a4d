/*
 * Turns expression text into a token list in one left-to-right pass, then hands the tokens out
 * through a cursor. Process fills the list and rewinds the cursor, so it has to run before Current
 * and Advance mean anything. A semicolon ends the scan and is stored as an end token; text without
 * one stores none, and Current supplies a fixed end token instead. The first malformed piece is
 * stored as an error token and stops the scan.
 */
#include "transform/ExpressionLexer.h"

#include <cctype>
#include <cstring>

namespace vlt {

namespace {

bool IsSkipped(char c) {
  return c == ' ' || (c >= 8 && c <= 13);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// std::isalpha is undefined for negative arguments other than EOF, hence the cast before the call.
bool IsLetter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
// strchr also matches the terminating zero of its list, so a zero byte has to be ruled out first.
bool IsOperatorChar(char c) {
  return c != '\0' && std::strchr("!#%&()*+,-/:;<=>?[]^{|}", c) != nullptr;
}

bool IsTwoCharOperator(char a, char b) {
  static constexpr const char* kPairs[] = {"<=", ">=", "<>", "!=", "==", ":=", "<<", ">>"};
  for (const char* pair : kPairs) {
    if (pair[0] == a && pair[1] == b) return true;
  }
  return false;
}

}  // namespace

bool ExpressionLexer::Process(std::string_view expression) {
  Clear();
  const std::size_t n = expression.size();
  std::size_t i = 0;
  // Lookahead past the end reads as a zero character, which matches no test below, so callers need
  // no bounds check.
  auto at = [&](std::size_t k) { return k < n ? expression[k] : '\0'; };
  while (true) {
    // Blanks and comments between tokens.
    while (i < n) {
      if (IsSkipped(expression[i])) {
        ++i;
      } else if (expression[i] == '/' && at(i + 1) == '/') {
        while (i < n && expression[i] != '\n') ++i;
      } else if (expression[i] == '/' && at(i + 1) == '*') {
        const std::size_t close = expression.find("*/", i + 2);
        i = close == std::string_view::npos ? n : close + 2;
      } else {
        break;
      }
    }
    if (i >= n) break;
    const char c = expression[i];
    const std::size_t start = i;
    if (IsOperatorChar(c)) {
      // Nothing after the semicolon is read, so malformed text there does not make the result
      // false.
      if (c == ';') {
        tokens_.push_back({ExpressionToken::Kind::kEnd, ";", start});
        break;
      }
      // Pairs are tried first: "<=" is one token, while "===" becomes "==" and "=".
      const std::size_t length = IsTwoCharOperator(c, at(i + 1)) ? 2 : 1;
      tokens_.push_back(
          {ExpressionToken::Kind::kOperator, std::string(expression.substr(i, length)), start});
      i += length;
    } else if (IsLetter(c)) {
      while (i < n && (IsLetter(expression[i]) || IsDigit(expression[i]) || expression[i] == '_'))
        ++i;
      tokens_.push_back({ExpressionToken::Kind::kSymbol,
                         std::string(expression.substr(start, i - start)), start});
    } else if (IsDigit(c) || c == '.') {
      bool seen_point = false;
      bool digits = false;
      while (i < n && (IsDigit(expression[i]) || expression[i] == '.')) {
        if (expression[i] == '.') {
          if (seen_point) break;
          seen_point = true;
        } else {
          digits = true;
        }
        ++i;
      }
      // "5." and ".5" are numbers; a lone "." has no digit and fails.
      bool ok = digits;
      if (ok && (at(i) == 'e' || at(i) == 'E')) {
        // An exponent needs at least one digit: "2e-3" is one number, but "2e-" is an error token.
        std::size_t k = i + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        if (IsDigit(at(k))) {
          while (IsDigit(at(k))) ++k;
          i = k;
        } else {
          ok = false;
          i = k;
        }
      }
      // A number running straight into a letter or a second point is malformed.
      if (ok && i < n && (IsLetter(expression[i]) || expression[i] == '.')) ok = false;
      const auto kind = ok ? ExpressionToken::Kind::kNumber : ExpressionToken::Kind::kErrorNumber;
      tokens_.push_back({kind, std::string(expression.substr(start, i - start)), start});
      if (!ok) return false;
    } else if (c == '\'') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = expression[i];
        if (d == '\\' && i + 1 < n) {
          const char e = expression[i + 1];
          // Any other escaped character stands for itself, which is how a quote or a backslash
          // gets into a string.
          text.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
          i += 2;
        } else if (d == '\'') {
          closed = true;
          ++i;
          break;
        } else {
          text.push_back(d);
          ++i;
        }
      }
      if (!closed) {
        tokens_.push_back({ExpressionToken::Kind::kErrorString, std::move(text), start});
        return false;
      }
      tokens_.push_back({ExpressionToken::Kind::kString, std::move(text), start});
    } else {
      tokens_.push_back({ExpressionToken::Kind::kErrorCharacter, std::string(1, c), start});
      return false;
    }
  }
  return true;
}

// The supplied end token has position 0, not the length of the text.
const ExpressionToken& ExpressionLexer::Current() const {
  return cursor_ < tokens_.size() ? tokens_[cursor_] : end_;
}

void ExpressionLexer::Advance() {
  if (cursor_ < tokens_.size()) ++cursor_;
}

void ExpressionLexer::Clear() {
  tokens_.clear();
  cursor_ = 0;
}

}  // namespace vlt
