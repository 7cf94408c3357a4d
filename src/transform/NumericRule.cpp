/*
 * Turns arithmetic text into a small tree and evaluates it. EvaluateNumericRule binds the caller's
 * values and calls te_compile, which works one token ahead through a shared State: NextToken fills
 * it, and List, Expr, Term, Factor, Power and Base consume it, from the loosest operators down to
 * single operands. Optimize then folds the constant parts, and te_eval walks what is left, going
 * through Call for function nodes. A parse error is kept as the current token type, so the parsing
 * loops stop and te_compile drops the partial tree. Variables are read through pointers at
 * evaluation, so their doubles must outlive the tree.
 */
#include "transform/NumericRule.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

namespace {

// Result of a failed compile, of an absent tree and of integer functions called outside their
// domain; kInf stands for integer results too large to compute.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compilation and evaluation recurse per level of a rule: parentheses and
// function arguments may nest this deep, and a compiled tree may be this high
// (a long chain of operators is as high as it is long). Deeper rules fail to
// compile instead of running out of stack.
constexpr int kMaxNesting = 256;
constexpr int kMaxHeight = 1000;

// Drops the pure flag and keeps the kind: a pure two-argument function is 10 + 32 = 42, and 42 &
// 0x1f gives 10 again. Switches over kinds need this, because the flag would match no case.
int TypeMask(int type) {
  return type & 0x1f;
}
bool IsPure(int type) {
  return (type & TE_FLAG_PURE) != 0;
}
// Functions occupy codes 8 to 15 and closures 16 to 23, so one bit tells each group apart and the
// low three bits are free for the argument count.
bool IsFunction(int type) {
  return (type & TE_FUNCTION0) != 0 && (type & TE_CLOSURE0) == 0;
}
bool IsClosure(int type) {
  return (type & TE_CLOSURE0) != 0;
}
// The low three bits hold the count, so it cannot exceed 7, which is also the size of the argument
// array in Call. Variables and constants yield 0 although TE_CONSTANT has its lowest bit set.
int Arity(int type) {
  return (type & (TE_FUNCTION0 | TE_CLOSURE0)) != 0 ? (type & 0x7) : 0;
}

// Built-in functions.
double Pi() {
  return 3.14159265358979323846;
}
double E() {
  return 2.71828182845904523536;
}
double Add(double a, double b) {
  return a + b;
}
double Sub(double a, double b) {
  return a - b;
}
double Mul(double a, double b) {
  return a * b;
}
// Division by zero is not intercepted: with IEEE doubles 1/0 is infinity and 0/0 is not-a-number,
// and both travel on through the rest of the rule.
double Div(double a, double b) {
  return a / b;
}
double Negate(double a) {
  return -a;
}
// Both sides are evaluated, but only the last one counts: "(1,5)" is 5.
double Comma(double, double b) {
  return b;
}
// The result takes the sign of the dividend: -7 % 3 is -1, not 2.
double Fmod(double a, double b) {
  return std::fmod(a, b);
}
double Pow(double a, double b) {
  return std::pow(a, b);
}
double Fabs(double a) {
  return std::fabs(a);
}
double Acos(double a) {
  return std::acos(a);
}
double Asin(double a) {
  return std::asin(a);
}
double Atan(double a) {
  return std::atan(a);
}
double Atan2(double a, double b) {
  return std::atan2(a, b);
}
double Cos(double a) {
  return std::cos(a);
}
double Cosh(double a) {
  return std::cosh(a);
}
double Exp(double a) {
  return std::exp(a);
}
double Ln(double a) {
  return std::log(a);
}
// Serves both "log" and "log10", so log(100) is 2; the natural logarithm is "ln".
double Log10(double a) {
  return std::log10(a);
}
double Sin(double a) {
  return std::sin(a);
}
double Sinh(double a) {
  return std::sinh(a);
}
double Sqrt(double a) {
  return std::sqrt(a);
}
double Tan(double a) {
  return std::tan(a);
}
double Tanh(double a) {
  return std::tanh(a);
}

// The random draw a # b: a point between a and b from the process-wide rand().
double RandomBetween(double a, double b) {
  const double r = static_cast<double>(std::rand()) / 2147483647.0;
  return a + r * (b - a);
}

// The integer functions truncate their arguments; not-a-number has no integer
// and would make the conversion undefined (and the loops below endless).
double Fac(double a) {
  if (std::isnan(a) || a < 0.0) return kNaN;
  // Checked before the cast, since converting a double beyond the range of unsigned int is
  // undefined. Infinity is caught here as well.
  if (a > static_cast<double>(UINT_MAX)) return kInf;
  const unsigned int n = static_cast<unsigned int>(a);
  unsigned long long result = 1;
  for (unsigned long long i = 1; i <= n; ++i) {
    // Tests by division before multiplying, because unsigned overflow would wrap silently. 20!
    // still fits; at i = 21 the quotient ULLONG_MAX / 20! is 7, so fac(21) returns infinity.
    if (i > ULLONG_MAX / result) return kInf;
    result *= i;
  }
  return static_cast<double>(result);
}

// Builds the binomial coefficient one factor at a time, so no full factorial is needed.
double Ncr(double n, double r) {
  if (std::isnan(n) || std::isnan(r) || n < 0.0 || r < 0.0 || n < r) return kNaN;
  if (n > static_cast<double>(UINT_MAX) || r > static_cast<double>(UINT_MAX)) return kInf;
  const unsigned long long un = static_cast<unsigned int>(n);
  unsigned long long ur = static_cast<unsigned int>(r);
  // Uses the symmetry of the coefficient to shorten the loop: 4 out of 5 is computed as 1 out of
  // 5.
  if (ur > un / 2) ur = un - ur;
  unsigned long long result = 1;
  for (unsigned long long i = 1; i <= ur; ++i) {
    if (result > ULLONG_MAX / (un - ur + i)) return kInf;
    // Multiply first, then divide: after step i the result is itself a binomial coefficient, so
    // the division leaves no remainder. For 5 over 2 the steps are 1*4/1 = 4 and 4*5/2 = 10.
    // Dividing first would lose fractions.
    result = result * (un - ur + i) / i;
  }
  return static_cast<double>(result);
}

// Ordered selections are the unordered ones times the orders of each: npr(5,2) = 10 * 2 = 20.
// Not-a-number or infinity from either factor carries into the product.
double Npr(double n, double r) {
  return Ncr(n, r) * Fac(r);
}

// Sorted by name (byte order) for the halving lookup.
const te_binding kBuiltins[] = {
    {"abs", reinterpret_cast<const void*>(Fabs), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"acos", reinterpret_cast<const void*>(Acos), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"asin", reinterpret_cast<const void*>(Asin), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"atan", reinterpret_cast<const void*>(Atan), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"atan2", reinterpret_cast<const void*>(Atan2), TE_FUNCTION2 | TE_FLAG_PURE, nullptr},
    {"cos", reinterpret_cast<const void*>(Cos), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"cosh", reinterpret_cast<const void*>(Cosh), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"e", reinterpret_cast<const void*>(E), TE_FUNCTION0 | TE_FLAG_PURE, nullptr},
    {"exp", reinterpret_cast<const void*>(Exp), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"fac", reinterpret_cast<const void*>(Fac), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"ln", reinterpret_cast<const void*>(Ln), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"log", reinterpret_cast<const void*>(Log10), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"log10", reinterpret_cast<const void*>(Log10), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"ncr", reinterpret_cast<const void*>(Ncr), TE_FUNCTION2 | TE_FLAG_PURE, nullptr},
    {"npr", reinterpret_cast<const void*>(Npr), TE_FUNCTION2 | TE_FLAG_PURE, nullptr},
    {"pi", reinterpret_cast<const void*>(Pi), TE_FUNCTION0 | TE_FLAG_PURE, nullptr},
    {"pow", reinterpret_cast<const void*>(Pow), TE_FUNCTION2 | TE_FLAG_PURE, nullptr},
    {"sin", reinterpret_cast<const void*>(Sin), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"sinh", reinterpret_cast<const void*>(Sinh), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"sqrt", reinterpret_cast<const void*>(Sqrt), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"tan", reinterpret_cast<const void*>(Tan), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
    {"tanh", reinterpret_cast<const void*>(Tanh), TE_FUNCTION1 | TE_FLAG_PURE, nullptr},
};

// The name is a slice of the rule text without its own terminator, so it is copied into a string
// before comparing. A new table entry must keep the byte order, or the search can miss names that
// are present.
const te_binding* FindBuiltin(const char* name, std::size_t length) {
  const te_binding* begin = std::begin(kBuiltins);
  const te_binding* end = std::end(kBuiltins);
  const std::string key(name, length);
  const te_binding* it = std::lower_bound(
      begin, end, key,
      [](const te_binding& b, const std::string& k) { return std::strcmp(b.name, k.c_str()) < 0; });
  // lower_bound returns the first entry that is not smaller, which may be a different name, so
  // equality is tested separately.
  if (it != end && key == it->name) return it;
  return nullptr;
}

// Token codes start at 100, above the kind codes and the pure flag, because State::type holds
// either a token or the kind of a function that was just read. Base tells them apart by comparing
// with kTokNull.
enum TokenType {
  kTokNull = 100,
  kTokError,
  kTokEnd,
  kTokSep,
  kTokOpen,
  kTokClose,
  kTokNumber,
  kTokVariable,
  kTokInfix
};

// The parser's position and its one token of lookahead. Of value, bound, function and context,
// only those belonging to the current type are meaningful; the others keep what an earlier token
// left there. start stays at the beginning of the text so an error position can be computed.
struct State {
  const char* start = nullptr;
  const char* next = nullptr;
  int type = kTokNull;
  double value = 0.0;
  const double* bound = nullptr;
  const void* function = nullptr;
  void* context = nullptr;
  const te_binding* lookup = nullptr;
  int lookup_len = 0;
  int nesting = 0;
};

// Counts one level of recursion into a nested part of the rule.
class NestingGuard {
 public:
  explicit NestingGuard(State& s) : s_(s) { ++s_.nesting; }
  // Runs on each return from Base, so the count falls back even on the error paths.
  ~NestingGuard() { --s_.nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // Level 256 is still accepted and level 257 is refused.
  bool TooDeep() const { return s_.nesting > kMaxNesting; }

 private:
  State& s_;
};

// Owns a node until it is handed to its parent, so a failed compile frees all.
using NodePtr = std::unique_ptr<te_node, void (*)(te_node*)>;

// The child slots start as null, and te_free accepts null, so a node can be released at any point
// while its arguments are still being filled in.
NodePtr MakeNode(int type) {
  auto* node = new te_node();
  node->type = type;
  node->parameters.assign(static_cast<std::size_t>(Arity(type)), nullptr);
  return NodePtr(node, te_free);
}

// Takes the first match, so of two bindings with the same name the earlier one counts. The lengths
// are compared as well, because the slice "x" would otherwise match the start of a binding "x1".
const te_binding* FindLookup(const State& s, const char* name, std::size_t length) {
  for (int i = 0; i < s.lookup_len; ++i) {
    const te_binding& b = s.lookup[i];
    if (b.name != nullptr && std::strlen(b.name) == length &&
        std::strncmp(b.name, name, length) == 0) {
      return &b;
    }
  }
  return nullptr;
}

// Reads the next token into the state. At the end of the text it does not advance, so repeated
// calls keep reporting kTokEnd.
void NextToken(State& s) {
  s.type = kTokNull;
  do {
    if (*s.next == '\0') {
      s.type = kTokEnd;
      return;
    }
    const char c = *s.next;
    if ((c >= '0' && c <= '9') || c == '.') {
      char* end = nullptr;
      // strtod decides where the number ends, so forms such as "2e3" are read whole as 2000.
      s.value = std::strtod(s.next, &end);
      // A lone "." is not a number. Stepping over it puts the reported error position just behind
      // it.
      if (end == s.next) {
        ++s.next;
        s.type = kTokError;
        return;
      }
      s.next = end;
      s.type = kTokNumber;
    } else if (c >= 'a' && c <= 'z') {
      const char* begin = s.next;
      while ((*s.next >= 'a' && *s.next <= 'z') || (*s.next >= '0' && *s.next <= '9') ||
             *s.next == '_') {
        ++s.next;
      }
      const std::size_t length = static_cast<std::size_t>(s.next - begin);
      // The caller's bindings are searched first, so a variable named "e" hides the built-in
      // constant. Names consist of lower-case letters, digits and underscores and start with a
      // letter; a binding spelled otherwise can never be matched.
      const te_binding* var = FindLookup(s, begin, length);
      if (var == nullptr) var = FindBuiltin(begin, length);
      if (var == nullptr) {
        s.type = kTokError;
      } else if (TypeMask(var->type) == TE_VARIABLE) {
        s.type = kTokVariable;
        s.bound = static_cast<const double*>(var->address);
      } else {
        // The binding's kind becomes the token type, flags included, so that Base can copy it
        // straight into the node.
        s.type = var->type;
        s.function = var->address;
        s.context = var->context;
      }
    } else {
      ++s.next;
      switch (c) {
        case '+':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(Add);
          break;
        case '-':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(Sub);
          break;
        case '*':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(Mul);
          break;
        case '/':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(Div);
          break;
        case '^':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(Pow);
          break;
        case '%':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(Fmod);
          break;
        case '#':
          s.type = kTokInfix;
          s.function = reinterpret_cast<const void*>(RandomBetween);
          break;
        case '(':
          s.type = kTokOpen;
          break;
        case ')':
          s.type = kTokClose;
          break;
        case ',':
          s.type = kTokSep;
          break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
          // White space leaves the type at kTokNull, which makes the loop read on.
          break;
        default:
          s.type = kTokError;
          break;
      }
    }
  } while (s.type == kTokNull);
}

NodePtr List(State& s);
NodePtr Expr(State& s);
NodePtr Power(State& s);

// Replacing the token type matters more than the node: for "1+" the current token is kTokEnd, and
// without this te_compile would take the broken rule for a complete one. The returned node lets
// callers continue without null checks.
NodePtr ErrorConstant(State& s) {
  s.type = kTokError;
  auto node = MakeNode(TE_CONSTANT);
  node->value = kNaN;
  return node;
}

// Hands `child` to slot i of `parent`; false when the tree grew too high.
bool Adopt(te_node& parent, std::size_t i, NodePtr child) {
  // Height is one more than the highest child: a leaf has 1, "1+2" has 2 and "1+2+3" has 3.
  parent.height = std::max(parent.height, child->height + 1);
  // The child is attached before the limit is tested, so on failure the parent already owns it and
  // frees it.
  parent.parameters[i] = child.release();
  // Each further operator in a flat chain adds a level, so 999 additions pass and the 1000th
  // fails.
  return parent.height <= kMaxHeight;
}

// Parses one operand: a number, a variable, a bracketed list or a function call. On success the
// current token is the one after the operand, which the callers' loops rely on.
NodePtr Base(State& s) {
  const int type = s.type;
  if (type == kTokNumber) {
    auto node = MakeNode(TE_CONSTANT);
    node->value = s.value;
    NextToken(s);
    return node;
  }
  if (type == kTokVariable) {
    auto node = MakeNode(TE_VARIABLE);
    node->bound = s.bound;
    NextToken(s);
    return node;
  }
  // Placed after the leaves, so plain numbers and variables do not count as levels.
  const NestingGuard nesting(s);
  if (nesting.TooDeep()) return ErrorConstant(s);
  if (type == kTokOpen) {
    NextToken(s);
    auto node = List(s);
    // A missing ")" is found here: for "(1" the token after the list is the end of the text.
    if (s.type != kTokClose) return ErrorConstant(s);
    NextToken(s);
    return node;
  }
  if (type < kTokNull && (IsFunction(type) || IsClosure(type))) {
    const int arity = Arity(type);
    auto node = MakeNode(type);
    // Copied before NextToken, which may overwrite both fields with those of the following token.
    node->function = s.function;
    node->context = s.context;
    NextToken(s);
    if (arity == 0) {
      // Brackets are optional without arguments, so "pi" and "pi()" give the same node, but
      // anything between them is an error.
      if (s.type == kTokOpen) {
        NextToken(s);
        if (s.type != kTokClose) return ErrorConstant(s);
        NextToken(s);
      }
      return node;
    }
    if (arity == 1) {
      // One argument needs no brackets and takes only a signed operand, so "sin x^2" means (sin
      // x)^2.
      if (!Adopt(*node, 0, Power(s))) return ErrorConstant(s);
      return node;
    }
    if (s.type != kTokOpen) return ErrorConstant(s);
    for (int i = 0; i < arity; ++i) {
      // Steps over "(" the first time and over a comma afterwards. Arguments are read with Expr
      // rather than List, since List would swallow the commas that separate them.
      NextToken(s);
      if (!Adopt(*node, static_cast<std::size_t>(i), Expr(s))) return ErrorConstant(s);
      if (s.type != kTokSep) {
        // A ")" counts only after the last argument, so "pow(2)" fails at i = 0 while "pow(2,3)"
        // ends at i = 1.
        if (i != arity - 1 || s.type != kTokClose) return ErrorConstant(s);
        NextToken(s);
        return node;
      }
    }
    // More arguments than the function takes.
    return ErrorConstant(s);
  }
  // Reached for operators, separators and the end of the text where an operand is due, and for
  // bindings whose kind is neither variable nor callable.
  return ErrorConstant(s);
}

// Collects leading signs into one: "--3" is 3 without extra nodes, and "#" is passed over like
// "+". The sign applies before "^", so "-2^2" is (-2)^2 = 4.
NodePtr Power(State& s) {
  int sign = 1;
  while (s.type == kTokInfix && (s.function == reinterpret_cast<const void*>(Add) ||
                                 s.function == reinterpret_cast<const void*>(Sub) ||
                                 s.function == reinterpret_cast<const void*>(RandomBetween))) {
    if (s.function == reinterpret_cast<const void*>(Sub)) sign = -sign;
    NextToken(s);
  }
  auto base = Base(s);
  if (sign == 1) return base;
  auto node = MakeNode(TE_FUNCTION1 | TE_FLAG_PURE);
  node->function = reinterpret_cast<const void*>(Negate);
  if (!Adopt(*node, 0, std::move(base))) return ErrorConstant(s);
  return node;
}

// Joins two operands under a node flagged pure, so "2*3" can be folded to 6 at compile time.
NodePtr Binary(State& s, const void* function, NodePtr left, NodePtr right) {
  auto node = MakeNode(TE_FUNCTION2 | TE_FLAG_PURE);
  node->function = function;
  if (!Adopt(*node, 0, std::move(left)) || !Adopt(*node, 1, std::move(right))) {
    return ErrorConstant(s);
  }
  return node;
}

// Groups from the left: "2^3^2" is (2^3)^2 = 64. The right side is a Power, so "2^-1" works
// without brackets.
NodePtr Factor(State& s) {
  auto node = Power(s);
  while (s.type == kTokInfix && s.function == reinterpret_cast<const void*>(Pow)) {
    // The operator must be saved, because reading the right operand overwrites s.function.
    const void* f = s.function;
    NextToken(s);
    node = Binary(s, f, std::move(node), Power(s));
  }
  return node;
}

// Operators of equal rank group from the left: "8/4/2" is 1 and "7%4*2" is 3*2 = 6.
NodePtr Term(State& s) {
  auto node = Factor(s);
  while (s.type == kTokInfix && (s.function == reinterpret_cast<const void*>(Mul) ||
                                 s.function == reinterpret_cast<const void*>(Div) ||
                                 s.function == reinterpret_cast<const void*>(Fmod))) {
    const void* f = s.function;
    NextToken(s);
    node = Binary(s, f, std::move(node), Factor(s));
  }
  return node;
}

// "#" ranks with "+" and "-": "1+2#5" draws between 3 and 5, while "1#5*2" draws between 1 and 10.
NodePtr Expr(State& s) {
  auto node = Term(s);
  while (s.type == kTokInfix && (s.function == reinterpret_cast<const void*>(Add) ||
                                 s.function == reinterpret_cast<const void*>(Sub) ||
                                 s.function == reinterpret_cast<const void*>(RandomBetween))) {
    const void* f = s.function;
    NextToken(s);
    node = Binary(s, f, std::move(node), Term(s));
  }
  return node;
}

// The loosest level, used for the whole rule and inside plain brackets.
NodePtr List(State& s) {
  auto node = Expr(s);
  while (s.type == kTokSep) {
    NextToken(s);
    node = Binary(s, reinterpret_cast<const void*>(Comma), std::move(node), Expr(s));
  }
  return node;
}

// The stored function address as a callable of the node's signature; the
// address is only ever read, never written through.
template <typename F>
F As(const void* function) {
  return reinterpret_cast<F>(const_cast<void*>(function));
}

// Evaluates the arguments from left to right, then calls the stored address with the signature
// that the node's kind implies. The kind and the real signature must agree; nothing at run time
// checks this, and a mismatch is undefined behaviour.
double Call(const te_node* n) {
  const int arity = Arity(n->type);
  double a[7] = {};
  for (int i = 0; i < arity; ++i) a[i] = te_eval(n->parameters[static_cast<std::size_t>(i)]);
  const void* f = n->function;
  if (IsClosure(n->type)) {
    void* c = n->context;
    switch (arity) {
      case 0:
        return As<double (*)(void*)>(f)(c);
      case 1:
        return As<double (*)(void*, double)>(f)(c, a[0]);
      case 2:
        return As<double (*)(void*, double, double)>(f)(c, a[0], a[1]);
      case 3:
        return As<double (*)(void*, double, double, double)>(f)(c, a[0], a[1], a[2]);
      case 4:
        return As<double (*)(void*, double, double, double, double)>(f)(c, a[0], a[1], a[2], a[3]);
      case 5:
        return As<double (*)(void*, double, double, double, double, double)>(f)(c, a[0], a[1], a[2],
                                                                                a[3], a[4]);
      case 6:
        return As<double (*)(void*, double, double, double, double, double, double)>(f)(
            c, a[0], a[1], a[2], a[3], a[4], a[5]);
      default:
        return As<double (*)(void*, double, double, double, double, double, double, double)>(f)(
            c, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    }
  }
  switch (arity) {
    case 0:
      return As<double (*)()>(f)();
    case 1:
      return As<double (*)(double)>(f)(a[0]);
    case 2:
      return As<double (*)(double, double)>(f)(a[0], a[1]);
    case 3:
      return As<double (*)(double, double, double)>(f)(a[0], a[1], a[2]);
    case 4:
      return As<double (*)(double, double, double, double)>(f)(a[0], a[1], a[2], a[3]);
    case 5:
      return As<double (*)(double, double, double, double, double)>(f)(a[0], a[1], a[2], a[3],
                                                                       a[4]);
    case 6:
      return As<double (*)(double, double, double, double, double, double)>(f)(a[0], a[1], a[2],
                                                                               a[3], a[4], a[5]);
    default:
      return As<double (*)(double, double, double, double, double, double, double)>(f)(
          a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  }
}

// Folds every pure node whose arguments are all constants.
void Optimize(te_node* n) {
  if (n->type == TE_CONSTANT || n->type == TE_VARIABLE) return;
  if (!IsPure(n->type)) {
    // An impure node must run at each evaluation, but its arguments can still be folded.
    for (te_node* p : n->parameters) Optimize(p);
    return;
  }
  // Stays true for a node without arguments, so "pi" becomes a constant too. A pure closure can
  // therefore be called during compilation, when its context must already be valid.
  bool all_constant = true;
  for (te_node* p : n->parameters) {
    Optimize(p);
    if (p->type != TE_CONSTANT) all_constant = false;
  }
  if (!all_constant) return;
  // Evaluated while the node still has its kind and children; only then are they released and the
  // node rewritten in place, so the parent's pointer stays valid. In "2*3+x" the product becomes 6
  // and the sum remains.
  const double value = te_eval(n);
  for (te_node* p : n->parameters) te_free(p);
  n->parameters.clear();
  n->type = TE_CONSTANT;
  n->value = value;
}

void PrintNode(const te_node* n, int depth) {
  // Pads an empty string to the depth, so each level is indented by one more space.
  std::printf("%*s", depth, "");
  switch (TypeMask(n->type)) {
    case TE_CONSTANT:
      std::printf("%f\n", n->value);
      break;
    case TE_VARIABLE:
      std::printf("bound %p\n", static_cast<const void*>(n->bound));
      break;
    default: {
      std::printf("f%d", Arity(n->type));
      for (const te_node* p : n->parameters) std::printf(" %p", static_cast<const void*>(p));
      std::printf("\n");
      for (const te_node* p : n->parameters) PrintNode(p, depth + 1);
    }
  }
}

}  // namespace

// The binding array and its names are needed only during this call, but the tree keeps the
// variable addresses, function addresses and contexts. The caller owns the returned tree and
// releases it with te_free.
te_node* te_compile(const char* expression, const te_binding* variables, int var_count,
                    int* error) {
  State s;
  s.start = s.next = expression;
  s.lookup = variables;
  s.lookup_len = var_count;
  NextToken(s);
  NodePtr root = List(s);
  // Leftover text is an error as well: "2 3" stops at the second number and reports position 3.
  if (s.type != kTokEnd) {
    if (error != nullptr) {
      *error = static_cast<int>(s.next - s.start);
      // An empty rule fails at position 0, which would read as success, so it is reported as 1.
      if (*error == 0) *error = 1;
    }
    return nullptr;
  }
  Optimize(root.get());
  if (error != nullptr) *error = 0;
  return root.release();
}

double te_eval(const te_node* node) {
  if (node == nullptr) return kNaN;
  switch (TypeMask(node->type)) {
    case TE_CONSTANT:
      return node->value;
    case TE_VARIABLE:
      // Read at each evaluation, so a caller may change the double and evaluate the same tree
      // again.
      return *node->bound;
    default:
      return Call(node);
  }
}

void te_free(te_node* node) {
  if (node == nullptr) return;
  for (te_node* p : node->parameters) te_free(p);
  delete node;
}

double te_interp(const char* expression, int* error) {
  te_node* n = te_compile(expression, nullptr, 0, error);
  if (n == nullptr) return kNaN;
  const double result = te_eval(n);
  te_free(n);
  return result;
}

void te_print(const te_node* node) {
  if (node != nullptr) PrintNode(node, 0);
}

namespace vlt {

float EvaluateNumericRule(const std::vector<std::pair<std::string, float>>& variables,
                          const std::string& expression) {
  // The bindings read doubles; keep the widened values alive for the call.
  std::vector<double> values;
  // The reservation is required: each binding stores the address of an element, and growth of the
  // vector would move the elements and leave those addresses dangling.
  values.reserve(variables.size());
  std::vector<te_binding> bindings;
  bindings.reserve(variables.size());
  for (const auto& [name, value] : variables) {
    values.push_back(static_cast<double>(value));
    bindings.push_back(te_binding{name.c_str(), &values.back(), TE_VARIABLE, nullptr});
  }
  int error = 0;
  te_node* tree =
      te_compile(expression.c_str(), bindings.data(), static_cast<int>(bindings.size()), &error);
  if (tree == nullptr) {
    std::cout << "Error for expression: " << expression << " Occured at: " << error << std::endl;
    return 0.0f;
  }
  const float result = static_cast<float>(te_eval(tree));
  te_free(tree);
  return result;
}

}  // namespace vlt
