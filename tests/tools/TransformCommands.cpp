// vltool's commands on the expression languages and the transform engine.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "VltoolCommands.h"
#include "form/Form.h"
#include "transform/NumericRule.h"
#include "transform/Parser.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace vltool {
namespace {

// Nine significant digits: every float reads back unchanged.
std::string Number(double v) {
  char text[64];
  // The longest result, such as -1.23456789e-308, has 16 characters and fits the buffer. A double
  // is shortened: a third prints as 0.333333333.
  std::snprintf(text, sizeof(text), "%.9g", v);
  return text;
}

// Expression diagnostics go to the standard output; the tool keeps that for
// results and moves them to the error stream.
class StdoutToStderr {
 public:
  // Installing the new buffer returns the old one, which the destructor puts back even when an
  // exception leaves the scope. Only writes through std::cout are moved.
  StdoutToStderr() : saved_(std::cout.rdbuf(std::cerr.rdbuf())) {}
  ~StdoutToStderr() { std::cout.rdbuf(saved_); }

 private:
  std::streambuf* saved_;
};

int Eval(const std::vector<std::string>& args) {
  std::string forms_file;
  std::string expression;
  // Kept apart from the text, so an empty string still counts as a given expression.
  bool have_expression = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--forms" && i + 1 < args.size()) {
      forms_file = args[++i];
    } else if (!have_expression) {
      expression = args[i];
      have_expression = true;
    } else {
      throw UsageError("unexpected argument " + args[i]);
    }
  }
  if (!have_expression) throw UsageError("expected an expression");

  std::shared_ptr<Form> root =
      forms_file.empty() ? std::make_shared<Form>("root") : LoadForm(forms_file);
  Parser::Atom result;
  {
    // The block ends before the values are printed; inside it they would go to the error stream as
    // well.
    StdoutToStderr diagnostics;
    Parser parser;
    parser.root = root;
    parser.expression = expression;
    parser.Lex(expression);
    result = parser.ParseTo(0);
    parser.Reset();
  }
  const std::vector<float>& values = result.Values();
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) line += (i == 0 ? "" : ",") + Number(values[i]);
  std::cout << line << "\n";
  // A single value needs no second line. Otherwise the columns come first: two rows of three print
  // "dims 3 2".
  if (result.rows != 1 || result.columns != 1)
    std::cout << "dims " << result.columns << " " << result.rows << "\n";
  return 0;
}

int Rule(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("expected one rule");
  int error = 0;
  // No variables are bound, so a rule can use only numbers and built-in functions. A compiled tree
  // belongs to the caller until te_free.
  te_node* tree = te_compile(args[0].c_str(), nullptr, 0, &error);
  if (tree == nullptr) {
    std::cerr << "vltool rule: cannot compile \"" << args[0] << "\" (stopped at character " << error
              << ")\n";
    return 1;
  }
  const double value = te_eval(tree);
  te_free(tree);
  std::cout << Number(value) << "\n";
  return 0;
}

int Run(const std::vector<std::string>& args) {
  std::string universe_file;
  std::string queue_file;
  std::string dump_file;
  long frames = 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option takes a value, so arguments are read in pairs, and a missing value is reported
    // before an unknown name.
    if (i + 1 >= args.size()) throw UsageError("option " + a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--universe") {
      universe_file = v;
    } else if (a == "--queue") {
      queue_file = v;
    } else if (a == "--dump") {
      dump_file = v;
    } else if (a == "--frames") {
      std::size_t used = 0;
      frames = std::stol(v, &used);
      // std::stol stops at the first character it cannot use: "3x" gives 3 with one of two
      // characters used and is refused. Zero is accepted and dumps the universe without queueing
      // anything.
      if (used != v.size() || frames < 0) throw UsageError("--frames needs a count, got " + v);
    } else {
      throw UsageError("unknown option " + a);
    }
  }
  if (universe_file.empty() || queue_file.empty() || dump_file.empty()) {
    throw UsageError("--universe, --queue and --dump are required");
  }

  // The universe under a root, as the program holds it.
  auto root = Form::MakeRoot("base");
  std::shared_ptr<Form> universe = root->AddForm(LoadForm(universe_file));
  root->UpdateChildrenParents(root);
  root->InitializeVpointers(false);
  CoreUI core(root);
  core.universe_content = root->GetSharedFormByType("universe_content", false);
  core.SetupTimeline();
  const std::shared_ptr<Form> queue = LoadForm(queue_file);

  // Each frame queues the forms again and drains the Timeline once.
  {
    StdoutToStderr diagnostics;
    for (long frame = 0; frame < frames; ++frame) {
      core.timeline->Add(queue);
      core.timeline->ProcessTimeline();
    }
  }

  // Opened only after the frames, so a run that throws leaves an earlier dump as it was.
  std::ofstream out(dump_file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + dump_file);
  WriteTree(*universe, out);
  out.close();
  // Checked again after close, because buffered bytes may be written only then and a full disk
  // shows up late.
  if (!out) throw std::runtime_error("cannot write " + dump_file);
  return 0;
}

}  // namespace

void AddTransformCommands(CommandTable& table) {
  table.push_back({"eval", "[--forms FILE] EXPR", Eval});
  table.push_back({"rule", "EXPR", Rule});
  table.push_back({"run", "--universe U --queue Q [--frames N] --dump OUT", Run});
}

}  // namespace vltool
