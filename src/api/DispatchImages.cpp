// Image and array requests. Images from files or NumPy buffers become a row
// of textured quads; arrays stay tensor forms below the universe, optionally
// with a button that shows them. Files and buffers are decoded on the socket
// thread; the jobs that change the tree run on the main thread.
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "api/ClientFiles.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "net/AnalyticsProvider.h"
#include "transform/Timeline.h"
#include "ui/ButtonHelper.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// The tensor form of each buffer, in order; empty when one of them is not a
// ".npy" file image (reported to the user): such a request changes nothing.
std::vector<std::shared_ptr<Form>> DecodeBuffers(
    const google::protobuf::RepeatedPtrField<std::string>& buffers, const veltra::Vobj& request,
    Timeline& timeline) {
  std::vector<std::shared_ptr<Form>> tensors;
  tensors.reserve(static_cast<std::size_t>(buffers.size()));
  vlt::Converter loader;
  for (const std::string& bytes : buffers) {
    std::shared_ptr<Form> tensor = loader.LoadNumpyBytes(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false);
    if (!tensor) {
      timeline.Error(request.type() + " request " + std::to_string(request.id()) + ": array " +
                     std::to_string(tensors.size()) + " is not .npy data; nothing was changed");
      return {};
    }
    tensors.push_back(std::move(tensor));
  }
  return tensors;
}

// Height, width and channel count of an image array: (h, w, c...), (h, w)
// grey, anything else empty.
struct ImageShape {
  int height = 0;
  int width = 0;
  int channels = 1;
};

ImageShape ShapeOf(const Form& tensor) {
  const std::vector<float>& shape = tensor.GetPropertyReference("shape").value;
  auto whole = [](float v) {
    return std::isfinite(v) && v >= 0.0f && v < 2147483648.0f ? static_cast<int>(v) : 0;
  };
  ImageShape image;
  if (shape.size() >= 2) {
    image.height = whole(shape[0]);
    image.width = whole(shape[1]);
  }
  if (shape.size() >= 3) image.channels = whole(shape[2]);
  return image;
}

// Buffer i as an image of the stack: its quad of 0.1 units per pixel, placed
// a tenth of its width after the one before.
Form BufferImage(std::shared_ptr<Form> data, const ImageShape& shape, int index) {
  const float w = static_cast<float>(shape.width);
  const float i = static_cast<float>(index);
  Form image("image");
  image.AddFormMove(CoreForms::BuildPosition(w * 0.1f * i + w * 0.1f * 0.1f * i, 0.0f, 0.0f));
  image.AddFormMove(CoreForms::BuildRotation(0.0f, 0.0f, 0.0f));
  Form quad = CoreForms::BuildTexture(shape.width, shape.height, shape.channels, glm::vec3(0.0f),
                                      std::move(data), 0.1f, "", false);
  quad.GetSharedProperty("texture")->AddFormMove(Form("unfiltered"));
  image.AddFormMove(std::move(quad));
  image.AddFormMove(Form("stack_index", i));
  return image;
}

}  // namespace

void DispatchUI::HandleImage(const veltra::Vobj& request) {
  auto templ = std::make_shared<Form>("image_wrapper");
  templ->subforms.SetParent(templ);
  templ->AddFormMove(CoreForms::BuildPosition(0.0f, 0.0f, 0.0f));

  if (request.filepath_size() > 0) {
    const std::vector<std::string> paths(request.filepath().begin(), request.filepath().end());
    std::string problems;
    for (const std::string& path : paths) {
      if (std::string problem = vlt::ClientFileProblem(path, vlt::kAnyClientDataFileSize);
          !problem.empty()) {
        problems += "    - " + path + ": " + problem + "\n";
      }
    }
    vlt::Converter loader;
    std::shared_ptr<Form> stack =
        problems.empty() ? loader.LoadImageFiles(paths, false, false) : nullptr;
    if (!stack || !stack->HasProperty("image")) {
      std::cerr << "[!] Could not load requested image(s)\n";
      if (problems.empty()) {
        for (const std::string& path : paths) std::cerr << "    - " << path << "\n";
      }
      std::cerr << problems << std::endl;
      return;
    }
    // File textures are kept by path: the new pixels are read once.
    for (const std::shared_ptr<Form>& image : stack->GetAllSharedProperties("image")) {
      if (std::shared_ptr<Form> texture = image->GetSharedFormByType("texture", false)) {
        texture->AddOrReplaceUniqueProperty(std::make_shared<Form>("reload", "once"));
      }
    }
    templ->AddForm(stack);
  } else if (request.image().np_array_size() > 0) {
    const std::vector<std::shared_ptr<Form>> tensors =
        DecodeBuffers(request.image().np_array(), request, *core->timeline);
    if (tensors.empty()) return;
    auto stack = templ->AddFormMove(Form("image_stack"));
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      // A buffer without pixels still takes its place in the row.
      std::shared_ptr<Form> data = tensors[i]->GetSharedProperty("data");
      if (data)
        stack->AddFormMove(BufferImage(std::move(data), ShapeOf(*tensors[i]), static_cast<int>(i)));
    }
    stack->AddFormMove(Form("stack_size", static_cast<float>(tensors.size())));
    // The arrays are decoded by now: the job keeps the rest of the request.
    const std::vector<std::string> kept = request.image().has_highlight()
                                              ? std::vector<std::string>{"image.highlight"}
                                              : std::vector<std::string>{};
    UpdateUI(templ, WithoutPayload(request, veltra::Vobj::kImageFieldNumber, kept),
             Updater(ImageUpdater{this, {"image_stack"}}));
    return;
  }
  UpdateUI(templ, request, Updater(ImageUpdater{this, {"image_stack"}}));
}

