// vltool's commands on form files and the embedded-file table.

#include <cstdio>
#include <iostream>
#include <optional>

#include "VltoolCommands.h"
#include "formfile/CoreFiles.h"

namespace vltool {
namespace {

void Expect(const std::vector<std::string>& args, std::size_t count) {
  if (args.size() != count) throw UsageError("expected " + std::to_string(count) + " argument(s)");
}

int List(const std::vector<std::string>& args) {
  Expect(args, 0);
  for (const std::string& key : CoreFiles::Embedded->Keys()) std::cout << key << "\n";
  return 0;
}

int Cat(const std::vector<std::string>& args) {
  Expect(args, 1);
  std::optional<std::string> bytes = CoreFiles::GetEmbeddedFileAsString(args[0]);
  if (!bytes) {
    std::cerr << "vltool cat: no embedded file \"" << args[0] << "\"\n";
    return 1;
  }
  std::cout.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

void AddFormFileCommands(CommandTable& table) {
  table.push_back({"ls", "", List});
  table.push_back({"cat", "KEY", Cat});
}

}  // namespace vltool
