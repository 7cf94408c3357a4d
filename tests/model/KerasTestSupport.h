// What the Keras tests share: the usage events sent, a file dialog that
// answers a chosen path, model files in the stand-in TensorFlow's format, and
// a frame loop that drains the Timeline until something shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ProcessHelpers.h"
#include "python/PythonTestSupport.h"
#include "support/Process.h"
#include "ui/KerasManager.h"

namespace vlt::test {

class KerasTest : public PythonTest {
 protected:
  void SetUp() override {
    PythonTest::SetUp();
    folder = MakeTempDir("veltra-keras");
    // The file dialog prints the path written to "answer".
    const std::string dialog = (folder / "dialog").string();
    WriteFile(dialog, "#!/bin/sh\ncat \"" + (folder / "answer").string() + "\"\n");
    std::filesystem::permissions(dialog, std::filesystem::perms::owner_all);
    SetEnvVar("VELTRA_DIALOG_CMD", dialog);
    // Installed once and never replaced: workers may still report while a
    // test ends (Finalize waits for them before the program exits).
    static const bool recording = [] {
      RecordUsageEvents([](const std::string& name) {
        std::lock_guard<std::mutex> lock(EventMutex());
        SentEvents().push_back(name);
      });
      return true;
    }();
    (void)recording;
    std::lock_guard<std::mutex> lock(EventMutex());
    SentEvents().clear();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(EventMutex());
    return SentEvents();
  }

  // The dialog's next answer.
  void ChooseInFileDialog(const std::string& path) {
    WriteFile((folder / "answer").string(), path + "\n");
  }

  // Runs frames (a drain every 10 ms) until the predicate holds; the number
  // of frames it took, or -1 after 60 s.
  int RunFramesUntil(const std::function<bool()>& shown) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int frame = 0; std::chrono::steady_clock::now() < give_up; ++frame) {
      python.Drain(1);
      if (shown()) return frame;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  int RunFramesUntilStatus(const std::string& text) {
    return RunFramesUntil([&] { return python.StatusText() == text; });
  }

  // A model file of the stand-in's format; its layers as JSON objects.
  std::string WriteModel(const std::string& name, const std::string& layers) {
    const std::string path = (folder / name).string();
    WriteFile(path, R"({"name": "conv_net", "input": {"name": "input_1", "shape": [null, 6, 6, 1],
                        "dtype": "float32"}, "layers": [)" +
                        layers + "]}");
    return path;
  }

  std::filesystem::path folder;

 private:
  static std::mutex& EventMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& SentEvents() {
    static std::vector<std::string> events;
    return events;
  }
};

// Conv2D, ReLU, MaxPooling2D, Flatten, Dense: the feature-map switch is on
// for the first three nodes.
inline constexpr const char* kConvNetLayers =
    R"({"class": "Conv2D", "name": "conv2d", "filters": 2, "kernel_size": [3, 3], "strides": [1, 1]},
       {"class": "ReLU", "name": "re_lu"},
       {"class": "MaxPooling2D", "name": "max_pooling2d", "pool_size": [2, 2]},
       {"class": "Flatten", "name": "flatten"},
       {"class": "Dense", "name": "dense", "units": 3, "activation": "softmax"})";

}  // namespace vlt::test
