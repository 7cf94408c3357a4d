// vltool's command on ONNX models: load a model file as the program does and
// print its form tree; with an input file, bind it as the user input node's
// load button does and run the model first.

#include <boost/log/core.hpp>
#include <iostream>

#include "VltoolCommands.h"
#include "form/Form.h"
#include "model/ComputeGraph.h"
#include "model/ONNXContainer.h"
#include "model/ONNXInput.h"
#include "model/ONNXLoader.h"
#include "model/graphviz_cgraph.h"
#include "ui/CoreUI.h"

namespace vltool {
namespace {

int Model(const std::vector<std::string>& args) {
  bool hierarchical = true;
  std::string path;
  std::string engine;
  std::string input;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--basic") {
      hierarchical = false;
    } else if (args[i] == "--input" && i + 1 < args.size()) {
      input = args[++i];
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
  if (!input.empty()) {
    std::shared_ptr<Form> tensors = ONNXInput::LoadFileInputs(input);
    if (!tensors) throw std::runtime_error("no input file " + input);
    std::shared_ptr<Form> node = model->model_form->GetSubformWithWord("node", "UserInput");
    if (!node) throw std::runtime_error("the model has no user input node");
    ONNXInput::SetOutputsForm(node->GetSharedProperty("outputs"), tensors);
    ONNXInput::AddButtons2(node, false);
    model->model_form->InitializeVpointers(false);
    ONNXInput::RefreshONNXInputs(model->model_form, true);
    ComputeGraph("error").ExecuteComputeGraph(model);
  }
  WriteTree(*model->model_form, std::cout);
  return 0;
}

}  // namespace

void AddModelCommands(CommandTable& table) {
  table.push_back({"model", "[--basic] [--layout-engine NAME] [--input FILE] FILE", Model});
}

}  // namespace vltool
