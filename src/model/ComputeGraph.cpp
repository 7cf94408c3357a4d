#include "model/ComputeGraph.h"

#include <array>
#include <functional>

#include <nlohmann/json.hpp>

#include "form/Form.h"
#include "form/Global.h"
#include "host/BlockTimer.h"
#include "model/NodeViews.h"
#include "model/ONNXContainer.h"
#include "model/ONNXHelper.h"
#include "model/ONNXMapper.h"
#include "model/ONNXRuntimeManager.h"
#include "tensor/ElementTypes.h"
#include "tensor/LogHelper.h"
#include "tensor/TensorHelper.h"
#include "transform/FormFields.h"

namespace {

using Decoder = void (vlt::NodeViews::*)(std::shared_ptr<Form>, std::shared_ptr<Form>, std::shared_ptr<Form>);

// The output decoders in the order they are tried, by the switch that asks for each.
constexpr std::array<std::pair<const char*, Decoder>, 5> kDecoders = {{
    {"visualize_tinyyolo", &vlt::NodeViews::TinyYoloOutputTensor},
    {"visualize_vgg", &vlt::NodeViews::VGGOutputTensor},
    {"visualize_obstacle_detection", &vlt::NodeViews::ObstacleDetection},
    {"visualize_roof_detection", &vlt::NodeViews::OrbelanRoofDetection},
    {"visualize_resnet", &vlt::NodeViews::ResnetOutputTensor},
}};

void Log(const char* level, const std::string& text) { LogHelper::Instance().Message(level, text); }

// The "output" of `outputs` whose word is `name`.
std::shared_ptr<Form> OutputNamed(Form& outputs, const std::string& name) {
  for (std::shared_ptr<Form>& output : outputs.GetAllSharedProperties("output")) {
    if (vlt::FirstWord(*output) == name) return output;
  }
  return nullptr;
}

// Writes each result under the output of the node that produced it.
void WriteOutputs(const ONNXMapper& mapper, std::vector<vlt::ort::Value>& results,
                  const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < results.size() && i < names.size(); ++i) {
    const std::string& name = names[i];
    std::shared_ptr<Form> node = mapper.GetNodeFromOutputName(name);
    if (!node) {
      Log("ERROR:", "[!E-C002] !!! No node form for " + name + "\n");
      continue;
    }
    std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs");
    if (!outputs) continue;
    std::shared_ptr<Form> output = OutputNamed(*outputs, name);
    if (!output) {
      Log("ERROR:", "[!E-C001-B] !!! Could not find node with output " + name + "\n");
      continue;
    }
    try {
      const std::string type(vlt::ElementTypeName(results[i].ElementType()));
      ComputeGraph::OrtTensorToNodeOutputForm(results[i], output, type);
    } catch (const std::exception& error) {
      Log("ERROR:", std::string("[!E-C001-A] Model did not populate all tensors: ") + error.what() + "\n");
    }
  }
}

}  // namespace

ComputeGraph::ComputeGraph(const std::string& level) {
  Log("INFO:", "[C003] Logging level set to:" + level);
  LogHelper::Instance().SetLoggingLevel(level);
}

