/*
 * Derives vendor flags from the driver's strings, then lets those flags choose the pixel caps and
 * buffering. Matching is by substring on lower-cased text, and several flags may be set together.
 */
#include "render/DeviceProfile.h"

#include <cctype>
#include <initializer_list>
#include <string>

namespace vlt::render {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool ContainsAny(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

DeviceProfile ClassifyDevice(std::string_view vendor_text, std::string_view renderer_text,
                             bool software) {
  const std::string vendor = Lower(vendor_text);
  const std::string renderer = Lower(renderer_text);
  // A device that matches nothing keeps the defaults: both caps on, double buffering off.
  DeviceProfile profile;
  profile.isNvidia = ContainsAny(vendor, {"nvidia", "geforce", "quadro", "nouveau"});
  // "ati " with its space, so that words such as "corporation" do not match.
  profile.isAmd = ContainsAny(vendor, {"ati ", "amd", "radeon"});
  // A renderer naming "swr" does not count as Intel even when the vendor does.
  profile.isIntel = ContainsAny(vendor, {"intel"}) && !ContainsAny(renderer, {"swr"});
  profile.isAppleM1 = ContainsAny(vendor, {"apple"}) && ContainsAny(renderer, {"apple m1"});
  profile.isSoftware = software;

  // Later matches override earlier ones.
  auto apply = [&profile](bool cap1080, bool cap1440, bool double_buffer) {
    // Each call overwrites all three settings, so nothing accumulates: Intel with `software` set
    // ends with double buffering off.
    profile.limitTo1080p = cap1080;
    profile.limitTo1440p = cap1440;
    profile.doubleBuffer = double_buffer;
  };
  if (profile.isNvidia) apply(false, false, false);
  if (profile.isAmd) apply(false, true, false);
  if (profile.isAppleM1) apply(false, false, true);
  if (profile.isIntel) apply(false, true, true);
  if (profile.isSoftware) apply(false, true, false);
  return profile;
}

}  // namespace vlt::render
