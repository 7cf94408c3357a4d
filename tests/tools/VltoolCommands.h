// Commands of the vltool test program. Each source file of the tool adds its
// commands to the table; main() only dispatches on the first argument.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class Form;

namespace vltool {

struct Command {
  std::string name;
  std::string usage;  // arguments after the name, for the help text
  // Runs with the arguments after the name; returns the exit code. May throw:
  // main() reports the message and exits with 1.
  std::function<int(const std::vector<std::string>& args)> run;
};

using CommandTable = std::vector<Command>;

// ls, cat, dump, pack, save, json.
void AddFormFileCommands(CommandTable& table);
// eval, rule, run.
void AddTransformCommands(CommandTable& table);
// import.
void AddImportCommands(CommandTable& table);
// model.
void AddModelCommands(CommandTable& table);

// Loads a form file (embedded table first, then the disk) as the program does.
std::shared_ptr<Form> LoadForm(const std::string& path);
// Writes the tree in the element format with every value as decimal text, so
// trees can be compared as plain text.
void WriteTree(const Form& form, std::ostream& out);

// Thrown for wrong arguments: main() prints the command's usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vltool
