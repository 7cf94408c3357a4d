// Record forms, value-info and type forms, tensor and attribute forms.

#include <onnx/onnx_pb.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "form/FormFields.h"
#include "model/GraphLayout.h"
#include "model/ONNX2Form.h"
#include "model/ONNXHelper.h"
#include "ui/CoreForms.h"

namespace {

// Looks the code up with find, so a code that has no entry gives an empty string instead of
// throwing.
std::string TypeName(int code) {
  auto found = ONNXHelper::tensor_proto_types.find(code);
  return found == ONNXHelper::tensor_proto_types.end() ? std::string() : found->second;
}

// The value of a dimension parameter: its number when it is made of digits
// only, else 0 (a free dimension). A number past 32 bits is free as well.
float ParameterValue(const std::string& parameter) {
  // Any character other than a digit makes the parameter free, so "batch" and "-1" both give 0,
  // while "224" gives 224. The empty string needs its own test, because a search for a non-digit
  // finds nothing in it.
  if (parameter.empty() || parameter.find_first_not_of("0123456789") != std::string::npos) {
    return 0.0f;
  }
  int32_t number = 0;
  const auto [end, error] =
      std::from_chars(parameter.data(), parameter.data() + parameter.size(), number);
  // The text holds digits only by now, so the failure met here is overflow: "2147483647" still
  // parses, "2147483648" gives an out-of-range error.
  if (error != std::errc() || end != parameter.data() + parameter.size()) {
    std::cout << "Dimension parameter " << parameter
              << " does not fit a 32-bit integer; the dimension is taken as free (0)\n";
    return 0.0f;
  }
  return static_cast<float>(number);
}

// A dimension value as decimal text, truncated toward zero.
std::string TruncatedText(float value) {
  // NaN has to be caught first: clamp would pass it through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(value)) return "0";
  // The bound lies just inside the range of long long (about 9.22e18), so the cast below is
  // defined even for infinities. 3.9 becomes "3" and -2.7 becomes "-2".
  const double bounded = std::clamp(static_cast<double>(value), -9.0e18, 9.0e18);
  return std::to_string(static_cast<long long>(bounded));
}

// One row per element, new ids; none for an empty list.
template <typename Field>
Form FloatRows(const std::string& type, const Field& field) {
  // Needs just size() and iteration from the field, so the float and the 64-bit integer lists of
  // an attribute share this code.
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(field.size()));
  for (const auto& element : field) values.push_back(static_cast<float>(element));
  return Form(type, std::move(values), true, true, true);
}

// The complete, laid-out graph form of a subgraph, under `attribute`.
void BuildSubgraph(const onnx::GraphProto& subgraph, const std::shared_ptr<Form>& attribute,
                   ONNX2Form::FeatureMapChain& chain) {
  // The subgraph gets a mapper of its own, which keeps its records apart from those of the
  // enclosing graph; the chain is the caller's and is passed on by reference. Records come first,
  // then the forms, then the input pointers, and the layout last, since each step works on what
  // the earlier ones put into the mapper.
  auto mapper = std::make_shared<ONNXMapper>();
  mapper->Setup();
  mapper->SetupONNXGraph(&subgraph);
  ONNX2Form::SetupGraphForm(mapper->onnx_model->graph, attribute, chain);
  ONNX2Form::SetupNodeInputVpointers(mapper->onnx_model->graph);
  GraphLayout{glm::vec3(0.0f)}.BasicLayout(mapper);
}

}  // namespace

void ONNX2Form::SetupONNXDataForm(std::shared_ptr<ONNXMapper::ONNXData> record,
                                  const std::string& type, const std::string& word, bool labelled) {
  // The other fields are handles to children of the form built here, so they have to be fetched
  // again if the form is ever replaced.
  record->form = BuildDataForm(type, word, labelled, glm::vec3(0.0f));
  record->position = record->form->GetSharedProperty("position");
  record->quad = record->form->GetSharedProperty("quad_compact");
  // BuildDataForm adds a quad only when labelled, so the quad, and with it its position, may be
  // null.
  record->quad_position = record->quad ? record->quad->GetSharedProperty("position") : nullptr;
}

