// vltool: checks form files, trees and the embedded-file table from outside
// the C++ tests. It loads through the program's own code: the embedded table
// first, then the disk, with the data importers reading data includes.

#include <exception>
#include <iostream>

#include "VltoolCommands.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "importers/DataIncludes.h"

namespace {

void PrintUsage(const vltool::CommandTable& table) {
  std::cerr << "usage: vltool COMMAND [ARGS]\n";
  for (const vltool::Command& command : table)
    std::cerr << "  vltool " << command.name << " " << command.usage << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  vltool::CommandTable table;
  vltool::AddFormFileCommands(table);
  vltool::AddTransformCommands(table);
  vltool::AddImportCommands(table);
  vltool::AddModelCommands(table);

  if (argc < 2) {
    PrintUsage(table);
    return 2;
  }
  std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const vltool::Command& command : table) {
    if (command.name != name) continue;
    try {
      CoreFiles::Embedded = CoreFiles::Embed();
      vlt::InstalledDataIncludes().Install(vlt::importers::ConverterDataIncludes());
      return command.run(args);
    } catch (const vltool::UsageError& error) {
      std::cerr << "vltool " << name << ": " << error.what() << "\nusage: vltool " << name << " "
                << command.usage << "\n";
      return 2;
    } catch (const std::exception& error) {
      std::cerr << "vltool " << name << ": " << error.what() << "\n";
      return 1;
    } catch (...) {
      std::cerr << "vltool " << name << ": unknown error\n";
      return 1;
    }
  }
  std::cerr << "vltool: unknown command \"" << name << "\"\n";
  PrintUsage(table);
  return 2;
}
