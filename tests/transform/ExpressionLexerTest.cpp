/*
 * Feeds expression texts to one lexer object and checks the token list that comes out. Process
 * returns true when the text was read to its end or to a semicolon, and false when it met
 * something it can't read. Its result is then seen in two ways: tokens() gives the stored list,
 * while Current and Advance walk through it. A new call to Process replaces the previous tokens,
 * so one lexer can serve several texts in turn.
 */
#include <gtest/gtest.h>

#include "transform/ExpressionLexer.h"

namespace {

using vlt::ExpressionLexer;
using Kind = vlt::ExpressionToken::Kind;

// Leaves out the position, so a token list can be compared as plain kind and text pairs.
std::vector<std::pair<Kind, std::string>> Tokens(const ExpressionLexer& lexer) {
  std::vector<std::pair<Kind, std::string>> out;
  for (const auto& t : lexer.tokens()) out.emplace_back(t.kind, t.text);
  return out;
}

TEST(ExpressionLexer, SplitsOperatorsSymbolsNumbersAndLocations) {
  ExpressionLexer lexer;
  // The escaped quote reaches the lexer as backslash and quote and must come out as a bare quote
  // inside the token. Both comment styles vanish without leaving a token.
  ASSERT_TRUE(lexer.Process(
      "'$edge0$weight0' - (0.8 * ('$a\\'b' dot_tn 1.5e-3)) <= x_1 // note\n/* c */ >= 2"));
  const std::vector<std::pair<Kind, std::string>> expected = {{Kind::kString, "$edge0$weight0"},
                                                              {Kind::kOperator, "-"},
                                                              {Kind::kOperator, "("},
                                                              {Kind::kNumber, "0.8"},
                                                              {Kind::kOperator, "*"},
                                                              {Kind::kOperator, "("},
                                                              {Kind::kString, "$a'b"},
                                                              {Kind::kSymbol, "dot_tn"},
                                                              {Kind::kNumber, "1.5e-3"},
                                                              {Kind::kOperator, ")"},
                                                              {Kind::kOperator, ")"},
                                                              {Kind::kOperator, "<="},
                                                              {Kind::kSymbol, "x_1"},
                                                              {Kind::kOperator, ">="},
                                                              {Kind::kNumber, "2"}};
  EXPECT_EQ(Tokens(lexer), expected);
  // Positions count characters from 0: the quoted text fills 0 to 15, a space is at 16, the minus
  // at 17.
  EXPECT_EQ(lexer.tokens()[1].position, 17u);
}

TEST(ExpressionLexer, StopsAtTheFirstErrorAndAtASemicolon) {
  ExpressionLexer lexer;
  EXPECT_FALSE(lexer.Process("1 + 'open"));
  // The error token is stored as the last one, after the 1 and the plus, and nothing follows it.
  ASSERT_EQ(lexer.tokens().size(), 3u);
  EXPECT_EQ(lexer.tokens().back().kind, Kind::kErrorString);
  EXPECT_FALSE(lexer.Process("2 $ 3"));
  EXPECT_EQ(lexer.tokens().back().kind, Kind::kErrorCharacter);
  EXPECT_FALSE(lexer.Process("1.2.3"));
  EXPECT_TRUE(lexer.Process("1 ; 2"));
  // The semicolon itself is stored as an end token and the 2 is never read. Text that simply runs
  // out stores no such token.
  EXPECT_EQ(lexer.tokens().size(), 2u);
  EXPECT_EQ(lexer.tokens().back().kind, Kind::kEnd);
}

TEST(ExpressionLexer, CursorEndsOnTheEndToken) {
  ExpressionLexer lexer;
  ASSERT_TRUE(lexer.Process("a"));
  EXPECT_EQ(lexer.Current().text, "a");
  lexer.Advance();
  EXPECT_EQ(lexer.Current().kind, Kind::kEnd);
  // Advancing past the end is harmless: the cursor stays there.
  lexer.Advance();
  EXPECT_EQ(lexer.Current().kind, Kind::kEnd);
  ASSERT_TRUE(lexer.Process(""));
  EXPECT_EQ(lexer.Current().kind, Kind::kEnd);
}

}  // namespace