// Builds the form without attaching it to a parent; that is left to the caller. AddShapeLabel
// later extends the label made here.
std::shared_ptr<Form> ONNX2Form::BuildDataForm(const std::string& type, const std::string& word,
                                               bool labelled, glm::vec3 position) {
  auto form = MakeBuildRoot(type, word);
  form->AddFormMove(CoreForms::BuildPosition(position));
  if (labelled) {
    // AddFormMove hands back the child as stored in the tree, so what is added through `quad`
    // lands in the form itself and not in the moved-from temporary.
    std::shared_ptr<Form> quad = form->AddFormMove(
        CoreForms::BuildLabeledQuadCompact("", glm::vec3(0.0f, 0.0f, -0.01f), 0.5f, 0.5f, word,
                                           glm::vec3(1.0f), 0.07f, "roboto-mono", 5));
    quad->AddFormMove(Form("uuid_to_render", 1.0f));
  }
  form->AddFormMove(Form("unmovable"));
  return form;
}

void ONNX2Form::SetupValueInfoForm(const onnx::ValueInfoProto* value_info,
                                   std::shared_ptr<Form> form, std::shared_ptr<Form> parent) {
  AddFormWithWord(form, "name", value_info->name(), true);
  AddFormWithWord(form, "doc_string", value_info->doc_string(), true);
  std::shared_ptr<Form> type = form->AddFormMove(Form("type"));
  // A value without a type is given the default TypeProto, which has no denotation and no tensor
  // type. The "type" child therefore always exists, and the static instance outlives the call.
  SetupTypeForm(value_info->has_type() ? &value_info->type() : &onnx::TypeProto::default_instance(),
                type);
  parent->AddForm(form);
}

// Flattens the protobuf nesting: "tensor_shape" becomes a sibling of "tensor_type" under the type
// form, not its child. Code that searches for dimensions must follow this layout.
void ONNX2Form::SetupTypeForm(const onnx::TypeProto* type, std::shared_ptr<Form> type_form) {
  AddFormWithWord(type_form, "denotation", type->denotation(), type->has_denotation());
  // Sequence, map and other non-tensor types stop here and keep at most their denotation.
  if (!type->has_tensor_type()) return;
  const onnx::TypeProto::Tensor& tensor = type->tensor_type();
  std::shared_ptr<Form> tensor_type = type_form->AddFormMove(Form("tensor_type"));
  AddFormWithWord(tensor_type, "elem_type", TypeName(tensor.elem_type()), tensor.has_elem_type());
  // A missing shape means an unknown rank and yields no "tensor_shape" at all, whereas a shape
  // with zero dimensions (a scalar) yields an empty "dimensions" form.
  if (!tensor.has_shape()) return;
  std::shared_ptr<Form> dimensions =
      type_form->AddFormMove(Form("tensor_shape"))->AddFormMove(Form("dimensions"));
  for (const onnx::TensorShapeProto::Dimension& axis : tensor.shape().dim()) {
    // The word keeps the dimension as written and the value holds its number. A shape [N, 3, 224]
    // gives the words "N", "3", "224" and the values 0, 3, 224.
    Form dimension("dimension");
    // The value and the parameter form a protobuf oneof, so at most one of these two branches can
    // apply.
    if (axis.has_dim_value()) {
      vlt::SetFirstWord(dimension, std::to_string(axis.dim_value()));
      vlt::SetFirstValue(dimension, static_cast<float>(axis.dim_value()));
    } else if (axis.has_dim_param()) {
      vlt::SetFirstWord(dimension, axis.dim_param());
      vlt::SetFirstValue(dimension, ParameterValue(axis.dim_param()));
    } else {
      vlt::SetFirstWord(dimension, "0");
    }
    if (axis.has_denotation()) dimension.AddFormMove(Form("denotation", axis.denotation()));
    dimensions->AddFormMove(std::move(dimension));
  }
}

std::shared_ptr<Form> ONNX2Form::SetupTensorForm(const onnx::TensorProto* tensor,
                                                 std::shared_ptr<Form> parent) {
  auto form = MakeBuildRoot("tensor", tensor->name());
  AddFormWithWord(form, "name", tensor->name(), true);
  AddFormWithWord(form, "type", TypeName(tensor->data_type()), true);
  // Decoding problems arrive as "error" children of the data form, so a tensor that can't be read
  // still gets its name, type and shape here.
  form->AddForm(ONNXHelper::GetTensorData(tensor));
  if (tensor->has_segment()) {
    std::shared_ptr<Form> segment = form->AddFormMove(Form("segment"));
    segment->AddFormMove(Form("begin", static_cast<float>(tensor->segment().begin())));
    segment->AddFormMove(Form("end", static_cast<float>(tensor->segment().end())));
  }
  std::vector<float> dims(tensor->dims().begin(), tensor->dims().end());
  // A scalar has no dims and is shown with the shape {1}, the same as a one-element vector; dims
  // [2, 3] give the rows 2 and 3.
  if (dims.empty()) dims.push_back(1.0f);
  form->AddFormMove(Form("shape", std::move(dims), true, true, true));
  return parent->AddForm(form);
}

