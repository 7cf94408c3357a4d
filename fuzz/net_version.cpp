// The update service's answer: the version document, the version text it
// holds, and the button writes it leads to.
//
// Input: the body of the answer; its "version" text when it has one, else the
// whole input, is read as a version.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "formfile/Converter.h"
#include "net/Updates.h"

namespace {

std::shared_ptr<Form> root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A tree with the universe's update button, as the version check writes it.
  fuzz::PrepareFormFileLoads();
  root = std::make_shared<Form>("base");
  root->subforms.SetParent(root);
  vlt::Converter converter;
  root->AddForm(converter.LoadAndInit("forms/components/updates_button.vlt", "", nullptr));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string version(reinterpret_cast<const char*>(data), size);
  try {
    version = Network::Updates::ReadVersionDocument(version);
  } catch (const std::exception&) {
  }
  if (Network::Updates::VersionGreaterThan(version, version))
    fuzz::Fail("a version is newer than itself");
  Network::Updates::ShowNewVersion(root, version);
  return 0;
}
