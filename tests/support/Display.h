// An X display for tests that open windows: the one in DISPLAY, or a private
// Xvfb started on first use and stopped when the test program exits.
#pragma once

namespace vlt::test {

// Makes sure DISPLAY names a usable X server; throws when none can be started.
void EnsureDisplay();

}  // namespace vlt::test
