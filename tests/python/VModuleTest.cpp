// The module vmodule as scripts see it: forms and their rows, the Timeline,
// the Keras manager and the builders, run in the embedded interpreter against
// forms the C++ side holds.
#include <gtest/gtest.h>

#include <set>

#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "python/PythonTestSupport.h"
#include "support/LogCapture.h"
#include "ui/ImageFile.h"

namespace py = pybind11;

namespace {

using vlt::test::ExecPython;
using vlt::test::ExecPythonError;

// Runs short Python scripts in the embedded interpreter and checks both ends: asserts inside the
// script cover what Python sees, and the test's own checks cover the Form objects C++ holds. The
// two meet in the dictionary from ApiContext(), where SharedTensor puts a form under a name the
// scripts use. Names a script assigns stay for a later script of the same test, which is how a
// child made in one ExecPython call is changed in the next. Callables given to c_timeline wait
// until the test calls Drain. Failures a test expects come back as text from ExecPythonError.
class VModuleTest : public vlt::test::PythonTest {
 protected:
  // A form shared with the scripts under the name "tensor".
  std::shared_ptr<Form> SharedTensor() {
    auto tensor = Form::MakeRoot("tensor");
    py::dict context = vlt::test::ApiContext();
    // The script and the caller work on one Form, so a write on either side shows on the other
    // without copying anything back.
    PythonEmbed::AddVar("tensor", tensor, context);
    return tensor;
  }
};

// A failed lookup gives a form of type 'nil' that still has a first word row, so a script may read
// word[0] without testing for None.
TEST_F(VModuleTest, ItemAccessOfAMissingTypeGivesTheNullForm) {
  ExecPython(
      "missing = vmodule.Form('tensor')['shape']\n"
      "assert missing.type == 'nil', missing.type\n"
      "assert missing.word[0] == ''\n");
}

TEST_F(VModuleTest, AChildMadeInPythonLivesInTheTreeWithFreshRows) {
  std::shared_ptr<Form> tensor = SharedTensor();
  ExecPython(
      "shape = tensor.AddForm(vmodule.Form('shape'))\n"
      "shape.Resize(3)\n"
      "shape.value.Set([2, 3, 4])\n");
  ASSERT_EQ(tensor->GetAllSharedProperties("shape").size(), 1u);
  // This reference is kept across the second script, so the checks after it prove that Python
  // still writes to the same child in the tree.
  Form& shape = *tensor->GetSharedProperty("shape");
  EXPECT_EQ(shape.value, (Form::Fused<float>{2, 3, 4}));
  EXPECT_EQ(shape.word.size(), 3u);
  // The set drops duplicates, so three entries mean that Resize(3) gave each row its own id. Zero
  // must not be among them.
  const std::set<unsigned long long> ids(shape.uuid.begin(), shape.uuid.end());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(0), 0u);

  // Later writes through the returned child reach the tree.
  ExecPython("shape.value[1] = 30\nshape.word[2] = 'last'\n");
  EXPECT_EQ(shape.value[1], 30.0f);
  EXPECT_EQ(shape.word[2], "last");
}

// Item access gives a form with rows of its own but the same child objects. Setting copy.value[0]
// to 9 leaves the original at 7, while writing 5 through the copy's child changes x from 1 to 5.
TEST_F(VModuleTest, ItemAccessCopiesTheRowsButSharesTheChildren) {
  std::shared_ptr<Form> tensor = SharedTensor();
  std::shared_ptr<Form> shape = tensor->AddForm(Form("shape", 7.0f));
  std::shared_ptr<Form> x = shape->AddForm(Form("x", 1.0f));
  ExecPython(
      "copy = tensor['shape']\n"
      "assert copy.value[0] == 7\n"
      "copy.value[0] = 9\n"
      "copy.GetAllSubForms()[0].value[0] = 5\n");
  EXPECT_EQ(shape->value[0], 7.0f);
  EXPECT_EQ(x->value[0], 5.0f);
}

