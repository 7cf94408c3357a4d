// The Python modules generated in the build tree stand in for the client
// library: what they write, the engine's classes read and write back byte for
// byte, and a reply written here reads back in Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "WireBytes.h"
#include "support/Process.h"
#include "veltra/proto/snapshot.pb.h"
#include "veltra/proto/vobj.pb.h"

namespace {

constexpr const char* kClientScript = R"PY(
import sys
sys.path.insert(0, sys.argv[1])
from veltra.proto import opcode_pb2, snapshot_pb2, vobj_pb2

snapshot = snapshot_pb2.Snapshot()
snapshot.timestamp.seconds = 1700000000

image = snapshot.vobj_pack.add()
image.id = 42
image.type = "Image"
image.name = "picture"
image.opcode = opcode_pb2.FORWARD
image.transformation["position"].x = 1.5
image.filepath.append("/tmp/a.npy")
image.panel_id.value = 0
image.image.np_array.append(b"\x93NUMPY\xff")
image.image.highlight.w = 0.25

panel = snapshot.vobj_pack.add()
panel.id = 43
panel.type = "Panel"
panel.panel.name = "side"
panel.panel.movable.value = False
panel.panel.bg_gradient.top_left.y = 1

chart = snapshot.vobj_pack.add()
chart.type = "Chart"
series = chart.chart.metrics.add()
series.points_y.extend([1, 2, 3])
series.color.random_color = True
chart.chart.sparse_window.value = 10

model = snapshot.vobj_pack.add()
model.type = "Onnx"
model.onnx.onnx_bytes = b"\x08\x07"
model.onnx.dict_inputs.key.append("input")
model.onnx.dict_inputs.np_array.add().np_array.append(b"\x00")

with open(sys.argv[2], "wb") as f:
    f.write(snapshot.SerializeToString())

reply = vobj_pb2.Vobj()
with open(sys.argv[3], "rb") as f:
    reply.ParseFromString(f.read())
form = reply.form
print(reply.id, reply.opcode == opcode_pb2.RETURN, form.type, list(form.values), list(form.words),
      form.has_subform_data, [(s.type, s.parent_name, s.has_subform_data) for s in form.subforms])
)PY";

// Binary mode keeps line-ending bytes in the data as they are. A file that cannot be opened gives
// an empty string, which would parse as an empty snapshot; the checks of the time stamp and the
// envelope count are what catch that.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PythonClient, EnvelopesWrittenByTheClientReadAndWriteBackUnchanged) {
  // Removed on the last line of the test. A failing ASSERT returns before that, so the directory
  // then stays behind with both files in it.
  const std::filesystem::path dir = vlt::test::MakeTempDir("veltra-proto");
  const std::filesystem::path snapshot_file = dir / "recording.vltx";
  const std::filesystem::path reply_file = dir / "reply.bin";

  // A form-query reply as the engine sends it.
  veltra::Vobj reply;
  reply.set_id(7);
  reply.set_opcode(veltra::RETURN);
  veltra::Form* form = reply.mutable_form();
  form->set_type("node");
  // Widening 0.1f to double keeps the float's rounding, so Python prints 0.10000000149011612 and
  // not 0.1. The expected output depends on this cast.
  form->add_values(static_cast<double>(0.1f));
  form->add_values(2.0);
  form->add_words("a");
  form->add_words("b");
  form->set_has_subform_data(true);
  veltra::Form* child = form->add_subforms();
  child->set_type("child");
  child->set_parent_name("node");
  child->set_has_subform_data(true);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the script opens it.
  std::ofstream(reply_file, std::ios::binary) << reply.SerializeAsString();

  const std::string printed = vlt::test::RunPython(
      kClientScript, {VELTRA_PROTO_PYTHON_DIR, snapshot_file.string(), reply_file.string()});
  // One line as Python's print shows it. The opcode appears as True because the script compares it
  // with RETURN before printing.
  EXPECT_EQ(printed,
            "7 True node [0.10000000149011612, 2.0] ['a', 'b'] True [('child', 'node', True)]\n");

  const std::string recorded = ReadFile(snapshot_file);
  veltra::Snapshot snapshot;
  ASSERT_TRUE(snapshot.ParseFromString(recorded));
  EXPECT_EQ(snapshot.timestamp().seconds(), 1700000000);
  // Stops the test if the count is wrong, since the indices 0 to 3 are used without further
  // checks.
  ASSERT_EQ(snapshot.vobj_pack_size(), 4);

  const veltra::Vobj& image = snapshot.vobj_pack(0);
  EXPECT_EQ(image.id(), 42u);
  EXPECT_EQ(image.type(), "Image");
  EXPECT_EQ(image.name(), "picture");
  EXPECT_EQ(image.opcode(), veltra::FORWARD);
  EXPECT_EQ(image.transformation().at("position").x(), 1.5f);
  ASSERT_EQ(image.filepath_size(), 1);
  EXPECT_EQ(image.filepath(0), "/tmp/a.npy");
  // Presence is checked apart from the value: without the wrapper, panel_id().value() would be 0
  // too and the next line would pass regardless.
  EXPECT_TRUE(image.has_panel_id());
  EXPECT_EQ(image.panel_id().value(), 0u);
  ASSERT_EQ(image.data_case(), veltra::Vobj::kImage);
  // The array ends in FF, which is not valid UTF-8. It comes through because the field holds
  // bytes.
  EXPECT_EQ(image.image().np_array(0), "\x93NUMPY\xFF");
  EXPECT_EQ(image.image().highlight().w(), 0.25f);

  const veltra::Panel& panel = snapshot.vobj_pack(1).panel();
  EXPECT_EQ(panel.name(), "side");
  EXPECT_TRUE(panel.has_movable());
  EXPECT_FALSE(panel.movable().value());
  EXPECT_FALSE(panel.has_width());
  // The script set only top_left.y. That assignment created both the gradient and its first
  // corner, and left the second corner absent.
  ASSERT_EQ(panel.background_case(), veltra::Panel::kBgGradient);
  EXPECT_EQ(panel.bg_gradient().top_left().y(), 1.0f);
  EXPECT_FALSE(panel.bg_gradient().has_bottom_right());

  const veltra::Chart& chart = snapshot.vobj_pack(2).chart();
  ASSERT_EQ(chart.data_case(), veltra::Chart::kSparseWindow);
  EXPECT_EQ(chart.sparse_window().value(), 10u);
  ASSERT_EQ(chart.metrics_size(), 1);
  EXPECT_EQ(chart.metrics(0).points_y_size(), 3);
  EXPECT_TRUE(chart.metrics(0).color().random_color());

  const veltra::Onnx& model = snapshot.vobj_pack(3).onnx();
  EXPECT_EQ(model.onnx_bytes(), std::string("\x08\x07", 2));
  ASSERT_EQ(model.dict_inputs().key_size(), 1);
  // The length is given explicitly because a literal "\0" would convert to an empty string.
  EXPECT_EQ(model.dict_inputs().np_array(0).np_array(0), std::string(1, '\0'));

  // One map entry per map, so both writers' orders agree.
  EXPECT_EQ(vlt::test::ToHex(snapshot.SerializeAsString()), vlt::test::ToHex(recorded));

  std::filesystem::remove_all(dir);
}

}  // namespace
