// Mock tensors of a model's external inputs.

#include <cstdio>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "tensor/LogHelper.h"

namespace {

// The size given to a free (0) dimension at position `axis`.
float FreeSize(std::size_t axis, const std::string& type, unsigned long index) {
  if (axis > 0) return 256.0f;
  if (type == "STRING") return index <= 1 ? 10.0f : 6.0f;
  return 1.0f;
}

// An axis size as an element count factor; a size that is not a whole
// positive number counts as 0, so no tensor is sized from it.
unsigned long long SizeAsCount(float size) {
  if (!(size >= 1.0f) || size >= 1.0e18f) return 0;
  return static_cast<unsigned long long>(size);
}

}  // namespace

void ONNXInput::BuildMockInputs(std::shared_ptr<Form> input, int index) {
  std::shared_ptr<Form> outputs = input->GetOrAddProperty("outputs");
  const Form* name_form = input->GetPropertyPointer("name");
  const std::string name = name_form ? vlt::FirstWord(*name_form) : vlt::FirstWord(*input);
  std::shared_ptr<Form> shape = input->GetSharedFormByType("tensor_shape", false);
  std::shared_ptr<Form> type = input->GetSharedFormByType("tensor_type", false);
  if (!shape || !type) return;

  const std::vector<std::shared_ptr<Form>> dims =
      shape->GetAllSharedFormsByType("dimension", false, false);
  const Form* elem_type = type->GetPropertyPointer("elem_type");
  const std::string type_name = elem_type ? vlt::FirstWord(*elem_type) : std::string();
  std::fprintf(stderr, "*** type: [%s] ~?= %s \n", type_name.c_str(),
               ONNXHelper::tensor_proto_types.at(8).c_str());

  auto output = std::make_shared<Form>("output", name);
  auto tensor = std::make_shared<Form>("tensor", name);
  tensor->AddFormMove(Form("data"));
  tensor->AddFormMove(Form("shape"));
  tensor->AddFormMove(Form("type", type_name));
  try {
    GetOneTestInput(tensor, type_name, dims, static_cast<unsigned long>(index), true);
  } catch (const std::exception& error) {
    LogHelper::Instance().Message("ERROR:", error.what());
  }
  output->AddForm(tensor);
  outputs->AddForm(output);
}

void ONNXInput::GetOneTestInput(std::shared_ptr<Form> tensor, std::string type,
                                std::vector<std::shared_ptr<Form>> dims, unsigned long index,
                                bool ones) {
  std::shared_ptr<Form> data = tensor->GetSharedFormByType("data", false);
  std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape", false);
  if (!data || !shape) throw std::invalid_argument("the mock tensor has no \"data\" or \"shape\"");
  shape->FusedResize(static_cast<int>(dims.size()), true, false, false, false);

  std::fprintf(stderr, "TVV10()  input_dims = [ ");
  unsigned long long count = 1;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const float declared = vlt::FirstValue(*dims[i]);
    const float size = declared != 0.0f ? declared : FreeSize(i, type, index);
    shape->value[i] = size;
    if (__builtin_mul_overflow(count, SizeAsCount(size), &count)) {
      throw std::invalid_argument("the mock tensor of input " + vlt::FirstWord(*tensor) +
                                  " would hold more elements than can be counted");
    }
    std::fprintf(stderr, "%zd, ", static_cast<ssize_t>(size));
  }
  std::fprintf(stderr, "]. \n--> input [%lu]: Type %s; [%zu dims] tensor  \n--------------- \n",
               index, type.c_str(), dims.size());

  // Only the alternating content is offered: the dictionary-string and
  // byte-pattern contents have no caller in this program.
  if (!ones) throw std::invalid_argument("mock tensors hold the alternating 0/1 content only");
  convertOnesToDataForm(data, type, count);
}

void ONNXInput::convertOnesToDataForm(std::shared_ptr<Form> data, std::string type,
                                      unsigned long n) {
  // Every element costs a value, a word and an id: a model file declaring a
  // vast input must not make the load take all memory.
  constexpr unsigned long kMostElements = 1UL << 25;
  if (n > kMostElements) {
    throw std::invalid_argument("a mock tensor of " + std::to_string(n) +
                                " elements is too large (at most " + std::to_string(kMostElements) +
                                ")");
  }
  data->FusedResize(static_cast<int>(n), true, false, false, false);
  auto code = ONNXHelper::tensor_type_protos.find(type);
  const int element_type = code == ONNXHelper::tensor_type_protos.end() ? 0 : code->second;
  switch (element_type) {
    case 8:  // STRING
      for (unsigned long i = 0; i < n; ++i) data->word[i] = i % 2 ? "1" : "0";
      break;
    case 0:   // UNDEFINED
    case 10:  // FLOAT16
    case 16:  // BFLOAT16
      std::fill(data->value.begin(), data->value.end(), 0.0f);
      break;
    default:
      for (unsigned long i = 0; i < n; ++i) data->value[i] = static_cast<float>(i % 2);
  }
}
