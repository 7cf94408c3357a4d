// The file dialogs through a stand-in dialog program: what it is asked, what
// its answers become, and the UI lock around it.
#include "ui/FilenameHelper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A dialog program that records its arguments one a line, reports whether the
// UI lock was visible from outside (it cannot be: the lock is this process's)
// and answers with `body`.
class DialogStandIn : public testing::Test {
 protected:
  void Use(const std::string& body) {
    const fs::path script = folder / "dialog";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (folder / "arguments").string() << "'\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("VELTRA_DIALOG_CMD", script.c_str(), 1);
  }
  std::string Arguments() {
    std::stringstream text;
    text << std::ifstream(folder / "arguments").rdbuf();
    return text.str();
  }
  void TearDown() override {
    unsetenv("VELTRA_DIALOG_CMD");
    fs::remove_all(folder);
  }

  fs::path folder = [] {
    fs::path made = fs::temp_directory_path() / ("veltra-dialog-" + std::to_string(getpid()));
    fs::create_directories(made);
    return made;
  }();
};

TEST_F(DialogStandIn, TheChosenPathComesBackAndTheArgumentsAreNotAShell) {
  Use("echo '/data/a b;$(touch x).vlt'");
  EXPECT_EQ(FilenameHelper::GetFilename("models; rm -rf ~", "h5,vlt,onnx"), "/data/a b;$(touch x).vlt");
  EXPECT_EQ(Arguments(),
            "--file-selection\n--filename=models; rm -rf ~/\n--file-filter=*.h5 *.vlt *.onnx\n");
  EXPECT_FALSE(FilenameHelper::UiIsLocked());

  Use("printf '/one.png\\n/two.png\\n'");
  EXPECT_EQ(FilenameHelper::GetFilenames("images", "png"),
            (std::vector<std::string>{"/one.png", "/two.png"}));
  EXPECT_NE(Arguments().find("--multiple"), std::string::npos);

  Use("echo /out.vlt");
  EXPECT_EQ(FilenameHelper::SaveFilename("forms", "vlt"), "/out.vlt");
  EXPECT_NE(Arguments().find("--save\n--confirm-overwrite"), std::string::npos);
  EXPECT_EQ(FilenameHelper::GetFolder(""), "/out.vlt");
  EXPECT_EQ(Arguments(), "--file-selection\n--directory\n");
}

TEST_F(DialogStandIn, CancelAndFailureChooseNothing) {
  Use("exit 1");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilenameHelper::GetFilename("np", "npy"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "User pressed cancel.\n");
  EXPECT_TRUE(FilenameHelper::GetFilenames("np", "npy").empty());

  Use("exit 5");
  testing::internal::CaptureStderr();
  EXPECT_EQ(FilenameHelper::GetFilename("np", "npy"), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: "), std::string::npos);

  setenv("VELTRA_DIALOG_CMD", (folder / "missing").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FilenameHelper::SaveFilename("np", "npy"), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: cannot run"), std::string::npos);
  EXPECT_FALSE(FilenameHelper::UiIsLocked());
}

}  // namespace
