/*
 * Evaluates expressions over the value arrays of forms with a binding-power parser. Parse stores
 * the call's settings, lexes the text and starts ParseTo, which asks GetAtom for the current
 * token, collects an operator with its operands in a group and hands the group to the evaluator of
 * its first pending atom. Operands may point into a linked form instead of copying it, and the
 * final result is copied out before Reset lets go of the root. The parser keeps its token, root
 * and settings as members, so one object handles one expression at a time. ParseExp bypasses all
 * this and uses the separate numeric rule evaluator.
 */
#include "transform/Parser.h"

#include <iostream>
#include <stdexcept>

#include "form/FormFields.h"
#include "form/RandomEngine.h"
#include "transform/NumericRule.h"
#include "transform/Truncation.h"

namespace {

using Atom = Parser::Atom;
using Table = std::unordered_map<std::string, Atom>;

// Holds tokens that mean something else at the start of an operand: here "-" is a one-argument
// function rather than a subtraction.
const Table& PrefixTable() {
  static const Table table = [] {
    Table t;
    t.emplace("-", Atom("-", 99, 99, true, &Parser::FuncEvaluator));
    return t;
  }();
  return table;
}

// Built once, on first use. The left power decides whether an operator may take what stands before
// it, the right power how far its own operand reaches.
const Table& InfixTable() {
  static const Table table = [] {
    Table t;
    auto add = [&t](const char* name, int left, int right, Parser::Evaluator eval) {
      t.emplace(name, Atom(name, left, right, true, eval));
    };
    // Binds more loosely than "+", so "a # b + c" draws with b + c as its right side. The numeric
    // rule evaluator ranks the two equally.
    add("#", 10, 11, &Parser::BinaryEvaluator);
    add("+", 12, 13, &Parser::BinaryEvaluator);
    add("-", 12, 13, &Parser::BinaryEvaluator);
    for (const char* op : {"*", "/", "dot", "dot_tn", "dot_nt", "dot_tt", "sq_err_loss", "mse_loss",
                           "sse_loss", "huber_loss"}) {
      add(op, 13, 14, &Parser::BinaryEvaluator);
    }
    // A right power below the left one groups from the right: "2^3^2" is 2^(3^2).
    add("^", 16, 15, &Parser::BinaryEvaluator);
    // The right power of "(" equals the left power of ")". The operand inside therefore stops at
    // ")", and the equality then keeps both brackets in one group.
    add("(", 100, 1, &Parser::OpenParenthesisEval);
    add(")", 1, 100, &Parser::CloseParenthesisEval);
    for (const char* fn :
         {"transpose", "sin",  "relu",  "heaviside", "softmax", "sigmoid", "max",
          "min",       "mean", "stdev", "median",    "random",  "cos",     "tan",
          "ln",        "size", "sum",   "abs",       "log",     "not",     "max_idx"}) {
      add(fn, 99, 99, &Parser::FuncEvaluator);
    }
    for (const char* constant : {"e", "pi", "index"})
      add(constant, 999, 1000, &Parser::ConstantEvaluator);
    return t;
  }();
  return table;
}

}  // namespace

Parser::Atom::Atom(std::string atom_name, int left, int right, bool is_pending, Evaluator eval)
    : name(std::move(atom_name)),
      left_power(left),
      right_power(right),
      pending(is_pending),
      evaluator(eval) {}

// Copies the form's values, unlike the constructor below, which only points at them.
Parser::Atom::Atom(const Form& form, int left, int right, bool is_pending, Evaluator eval)
    : name(form.type),
      left_power(left),
      right_power(right),
      pending(is_pending),
      values(form.value.begin(), form.value.end()),
      evaluator(eval) {}

Parser::Atom::Atom(Form::Fused<float>* linked, std::string atom_name, int left, int right,
                   bool is_pending, Evaluator eval)
    : name(std::move(atom_name)),
      left_power(left),
      right_power(right),
      pending(is_pending),
      linked_values(linked),
      evaluator(eval) {}

Parser::Parser() : prefix_table(PrefixTable()), infix_table(InfixTable()) {}

Parser::~Parser() = default;

// Stands for the end of the text and for tokens that cannot be used. Its left power of 0 also ends
// any operand being read.
Parser::Atom Parser::EndMarker() {
  Atom end("eof", 0, 0, true, &Parser::IdentityEvaluator);
  end.values.push_back(0.0f);
  return end;
}

Parser::Atom Parser::ValueAtom(std::vector<float> values, int rows, int columns) {
  Atom atom("number", 0, 0, false, &Parser::IdentityEvaluator);
  atom.values = std::move(values);
  atom.rows = rows;
  atom.columns = columns;
  return atom;
}

