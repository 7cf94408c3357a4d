// The background file loader: one detached worker per chosen file. It reads,
// parses and builds on its own thread and hands every change of the live tree
// and of the status panel to the main thread as Timeline tasks.
#include <boost/exception/exception.hpp>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <glm/vec3.hpp>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/Master.h"
#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "formfile/Converter.h"
#include "formfile/VltFormat.h"
#include "host/Host.h"
#include "net/AnalyticsProvider.h"
#include "tensor/LogHelper.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/ModelService.h"

namespace {

// The "load_status_panel" under the root's "panel_single", or empty.
std::shared_ptr<Form> StatusPanel(const PluginManager& manager) {
  // Each Timeline task looks the panel up afresh instead of capturing it, so a panel that was
  // removed between two tasks is just not found.
  std::shared_ptr<Form> single =
      manager.root ? manager.root->GetSharedProperty("panel_single") : nullptr;
  return single ? single->GetSharedProperty("load_status_panel") : nullptr;
}

float ValueOf(Form& panel, const char* type) {
  // A missing property reads as 0, the same as a counter that has not started.
  const Form* found = panel.GetPropertyPointer(type);
  return found ? vlt::FirstValue(*found) : 0.0f;
}

// Sets a property's first word or value when the property is there.
void SetWord(Form* form, const std::string& word) {
  if (form) vlt::SetFirstWord(*form, word);
}
void SetValue(Form* form, float value) {
  if (form) vlt::SetFirstValue(*form, value);
}

Form* Child(Form* form, const char* type) {
  // Null passes through here and through SetWord and SetValue, so a chain of lookups needs no test
  // between its steps.
  return form ? form->GetPropertyPointerMUTABLE(type) : nullptr;
}

void ShowPanel(Form& panel, bool pulsing) {
  SetWord(Child(&panel, "skip_form"), "false");
  SetWord(Child(Child(&panel, "sequence"), "active"), pulsing ? "true" : "false");
}

// Takes the file's entry out of "file_size_map" and returns its weight.
float RemoveInFlight(Form& panel, const std::string& path) {
  // The map has two roles: its own first value counts the files being loaded, and each child,
  // whose type is the file's path, holds that file's weight.
  Form* sizes = Child(&panel, "file_size_map");
  if (!sizes) return 0.0f;
  const Form* entry = sizes->GetPropertyPointer(path);
  // The weight is read before the entry is deleted, because `entry` points into the map.
  const float weight = entry ? vlt::FirstValue(*entry) : 0.0f;
  if (entry) sizes->DeleteFormByType(path, true);
  vlt::SetFirstValue(*sizes, vlt::FirstValue(*sizes) - 1.0f);
  return weight;
}

std::string Percent(Form& panel) {
  return std::to_string(vlt::commands::LoadPercentage(ValueOf(panel, "forms_counted"),
                                                      ValueOf(panel, "lines_counted"))) +
         "%";
}

// Newline bytes of the whole file, read in blocks of 1 MiB.
std::uint64_t CountLines(const std::string& path) {
  // Binary mode keeps every byte as it is. A file that cannot be opened gives 0, and a last line
  // without a newline is not counted: "a\nb" gives 1.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::uint64_t lines = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last block is usually short, which puts the stream in a failed state, but gcount still
    // tells how many bytes arrived. They are counted before the loop condition ends the reading.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    for (std::streamsize i = 0; i < got; ++i) lines += block[static_cast<std::size_t>(i)] == '\n';
  }
  return lines;
}

std::uint64_t MeasureFormFile(const std::string& path) {
  // The measure depends on the format: no header or version 0 means text, whose lines are counted,
  // while version 2 states its number of forms in the header. Another version gives 0, which adds
  // nothing to "lines_counted".
  std::optional<vltformat::Header> header = vltformat::GetHeaderFromFile(path);
  if (!header || header->version == 0) return CountLines(path);
  if (header->version == 2) return header->form_count;
  return 0;
}

// Points the universe's camera at the model's user input node.
void FocusOnUserInput(const PluginManager& manager, const std::shared_ptr<Form>& model_form) {
  Host* host = manager.core->GetHostPtr();
  std::shared_ptr<Form> node =
      model_form ? model_form->GetSubformWithWord("node", "UserInput") : nullptr;
  if (!host || !node) return;
  // By now the model is in the universe, so a camera that fails to focus is only logged and does
  // not turn the load into a failure.
  try {
    host->manipulation.CameraFocus(node, 0, manager.core->universe_content, true);
  } catch (const std::exception& error) {
    LogHelper::Instance().Message("ERROR:", error.what());
  }
}

}  // namespace

