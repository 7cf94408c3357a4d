// The wire bytes that the Python client and recorded snapshot files rely on,
// written by the generated classes and read back by them.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "WireBytes.h"
#include "veltra/proto/chart.pb.h"
#include "veltra/proto/chart3D.pb.h"
#include "veltra/proto/chartDEPRECATED.pb.h"
#include "veltra/proto/dial.pb.h"
#include "veltra/proto/form.pb.h"
#include "veltra/proto/load.pb.h"
#include "veltra/proto/metric.pb.h"
#include "veltra/proto/onnx.pb.h"
#include "veltra/proto/panel.pb.h"
#include "veltra/proto/pie.pb.h"
#include "veltra/proto/snapshot.pb.h"
#include "veltra/proto/table.pb.h"
#include "veltra/proto/text.pb.h"
#include "veltra/proto/vobj.pb.h"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using vlt::test::FromHex;
using vlt::test::ToHex;

// Pairs a way to build one message with the exact bytes it must have on the wire. Case() erases
// the concrete message type, Cases() collects the pairs, and the parameterized test runs each pair
// in both directions, from message to bytes and from bytes to message.
struct WireCase {
  // Becomes the last part of the test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  std::string name;
  std::function<std::unique_ptr<Message>()> build;
  // Raw bytes, not hex text; they serve both as the expected output and as the input to parse.
  std::string bytes;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name when it
// prints the parameter.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

// M can't be deduced and is named at each call, while Fill is deduced from the lambda. The
// returned closure holds its own copy of fill, so it outlives this call.
template <typename M, typename Fill>
WireCase Case(std::string name, Fill fill, std::string bytes) {
  return {std::move(name),
          [fill] {
            // Created as the concrete M, because fill uses the generated setters, which the
            // Message base class doesn't have.
            auto message = std::make_unique<M>();
            fill(*message);
            return std::unique_ptr<Message>(std::move(message));
          },
          std::move(bytes)};
}

// Each map field set here gets a single entry, since protobuf promises no order for the entries of
// a map and a fixed byte string couldn't cover several.
std::vector<WireCase> Cases() {
  // Leaves the message at its defaults; the generic parameter lets it serve for any message type.
  const auto none = [](auto&) {};
  return {
      // Envelopes.
      Case<veltra::Vobj>("EnvelopeAtDefaults", none, ""),
      Case<veltra::Vobj>(
          "AcknowledgementReturn",
          [](veltra::Vobj& m) {
            // A key is field number * 8 + wire type: 08 is field 1 as a varint, 18 is field 3 as a
            // varint.
            m.set_id(5);
            m.set_opcode(veltra::RETURN);
          },
          FromHex("08 05 18 05")),
      Case<veltra::Vobj>(
          "AcknowledgementDefaultOpcodeNotWritten", [](veltra::Vobj& m) { m.set_id(5); },
          FromHex("08 05")),
      Case<veltra::Vobj>(
          "CloseWindowRequest",
          [](veltra::Vobj& m) {
            // 12 is field 2 with a length, and 0B counts the 11 letters of the type. Field 26
            // gives 26 * 8 + 2 = 210, which exceeds 127 and so takes two key bytes, D2 01.
            m.set_id(7);
            m.set_type("CloseWindow");
            m.mutable_closewindow()->set_close(true);
          },
          FromHex("08 07 12 0B") + "CloseWindow" + FromHex("D2 01 02 08 01")),
      Case<veltra::Vobj>(
          "TransformationPosition",
          [](veltra::Vobj& m) {
            // A map entry travels as a nested message with the key in field 1 and the value in
            // field 2. Its length 1B is 27: 2 + 8 for the key and 2 + 15 for the value, where each
            // float takes a key byte and four little-endian bytes.
            veltra::Vec4& v = (*m.mutable_transformation())["position"];
            v.set_x(1);
            v.set_y(2);
            v.set_z(3);
          },
          FromHex("2A 1B 0A 08") + "position" +
              FromHex("12 0F 0D 00 00 80 3F 15 00 00 00 40 1D 00 00 40 40")),
      Case<veltra::Vobj>(
          "TransformationOfZerosKeepsAnEmptyValue",
          [](veltra::Vobj& m) { (*m.mutable_transformation())["position"]; },
          FromHex("2A 0C 0A 08") + "position" + FromHex("12 00")),
      Case<veltra::Vobj>(
          "PanelIdPresentAsZero", [](veltra::Vobj& m) { m.mutable_panel_id()->set_value(0); },
          FromHex("42 00")),
      Case<veltra::Vobj>(
          "EmptyOneofMemberIsWritten", [](veltra::Vobj& m) { m.mutable_clearuniverse(); },
          FromHex("BA 01 00")),
      Case<veltra::Vobj>(
          "ToPanelWrittenAfterMember24",
          [](veltra::Vobj& m) {
            // Set first but written last: output follows field numbers, and to_panel is field 25
            // (CA 01), after member 24 (C2 01).
            m.set_to_panel("p");
            m.mutable_chartdeprecated();
          },
          FromHex("C2 01 00 CA 01 01 70")),
      Case<veltra::Vobj>(
          "ToPanelWrittenBeforeMember26",
          [](veltra::Vobj& m) {
            // The same to_panel now comes first, because the member is field 26 (D2 01).
            m.set_to_panel("p");
            m.mutable_closewindow();
          },
          FromHex("CA 01 01 70 D2 01 00")),
      Case<veltra::Vobj>(
          "DebugCarriesAnyBytes",
          [](veltra::Vobj& m) {
            m.mutable_debug()->set_id(1);
            m.mutable_debug()->set_opcode(veltra::STOP);
            // FF is never valid UTF-8, so this entry passes only while the field is declared as
            // bytes and not as a proto3 string.
            m.mutable_debug()->add_debug_array("\xFF");
          },
          FromHex("32 07 08 01 18 01 22 01 FF")),
      Case<veltra::Vobj>(
          "ImageStackEntry", [](veltra::Vobj& m) { m.mutable_image()->add_np_array("ab"); },
          FromHex("52 04 0A 02 61 62")),
      Case<veltra::Snapshot>(
          "SnapshotOfOneEnvelope",
          [](veltra::Snapshot& m) {
            m.mutable_timestamp()->set_seconds(1);
            m.add_vobj_pack()->set_id(5);
          },
          FromHex("0A 02 08 01 12 02 08 05")),

      // Charts.
      Case<veltra::ChartDEPRECATED>(
          "WireframeTakesATwoByteKey", [](veltra::ChartDEPRECATED& m) { m.set_wireframe(true); },
          FromHex("80 01 01")),
      Case<veltra::ChartDEPRECATED>(
          "MapEntryWritesAZeroValue",
          [](veltra::ChartDEPRECATED& m) { (*m.mutable_labels_with_indices())["a"] = 0; },
          FromHex("7A 05 0A 01 61 10 00")),
      Case<veltra::Dial>("DialAtZero", none, ""),
      Case<veltra::Metric>("EmptyMetric", none, ""),
      Case<veltra::Chart3D>(
          "AppendPresentAsFalse", [](veltra::Chart3D& m) { m.mutable_append()->set_value(false); },
          FromHex("3A 00")),
      Case<veltra::Metric_Proto>(
          "FloatsWrittenPacked",
          [](veltra::Metric_Proto& m) {
            // Both floats share one key and one length: 12, then 08 for two values of four bytes.
            m.add_points_y(1);
            m.add_points_y(2);
          },
          FromHex("12 08 00 00 80 3F 00 00 00 40")),
      Case<veltra::Pie>(
          "PieSector", [](veltra::Pie& m) { (*m.mutable_pielabels())["a"] = 1; },
          FromHex("0A 08 0A 01 61 15 00 00 80 3F")),

      // Scene data.
      Case<veltra::Text>(
          "EmptyTextStillSelectsTheMember", [](veltra::Text& m) { m.set_str_text(""); },
          FromHex("0A 00")),
      Case<veltra::Text>(
          "ZeroNumberStillSelectsTheMember", [](veltra::Text& m) { m.set_num_text(0); },
          FromHex("15 00 00 00 00")),
      Case<veltra::Table>(
          "NegativeIntTakesTenBytes", [](veltra::Table& m) { m.add_custom_row(-1); },
          FromHex("2A 0A FF FF FF FF FF FF FF FF FF 01")),
      Case<veltra::Form>(
          "SinglePrecisionValueAsExactDouble",
          [](veltra::Form& m) {
            m.set_type("a");
            // Widening 0.1f keeps its rounding, hence A0 99 99 B9 3F at the end; the double 0.1
            // would start with 9A 99 99 instead.
            m.add_values(static_cast<double>(0.1f));
          },
          FromHex("0A 01 61 12 08 00 00 00 A0 99 99 B9 3F")),

      // Panels, models and loads.
      Case<veltra::Panel>(
          "MovableGivenAsFalse", [](veltra::Panel& m) { m.mutable_movable()->set_value(false); },
          FromHex("72 00")),
      Case<veltra::Panel>(
          "MaximizableGivenAsTrue",
          [](veltra::Panel& m) { m.mutable_maximizable()->set_value(true); },
          FromHex("82 01 02 08 01")),
      Case<veltra::Panel>(
          "BackgroundAlphaHalf", [](veltra::Panel& m) { m.mutable_bg_alpha()->set_value(0.5f); },
          FromHex("AA 01 05 0D 00 00 00 3F")),
      Case<veltra::Panel>(
          "BackgroundRemovedGivenAsFalse",
          [](veltra::Panel& m) { m.mutable_bg_removed()->set_value(false); }, FromHex("A2 01 00")),
      Case<veltra::Panel>(
          "CameraPositionOnly",
          [](veltra::Panel& m) { m.mutable_camera()->mutable_position()->set_z(5); },
          FromHex("6A 07 0A 05 1D 00 00 A0 40")),
      Case<veltra::Onnx>("OnnxAtDefaults", none, ""),
      Case<veltra::LoadTag>(
          "LoadTag",
          [](veltra::LoadTag& m) {
            m.set_id(1);
            m.set_tag("a");
          },
          FromHex("08 01 12 01 61")),
      Case<veltra::Load>(
          "LoadHoldingATag",
          [](veltra::Load& m) {
            // The Load owns the returned tag. Its five bytes equal those of the LoadTag case,
            // preceded by key 0A and length 05.
            veltra::LoadTag* tag = m.add_load_tag();
            tag->set_id(1);
            tag->set_tag("a");
          },
          FromHex("0A 05 08 01 12 01 61")),
      Case<veltra::LoadTag>("LoadTagAtDefaults", none, ""),
      Case<veltra::Load>(
          "LoadHoldingAnEmptyTag", [](veltra::Load& m) { m.add_load_tag(); }, FromHex("0A 00")),
  };
}

class WireBytes : public ::testing::TestWithParam<WireCase> {};

// Compares as hex so that a failure shows readable bytes.
TEST_P(WireBytes, WritesTheDocumentedBytesAndReadsThemBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<Message> built = c.build();

  // Sized first and written into a buffer of exactly that size, as replies are.
  std::string written(built->ByteSizeLong(), '\0');
  // Must succeed before the comparison means anything, so a failure ends the test here, whereas a
  // byte mismatch below still lets the parsing half run.
  ASSERT_TRUE(built->SerializeToArray(written.data(), static_cast<int>(written.size())));
  EXPECT_EQ(ToHex(written), ToHex(c.bytes));

  // New() gives an empty message of the same concrete type, owned by the caller.
  std::unique_ptr<Message> parsed(built->New());
  // Parses the listed bytes rather than the ones just written, so reading is checked independently
  // of writing.
  ASSERT_TRUE(parsed->ParseFromString(c.bytes));
  // Equality includes presence: a wrapper holding zero differs from one that is absent.
  EXPECT_TRUE(MessageDifferencer::Equals(*built, *parsed)) << "read back:\n"
                                                           << parsed->DebugString();
  // Writing the parsed message again shows that the listed bytes survive a full round trip.
  EXPECT_EQ(ToHex(parsed->SerializeAsString()), ToHex(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Schema, WireBytes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WireCase>& info) {
                           return info.param.name;
                         });

}  // namespace