Parser::Atom Parser::ArrayAtom(vlt::ExprArray array) {
  // The shape is read before the array gives up its values.
  const int rows = static_cast<int>(array.dim1());
  const int columns = static_cast<int>(array.dim0());
  return ValueAtom(std::move(array).TakeValues(), rows, columns);
}

std::vector<float> Parser::Parse(Form& form, std::shared_ptr<Form> root_form, int expected,
                                 int index_value, bool fill, bool verbose_output) {
  root = std::move(root_form);
  index = index_value;
  expected_size = expected;
  verbose = verbose_output;
  expression = vlt::FirstWord(form);
  if (verbose) std::cout << "equation: " << expression << "\n";

  if (expression == "ast") {
    // The word "ast" takes another path: Eval works on the form, and the form's own values are
    // returned afterwards, with neither the size check nor the filling applied.
    Eval(form);
    Reset();
    return std::vector<float>(form.value.begin(), form.value.end());
  }

  Lex(expression);
  Atom result = ParseTo(0);
  // Linked values belong to a form and must be copied; the atom's own values can be moved.
  std::vector<float> values =
      result.linked_values ? std::vector<float>(*result.linked_values) : std::move(result.values);

  // A wrong size is only reported, and the values are still returned. Mutations of "size" are
  // exempt from the check.
  if (!fill && !vlt::IsMutationOf(form.type, "size") &&
      static_cast<long>(values.size()) != expected_size) {
    std::cout << "return value from parser for: " << expression
              << " must be the same size! size: " << expected_size
              << " return size: " << values.size() << "\n";
  }
  Reset();

  if (fill) {
    const std::size_t wanted = expected_size > 0 ? static_cast<std::size_t>(expected_size) : 0;
    // With nothing to repeat, a short result is filled with zeros.
    const float first = values.empty() ? 0.0f : values.front();
    // Also cuts long results. For a wanted size of 4, {5} becomes {5,5,5,5} and {1,2} becomes
    // {1,2,1,1}; for 2, {1,2,3} becomes {1,2}.
    values.resize(wanted, first);
  }
  return values;
}

void Parser::Lex(const std::string& text) {
  if (!tokenizer.Process(text)) std::cout << "failed to lex " << text << "\n";
  token = tokenizer.Current();
}

void Parser::Advance() {
  tokenizer.Advance();
  token = tokenizer.Current();
}

// Looks at the current token without consuming it, so ParseTo can ask again for a token it left
// unread. Unknown words, lexer errors and missing links yield the end marker, which ends the parse
// at that point.
Parser::Atom Parser::GetAtom(bool prefix) {
  using Kind = vlt::ExpressionToken::Kind;
  switch (token.kind) {
    case Kind::kString: {
      std::shared_ptr<Form> found =
          root ? Form::MatchFormByExactLocation(root, token.text) : nullptr;
      if (!found) {
        std::cout << "did not find " << token.text << "equation: " << expression << "\n";
        return EndMarker();
      }
      // No values are copied here. The powers exceed those of the operators, so an operand is
      // taken at once and an operator after it is left to the caller.
      Atom atom(&found->value, "number", 999, 1000, true, &Parser::IdentityEvaluator);
      if (Form* shape = found->GetFormPointerByType("shape")) {
        // A missing or empty dimension counts one.
        const auto dimension = [shape](const std::string& type) {
          const Form& d = shape->GetFormRefByType(type, false);
          return d.IsNil() || d.value.empty() ? 1 : vlt::TruncateTo<int>(d.value[0]);
        };
        atom.rows = dimension("row");
        atom.columns = dimension("col");
      }
      // Shares ownership of the form, so the pointer to its values stays valid as long as the atom
      // does.
      atom.linked_form = std::move(found);
      return atom;
    }
    case Kind::kNumber: {
      float v = 0.0f;
      try {
        v = static_cast<float>(std::stod(token.text));
      } catch (const std::exception&) {
        v = 0.0f;
      }
      Atom atom("number", 999, 1000, true, &Parser::IdentityEvaluator);
      atom.values.push_back(v);
      return atom;
    }
    case Kind::kEnd:
    case Kind::kNone:
      return EndMarker();
    default:
      break;
  }
  if (token.IsError()) return EndMarker();
  if (prefix) {
    auto it = prefix_table.find(token.text);
    if (it != prefix_table.end()) return it->second;
  }
  auto it = infix_table.find(token.text);
  if (it != infix_table.end()) return it->second;
  return EndMarker();
}