// GetSubformWord gives an empty string both for a child without rows and for a child that does not
// exist, so the result cannot tell the two apart.
TEST_F(VModuleTest, ResizeToZeroLeavesNoRows) {
  ExecPython(
      "form = vmodule.Form('tensor')\n"
      "child = form.AddForm(vmodule.Form('shape', 'word'))\n"
      "child.Resize(0)\n"
      "assert len(child.value) == 0 and len(child.word) == 0\n"
      "assert form.GetSubformWord('shape') == ''\n"
      "assert form.GetSubformWord('missing') == ''\n");
}

// The tree has three levels: tensor, shape and dim. zip stops at the shorter walk, so the copy is
// also counted by itself to catch extra forms in it.
TEST_F(VModuleTest, DeepCopyGivesNewIdsAndTheSameContent) {
  std::shared_ptr<Form> tensor = SharedTensor();
  tensor->AddForm(Form("shape", 2.0f))->AddForm(Form("dim", "N"));
  ExecPython(
      "import copy\n"
      "def walk(form):\n"
      "    yield form\n"
      "    for child in form.GetAllSubForms():\n"
      "        yield from walk(child)\n"
      "copied = copy.deepcopy(tensor)\n"
      "pairs = list(zip(walk(tensor), walk(copied)))\n"
      "assert len(pairs) == 3 and len(list(walk(copied))) == 3\n"
      "for a, b in pairs:\n"
      "    assert a.type == b.type and list(a.value) == list(b.value) and list(a.word) == "
      "list(b.word)\n"
      "    assert a.uuid[0] != b.uuid[0]\n");
}

// Row access does not follow Python lists: -1 raises instead of meaning the last row, and Set with
// two values on one row raises instead of growing. The row must still be 0.0 afterwards, so the
// refused Set may not write its first value either.
TEST_F(VModuleTest, RowIndicesOutsideTheRowsRaiseIndexError) {
  std::shared_ptr<Form> tensor = SharedTensor();
  ExecPython(
      "def raises(error, action):\n"
      "    try:\n"
      "        action()\n"
      "    except error:\n"
      "        return True\n"
      "    return False\n"
      "rows = tensor.value\n"
      "assert raises(IndexError, lambda: rows[1])\n"
      "assert raises(IndexError, lambda: rows[-1])\n"
      "assert raises(IndexError, lambda: rows.__setitem__(1, 2.0))\n"
      "assert raises(IndexError, lambda: rows.Set([1, 2]))\n"
      "assert raises(IndexError, lambda: tensor.word[1])\n"
      "assert raises(IndexError, lambda: tensor.uuid[1])\n"
      "assert list(rows) == [0.0] and list(tensor.word) == ['']\n"
      // Arguments that do not convert change nothing.
      "assert raises(TypeError, lambda: tensor.Resize(-1))\n"
      "assert raises(TypeError, lambda: tensor.Resize(1.5))\n"
      "assert raises(TypeError, lambda: tensor.AddForm('shape'))\n"
      "assert len(tensor.value) == 1 and not tensor.GetAllSubForms()\n");
}

TEST_F(VModuleTest, AWordThatIsNotUtf8RaisesUnicodeDecodeError) {
  std::shared_ptr<Form> tensor = SharedTensor();
  // The byte 0xff cannot occur in UTF-8. The word is stored as it is, and the error comes only
  // when Python reads it.
  tensor->word[0] = "\xff\xfe";
  ExecPython(
      "try:\n"
      "    tensor.word[0]\n"
      "    raise AssertionError('decoded')\n"
      "except UnicodeDecodeError:\n"
      "    pass\n");
}

TEST_F(VModuleTest, StoreModelKeepsTheLastPathOfAnId) {
  ExecPython(
      "c_kerasmanager.StoreModel(42, 'first.h5')\n"
      "c_kerasmanager.StoreModel(42, 'second.h5')\n");
  EXPECT_EQ(python.core.keras_manager->GetModelPath(42), "second.h5");
}