void ComputeGraph::ExecuteComputeGraph(std::shared_ptr<ONNXContainer> container) {
  vlt::BlockTimer<vlt::Milliseconds> timer("Execute Compute Graph", false, false);
  if (!container) return;
  std::shared_ptr<Form> model = container->model_form;
  std::shared_ptr<Form> graph = model ? model->GetSharedProperty("graph") : nullptr;
  const bool keras = model && model->HasProperty("keras_model_tag");

  try {
    std::vector<vlt::ort::Value> inputs;
    std::vector<const char*> input_names;
    ConvertFormInputs(model, inputs, input_names);

    // Only the outputs the session has: a declared output that validation
    // removed (a sequence, say) would fail the whole run.
    const std::vector<std::string> output_names = container->RunnableOutputNames();
    Log("INFO:", "[C000] ORT Inference Pending: \n");
    timer.print_elapsed();

    std::vector<vlt::ort::Value> results;
    if (container->runtime) results = container->runtime->InferencePass(inputs, input_names, output_names);
    Log("INFO:", "[C001] Inference Results: [Actual #outputs] = " + std::to_string(results.size()) + " <> " +
                     std::to_string(output_names.size()) + " = [Expected #outputs] \n");
    timer.print_elapsed();

    if (container->mapper) WriteOutputs(*container->mapper, results, output_names);
    timer.print_elapsed();

    std::shared_ptr<Form> nodes = graph ? graph->GetSharedProperty("nodes") : nullptr;
    if (nodes) {
      for (const std::shared_ptr<Form>& node : nodes->GetAllSharedFormsByType("node", false, false)) {
        HandleNodeVisualization(node, keras);
      }
    }
    timer.print_elapsed();
  } catch (const std::exception& error) {
    Log("ERROR:", std::string("[!E-C002] !!! Graph visualization failed: ") + error.what() + "\n");
    throw;
  }
  Global::Analytics.Track("Ran ONNX Inference", nlohmann::json::object(), false);
}

void ComputeGraph::HandleNodeVisualization(std::shared_ptr<Form> node, bool keras) {
  if (!node) return;
  const Form* visualization = node->GetPropertyPointer("visualization");
  auto asks = [&](std::string_view switch_name) {
    return node->HasProperty(switch_name) || (visualization && visualization->HasProperty(switch_name));
  };
  // Only the node's first output is shown or decoded.
  std::shared_ptr<Form> tensor;
  if (std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs")) {
    if (std::shared_ptr<Form> output = outputs->GetSharedProperty("output")) tensor = output->GetSharedProperty("tensor");
  }
  if (!tensor) return;

  const std::shared_ptr<vlt::NodeViews> views = vlt::GetNodeViews();
  if (asks("visualize_tensor")) {
    views->ImageTensor(TensorHelper::FlipDimsForViz(tensor, keras), node, "in_world", 0.5f);
  }
  for (const auto& [switch_name, decoder] : kDecoders) {
    if (asks(switch_name)) std::invoke(decoder, *views, TensorHelper::FlipDimsForViz(tensor, keras), node, nullptr);
  }
}

void ComputeGraph::ConvertFormInputs(std::shared_ptr<Form> model, std::vector<vlt::ort::Value>& values,
                                     std::vector<const char*>& names) {
  for (const std::shared_ptr<Form>& input : ONNXHelper::GetExternalInputs(std::move(model))) {
    const std::string& name = vlt::FirstWord(*input);
    std::shared_ptr<Form> tensor = input->GetSharedFormByType("tensor", false);
    if (!tensor) {
      Log("ERROR:", "Could not find input tensors for input " + name);
      continue;
    }
    values.push_back(TensorHelper::FormToOrtTensor(tensor));
    names.push_back(name.c_str());
  }
}

std::shared_ptr<Form> ComputeGraph::OrtTensorToNodeOutputForm(const vlt::ort::Value& value,
                                                              std::shared_ptr<Form> output,
                                                              const std::string& type) {
  if (output->HasProperty("tensor")) output->DeleteFormByType("tensor");
  std::shared_ptr<Form> tensor = TensorHelper::OrtTensorToForm(value, type);
  if (!tensor) throw std::invalid_argument("output " + vlt::FirstWord(*output) + " is not a tensor");
  tensor->word = output->word;
  return output->AddForm(tensor);
}

bool ComputeGraph::IsSameSubformWord(std::shared_ptr<Form> first, std::shared_ptr<Form> second,
                                     const std::string& type) {
  auto word = [&type](const std::shared_ptr<Form>& form) {
    const Form* child = form ? form->GetPropertyPointer(type) : nullptr;
    return child ? vlt::FirstWord(*child) : std::string();
  };
  return word(first) == word(second);
}