// Each handled case adds the value in its own child form and sets `type`, which after the switch
// serves both as the "type" child and as the attribute's first word. A new attribute type needs
// both parts.
void ONNX2Form::SetupAttributeForm(const onnx::AttributeProto* attribute,
                                   std::shared_ptr<Form> attributes, FeatureMapChain& chain) {
  auto form = MakeBuildRoot("attribute");
  AddFormWithWord(form, "name", attribute->name(), true);
  AddFormWithWord(form, "ref_attr_name", attribute->ref_attr_name(), true);
  AddFormWithWord(form, "doc_string", attribute->doc_string(), true);

  std::string type;
  switch (attribute->type()) {
    case onnx::AttributeProto::UNDEFINED:
      std::cout << "Attribute type undefined..." << std::endl;
      type = "UNDEFINED";
      break;
    case onnx::AttributeProto::FLOAT:
      form->AddFormMove(Form("float", attribute->f()));
      type = "FLOAT";
      break;
    case onnx::AttributeProto::INT:
      form->AddFormMove(Form("int", static_cast<float>(attribute->i())));
      type = "INT";
      break;
    case onnx::AttributeProto::STRING:
      form->AddFormMove(Form("string", attribute->s()));
      type = "STRING";
      break;
    case onnx::AttributeProto::TENSOR:
      SetupTensorForm(&attribute->t(), form);
      type = "TENSOR";
      break;
    case onnx::AttributeProto::GRAPH:
      // The subgraph goes directly under the attribute form, and the same chain is handed down to
      // it.
      BuildSubgraph(attribute->g(), form, chain);
      type = "GRAPH";
      break;
    case onnx::AttributeProto::FLOATS:
      form->AddFormMove(FloatRows("floats", attribute->floats()));
      type = "FLOATS";
      break;
    case onnx::AttributeProto::INTS:
      form->AddFormMove(FloatRows("ints", attribute->ints()));
      type = "INTS";
      break;
    case onnx::AttributeProto::STRINGS:
      form->AddFormMove(
          Form("strings",
               std::vector<std::string>(attribute->strings().begin(), attribute->strings().end()),
               true, true, true));
      type = "STRINGS";
      break;
    case onnx::AttributeProto::TENSORS: {
      // The tensors share one "tensors" parent, unlike the graphs of a GRAPHS attribute, which
      // become direct children of the attribute.
      std::shared_ptr<Form> tensors = form->AddFormMove(Form("tensors"));
      for (const onnx::TensorProto& tensor : attribute->tensors())
        SetupTensorForm(&tensor, tensors);
      type = "TENSORS";
      break;
    }
    case onnx::AttributeProto::GRAPHS:
      for (const onnx::GraphProto& graph : attribute->graphs()) BuildSubgraph(graph, form, chain);
      type = "GRAPHS";
      break;
    // Kinds without a case, such as sparse tensors, leave `type` empty and add no value child.
    default:
      break;
  }
  AddFormWithWord(form, "type", type, !type.empty());
  vlt::SetFirstWord(*form, type);
  // Attached last, so the parent receives a finished attribute.
  attributes->AddForm(form);
}

// Needs the quad of a labelled form and the dimensions already in place, so it belongs after
// BuildDataForm and SetupTypeForm. Each call appends one more line to the label.
void ONNX2Form::AddShapeLabel(std::shared_ptr<Form> form) {
  std::shared_ptr<Form> quad = form->GetSharedProperty("quad_compact");
  if (!quad) return;
  std::string sizes;
  for (const std::shared_ptr<Form>& dimension :
       form->GetAllSharedFormsByType("dimension", false, false)) {
    // Takes the number and not the word, so a free dimension N shows as 0: the label "image" with
    // [N, 3, 224] becomes "image", a line break and "(0, 3, 224)". Without dimensions the line is
    // "()".
    sizes += (sizes.empty() ? "" : ", ") + TruncatedText(vlt::FirstValue(*dimension));
  }
  std::shared_ptr<Form> text = quad->GetOrAddProperty("text");
  vlt::SetFirstWord(*text, vlt::FirstWord(*text) + "\n(" + sizes + ")");
}
