// The nine-page tutorial, each page a modal dialog with a page counter, its
// texts, a picture and two buttons. The command words "tutorial_open",
// "tutorial_next" and "tutorial_previous" move `page` and render it.
#pragma once

class CoreUI;

class Tutorial {
 public:
  // Builds the page given by `page` and shows it in place of any open dialog.
  // A page outside 0 to 8 shows only its counter and the Previous and Next
  // buttons. Throws std::runtime_error when a dialog component cannot be read.
  void Render(CoreUI* core);

  // The page to show, 0 to 8 in normal use; nothing resets it, so the
  // tutorial opens again where it was left.
  int page = 0;
};
