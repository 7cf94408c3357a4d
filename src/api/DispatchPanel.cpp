// The panel job: a panel request creates a panel or merges into the live one
// so that only what the request set changes.
#include "api/DispatchUI.h"
#include "form/Form.h"

void DispatchUI::PanelUpdater::operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                          const veltra::Vobj& request) const {
  for (const std::string& type : remove) live->DeleteAllPropertiesByType(type);
  live->TransferUniqueProperties(templ, replace);
  live->TransferNonOverlappingProperties(templ, keep);
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}

void DispatchUI::PanelBackgroundStep(Form& panel, std::vector<std::string>& replace) {
  // Searches by type do not enter the background.
  panel.GetOrAddProperty("background")->AddForm(Form("skip_matching"));
  replace.emplace_back("background");
}
