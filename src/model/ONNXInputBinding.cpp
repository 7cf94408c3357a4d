// User tensors: loading them from files, binding them to a model's external
// inputs and drawing the user input node's edges to those inputs.

#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/GraphLayout.h"
#include "model/InputLoader.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "ui/CoreForms.h"

namespace {

// The tensors of a file by its extension, compared exactly: anything that is
// not NumPy or an ONNX tensor record is read as an image.
std::shared_ptr<Form> LoadByExtension(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".npy") return InputLoader::NpyToTensor(path);
  if (extension == ".npz") return InputLoader::NpzToTensor(path);
  if (extension == ".pb") return InputLoader::ProtobufToTensor(path);
  return InputLoader::ImageToTensor(path);
}

// GetOneUserInput's tensors read from a file but not handed out yet.
struct UserInputCache {
  std::mutex mutex;
  std::deque<std::shared_ptr<Form>> tensors_cache;
  uint64_t n_tensors_cached = 0;
};

UserInputCache& TheCache() {
  static UserInputCache cache;
  return cache;
}

// The position a renderer last drew the anchor's vertex at (0, 0, 0 before
// the first frame).
glm::vec3 AnchorPosition(const std::shared_ptr<Form>& vertex) {
  std::shared_ptr<Form> world = vertex ? vertex->GetSharedProperty("world_position") : nullptr;
  return world ? CoreForms::PosFormToVec3(world) : glm::vec3(0.0f);
}

// The "vertex" of the box's anchor, when the box has that anchor.
std::shared_ptr<Form> AnchorVertex(const std::shared_ptr<Form>& holder, std::string_view anchor) {
  std::shared_ptr<Form> quad = holder ? holder->GetSharedProperty("quad_compact") : nullptr;
  std::shared_ptr<Form> end = quad ? quad->GetSharedProperty(anchor) : nullptr;
  return end ? end->GetSharedProperty("vertex") : nullptr;
}

void RemoveTagged(Form& holder, const char* tag) {
  holder.DeleteAllFormsByLambda([tag](Form& form) { return form.HasProperty(tag); }, false);
}

}  // namespace

std::shared_ptr<Form> ONNXInput::LoadFileInputs(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return nullptr;
  // Only files are read: a device or a pipe could block the caller for good.
  std::shared_ptr<Form> loaded;
  if (std::filesystem::is_regular_file(path, error)) loaded = LoadByExtension(path);
  if (!loaded) throw std::runtime_error("Failed to load input file!");

  if (loaded->type == "tensors") return loaded;
  auto tensors = std::make_shared<Form>("tensors", "model_inputs");
  tensors->subforms.SetParent(tensors);
  if (loaded->type == "tensor") tensors->AddForm(loaded);
  return tensors;
}

void ONNXInput::RefreshONNXInputs(std::shared_ptr<Form> model, bool bind) {
  if (!model) return;
  std::shared_ptr<Form> node = model->GetSubformWithWord("node", "UserInput");
  std::shared_ptr<Form> outputs = node ? node->GetSharedFormByType("outputs", false) : nullptr;
  std::vector<std::shared_ptr<Form>> inputs = ONNXHelper::GetExternalInputs(model);
  // A node that holds no user tensor has nothing to bind: the inputs keep
  // what they hold (their mock tensors), so a model saved before the user gave
  // it data loads and runs again.
  if (!outputs || !outputs->GetSharedFormByType("tensor", false)) return;
  RefreshONNXInputs(inputs, outputs);
  if (bind) BindInputNode(inputs, node);
}

void ONNXInput::RefreshONNXInputs(std::vector<std::shared_ptr<Form>>& inputs,
                                  std::shared_ptr<Form> tensors) {
  const std::vector<std::shared_ptr<Form>> found =
      tensors ? tensors->GetAllSharedFormsByType("tensor", false, false)
              : std::vector<std::shared_ptr<Form>>{};
  if (found.size() != inputs.size()) {
    throw std::invalid_argument(
        "Number of inputs to the model: " + std::to_string(found.size()) +
        "\n Does not match the number of inputs expected by the model: " +
        std::to_string(inputs.size()) +
        ". The model will not run an inference pass unless an input is provided.\n");
  }
  if (found.empty()) throw std::invalid_argument("Could not load tensors for the ONNX model\n");
  for (std::size_t i = 0; i < found.size(); ++i)
    AddTensorToONNXInput(found[i], inputs, static_cast<int>(i));
}