TEST_F(VModuleTest, BuildImageDecodesTheBytesOfAnImageFile) {
  // The same image is read twice, as raw bytes for Python and through ImageFile for C++, so the
  // expected size comes from the file and not from a constant.
  const std::string png = *CoreFiles::GetEmbeddedFileAsString("images/ui/top_brush.png");
  ImageFile<unsigned char> decoded;
  decoded.load("images/ui/top_brush.png", false);
  ASSERT_GT(decoded.width, 0);
  {
    // Making a bytes object and storing it in the dictionary are Python calls that need the
    // interpreter lock. The inner block gives the lock back before ExecPython runs.
    PythonEmbed::Lock lock;
    vlt::test::ApiContext()["png"] = py::bytes(png);
  }
  ExecPython(
      "image = vmodule.BuildImage(png, [0, 0, 0])\n"
      "c_universe.AddForm(image)\n");
  const Form& image = python.Universe()->GetPropertyReference("image");
  // The fallback of -1 can never equal a decoded width, which is above 0 here, so a missing
  // subform fails the check.
  EXPECT_EQ(image.GetSubformValue("width", -1.0f), static_cast<float>(decoded.width));
  EXPECT_EQ(image.GetSubformValue("height", -1.0f), static_cast<float>(decoded.height));
  EXPECT_NE(ExecPythonError("vmodule.BuildImage(png, [0, 0])").find("TypeError"),
            std::string::npos);
}

TEST_F(VModuleTest, PrintsOfScriptsBecomeLogRecords) {
  vlt::test::LogCapture log;
  ExecPython("print('x')\n");
  const std::vector<vlt::test::LogRecord> records = log.Records();
  // print writes its text and its line end separately, and each write becomes one record. The
  // count is asserted first because the lines below index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "x");
  EXPECT_EQ(records[1].message, "\n");
  EXPECT_EQ(records[0].severity, "warning");
}

TEST_F(VModuleTest, PostedCallablesRunOnTheNextDrainAndTheirErrorsAreShown) {
  ExecPython(
      "c_timeline.Add(lambda: c_universe.AddForm(vmodule.Form('first')))\n"
      "c_timeline.Add(lambda: 1 / 0)\n"
      "c_timeline.Add(lambda: c_universe.AddForm(vmodule.Form('after')))\n");
  // Add only queues: nothing has reached the universe until Drain runs.
  EXPECT_EQ(python.Universe()->subforms.size(), 0u);
  python.Drain();
  EXPECT_TRUE(python.Universe()->HasProperty("first"));
  // The division error of the second callable must not stop the third, so one drain runs all three
  // and leaves the error in the status text.
  EXPECT_TRUE(python.Universe()->HasProperty("after"));
  EXPECT_EQ(python.StatusText(), "ERROR: ZeroDivisionError: division by zero");

  // A value that cannot be called is refused when it is added, not later in the drain, so the
  // error reaches the script that made the mistake.
  EXPECT_NE(ExecPythonError("c_timeline.Add(None)").find("TypeError"), std::string::npos);
}

// Sizes may come as a numpy array or a tuple, and 0 is a valid size, but -1 is refused with a
// TypeError.
TEST_F(VModuleTest, ModelGraphBuildersTakeSizesAndNames) {
  ExecPython(
      "import numpy\n"
      "node_input = vmodule.BuildInput('x', numpy.array([0, 3]), 'float32')\n"
      "assert node_input.type == 'onnx_input' and node_input.word[0] == 'x'\n"
      "assert vmodule.BuildOutput('y', (1, 2), 'float32').type == 'onnx_output'\n"
      "node = vmodule.BuildNode('conv', 'Conv2D', ['x', 'w'], ['y'], True, "
      "vmodule.Form('attributes'), True)\n"
      "assert node.GetSubformWord('name') == 'conv'\n");
  EXPECT_NE(ExecPythonError("vmodule.BuildInput('x', [-1], 'float32')").find("TypeError"),
            std::string::npos);
}

}  // namespace
