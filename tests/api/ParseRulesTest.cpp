// How the generated classes read what a client or a snapshot file sends:
// unknown content is kept, malformed content is refused as a whole, and the
// later of two competing values wins.
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WireBytes.h"
#include "veltra/proto/chart.pb.h"
#include "veltra/proto/chart3D.pb.h"
#include "veltra/proto/form.pb.h"
#include "veltra/proto/metric.pb.h"
#include "veltra/proto/panel.pb.h"
#include "veltra/proto/pie.pb.h"
#include "veltra/proto/snapshot.pb.h"
#include "veltra/proto/table.pb.h"
#include "veltra/proto/text.pb.h"
#include "veltra/proto/vobj.pb.h"

namespace {

using google::protobuf::Message;
using vlt::test::FromHex;
using vlt::test::ToHex;

// Collects what the protobuf runtime logs while it is alive (and keeps the
// expected UTF-8 complaints out of the test output).
class CapturedLog {
 public:
  // Emptying the shared text first means a message left by an earlier test cannot satisfy a search
  // made through this capture.
  CapturedLog() {
    Text().clear();
    // SetLogHandler returns the handler it replaces, and the destructor installs that one again.
    // Captures that overlap in time must therefore end in reverse order of their creation, as
    // scoped locals do, or a handler from a finished capture would be put back.
    previous_ = google::protobuf::SetLogHandler(&Record);
  }
  ~CapturedLog() { google::protobuf::SetLogHandler(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // The runtime calls a plain function pointer that carries no object, so Record can only reach
  // static storage. The text therefore belongs to the class and not to an instance: a second
  // capture started while one is alive clears what the first one gathered.
  static std::string& Text() {
    static std::string text;
    return text;
  }

 private:
  static void Record(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    Text() += message + "\n";
  }
  google::protobuf::LogHandler* previous_ = nullptr;
};

// EXPECT is used because ASSERT needs a function returning void. On a refused input the failure is
// recorded with the bytes in hex, and the caller still receives whatever was read, so its own
// checks run on and may fail as well.
template <typename M>
M Parsed(const std::string& bytes) {
  M message;
  EXPECT_TRUE(message.ParseFromString(bytes)) << ToHex(bytes);
  return message;
}

TEST(ParseRules, EmptyInputReadsAsMessagesAtTheirDefaults) {
  veltra::Vobj envelope;
  // Zero bytes are a valid encoding of a message whose fields are all at their defaults, so this
  // must succeed and not count as truncated input.
  ASSERT_TRUE(envelope.ParseFromArray("", 0));
  EXPECT_EQ(envelope.id(), 0u);
  EXPECT_EQ(envelope.type(), "");
  EXPECT_EQ(envelope.opcode(), veltra::DEFAULT);
  EXPECT_EQ(envelope.data_case(), veltra::Vobj::DATA_NOT_SET);
  EXPECT_FALSE(envelope.has_panel_id());
  EXPECT_TRUE(envelope.transformation().empty());
  EXPECT_EQ(envelope.filepath_size(), 0);
  EXPECT_EQ(envelope.ByteSizeLong(), 0u);

  // A handler reading a member that is not set gets that member's empty message.
  EXPECT_EQ(envelope.panel().name(), "");
  EXPECT_FALSE(envelope.panel().has_width());
  EXPECT_FALSE(envelope.closewindow().close());
  // 52 is 10 × 8 + 2, field 10 with a length, and the three bytes inside are field 1 holding "a".
  // The envelope thus holds an image, so numpy() and text() below ask for members of the same
  // oneof that are not the active one.
  veltra::Vobj with_image = Parsed<veltra::Vobj>(FromHex("52 03 0A 01 61"));
  EXPECT_EQ(with_image.numpy().np_array_size(), 0);
  EXPECT_FALSE(with_image.text().has_font());

  // Snapshot files: empty, and a time stamp with nothing to replay.
  veltra::Snapshot empty_snapshot = Parsed<veltra::Snapshot>("");
  EXPECT_FALSE(empty_snapshot.has_timestamp());
  EXPECT_EQ(empty_snapshot.vobj_pack_size(), 0);
  // 0A 02 opens field 1 with two bytes, and 08 01 inside sets its field 1 to 1, which is read back
  // as the seconds.
  veltra::Snapshot stamped = Parsed<veltra::Snapshot>(FromHex("0A 02 08 01"));
  EXPECT_EQ(stamped.timestamp().seconds(), 1);
  EXPECT_EQ(stamped.vobj_pack_size(), 0);

  // An absent axis reads as the bounds 0 and 0.
  veltra::Chart chart = Parsed<veltra::Chart>(FromHex("0A 01 74"));
  // has_domain() is the only way to tell an axis that was left out from one sent with the bounds 0
  // and 0, since min() and max() give the same numbers for both.
  EXPECT_FALSE(chart.has_domain());
  EXPECT_EQ(chart.domain().min(), 0.0f);
  EXPECT_EQ(chart.domain().max(), 0.0f);
}

TEST(ParseRules, PresenceOfWrappersAndSubMessagesSurvivesTheWire) {
  // 42 is 8 × 8 + 2, field 8, and its length is zero. The wrapper exists although its value is the
  // default, so "panel 0" differs from "no panel named", which is the empty input on the next
  // line.
  EXPECT_TRUE(Parsed<veltra::Vobj>(FromHex("42 00")).has_panel_id());
  EXPECT_FALSE(Parsed<veltra::Vobj>("").has_panel_id());

  veltra::Chart3D appended = Parsed<veltra::Chart3D>(FromHex("3A 00"));
  EXPECT_TRUE(appended.has_append());
  EXPECT_FALSE(appended.append().value());
  EXPECT_FALSE(Parsed<veltra::Chart3D>("").has_append());

  veltra::Panel fixed = Parsed<veltra::Panel>(FromHex("72 00"));
  EXPECT_TRUE(fixed.has_movable());
  EXPECT_FALSE(fixed.movable().value());
  // A2 01 is the two-byte tag 162 = 20 × 8 + 2. The empty wrapper is enough to select the oneof
  // member, so code that looks for a removal has to test the case and not the wrapped value.
  veltra::Panel removed = Parsed<veltra::Panel>(FromHex("A2 01 00"));
  EXPECT_EQ(removed.background_case(), veltra::Panel::kBgRemoved);
}

TEST(ParseRules, UnknownFieldsAreKeptCopiedAndWrittenAfterTheDeclaredOnes) {
  // Both byte columns are hex text. The written column differs from the input wherever the writer
  // reorders records or adds bytes.
  struct Row {
    const char* what;
    const char* input;
    const char* written;
  };
  // Tags decode as field × 8 + wire type: D8 01 is 216, field 27 as a varint, and D2 01 is 210,
  // field 26 with a length. The id sent with a length (0A) does not match its declared type and is
  // carried as unknown data. In the last row the map entry grows from 4 to 6 bytes because the
  // writer puts out the key even when it is empty, as 0A 00.
  const Row rows[] = {
      {"varint field 27 before the id", "D8 01 07 08 05", "08 05 D8 01 07"},
      {"field 27 goes after member 26", "D8 01 07 D2 01 02 08 01 08 05",
       "08 05 D2 01 02 08 01 D8 01 07"},
      {"fixed32 and length-delimited unknowns", "DD 01 01 02 03 04 E2 01 01 61 08 05",
       "08 05 DD 01 01 02 03 04 E2 01 01 61"},
      {"the id with a wrong wire type", "0A 01 78 08 05", "08 05 0A 01 78"},
      {"an unknown field inside the panel", "B2 01 03 F0 01 05", "B2 01 03 F0 01 05"},
      {"an unknown field inside a transformation value", "2A 04 12 02 28 09",
       "2A 06 0A 00 12 02 28 09"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    veltra::Vobj parsed = Parsed<veltra::Vobj>(FromHex(row.input));
    // Serializing the copy and not the parsed message covers two things at once: the copy
    // constructor has to carry the unknown records, and the writer has to put them out.
    veltra::Vobj copy(parsed);  // jobs and deferred replies hold copies
    EXPECT_EQ(ToHex(copy.SerializeAsString()), ToHex(FromHex(row.written)));
  }
  // The mismatched record is kept but must not leak into the declared field, so the id stays at
  // its default.
  EXPECT_EQ(Parsed<veltra::Vobj>(FromHex("0A 01 78")).id(), 0u);

  // The empty message keeps what it does not know, too.
  veltra::Metric metric = Parsed<veltra::Metric>(FromHex("08 01"));
  EXPECT_EQ(ToHex(veltra::Metric(metric).SerializeAsString()), "08 01");
}

TEST(ParseRules, OpcodeOutsideTheEnumIsKeptAsItsNumber) {
  // 18 is field 3 as a varint. The enum is open, so 9 is stored as it came and is not turned into
  // the default. Code that switches over the opcode must be ready for a number without a name.
  veltra::Vobj nine = Parsed<veltra::Vobj>(FromHex("18 09"));
  EXPECT_EQ(static_cast<int>(nine.opcode()), 9);
  EXPECT_NE(nine.opcode(), veltra::DEFAULT);
  EXPECT_EQ(ToHex(nine.SerializeAsString()), "18 09");

  // A negative enum value is sign-extended to 64 bits before it is written as a varint, and 64
  // bits at seven per byte take ten bytes: nine times FF and a final 01. Reading keeps the low 32
  // bits, which are -1.
  veltra::Vobj negative = Parsed<veltra::Vobj>(FromHex("18 FF FF FF FF FF FF FF FF FF 01"));
  EXPECT_EQ(static_cast<int>(negative.opcode()), -1);
  EXPECT_EQ(ToHex(negative.SerializeAsString()), "18 FF FF FF FF FF FF FF FF FF 01");

  veltra::Vobj in_debug = Parsed<veltra::Vobj>(FromHex("32 02 18 07"));
  EXPECT_EQ(static_cast<int>(in_debug.debug().opcode()), 7);
}

// One line of a table of inputs. It refers to messages through the base class, so a single table
// can mix envelopes and snapshots.
struct InputRow {
  const char* what;
  // Only borrowed, and used as a factory for its concrete type. The tables point it at default
  // instances, which live as long as the program.
  const Message* prototype;
  const char* bytes;
  bool parses;
};

// New() makes an empty message of the prototype's own type and hands its ownership to the caller,
// hence the unique_ptr. The trace names the row, so a failure can be told apart although every row
// runs the same line.
void ExpectParseOutcome(const InputRow& row) {
  SCOPED_TRACE(row.what);
  std::unique_ptr<Message> message(row.prototype->New());
  EXPECT_EQ(message->ParseFromString(FromHex(row.bytes)), row.parses) << row.bytes;
}

TEST(ParseRules, TextMustBeUtf8AndBytesMayBeAnything) {
  const Message* vobj = &veltra::Vobj::default_instance();
  // The byte FF cannot occur in UTF-8, so one such byte separates string fields from bytes fields.
  // A refusal has to travel up through the nesting: in the old chart's label key the bad byte sits
  // in a map key inside the chart inside the envelope, and the whole envelope is refused. The rows
  // expected to parse with FF are bytes fields, and C3 A9 shows that text beyond ASCII is
  // accepted.
  const InputRow rows[] = {
      {"type", vobj, "12 01 FF", false},
      {"name", vobj, "22 01 FF", false},
      {"filepath element", vobj, "3A 01 FF", false},
      {"to_panel", vobj, "CA 01 01 FF", false},
      {"transformation key", vobj, "2A 03 0A 01 FF", false},
      {"debug type", vobj, "32 03 12 01 FF", false},
      {"debug_array element", vobj, "32 03 22 01 FF", true},
      {"old chart's label key", vobj, "C2 01 07 7A 05 0A 01 FF 10 01", false},
      {"pie sector name", vobj, "7A 0A 0A 08 0A 01 FF 15 00 00 80 3F", false},
      {"image entry", vobj, "52 03 0A 01 FF", true},
      {"array entry", vobj, "4A 03 0A 01 FF", true},
      {"form query word", vobj, "9A 01 03 1A 01 FF", false},
      {"text", vobj, "62 03 0A 01 FF", false},
      {"panel background image in its wrapper", vobj, "B2 01 06 92 01 03 0A 01 FF", false},
      {"model file path", vobj, "5A 03 12 01 FF", false},
      {"model input bytes", vobj, "5A 03 32 01 FF", true},
      {"model bytes", vobj, "5A 03 2A 01 FF", true},
      {"explanation preview bytes", vobj, "5A 05 6A 03 1A 01 FF", true},
      {"load tag", vobj, "8A 01 05 0A 03 12 01 FF", false},
      {"two-byte UTF-8 text", vobj, "12 02 C3 A9", true},
      {"recorded envelope in a snapshot", &veltra::Snapshot::default_instance(), "12 03 12 01 FF",
       false},
  };
  // Has to stay alive across the loop, because the complaints are logged while each row is being
  // parsed.
  CapturedLog log;
  for (const InputRow& row : rows) ExpectParseOutcome(row);
}

TEST(ParseRules, MalformedInputIsRefused) {
  const Message* vobj = &veltra::Vobj::default_instance();
  // Each row breaks a different rule. 12 05 61 promises five bytes and has one; 08 FF ends on a
  // byte whose top bit announces another; 0F has wire type 7, which does not exist. In 52 02 0A 05
  // 61 62 the outer record covers only 0A 05, so the inner length of 5 reaches beyond it even
  // though bytes do follow; 52 09 promises nine bytes and has three.
  const InputRow rows[] = {
      {"truncated string", vobj, "12 05 61", false},
      {"varint past the end", vobj, "08 FF", false},
      {"invalid wire type", vobj, "0F", false},
      {"record longer than its enclosing message", vobj, "52 02 0A 05 61 62", false},
      {"length past the end", vobj, "52 09 0A 01 61", false},
  };
  CapturedLog log;
  for (const InputRow& row : rows) ExpectParseOutcome(row);
}

TEST(ParseRules, WritingNonUtf8TextLogsAnErrorAndWritesTheBytes) {
  CapturedLog log;
  veltra::Vobj envelope;
  // Writing and reading differ here: the writer logs and still puts out 12 01 FF, the very bytes
  // the reader refuses in the table of text fields above. Text has to be valid before it is set,
  // since serializing will not stop it.
  envelope.set_type("\xFF");
  EXPECT_EQ(ToHex(envelope.SerializeAsString()), "12 01 FF");
  EXPECT_NE(CapturedLog::Text().find("UTF-8"), std::string::npos) << CapturedLog::Text();
}

TEST(ParseRules, LaterOneofMemberWinsAndTheSameMemberMerges) {
  // 52 is field 10, the image, and 4A is field 9, the numpy member. Each holds one empty array, so
  // the size of 0 read from image() below proves that it was dropped when the other member
  // arrived, and not merely hidden behind the case.
  veltra::Vobj numpy_last = Parsed<veltra::Vobj>(FromHex("52 02 0A 00 4A 02 0A 00"));
  EXPECT_EQ(numpy_last.data_case(), veltra::Vobj::kNumpy);
  EXPECT_EQ(numpy_last.image().np_array_size(), 0);
  EXPECT_EQ(Parsed<veltra::Vobj>(FromHex("4A 02 0A 00 52 02 0A 00")).data_case(),
            veltra::Vobj::kImage);

  // The same member sent twice does not start afresh: the second record is merged into the first,
  // and merging appends repeated fields, so "a" and "b" both survive in the order they were sent.
  veltra::Vobj two_images = Parsed<veltra::Vobj>(FromHex("52 03 0A 01 61 52 03 0A 01 62"));
  ASSERT_EQ(two_images.image().np_array_size(), 2);
  EXPECT_EQ(two_images.image().np_array(0), "a");
  EXPECT_EQ(two_images.image().np_array(1), "b");

  // 8A 01 is field 17, a colour whose x is 00 00 80 3F, the little-endian float 1.0; 92 01 is
  // field 18, an image path "a". Sending the pair in both orders shows that position in the input
  // decides and not the field number.
  veltra::Panel image_last =
      Parsed<veltra::Panel>(FromHex("8A 01 05 0D 00 00 80 3F 92 01 03 0A 01 61"));
  EXPECT_EQ(image_last.background_case(), veltra::Panel::kBgImage);
  EXPECT_EQ(image_last.bg_image().value(), "a");
  veltra::Panel color_last =
      Parsed<veltra::Panel>(FromHex("92 01 03 0A 01 61 8A 01 05 0D 00 00 80 3F"));
  EXPECT_EQ(color_last.background_case(), veltra::Panel::kBgColor);
  EXPECT_EQ(color_last.bg_color().x(), 1.0f);

  // Field 7 with value 3 comes before field 8 with value 4. The window read back is the sparse one
  // with 4, so the value of the earlier member is not carried over.
  veltra::Chart sparse_last = Parsed<veltra::Chart>(FromHex("3A 02 08 03 42 02 08 04"));
  EXPECT_EQ(sparse_last.data_case(), veltra::Chart::kSparseWindow);
  EXPECT_EQ(sparse_last.sparse_window().value(), 4u);
  EXPECT_EQ(Parsed<veltra::Chart>("").data_case(), veltra::Chart::DATA_NOT_SET);

  // 0A is the string form and 15 the number form, field 2 as a fixed32 holding 1.0. The two kinds
  // of text share one oneof, so the number replaces the string.
  veltra::Text number_last = Parsed<veltra::Text>(FromHex("0A 01 61 15 00 00 80 3F"));
  EXPECT_EQ(number_last.text_types_case(), veltra::Text::kNumText);
  EXPECT_EQ(number_last.num_text(), 1.0f);
}

TEST(ParseRules, LaterScalarWinsAndARepeatedSubMessageMerges) {
  EXPECT_EQ(Parsed<veltra::Vobj>(FromHex("08 01 08 02")).id(), 2u);
  EXPECT_EQ(Parsed<veltra::Vobj>(FromHex("12 01 61 12 01 62")).type(), "b");

  // The second record is an empty wrapper. Merging it changes nothing, so the id stays 3. A later
  // empty wrapper therefore does not reset an earlier value, whereas one that carries a value, as
  // on the last line of this test, replaces it.
  veltra::Vobj kept = Parsed<veltra::Vobj>(FromHex("42 02 08 03 42 00"));
  EXPECT_TRUE(kept.has_panel_id());
  EXPECT_EQ(kept.panel_id().value(), 3u);
  EXPECT_EQ(Parsed<veltra::Vobj>(FromHex("42 02 08 03 42 02 08 04")).panel_id().value(), 4u);
}

TEST(ParseRules, RepeatedNumbersReadPackedUnpackedOrMixedAndWritePacked) {
  struct Row {
    const char* what;
    const char* input;
  };
  // 12 is field 2 with a length, here 0C for three floats of four bytes each, and 15 is the same
  // field as a single fixed32. The mixed row has one loose element followed by a packed run of
  // two. The packed row must stay first, because the loop compares what every row writes with
  // rows[0].
  const Row rows[] = {
      {"packed", "12 0C 00 00 80 3F 00 00 00 40 00 00 40 40"},
      {"unpacked", "15 00 00 80 3F 15 00 00 00 40 15 00 00 40 40"},
      {"mixed", "15 00 00 80 3F 12 08 00 00 00 40 00 00 40 40"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    veltra::Metric_Proto series = Parsed<veltra::Metric_Proto>(FromHex(row.input));
    EXPECT_EQ(std::vector<float>(series.points_y().begin(), series.points_y().end()),
              (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ToHex(series.SerializeAsString()), ToHex(FromHex(rows[0].input)));
  }

  // 11 is field 2 as a fixed64, so each of the two doubles comes with its own tag. They are
  // written back under one tag 12 with the length 10, which is 16 bytes in hex.
  veltra::Form values =
      Parsed<veltra::Form>(FromHex("11 00 00 00 00 00 00 F0 3F 11 00 00 00 00 00 00 00 40"));
  EXPECT_EQ(std::vector<double>(values.values().begin(), values.values().end()),
            (std::vector<double>{1, 2}));
  EXPECT_EQ(ToHex(values.SerializeAsString()),
            "12 10 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40");

  // The integers follow the same rule with varints: 28 01 and 28 03 are loose elements around the
  // packed 2A 01 02, and their order is kept.
  veltra::Table rows_shown = Parsed<veltra::Table>(FromHex("28 01 2A 01 02 28 03"));
  EXPECT_EQ(std::vector<int>(rows_shown.custom_row().begin(), rows_shown.custom_row().end()),
            (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ToHex(rows_shown.SerializeAsString()), "2A 03 01 02 03");
}

TEST(ParseRules, MapKeepsTheLastEntryOfAKeyAndReadsMissingPartsAsEmpty) {
  // Each entry is 17 bytes (11 in hex): two bytes of tag and length and eight letters for the key,
  // then seven bytes for a vector holding only x. The x is 1.0 in the first entry and 2.0 in the
  // second. Changing the key's length means changing both length bytes.
  veltra::Vobj moved =
      Parsed<veltra::Vobj>(FromHex("2A 11 0A 08") + "position" + FromHex("12 05 0D 00 00 80 3F") +
                           FromHex("2A 11 0A 08") + "position" + FromHex("12 05 0D 00 00 00 40"));
  ASSERT_EQ(moved.transformation().size(), 1u);
  EXPECT_EQ(moved.transformation().at("position").x(), 2.0f);

  veltra::Pie pie =
      Parsed<veltra::Pie>(FromHex("0A 08 0A 01 61 15 00 00 80 3F 0A 08 0A 01 61 15 00 00 00 40"));
  ASSERT_EQ(pie.pielabels().size(), 1u);
  EXPECT_EQ(pie.pielabels().at("a"), 2.0f);

  // The seven bytes are a value and nothing else. The entry is not dropped but filed under the
  // empty key, so a lookup by any real name will miss it.
  veltra::Vobj no_key = Parsed<veltra::Vobj>(FromHex("2A 07 12 05 0D 00 00 80 3F"));
  ASSERT_EQ(no_key.transformation().count(""), 1u);
  EXPECT_EQ(no_key.transformation().at("").x(), 1.0f);
  // The reverse case: ten bytes of key without a value. The key exists and maps to a vector with
  // nothing set, so count() being 1 does not mean that a position was really sent.
  veltra::Vobj no_value = Parsed<veltra::Vobj>(FromHex("2A 0A 0A 08") + "position");
  ASSERT_EQ(no_value.transformation().count("position"), 1u);
  EXPECT_EQ(no_value.transformation().at("position").ByteSizeLong(), 0u);
}

// A form-query reply nests one Form per tree level below the envelope.
veltra::Vobj ReplyWithLevelsBelowTheForm(int levels) {
  veltra::Vobj reply;
  veltra::Form* form = reply.mutable_form();
  form->set_type("root");
  // The pointer moves down to each child it adds, which makes a single chain and not a row of
  // siblings. The parents own the children, so the pointer stays valid while reply lives.
  for (int level = 0; level < levels; ++level) {
    form = form->add_subforms();
    form->set_type("child");
    form->set_has_subform_data(true);
  }
  return reply;
}

TEST(ParseRules, RepliesNestedBeyondTheReadersLimitAreWrittenInFullButRefused) {
  // The reader allows 100 nested messages by default. The form directly below the envelope takes
  // one, so 99 further levels just fit and 100 are one too many.
  const std::string within = ReplyWithLevelsBelowTheForm(99).SerializeAsString();
  EXPECT_TRUE(veltra::Vobj().ParseFromString(within));

  const std::string beyond = ReplyWithLevelsBelowTheForm(100).SerializeAsString();
  // The writer has no such limit. The sizes agree, so the refusal below is about depth and not
  // about a reply that was cut short.
  EXPECT_EQ(beyond.size(), ReplyWithLevelsBelowTheForm(100).ByteSizeLong());
  CapturedLog log;
  EXPECT_FALSE(veltra::Vobj().ParseFromString(beyond));
}

}  // namespace
