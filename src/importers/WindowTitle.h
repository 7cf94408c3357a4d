// Progress of long imports in the window title. Titles go to the window whose
// GL context is current on the calling thread; a thread without one shows no
// progress. The host can put another sink in place (tests record titles).
#pragma once

#include <functional>
#include <string>

namespace importers {

using TitleSink = std::function<void(const std::string&)>;

// Sets the title through the installed sink (by default the window of the
// calling thread's current GLFW context; nothing when there is none).
void setWindowTitle(const std::string& text);

// Installs a sink for every later title and returns the one it replaces; an
// empty sink restores the default.
TitleSink SetTitleSink(TitleSink sink);

// Progress texts of one import: "<prefix><percent>%)", set only when the text
// changes, so a long loop touches the window no more than a hundred times.
class ProgressTitle {
 public:
  explicit ProgressTitle(std::string prefix) : prefix_(std::move(prefix)) {}
  void Show(unsigned long long done, unsigned long long total);

 private:
  std::string prefix_;
  std::string last_;
};

}  // namespace importers
