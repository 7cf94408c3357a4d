// Build-time generator of the embedded-file table: walks the resources
// folder, and the folders of resources made at build time, and writes the
// fill functions, spread over a fixed number of sources balanced by size. A
// source is rewritten only when its text changes, so editing one resource
// recompiles only the sources it touches.
//
// Usage: veltra_embedgen RESOURCES_DIR OUTPUT_DIR SOURCE_COUNT [GENERATED_DIR...]

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formfile/EmbeddedChunks.h"

namespace fs = std::filesystem;

namespace {

struct Resource {
  std::string key;
  fs::path path;
  std::uintmax_t size;
};

// Files of the table: everything below the folder except its build script and hidden files.
std::vector<Resource> ListResources(const fs::path& root) {
  std::vector<Resource> resources;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string key = fs::relative(it->path(), root).generic_string();
    if (key == "CMakeLists.txt") continue;
    resources.push_back({key, it->path(), it->file_size()});
  }
  std::sort(resources.begin(), resources.end(),
            [](const Resource& a, const Resource& b) { return a.key < b.key; });
  return resources;
}

std::string CppString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

void WriteIfChanged(const fs::path& path, const std::string& text) {
  // An unchanged source keeps its time stamp, so it is not compiled again.
  if (fs::exists(path) && ReadFile(path) == text) return;
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

std::string Source(int index, const std::vector<const Resource*>& files) {
  std::ostringstream out;
  out << "// Generated from the resources folder; do not edit.\n"
      << "#include \"formfile/CoreFiles.h\"\n\n"
      << "using namespace std::string_view_literals;\n\n"
      << "namespace vlt::embedded {\n\n"
      << "void Fill" << index << "(CoreFiles::Table& table) {\n";
  for (const Resource* file : files) {
    out << "  table.Add(" << CppString(file->key) << ", {\n";
    for (const auto& [text, raw_size] : vlt::MakeEmbeddedChunks(ReadFile(file->path))) {
      out << "    {";
      for (std::size_t pos = 0; pos < text.size(); pos += 2000) {
        out << (pos == 0 ? "" : "\n     ") << '"' << text.substr(pos, 2000) << '"';
      }
      if (text.empty()) out << "\"\"";
      out << "sv, " << raw_size << "},\n";
    }
    out << "  });\n";
  }
  out << "}\n\n}  // namespace vlt::embedded\n";
  return out.str();
}

}  // namespace

// The files of every folder; a key found in two folders is an error.
std::vector<Resource> ListAllResources(const std::vector<fs::path>& roots) {
  std::vector<Resource> resources;
  for (const fs::path& root : roots) {
    std::vector<Resource> more = ListResources(root);
    resources.insert(resources.end(), more.begin(), more.end());
  }
  std::sort(resources.begin(), resources.end(),
            [](const Resource& a, const Resource& b) { return a.key < b.key; });
  auto twin =
      std::adjacent_find(resources.begin(), resources.end(),
                         [](const Resource& a, const Resource& b) { return a.key == b.key; });
  if (twin != resources.end()) {
    throw std::runtime_error("resource " + twin->key + " is both " + twin->path.string() + " and " +
                             std::next(twin)->path.string());
  }
  return resources;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr
        << "usage: veltra_embedgen RESOURCES_DIR OUTPUT_DIR SOURCE_COUNT [GENERATED_DIR...]\n";
    return 2;
  }
  try {
    fs::path output = argv[2];
    int count = std::max(1, std::stoi(argv[3]));
    std::vector<fs::path> roots{argv[1]};
    for (int i = 4; i < argc; ++i) roots.emplace_back(argv[i]);
    std::vector<Resource> resources = ListAllResources(roots);

    // Largest files first, each to the lightest source.
    std::vector<const Resource*> by_size;
    for (const Resource& r : resources) by_size.push_back(&r);
    std::stable_sort(by_size.begin(), by_size.end(),
                     [](auto* a, auto* b) { return a->size > b->size; });
    std::vector<std::vector<const Resource*>> shares(static_cast<std::size_t>(count));
    std::vector<std::uintmax_t> load(static_cast<std::size_t>(count), 0);
    for (const Resource* r : by_size) {
      std::size_t lightest =
          static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      shares[lightest].push_back(r);
      load[lightest] += r->size + 1;
    }

    fs::create_directories(output);
    for (int i = 0; i < count; ++i) {
      auto& share = shares[static_cast<std::size_t>(i)];
      std::sort(share.begin(), share.end(), [](auto* a, auto* b) { return a->key < b->key; });
      WriteIfChanged(output / ("embedded_files_" + std::to_string(i) + ".cpp"), Source(i, share));
    }

    std::ostringstream index;
    index << "// Generated from the resources folder; do not edit.\n"
          << "#include \"formfile/CoreFiles.h\"\n\n"
          << "namespace vlt::embedded {\n\n";
    for (int i = 0; i < count; ++i) index << "void Fill" << i << "(CoreFiles::Table& table);\n";
    index << "\nvoid FillAll(CoreFiles::Table& table) {\n";
    for (int i = 0; i < count; ++i) index << "  Fill" << i << "(table);\n";
    index << "}\n\n}  // namespace vlt::embedded\n";
    WriteIfChanged(output / "embedded_index.cpp", index.str());
  } catch (const std::exception& error) {
    std::cerr << "veltra_embedgen: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
