// The numeric rule evaluator behind the "effect_rule" words of transforms:
// double-precision arithmetic over named values, compiled to a small tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Kind codes of bindings and nodes.
enum {
  TE_VARIABLE = 0,
  TE_CONSTANT = 1,
  TE_FUNCTION0 = 8,
  TE_FUNCTION1,
  TE_FUNCTION2,
  TE_FUNCTION3,
  TE_FUNCTION4,
  TE_FUNCTION5,
  TE_FUNCTION6,
  TE_FUNCTION7,
  TE_CLOSURE0 = 16,
  TE_CLOSURE1,
  TE_CLOSURE2,
  TE_CLOSURE3,
  TE_CLOSURE4,
  TE_CLOSURE5,
  TE_CLOSURE6,
  TE_CLOSURE7,
  TE_FLAG_PURE = 32
};

// One named value or function offered to the compiler. For a variable,
// `address` points at the double that is read on evaluation; for a function it
// is the function itself (double(*)(double...), or with a leading void* context
// for a closure).
struct te_binding {
  const char* name;
  const void* address;
  int type;
  void* context;
};

// One node of a compiled expression; owns its children.
struct te_node {
  int type = TE_CONSTANT;
  double value = 0.0;
  const double* bound = nullptr;
  const void* function = nullptr;
  void* context = nullptr;
  std::vector<te_node*> parameters;
  // Levels from this node down to its deepest leaf; the compiler bounds it so
  // evaluating and freeing, which recurse per level, stay within the stack.
  int height = 1;
};

// Compiles `expression`; returns nothing on failure. `error` (may be null)
// receives 0 on success, else the position where parsing stopped (at least 1).
te_node* te_compile(const char* expression, const te_binding* variables, int var_count, int* error);
// Not-a-number for an absent tree.
double te_eval(const te_node* node);
void te_free(te_node* node);
// Compiles without bindings, evaluates and frees; not-a-number on failure.
double te_interp(const char* expression, int* error);
// Writes the tree to the standard output, one node per line.
void te_print(const te_node* node);

namespace vlt {

// The binding the rest of the program uses: variables are (name, value) pairs;
// a rule that does not compile prints a message and yields 0.
float EvaluateNumericRule(const std::vector<std::pair<std::string, float>>& variables,
                          const std::string& expression);

}  // namespace vlt