namespace vlt::commands {

int LoadPercentage(float forms_counted, float lines_counted) {
  // The negated comparison also catches NaN, so nothing is divided by zero, a negative number or
  // NaN.
  if (!(lines_counted > 0.0f)) return 0;
  const float ratio = forms_counted / lines_counted * 100.0f;
  // NaN fails this comparison too and ends as 100, which matters because converting NaN to int is
  // undefined. Otherwise the result is cut, not rounded, and kept within 0 to 100: 350 of 700
  // gives 50, 699 of 700 gives 99, and 800 of 700 gives 100.
  if (!(ratio <= 100.0f)) return 100;
  return ratio > 0.0f ? static_cast<int>(ratio) : 0;
}

}  // namespace vlt::commands

void PluginManager::LoadFileWorker(const std::string& path) {
  const std::filesystem::path file(path);
  directory = file.parent_path().string() + "/";
  const nlohmann::json properties = {{"filepath", path}};
  // The comparisons below are exact and case-sensitive; a file with another extension ends the
  // worker without a message.
  const std::string extension = file.extension().string();
  Timeline& timeline = *core->timeline;

  if (extension == ".onnx") {
    timeline.DisplayMessage("INFO:", "Loading ONNX Model..", true);
    Global::Analytics.Track("Load ONNX Model", properties, false);
    // An exception that leaves a thread's function ends the program, so this block catches every
    // type and reports it on the Timeline.
    try {
      std::shared_ptr<vlt::ModelService> models = core->model_service.Get();
      if (!models) throw std::runtime_error("Models cannot be loaded in this build");
      std::ifstream in(path, std::ios::binary);
      if (!in) throw std::runtime_error("Could not open model file: " + path);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      std::shared_ptr<ONNXContainer> model =
          models->LoadONNXModelData(bytes, *core, true, glm::vec3(0.0f));
      std::shared_ptr<Form> model_form = models->ModelForm(*model);
      // The shared pointers captured here keep the service, the model and its form alive after the
      // worker has ended.
      timeline.Add([self = *this, models, model, model_form] {
        Timeline& tl = *self.core->timeline;
        // The task runs after the worker's own try block has been left, so it needs handlers of
        // its own.
        try {
          if (self.universe && model_form) self.universe->AddForm(model_form);
          // Registered before the first run, so that a model whose run on its
          // mock inputs fails can still run on the user's data.
          if (model_form && !model_form->uuid.empty())
            self.core->models[vlt::FirstUuid(*model_form)] = model;
          models->SetLoggingLevel("error");
          models->ExecuteComputeGraph(model);
          tl.CloseMessage();
        } catch (const std::exception& error) {
          tl.CloseMessage();
          tl.Error(error.what());
          // The model stays in the universe and in the core's list; only the camera move is left
          // out.
          return;
        }
        FocusOnUserInput(self, model_form);
      });
    } catch (const std::exception& error) {
      timeline.CloseMessage();
      timeline.Error(error.what());
    } catch (...) {
      timeline.CloseMessage();
      timeline.Error("Could not load the model " + path);
    }
    return;
  }

  if (extension == ".vlt") {
    vlt::Converter converter;
    // Measuring has its own try block because it serves the progress display alone: if it fails,
    // the load below still goes on.
    try {
      Global::Analytics.Track("Load VLT Model", properties, false);
      const std::uint64_t lines = MeasureFormFile(path);
      timeline.Add([self = *this, lines, path] {
        std::shared_ptr<Form> panel = StatusPanel(self);
        if (!panel) return;
        // The weight is this file's share of the shared counter: 1000 lines give 700. It is stored
        // in the map as well, so that the same amount can be taken off again when the file is
        // done.
        const double weight = static_cast<double>(lines) * 0.7;
        if (Form* sizes = Child(panel.get(), "file_size_map")) {
          sizes->AddForm(Form(path, static_cast<float>(weight)));
          vlt::SetFirstValue(*sizes, vlt::FirstValue(*sizes) + 1.0f);
        }
        if (Form* counted = Child(panel.get(), "lines_counted")) {
          // The word is replaced so that a "false" left by an earlier failed measurement does not
          // stay beside the new value.
          vlt::SetFirstWord(*counted, "");
          vlt::SetFirstValue(*counted, static_cast<float>(vlt::FirstValue(*counted) + weight));
        }
      });
    } catch (...) {
      timeline.Add([self = *this] {
        if (std::shared_ptr<Form> panel = StatusPanel(self))
          SetWord(Child(panel.get(), "lines_counted"), "false");
      });
    }

    timeline.Add([self = *this] {
      std::shared_ptr<Form> panel = StatusPanel(self);
      if (!panel) return;
      ShowPanel(*panel, true);
      Form* forms = Child(panel.get(), "forms_counted");
      if (!forms) return;
      vlt::SetFirstValue(*forms, vlt::FirstValue(*forms) + 1.0f);
      // This is read when the task runs, not when it is posted. With "forms_counted" at 1 and
      // "lines_counted" at 700, the text ends in "0%"; without a measure it has no percentage.
      const bool measured = ValueOf(*panel, "lines_counted") > 0.0f;
      SetWord(Child(Child(panel.get(), "content"), "text"),
              std::string("Parsing file... ") + (measured ? Percent(*panel) : ""));
    });

    // The failure tasks leave the universe as it was and the panel shown with the error.
    auto post_failure = [this, &timeline, &path](std::string text) {
      // The task takes its own copies of the path and the text, since the outer lambda holds the
      // path by reference and the worker may be gone when the task runs.
      timeline.Add([self = *this, path, text = std::move(text)] {
        std::shared_ptr<Form> panel = StatusPanel(self);
        if (!panel) return;
        RemoveInFlight(*panel, path);
        ShowPanel(*panel, false);
        SetWord(Child(Child(panel.get(), "content"), "text"), text);
      });
    };
    try {
      // Until the task below receives it, the tree belongs to this thread alone, so the slow
      // building and the generators need no main-thread time.
      std::shared_ptr<Form> tree = converter.LoadAndInit(path, directory, core);
      std::vector<std::shared_ptr<Form>> generators(converter.generator_parents.begin(),
                                                    converter.generator_parents.end());
      ResolveGenerators(generators);
      timeline.Add([self = *this, tree, path] {
        if (tree && self.universe) {
          // A "vmodule" is only a wrapper here: its children enter the universe one by one and the
          // camera is not moved. A tree of another type is added whole and then focused.
          if (tree->type == "vmodule") {
            for (const std::shared_ptr<Form>& child : tree->GetAllSubForms(false))
              self.universe->AddForm(child);
          } else {
            self.universe->AddForm(tree);
            self.FocusWhenPlaced(tree);
          }
        }
        std::shared_ptr<Form> panel = StatusPanel(self);
        if (!panel) return;
        // The file's weight leaves both counters, so they describe the files still loading: with
        // weights 700 and 350, "lines_counted" falls from 1050 to 350 when the first file is done.
        const float weight = RemoveInFlight(*panel, path);
        Form* forms = Child(panel.get(), "forms_counted");
        Form* lines = Child(panel.get(), "lines_counted");
        SetValue(forms, ValueOf(*panel, "forms_counted") - weight);
        SetValue(lines, ValueOf(*panel, "lines_counted") - weight);
        SetWord(Child(Child(panel.get(), "content"), "text"),
                ValueOf(*panel, "lines_counted") > 0.0f
                    ? "Loading file... " + Percent(*panel)
                    : "Loading forms... " +
                          std::to_string(static_cast<long long>(ValueOf(*panel, "forms_counted"))) +
                          " loaded");
        // The count moves in whole steps, which a float holds exactly, so comparing with 0 is
        // reliable. At 0 no file is left, and the panel is hidden with its counter reset for the
        // next load.
        if (ValueOf(*panel, "file_size_map") == 0.0f) {
          SetValue(forms, 0.0f);
          SetWord(Child(panel.get(), "skip_form"), "true");
          SetWord(Child(Child(panel.get(), "sequence"), "active"), "false");
        }
      });
    } catch (const boost::exception&) {
      // This handler must stand first: exceptions thrown through boost::throw_exception derive
      // from both boost::exception and the standard type, and the next handler would otherwise
      // take them and lose the parse message.
      post_failure("ERROR: could not parse file");
      std::cerr << "error parsing file" << std::endl;
    } catch (const std::exception&) {
      post_failure("ERROR: could not load file: " + path);
      std::cerr << "could not add form to universe" << std::endl;
    } catch (...) {
      post_failure("ERROR: could not load file: " + path);
      std::cerr << "error loading file" << std::endl;
    }
    return;
  }

  if (extension == ".vltx") {
    Host* host = core->GetHostPtr();
    if (!host || !host->network) {
      timeline.Error("Snapshot replays need the running program");
      return;
    }
    try {
      // The replay is started directly on this worker thread and not through a Timeline task.
      host->network->dispatcher.HandleSnapshot(path);
    } catch (const std::exception& error) {
      timeline.Error(error.what());
    } catch (...) {
      timeline.Error("Could not replay the snapshot " + path);
    }
  }
}
