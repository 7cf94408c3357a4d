#include "python/PythonCore.h"

#include <cstdlib>
#include <stdexcept>

#include "form/FormFields.h"
#include "transform/Timeline.h"

namespace vlt::test {

namespace {

std::string BinaryDir() {
  const char* dir = std::getenv("VELTRA_BINARY_DIR");
  if (dir == nullptr)
    throw std::runtime_error("VELTRA_BINARY_DIR is not set: run the tests through CTest");
  return dir;
}

std::shared_ptr<Form> NewRoot() {
  auto root = Form::MakeRoot("base");
  root->AddForm(Form("universe"))->AddForm(Form("universe_content"));
  Form panel("load_status_panel");
  panel.AddForm(Form("skip_form", "true"));
  panel.AddForm(Form("content"))->AddForm(Form("text", ""));
  panel.AddForm(Form("sequence"))->AddForm(Form("active", "true"));
  root->AddForm(Form("panel_single"))->AddForm(panel);
  return root;
}

Form& StatusPanel(const std::shared_ptr<Form>& root) {
  return *root->GetSharedFormByType("load_status_panel", false);
}

}  // namespace

std::string TestUserFolder() {
  return BinaryDir() + "/tests/python/user";
}
std::string PlainVenv() {
  return TestUserFolder() + "/python";
}
std::string TensorFlowVenv() {
  return BinaryDir() + "/tests/python/tensorflow-venv";
}
std::string ProbeProgram() {
  return BinaryDir() + "/tests/python/python_startup_probe";
}

PythonCore::PythonCore() : root(NewRoot()), core(root) {
  core.universe_content = root->GetSharedFormByType("universe_content", false);
  core.SetupTimeline();
}

void PythonCore::Drain(int frames) {
  for (int i = 0; i < frames; ++i) core.timeline->ProcessTimeline();
}

void PythonCore::Reset() {
  Drain();
  core.universe_content->DeleteChildren();
  Form& panel = StatusPanel(root);
  SetFirstWord(*panel.GetPropertyPointerMUTABLE("skip_form"), "true");
  SetFirstWord(*panel.GetSharedProperty("content")->GetPropertyPointerMUTABLE("text"), "");
}

std::string PythonCore::StatusText() const {
  return StatusPanel(root).GetPropertyReference("content").GetSubformWord("text", "");
}

bool PythonCore::StatusShown() const {
  return StatusPanel(root).GetSubformWord("skip_form", "") == "false";
}

}  // namespace vlt::test

// The embedded interpreter does not release every object when it is finalised
// (objects of extension modules such as NumPy, and the forms their holders
// keep), so the programs that run it for the tests skip the leak check at
// exit. The real program's runs keep it (tests/host/program).
extern "C" int __lsan_is_turned_off() {
  return 1;
}
