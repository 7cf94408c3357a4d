// The model form and the order of a model build.

#include "model/ONNX2Form.h"

#include <onnx/onnx_pb.h>

#include "form/FormFields.h"
#include "formfile/ParallelFor.h"
#include "model/GraphLayout.h"
#include "model/NodeViews.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "tensor/ColorMap.h"
#include "ui/CoreForms.h"

const std::string ONNX2Form::IR_OUT_DOC_STRING = "Intermediate Node";

void ONNX2Form::BuildForm(std::shared_ptr<ONNXMapper> mapper, bool hierarchical,
                          glm::vec3 position) {
  // Every name a node reads or writes gets a tensor button: their copies are
  // made ahead while the rest of each node is built.
  std::size_t names = 0;
  for (const auto& node : mapper->onnx_model->graph->node_list) {
    names +=
        static_cast<std::size_t>(node->node_proto->input_size() + node->node_proto->output_size());
  }
  std::shared_ptr<ButtonStock> stock = StartButtonStock(names);
  FeatureMapChain chain;
  chain.stock = stock.get();
  SetupModelForm(mapper->onnx_model, chain);
  std::shared_ptr<Form> model_form = mapper->onnx_model->form;
  std::shared_ptr<Form> graph_form = model_form->GetSharedProperty("graph");

  // The boxes and edges are all there: "dot" lays them out on its own thread
  // while the rest of the model is built, which leaves them as they are.
  GraphLayout layout{position};
  std::shared_ptr<GraphLayout::DotRun> dot =
      hierarchical ? layout.StartHierarchicalDotLayout(mapper) : nullptr;

  // Every external input gets a mock tensor and the buttons of its outputs.
  const std::vector<std::shared_ptr<Form>> inputs = ONNXHelper::GetExternalInputs(model_form);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    ONNXInput::BuildMockInputs(inputs[i], static_cast<int>(i));
    AddButtons(inputs[i], "Output", chain);
  }

  std::shared_ptr<Form> user_input = BuildUserInputNode();
  if (std::shared_ptr<Form> quad = user_input->GetSharedProperty("quad_compact")) {
    AddEdgeAnchorsToShape(quad, false, true);
  }
  ONNXInput::AddButtons2(user_input, true);
  model_form->AddForm(user_input);

  SetupNodeInputVpointers(mapper->onnx_model->graph);
  // Binds the ancestor links of the button templates to their node, model or box.
  // The tree is still the build's alone: its walk and links are split over the shared workers.
  const LinkForms links = CollectLinkForms(*model_form, vlt::ParallelFor);
  InitializeVpointersImpl(links.vpointers, links.vpointeds, false, vlt::ParallelFor);

  graph_form->AddFormMove(Form("hierarchical_layout", hierarchical ? 1.0f : 0.0f));
  std::shared_ptr<vlt::NodeViews> views = vlt::GetNodeViews();
  if (dot) {
    // The nodes' info texts need no positions either.
    views->ShowOnnxInfoOnNodes(graph_form);
    layout.FinishHierarchicalDotLayout(std::move(dot), mapper);
    CenterModel(model_form);
  } else {
    layout.BasicLayout(mapper);
    CenterModel(model_form);
    views->ShowOnnxInfoOnNodes(graph_form);
  }
}

void ONNX2Form::SetupModelForm(std::shared_ptr<ONNXMapper::ONNXModel> model,
                               FeatureMapChain& chain) {
  SetupONNXDataForm(model, "model", "model", false);
  std::shared_ptr<Form> form = model->form;
  const onnx::ModelProto& proto = *model->model_proto;
  AddFormWithWord<long long>(form, "ir_version", proto.ir_version(), true);
  AddFormWithWord(form, "producer_name", proto.producer_name(), true);
  AddFormWithWord(form, "producer_version", proto.producer_version(), true);
  AddFormWithWord(form, "domain", proto.domain(), true);
  AddFormWithWord<long long>(form, "model_version", proto.model_version(), true);
  AddFormWithWord(form, "doc_string", proto.doc_string(), true);

  if (proto.metadata_props_size() > 0) {
    std::shared_ptr<Form> metadata = form->AddFormMove(Form("metadata"));
    for (const onnx::StringStringEntryProto& entry : proto.metadata_props()) {
      AddFormWithWord(metadata, entry.key(), entry.value(), entry.has_value());
    }
  }
  if (proto.opset_import_size() > 0) {
    std::shared_ptr<Form> sets = form->AddFormMove(Form("operator_set"));
    for (const onnx::OperatorSetIdProto& set : proto.opset_import()) {
      AddFormWithWord(sets, "domain", set.domain(), set.has_domain());
      AddFormWithWord<long long>(sets, "version", set.version(), set.has_version());
    }
  }

  SetupGraphForm(model->graph, form, chain);
  std::shared_ptr<Form> graph = form->GetSharedProperty("graph");
  graph->AddFormMove(Form("skip_children"));
  graph->AddFormMove(Form("renderable"));
}

std::shared_ptr<Form> ONNX2Form::BuildUserInputNode() {
  std::shared_ptr<Form> node = BuildNode("UserInput", glm::vec3(-2.0f, 0.0f, 0.0f));
  node->AddFormMove(Form("visualization"));
  node->AddFormMove(Form("outputs"));
  if (std::shared_ptr<Form> quad = node->GetSharedProperty("quad_compact")) {
    // Yellow, as the tutorial names it: the node whose button loads the user's input.
    quad->AddFormMove(CoreForms::BuildColor(ONNX2Form::kUserInputColor, "color_override"));
  }
  return node;
}

void ONNX2Form::CenterModel(std::shared_ptr<Form> model_form) {
  const std::vector<std::shared_ptr<Form>> inputs = ONNXHelper::GetExternalInputs(model_form);
  if (inputs.empty()) return;
  auto coordinate = [](Form& position, std::string_view axis) -> double {
    std::shared_ptr<Form> value = position.GetOrAddProperty(axis);
    if (value->value.empty()) value->value.push_back(0.0f);
    return value->value[0];
  };
  double left_x = 0.0;
  double left_y = 0.0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::shared_ptr<Form> position = inputs[i]->GetOrAddProperty("position");
    const double x = coordinate(*position, "x");
    const double y = coordinate(*position, "y");
    if (i == 0 || x < left_x) {
      left_x = x;
      left_y = y;
    }
  }
  std::shared_ptr<Form> graph = model_form->GetSharedProperty("graph");
  if (!graph) return;
  std::shared_ptr<Form> position = graph->GetOrAddProperty("position");
  const double x = coordinate(*position, "x");
  const double y = coordinate(*position, "y");
  vlt::SetFirstValue(*position->GetOrAddProperty("x"), static_cast<float>(x - left_x));
  vlt::SetFirstValue(*position->GetOrAddProperty("y"), static_cast<float>(y - left_y));
}
