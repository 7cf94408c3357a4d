// The tokenizer of the mutation-expression language.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vlt {

struct ExpressionToken {
  enum class Kind {
    kNone,
    kEnd,
    kNumber,
    kSymbol,
    kString,
    kOperator,
    kErrorNumber,
    kErrorString,
    kErrorCharacter,
  };

  Kind kind = Kind::kNone;
  std::string text;
  std::size_t position = std::numeric_limits<std::size_t>::max();

  bool IsError() const {
    return kind == Kind::kErrorNumber || kind == Kind::kErrorString ||
           kind == Kind::kErrorCharacter;
  }
};

class ExpressionLexer {
 public:
  // Splits `expression` into tokens; returns false after the first error
  // token, which stays in the list with the tokens read before it.
  bool Process(std::string_view expression);

  // The current token; the end token once the list is exhausted.
  const ExpressionToken& Current() const;
  void Advance();
  void Clear();

  const std::vector<ExpressionToken>& tokens() const { return tokens_; }

 private:
  std::vector<ExpressionToken> tokens_;
  std::size_t cursor_ = 0;
  ExpressionToken end_{ExpressionToken::Kind::kEnd, "", 0};
};

}  // namespace vlt