// Reads an operand made of everything that binds more tightly than min_power. "1-2-3" shows the
// rule: after the first "-" the operand is read with 13, the second "-" has 12 and stops it, so
// 1-2 is evaluated before 3 is subtracted.
Parser::Atom Parser::ParseTo(int min_power) {
  // Expressions come from form files: a deep nest must end in an error, not
  // in a stack overflow.
  constexpr int kMaxDepth = 2000;
  // Lowers the depth on each way out, including the exception, so the parser's count stays
  // correct.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(depth_);
  if (depth_ > kMaxDepth)
    throw std::invalid_argument("expression nested too deeply: " + expression);
  std::vector<Atom> list;
  while (true) {
    // Only an empty list can start with a prefix operator; after an operand "-" is a subtraction.
    Atom atom = GetAtom(list.empty());
    if (atom.name == "eof" || atom.left_power <= min_power) break;
    while (true) {
      const int right = atom.right_power;
      list.push_back(std::move(atom));
      Advance();
      Atom operand = ParseTo(right);
      // A missing operand is left out, so evaluators recognize an incomplete group by its size.
      if (operand.name != "eof") list.push_back(std::move(operand));
      atom = GetAtom(false);
      if (right != atom.left_power || atom.name == "eof") break;
    }
    Atom result = EvaluateAtoms(list);
    list.clear();
    // The result becomes the left operand of the next operator.
    list.push_back(std::move(result));
  }
  if (list.size() == 1) return std::move(list.front());
  return EndMarker();
}

Parser::Atom Parser::EvaluateAtoms(std::vector<Atom>& group) {
  // Finished operands are no longer pending, so in the group 2, +, 3 the "+" is found first and
  // its evaluator handles the whole group.
  for (const Atom& atom : group) {
    if (atom.pending && atom.evaluator != nullptr) return (this->*atom.evaluator)(group);
  }
  return group.empty() ? EndMarker() : group.front();
}

// Evaluators may take their atoms out of the group: the caller drops the
// group right after, and big arrays are moved instead of copied.
Parser::Atom Parser::IdentityEvaluator(std::vector<Atom>& group) {
  Atom result = std::move(group.front());
  // Marks the value as finished, so a later group does not pick it as the atom to evaluate.
  result.pending = false;
  result.left_power = 0;
  result.right_power = 0;
  return result;
}

Parser::Atom Parser::BinaryEvaluator(std::vector<Atom>& group) {
  // An operator at the end of the text has no right operand: the left one stands.
  if (group.size() < 3) return IdentityEvaluator(group);
  return OperationBinary(group[1].name, group[0], group[2]);
}

Parser::Atom Parser::FuncEvaluator(std::vector<Atom>& group) {
  // A function without an argument yields an empty array rather than an error.
  if (group.size() < 2) return ValueAtom({}, 1, 1);
  return OperationFunc(group[0].name, group[1]);
}

Parser::Atom Parser::ConstantEvaluator(std::vector<Atom>& group) {
  const std::string& name = group.front().name;
  // Default for "index", the position passed to Parse.
  float v = static_cast<float>(index);
  if (name == "e") {
    v = 2.7182817f;
  } else if (name == "pi") {
    v = 3.1415927f;
  }
  return ValueAtom({v}, 1, 1);
}

// The group's shape shows what was written: "(x)" gives x, and "v()" gives v.
Parser::Atom Parser::OpenParenthesisEval(std::vector<Atom>& group) {
  if (group.size() == 3 && group[0].name == "(" && group[2].name == ")") return std::move(group[1]);
  if (group.size() == 3 && group[0].name == "number" && group[1].name == "(" &&
      group[2].name == ")") {
    return std::move(group[0]);
  }
  if (group.size() == 4 && group[0].name == "number" && group[1].name == "(" &&
      group[3].name == ")") {
    // For "v(x)" the evaluator of v receives v and x without the brackets. With a plain value that
    // is IdentityEvaluator, which returns v.
    std::vector<Atom> pair{group[0], group[2]};
    return group[0].evaluator != nullptr ? (this->*group[0].evaluator)(pair) : group[0];
  }
  // A lone "(" at the end of the text has nothing inside it.
  if (group.size() < 2) return ValueAtom({}, 1, 1);
  return std::move(group[1]);
}

// Reached when ")" is the first pending atom, that is, when no "(" opened its group. The result
// has no values, and the rest of the group is dropped.
Parser::Atom Parser::CloseParenthesisEval(std::vector<Atom>&) {
  Atom result("null", 0, 0, false, &Parser::IdentityEvaluator);
  return result;
}

// Releases the root, so an idle parser does not keep a tree of forms alive.
void Parser::Reset() {
  token = vlt::ExpressionToken{};
  tokenizer.Clear();
  root.reset();
}

// Uses none of the parser's state, and its grammar differs: here "2^3^2" groups from the left and
// gives 64.
float Parser::ParseExp(std::vector<std::pair<std::string, float>> variables,
                       const std::string& text) {
  return vlt::EvaluateNumericRule(variables, text);
}