void DispatchUI::ImageUpdater::operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                          const veltra::Vobj& request) const {
  // The old pixels leave the GPU: a texture kept under the same path or id is
  // uploaded again from the new data when next drawn.
  if (const auto& release = dispatch->host_hooks.release_texture) {
    if (live->type == "texture") release(*live);
    for (const std::shared_ptr<Form>& texture :
         live->GetAllSharedFormsByType("texture", false, false)) {
      release(*texture);
    }
  }
  live->TransferUniqueProperties(templ, properties);

  if (request.data_case() == veltra::Vobj::kImage && request.image().has_highlight()) {
    const veltra::Vec4& color = request.image().highlight();
    auto highlight = std::make_shared<Form>(CoreForms::BuildHighlight(
        glm::vec4(color.x(), color.y(), color.z(), color.w()), "highlight"));
    if (std::shared_ptr<Form> stack = live->GetSharedProperty("image_stack")) {
      for (const std::shared_ptr<Form>& image : stack->GetAllSharedProperties("image")) {
        if (std::shared_ptr<Form> quad = image->GetSharedProperty("quad_compact")) {
          quad->AddOrReplaceUniqueProperty(highlight);
        }
      }
    }
  }
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}

void DispatchUI::HandleNumpy(const veltra::Vobj& request) {
  const veltra::Numpy& numpy = request.numpy();
  auto templ = std::make_shared<Form>("numpy");
  templ->subforms.SetParent(templ);

  if (request.filepath_size() > 0) {
    std::shared_ptr<Form> stack = templ->AddFormMove(Form("numpy_stack"));
    vlt::Converter loader;
    for (const std::string& path : request.filepath()) {
      // Files that do not load are skipped (the loader says why).
      if (std::string problem = vlt::ClientFileProblem(path, vlt::kAnyClientDataFileSize);
          !problem.empty()) {
        std::cerr << "[!] Numpy file \"" << path << "\" skipped: " << problem << std::endl;
      } else if (std::shared_ptr<Form> tensor = loader.LoadNumpy(path, numpy.visualize())) {
        stack->AddForm(tensor);
      }
    }
  } else if (numpy.np_array_size() > 0) {
    const std::vector<std::shared_ptr<Form>> tensors =
        DecodeBuffers(numpy.np_array(), request, *core->timeline);
    if (tensors.empty()) return;
    std::shared_ptr<Form> stack = templ->AddFormMove(Form("numpy_stack"));
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      Form output("output", "NUMPY_" + std::to_string(request.id()) + "_" + std::to_string(i));
      output.AddForm(tensors[i]);
      if (numpy.visualize()) {
        output.AddForm(ButtonHelper::Instance().ArrayOutputButton(vlt::FirstWord(output),
                                                                  static_cast<int>(i)));
      }
      stack->AddFormMove(std::move(output));
    }
  }

  std::vector<std::string> properties;
  if (templ->HasProperty("numpy_stack")) properties.emplace_back("numpy_stack");
  core->timeline->Add([this, read_as_1d = numpy.read_as_1d(), templ,
                       properties = std::move(properties),
                       message = std::make_shared<const veltra::Vobj>(request)] {
    RunArrayJob(templ, *message, read_as_1d, properties);
  });
}

void DispatchUI::RunArrayJob(const std::shared_ptr<Form>& templ, const veltra::Vobj& request,
                             bool read_as_1d, const std::vector<std::string>& properties) {
  Global::Analytics.Track("Dispatch numpy array", nlohmann::json(), false);
  if (!universe) return;

  // The first array's elements, for a request that flattens it into the
  // object's own values.
  std::shared_ptr<Form> data;
  if (std::shared_ptr<Form> stack = templ->GetSharedProperty("numpy_stack")) {
    std::shared_ptr<Form> output = stack->GetSharedProperty("output");
    std::shared_ptr<Form> tensor = output ? output->GetSharedProperty("tensor") : nullptr;
    data = tensor ? tensor->GetSharedProperty("data") : nullptr;
  }

  const std::uint64_t id = request.id();
  std::shared_ptr<Form> placed = LookupId(id);
  if (placed) {
    if (!read_as_1d || !data) {
      placed->TransferUniqueProperties(templ, properties);
    } else if (placed != data) {
      placed->value = data->value;
    }
  } else {
    if (HasId(id)) {
      std::cout << "Cached numpy form no longer in veltra, replacing with: "
                << templ->toString(0, true) << std::endl;
    } else if (read_as_1d && data) {
      templ->value = data->value;
      templ->DeleteAndGetAllFormsByType("tensor", false);
    }
    // Arrays always go below the universe, whatever panel the request names.
    placed = universe->AddForm(templ);
    Register(id, placed);
  }
  UpdatePosRotScale(placed, request);
  EnsurePythonTypeAndUUIDAdded(placed, request);
}
