// The one user setting: whether the mouse wheel zooms the camera or scrolls
// the panel under the pointer. It lives in memory for the run.
#pragma once

class CoreUI;

class Settings {
 public:
  // Shows the settings dialog, with the wheel button reading "Zoom" or
  // "Scroll", in place of any open dialog. Its button runs "zoom_on_scroll".
  void Render(CoreUI* core);

  // The wheel zooms when true and scrolls when false.
  bool zoom_on_scroll = false;
};
