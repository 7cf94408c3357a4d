// vltool's commands on form files and the embedded-file table.

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "VltoolCommands.h"
#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "formfile/VltFormat.h"

namespace vltool {
namespace {

void Expect(const std::vector<std::string>& args, std::size_t count) {
  if (args.size() != count) throw UsageError("expected " + std::to_string(count) + " argument(s)");
}

// Each element with its words, its values unless all are zero, and its count
// where it differs from the parent's (which the reader takes otherwise).
void DumpTree(const Form& form, boost::property_tree::ptree& node, const Form* parent) {
  std::string words = vlt::Converter::FormFusedWordToString(form, "|;|");
  if (!words.empty()) node.put("<xmlattr>.word", words);
  bool any_nonzero =
      std::any_of(form.value.begin(), form.value.end(), [](float v) { return !(v == 0.0f); });
  // Rows of one value throughout are written as that value and their count,
  // which reads back as the same rows: a file that declares millions of rows
  // of one value dumps in about the size it was read from.
  const bool one_value = form.value.size() > 1 && form.word.AllEmpty() &&
                         std::all_of(form.value.begin(), form.value.end(),
                                     [&form](float v) { return v == form.value[0]; });
  if (any_nonzero) {
    node.put("<xmlattr>.value",
             one_value ? vlt::Converter::FormFusedValueToString(Form(form.type, form.value[0]), ",")
                       : vlt::Converter::FormFusedValueToString(form, ","));
  }
  if (parent != nullptr && parent->value.size() != form.value.size())
    node.put("<xmlattr>.fused", form.value.size());
  for (const Form& child : form.subforms) {
    boost::property_tree::ptree& child_node = node.add_child(
        boost::property_tree::ptree::path_type(vlt::Converter::ElementName(child.type), '.'), {});
    DumpTree(child, child_node, &form);
  }
}

int List(const std::vector<std::string>& args) {
  Expect(args, 0);
  for (const std::string& key : CoreFiles::Embedded->Keys()) std::cout << key << "\n";
  return 0;
}

// The named files one after the other; nothing is written when one is missing.
int Cat(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("expected at least 1 argument(s)");
  std::vector<std::string> files;
  for (const std::string& key : args) {
    std::optional<std::string> bytes = CoreFiles::GetEmbeddedFileAsString(key);
    if (!bytes) {
      std::cerr << "vltool cat: no embedded file \"" << key << "\"\n";
      return 1;
    }
    files.push_back(std::move(*bytes));
  }
  for (const std::string& bytes : files) {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

int Dump(const std::vector<std::string>& args) {
  Expect(args, 1);
  WriteTree(*LoadForm(args[0]), std::cout);
  return 0;
}

int Pack(const std::vector<std::string>& args) {
  Expect(args, 2);
  std::shared_ptr<Form> form = LoadForm(args[0]);
  vlt::Converter converter;
  if (!converter.FormToVlt(form, args[1], nullptr)) {
    std::cerr << "vltool pack: could not write " << args[1] << "\n";
    return 1;
  }
  return 0;
}

int Save(const std::vector<std::string>& args) {
  Expect(args, 2);
  std::shared_ptr<Form> form = LoadForm(args[0]);
  vlt::Converter converter;
  // The converter announces the save on the standard output; only the path goes there here.
  std::ostringstream announcement;
  std::streambuf* saved = std::cout.rdbuf(announcement.rdbuf());
  std::string written = converter.SaveFile(form, args[1], nullptr);
  std::cout.rdbuf(saved);
  if (written.empty()) {
    std::cerr << "vltool save: could not write " << args[1] << "\n";
    return 1;
  }
  std::cout << written << "\n";
  return 0;
}

int Json(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--inline"))
    throw UsageError("expected FILE and optionally --inline");
  std::ifstream file(args[0], std::ios::binary);
  if (!file) {
    std::cerr << "vltool json: cannot open " << args[0] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << file.rdbuf();
  vlt::Converter converter;
  std::shared_ptr<Form> form = converter.JSONStringToForm(text.str(), args.size() == 2);
  if (!form) {
    std::cerr << "vltool json: no form\n";
    return 1;
  }
  WriteTree(*form, std::cout);
  return 0;
}

}  // namespace

std::shared_ptr<Form> LoadForm(const std::string& path) {
  vlt::Converter converter;
  return converter.LoadAndInit(path, "", nullptr);
}

void WriteTree(const Form& form, std::ostream& out) {
  boost::property_tree::ptree tree;
  boost::property_tree::ptree& node = tree.add_child(
      boost::property_tree::ptree::path_type(vlt::Converter::ElementName(form.type), '.'), {});
  DumpTree(form, node, nullptr);
  boost::property_tree::write_xml(out, tree, vltformat::xml_writer_pars);
  out.flush();
}

void AddFormFileCommands(CommandTable& table) {
  table.push_back({"ls", "", List});
  table.push_back({"cat", "KEY...", Cat});
  table.push_back({"dump", "FILE", Dump});
  table.push_back({"pack", "IN OUT", Pack});
  table.push_back({"save", "IN PATH", Save});
  table.push_back({"json", "FILE [--inline]", Json});
}

}  // namespace vltool
