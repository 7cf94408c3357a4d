// vltool's command on ONNX models: load a model file as the program does and
// print its form tree.

#include <iostream>

#include <boost/log/core.hpp>

#include "VltoolCommands.h"
#include "form/Form.h"
#include "model/ONNXContainer.h"
#include "model/ONNXLoader.h"
#include "model/graphviz_cgraph.h"
#include "ui/CoreUI.h"

namespace vltool {
namespace {

int Model(const std::vector<std::string>& args) {
  bool hierarchical = true;
  std::string path;
  std::string engine;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--basic") {
      hierarchical = false;
    } else if (args[i] == "--layout-engine" && i + 1 < args.size()) {
      engine = args[++i];
    } else if (path.empty()) {
      path = args[i];
    } else {
      throw UsageError("unexpected argument \"" + args[i] + "\"");
    }
  }
  if (path.empty()) throw UsageError("expected a model file");
  if (!engine.empty()) Graphviz_CGraph::layout_engine = engine.c_str();

  // Only the tree goes to the standard output.
  boost::log::core::get()->set_logging_enabled(false);
  auto root = Form::MakeRoot("base");
  CoreUI core(root);
  std::shared_ptr<ONNXContainer> model =
      ONNXLoader::LoadONNXModelPath(path, core, hierarchical, glm::vec3(0.0f));
  WriteTree(*model->model_form, std::cout);
  return 0;
}

}  // namespace

void AddModelCommands(CommandTable& table) {
  table.push_back({"model", "[--basic] [--layout-engine NAME] FILE", Model});
}

}  // namespace vltool
