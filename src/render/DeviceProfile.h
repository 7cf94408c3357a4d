// What the renderer makes of the graphics device it finds: which vendor it
// is and the pixel cap and buffering that suit it.
#pragma once

#include <string_view>

namespace vlt::render {

struct DeviceProfile {
  bool isNvidia = false;
  bool isAmd = false;
  bool isIntel = false;
  bool isAppleM1 = false;
  bool isSoftware = false;
  bool limitTo1080p = true;
  bool limitTo1440p = true;
  bool doubleBuffer = false;
};

// Classifies the GL_VENDOR and GL_RENDERER strings (compared lower-cased);
// `software` says the context came from the software-renderer fallback.
DeviceProfile ClassifyDevice(std::string_view vendor, std::string_view renderer, bool software);

}  // namespace vlt::render
