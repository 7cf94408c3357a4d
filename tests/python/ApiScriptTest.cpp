// The functions of the API script that need no TensorFlow: tensors between
// NumPy and forms, layer attributes, plots and additions to the universe.
#include <gtest/gtest.h>

#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "python/PythonTestSupport.h"

namespace py = pybind11;

namespace {

using vlt::test::ExecPython;
using vlt::test::ExecPythonError;

// Python builds the forms and C++ checks them. All code runs in one shared set of globals, so a
// name defined by one call is still there for the next. A reference from Made is good only within
// its test, because the next SetUp deletes the universe's children.
class ApiScriptTest : public vlt::test::PythonTest {
 protected:
  // The form the Python expression makes, added to the universe.
  const Form& Made(const std::string& expression) {
    ExecPython("c_universe.AddForm(" + expression + ")\n");
    // AddForm appends, so the new form is the last child. The expression has to succeed, since
    // this takes whatever child is last.
    return *python.Universe()->subforms.children.back();
  }
};

TEST_F(ApiScriptTest, ATensorFormHoldsShapeDataNameAndNumpyType) {
  ExecPython("import numpy\n");
  // Halving 0 to 5 gives 0, 0.5, 1, 1.5, 2 and 2.5, which float holds exactly, so the data can be
  // compared with plain equality. The two rows come out as one flat list, and only the shape {2,
  // 3} keeps the row length.
  const Form& named = Made("np_to_form(numpy.arange(6, dtype='float32').reshape(2, 3) / 2, 't')");
  EXPECT_EQ(named.type, "tensor");
  EXPECT_EQ(vlt::FirstWord(named), "t");
  EXPECT_EQ(named.GetPropertyReference("shape").value, (Form::Fused<float>{2, 3}));
  EXPECT_EQ(named.GetPropertyReference("data").value, (Form::Fused<float>{0, 0.5, 1, 1.5, 2, 2.5}));
  EXPECT_EQ(named.GetSubformWord("name", ""), "t");
  EXPECT_EQ(named.GetSubformWord("type", ""), "float32");

  // Without a name argument the form gets an empty first word and no "name" child at all, while
  // the element type is still recorded.
  const Form& unnamed = Made("np_to_form(numpy.zeros(3, dtype='int16'))");
  EXPECT_EQ(vlt::FirstWord(unnamed), "");
  EXPECT_FALSE(unnamed.HasProperty("name"));
  EXPECT_EQ(unnamed.GetSubformWord("type", ""), "int16");
}

TEST_F(ApiScriptTest, EveryElementTypeRoundTripsThroughAForm) {
  // Forms keep numbers as float, which holds every whole number only up to 2^24 = 16777216. The 32
  // and 64 bit cases therefore stop there, while the 8 and 16 bit ones reach the limits of their
  // type. 1e10 is larger but still exact in float, so the comparison needs no tolerance.
  ExecPython(
      "import numpy\n"
      "cases = {\n"
      "    'uint8': [0, 1, 200, 255], 'uint16': [0, 7, 40000, 65535],\n"
      "    'uint32': [0, 1, 70000, 16777216], 'uint64': [0, 3, 123456, 16777216],\n"
      "    'int8': [-128, -1, 0, 127], 'int16': [-32768, -2, 5, 32767],\n"
      "    'int32': [-16777216, -3, 9, 16777216], 'int64': [-16777216, -1, 1, 16777216],\n"
      "    'float32': [0.5, -1.25, 1e10, 0.0], 'float64': [0.25, -3.5, -1e10, 1.0],\n"
      "}\n"
      "for name, values in cases.items():\n"
      "    array = numpy.array(values, dtype=name).reshape(2, 2)\n"
      "    back = form_to_np(np_to_form(array))\n"
      "    assert back.dtype == array.dtype and back.shape == (2, 2), (name, back)\n"
      "    assert (back == array).all(), (name, back)\n");
}

TEST_F(ApiScriptTest, TensorFormsOfTheProgramConvertByTheirTypeWord) {
  // These forms carry upper-case type words instead of NumPy's names. Integer types cut the
  // fraction towards zero: 1.75, 2.0, 3.5 become 1, 2, 3, and -1.5 becomes -1, where rounding down
  // would give -2. The shape [1, 3] makes tolist return one nested row, hence the brackets around
  // the expected values.
  ExecPython(
      "import numpy\n"
      "def tensor(type_word, values):\n"
      "    form = vmodule.Form('tensor')\n"
      "    shape = form.AddForm(vmodule.Form('shape'))\n"
      "    shape.Resize(2)\n"
      "    shape.value.Set([1, len(values)])\n"
      "    data = form.AddForm(vmodule.Form('data'))\n"
      "    data.Resize(len(values))\n"
      "    data.value.Set(values)\n"
      "    form.AddForm(vmodule.Form('type', type_word))\n"
      "    return form\n"
      "words = {'UINT8': 'uint8', 'UINT16': 'uint16', 'UINT32': 'uint32', 'UINT64': 'uint64',\n"
      "         'INT8': 'int8', 'INT16': 'int16', 'INT32': 'int32', 'INT64': 'int64',\n"
      "         'FLOAT': 'float32', 'DOUBLE': 'float64'}\n"
      "for word, dtype in words.items():\n"
      "    array = form_to_np(tensor(word, [1.75, 2.0, 3.5]))\n"
      "    assert array.dtype == numpy.dtype(dtype) and array.shape == (1, 3), (word, array)\n"
      "    expected = [1, 2, 3] if array.dtype.kind in 'iu' else [1.75, 2.0, 3.5]\n"
      "    assert array.tolist() == [expected], (word, array)\n"
      "assert form_to_np(tensor('INT8', [-1.5])).tolist() == [[-1]]\n"
      "string_tensor = tensor('STRING', [0.0])\n");
  // string_tensor was left in the shared globals by the call above. Its type word has no numeric
  // counterpart, so the conversion must raise an error instead of returning an array.
  EXPECT_NE(ExecPythonError("form_to_np(string_tensor)").find("Unsupported numpy type"),
            std::string::npos);
}

TEST_F(ApiScriptTest, LayerAttributesBecomeFormsByTheirPythonType) {
  // check compares the complete set of children, so an unexpected extra child fails too. Numbers
  // land in a child's values and text in its words; the unused side reads [0.0] or ['']. For
  // example, strides (2, 2) gives an "ints" child with values [2.0, 2.0] and two empty words. True
  // is also an int in Python, yet it must come out as BOOL. Booleans, lists and the empty tuple
  // get no child besides the name.
  ExecPython(
      "def relu(x):\n"
      "    return x\n"
      "def check(name, value, word, children):\n"
      "    form = attribute_to_form(name, value)\n"
      "    assert form.type == 'attribute' and form.word[0] == word, (name, form.word[0])\n"
      "    found = {child.type: (list(child.value), list(child.word)) for child in "
      "form.GetAllSubForms()}\n"
      "    assert found == dict(children, name=([0.0], [name])), (name, found)\n"
      "check('units', 10, 'INT', {'int': ([10.0], ['']), 'type': ([0.0], ['INT'])})\n"
      "check('rate', 0.5, 'FLOAT', {'float': ([0.5], ['']), 'type': ([0.0], ['FLOAT'])})\n"
      "check('padding', 'valid', 'STR', {'string': ([0.0], ['valid']), 'type': ([0.0], "
      "['STRING'])})\n"
      "check('activation', relu, 'FUNCTION', {'activation': ([0.0], ['relu']), 'type': ([0.0], "
      "['FUNCTION'])})\n"
      "check('strides', (2, 2), 'TUPLE', {'type': ([0.0], ['INTS']), 'ints': ([2.0, 2.0], ['', "
      "''])})\n"
      "check('use_bias', True, 'BOOL', {})\n"
      "check('axis', [1], 'LIST', {})\n"
      "check('target_shape', (), 'TUPLE', {})\n");
}

TEST_F(ApiScriptTest, UpdatesReachTheUniverseOnlyThroughTheTimeline) {
  ExecPython("Context().update(vmodule.Form('posted'))\n");
  // update only queues the change; the form appears once Drain has run the Timeline's tasks.
  EXPECT_FALSE(python.Universe()->HasProperty("posted"));
  python.Drain();
  EXPECT_TRUE(python.Universe()->HasProperty("posted"));
}

TEST_F(ApiScriptTest, APlotBecomesAnImageOfItsSavedPicture) {
  {
    // The bytes object is created and released inside this block, while the lock is held.
    PythonEmbed::Lock lock;
    vlt::test::ApiContext()["png"] =
        py::bytes(*CoreFiles::GetEmbeddedFileAsString("images/ui/top_brush.png"));
  }
  const Form& image = Made(
      "Context().image(type('Plot', (), {'savefig': lambda self, buffer: buffer.write(png)})(), "
      "(1, 2, 3))");
  EXPECT_EQ(image.type, "image");
  // No size is passed in, so a width above zero has to come from the conversion of the picture.
  EXPECT_GT(image.GetSubformValue("width", 0.0f), 0.0f);
  EXPECT_EQ(image.GetPropertyReference("position").GetSubformValue("z", 0.0f), 3.0f);
}

}  // namespace