bool ONNXInput::AddTensorToONNXInput(std::shared_ptr<Form> tensor,
                                     std::vector<std::shared_ptr<Form>>& inputs, int index) {
  if (static_cast<std::size_t>(static_cast<unsigned>(index)) >= inputs.size()) {
    const Form* shape = tensor ? tensor->GetPropertyPointer("shape") : nullptr;
    throw std::invalid_argument("Could not find a matching ONNX input for tensor of shape \n" +
                                (shape ? shape->toString(0, true) : std::string()) + "\n");
  }
  std::shared_ptr<Form> input = inputs[static_cast<std::size_t>(index)];
  std::shared_ptr<Form> declared = input->GetSharedFormByType("tensor_shape", false);
  RefineUserInputShape(tensor, declared
                                   ? declared->GetAllSharedFormsByType("dimension", false, false)
                                   : std::vector<std::shared_ptr<Form>>{});

  // The user's elements are converted to the input's element type when the
  // model runs (an image's 8-bit pixels feed a float input).
  if (std::shared_ptr<Form> type = input->GetSharedFormByType("tensor_type", false)) {
    const Form* elem_type = type->GetPropertyPointer("elem_type");
    const std::string word = elem_type ? vlt::FirstWord(*elem_type) : std::string();
    if (!word.empty() && word != "UNDEFINED") {
      // A new form: the old one may be shared with a parameter form.
      tensor->DeletePropertyByType("type");
      tensor->AddFormMove(Form("type", word));
    }
  }

  std::shared_ptr<Form> output = input->GetOrAddProperty("outputs")->GetOrAddProperty("output");
  if (output->HasProperty("tensor")) output->DeleteFormByType("tensor");
  vlt::SetFirstWord(*tensor, vlt::FirstWord(*output));
  output->AddForm(tensor);
  return true;
}

void ONNXInput::BindInputNode(std::vector<std::shared_ptr<Form>>& inputs,
                              std::shared_ptr<Form> node) {
  std::shared_ptr<Form> vertex = AnchorVertex(node, "quad_anchor_output");
  if (!vertex) return;
  // The labels and edges of an earlier binding give way to this one's.
  RemoveTagged(*vertex, kBindingTag);
  std::shared_ptr<Form> labels = vertex->GetOrAddProperty("labels");

  const glm::vec3 from = AnchorPosition(vertex);
  for (const std::shared_ptr<Form>& input : inputs) {
    Form label("label", vlt::FirstWord(*input) + "Input");
    label.AddFormMove(Form(kBindingTag));
    labels->AddFormMove(std::move(label));

    std::shared_ptr<Form> input_vertex = AnchorVertex(input, "quad_anchor_input");
    if (!input_vertex) continue;
    Form edge = GraphLayout::BuildSplines(from, AnchorPosition(input_vertex), 1.0f, 1.0f);
    edge.AddFormMove(Form(kBindingTag));
    vertex->AddFormMove(std::move(edge));
  }
}

bool ONNXInput::GetOneUserInput(std::shared_ptr<Form> tensor, const std::string& path) {
  if (!tensor) return false;
  UserInputCache& cache = TheCache();
  std::shared_ptr<Form> taken;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.tensors_cache.empty()) {
      std::shared_ptr<Form> loaded = LoadByExtension(path);
      if (loaded && loaded->type == "tensors") {
        cache.n_tensors_cached = 0;
        for (const std::shared_ptr<Form>& child : loaded->subforms.children) {
          cache.tensors_cache.push_back(std::make_shared<Form>(*child));
          ++cache.n_tensors_cached;
        }
      } else {
        taken = loaded;
      }
    }
    if (!taken && !cache.tensors_cache.empty()) {
      taken = cache.tensors_cache.front();
      cache.tensors_cache.pop_front();
      --cache.n_tensors_cached;
    }
  }
  if (!taken || taken->type != "tensor") return false;

  // The taken tensor's shape and elements, row for row.
  for (const char* part : {"shape", "data"}) {
    const Form* source = taken->GetPropertyPointer(part);
    if (source == nullptr) continue;
    std::shared_ptr<Form> target = tensor->GetOrAddProperty(part);
    target->FusedResize(static_cast<int>(source->value.size()), true, false, false, false);
    target->value = source->value;
  }
  return true;
}

void ONNXInput::ActivateInput(std::shared_ptr<Form>, std::vector<std::shared_ptr<Form>>, CoreUI&,
                              bool, bool) {}
