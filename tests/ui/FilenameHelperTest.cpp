// The file dialogs through a stand-in for zenity (VELTRA_DIALOG_CMD): a script
// that records its arguments and answers as told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/ProcessHelpers.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "ui/FilenameHelper.h"

namespace fs = std::filesystem;

namespace {

// Each test has its own temporary folder. Answer writes the reply and exit status there before a
// dialog is opened, the script reads them and records its arguments, and Arguments reads those
// back afterwards.
class FilenameHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = vlt::test::MakeTempDir("veltra-dialog");
    const fs::path script = folder / "dialog";
    // Arguments are written one per line, so one that contains blanks stays a single entry. The
    // script then prints the answer and exits with the stored status.
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > \""
                          << (folder / "arguments").string()
                          << "\"\n"
                             "cat \""
                          << (folder / "answer").string()
                          << "\"\n"
                             "exit \"$(cat \""
                          << (folder / "status").string() << "\")\"\n";
    // A newly written file is not executable, so the script could not be started without this.
    fs::permissions(script, fs::perms::owner_all);
    vlt::SetEnvVar("VELTRA_DIALOG_CMD", script.string());
  }
  void TearDown() override {
    // The environment outlives the test, and the variable would go on naming a script that is
    // deleted on the next line.
    unsetenv("VELTRA_DIALOG_CMD");
    fs::remove_all(folder);
  }

  void Answer(const std::string& text, int status) {
    std::ofstream(folder / "answer") << text;
    std::ofstream(folder / "status") << status;
  }

  std::vector<std::string> Arguments() {
    // The script overwrites this file on each run, so it holds the arguments of the latest dialog.
    std::ifstream file(folder / "arguments");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(file, line);) arguments.push_back(line);
    return arguments;
  }

  fs::path folder;
};

TEST_F(FilenameHelperTest, EachDialogAsksWithItsOptionsAndReturnsTheChoice) {
  Answer("/data/a b.npy\n", 0);
  // The newline that ends the output is cut off, while the blank inside the name is kept.
  EXPECT_EQ(FilenameHelper::GetFilename("np", "npz,npy"), "/data/a b.npy");
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"--file-selection", "--filename=np/",
                                                   "--file-filter=npz npy | *.npz *.npy"}));

  Answer("/one.png\n/two.png\n", 0);
  EXPECT_EQ(FilenameHelper::GetFilenames("images", "png"),
            (std::vector<std::string>{"/one.png", "/two.png"}));
  EXPECT_EQ(Arguments()[1], "--multiple");

  Answer("/out.vlt\n", 0);
  EXPECT_EQ(FilenameHelper::SaveFilename("forms", "vlt"), "/out.vlt");
  const std::vector<std::string> save = Arguments();
  // The range covers entries 1 and 2, leaving out the leading option and whatever follows.
  EXPECT_EQ((std::vector<std::string>(save.begin() + 1, save.begin() + 3)),
            (std::vector<std::string>{"--save", "--confirm-overwrite"}));

  Answer("/folder\n", 0);
  EXPECT_EQ(FilenameHelper::GetFolder(""), "/folder");
  // An empty start folder drops the --filename option, which "np" above turned into
  // "--filename=np/".
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"--file-selection", "--directory"}));
  EXPECT_FALSE(FilenameHelper::UiIsLocked());
}

TEST_F(FilenameHelperTest, CancelAndErrorGiveNothingWithTheirMessages) {
  // No output and status 1 stand for a cancel, which gives an empty result and a line on standard
  // output; status 5 below counts as an error and goes to standard error.
  Answer("", 1);
  {
    vlt::test::CaptureOutput out(std::cout);
    EXPECT_EQ(FilenameHelper::GetFilename("np", "npy"), "");
    EXPECT_TRUE(FilenameHelper::GetFilenames("np", "npy").empty());
    EXPECT_EQ(out.Finish(), "User pressed cancel.\nUser pressed cancel.\n");
  }
  Answer("cannot open display\n", 5);
  vlt::test::CaptureOutput errors(std::cerr);
  EXPECT_EQ(FilenameHelper::SaveFilename("np", "npy"), "");
  // There are two newlines because the one in the answer is kept and the message adds its own.
  EXPECT_EQ(errors.Finish(), "Error: cannot open display\n\n");
  EXPECT_FALSE(FilenameHelper::UiIsLocked());
}

}  // namespace
