// The mutation-expression language: turns the first word of a "mutation" form
// into values computed over numbers and the values of forms named by location
// paths, or evaluates a tree of verb forms when the word is "ast".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "transform/ExprArray.h"
#include "transform/ExpressionLexer.h"

class RandomEngine;

namespace vlt {

// Whether the whole type reads "mutation", at most one separator, then
// `operation` (as "mutation_size" or "mutationvalue").
inline bool IsMutationOf(std::string_view type, std::string_view operation) {
  constexpr std::string_view kHead = "mutation";
  if (type.size() != kHead.size() + operation.size() &&
      type.size() != kHead.size() + operation.size() + 1) {
    return false;
  }
  return type.substr(0, kHead.size()) == kHead &&
         type.substr(type.size() - operation.size()) == operation;
}

}  // namespace vlt

class Parser {
 public:
  struct Atom;
  // Evaluators are members, so the operator tables can be shared by every
  // parser and built once for the whole process.
  using Evaluator = Atom (Parser::*)(std::vector<Atom>&);

  struct Atom {
    Atom() = default;
    Atom(std::string atom_name, int left, int right, bool is_pending, Evaluator eval);
    Atom(const Form& form, int left, int right, bool is_pending, Evaluator eval);
    Atom(Form::Fused<float>* linked, std::string atom_name, int left, int right, bool is_pending,
         Evaluator eval);

    // The values this atom stands for: the linked form's, else its own.
    const std::vector<float>& Values() const {
      if (linked_values != nullptr) return *linked_values;
      return values;
    }

    std::string name;
    int left_power = 0;
    int right_power = 0;
    bool pending = false;
    int rows = 1;
    int columns = 1;
    Form::Fused<float>* linked_values = nullptr;
    std::vector<float> values;
    Evaluator evaluator = nullptr;
    // Keeps the form behind `linked_values` alive while the atom is used.
    std::shared_ptr<Form> linked_form;
  };

  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::vector<float> Parse(Form& form, std::shared_ptr<Form> root_form, int expected,
                           int index_value, bool fill, bool verbose_output);

  void Lex(const std::string& text);
  void Advance();
  Atom GetAtom(bool prefix);
  Atom ParseTo(int min_power);
  Atom EvaluateAtoms(std::vector<Atom>& group);

  Atom IdentityEvaluator(std::vector<Atom>& group);
  Atom BinaryEvaluator(std::vector<Atom>& group);
  Atom FuncEvaluator(std::vector<Atom>& group);
  Atom ConstantEvaluator(std::vector<Atom>& group);
  Atom OpenParenthesisEval(std::vector<Atom>& group);
  Atom CloseParenthesisEval(std::vector<Atom>& group);

  Atom OperationBinary(const std::string& op, const Atom& left, const Atom& right);
  Atom OperationFunc(const std::string& function, const Atom& argument);
  static vlt::ExprArray GpuRandom(float low, float high, int count);
  float CpuRandom(float low, float high);

  // Form-tree mode.
  void Eval(Form& form);
  void EvalOp(Form& form);

  void Reset();

  // The numeric rule binding used by effect rules: variables as (name, value)
  // pairs; 0 with a printed message when the rule does not compile.
  static float ParseExp(std::vector<std::pair<std::string, float>> variables,
                        const std::string& text);

  const std::unordered_map<std::string, Atom>& prefix_table;
  const std::unordered_map<std::string, Atom>& infix_table;
  vlt::ExpressionToken token;
  vlt::ExpressionLexer tokenizer;
  int index = 0;
  int expected_size = 0;
  bool verbose = false;
  std::shared_ptr<Form> root;
  std::string expression;

 private:
  static Atom EndMarker();
  static Atom ValueAtom(std::vector<float> values, int rows, int columns);
  static Atom ArrayAtom(vlt::ExprArray array);
  // The standard Huber loss with threshold delta: continuous at the threshold.
  static float Huber(float d, float delta);
  // The parser's own engine, seeded from the device on its first draw only:
  // most parsers never draw.
  std::unique_ptr<RandomEngine> random;
  int depth_ = 0;
};
