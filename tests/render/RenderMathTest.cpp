// The renderer's arithmetic, checked without a GL context: device
// classification, window placement, pixel caps, view boxes, pick mapping,
// camera maths, the model-matrix composition, compile-log rewriting and the
// table layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <glm/gtc/matrix_transform.hpp>
#include <limits>
#include <numbers>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "render/CameraMath.h"
#include "render/DeviceProfile.h"
#include "render/FormBounds.h"
#include "render/FormRows.h"
#include "render/GLObject.h"
#include "render/ModelMatrix.h"
#include "render/RendererOpenGL3.h"
#include "render/ScreenGeometry.h"
#include "render/ShaderProgram.h"
#include "render/TableLayout.h"
#include "render/Texture.h"
#include "support/Process.h"

namespace {

using vlt::render::DeviceProfile;

// A single NaN or infinity anywhere in the sixteen entries fails the matrix.
bool Finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

// ---- Device probe ----

TEST(DeviceProfile, ClassifiesVendorsAndAppliesTheRowsInOrder) {
  // The two strings and the software flag are the input; the other three fields are the expected
  // profile.
  struct Case {
    const char* vendor;
    const char* renderer;
    bool software;
    bool cap1080, cap1440, double_buffer;
  };
  // The rows are chosen for their traps: substrings that look like another vendor, and strings
  // that match two vendors. The two llvmpipe rows differ only in the software flag, and setting it
  // lifts the 1080 cap while the 1440 cap stays.
  const Case cases[] = {
      {"NVIDIA Corporation", "GeForce RTX", false, false, false, false},
      {"Intel Inc.", "Intel Iris", false, false, true, true},
      {"Intel", "Gallium swr", false, true, true, false},  // swr is not Intel's
      {"Apple", "Apple M1", false, false, false, true},
      {"ATI Technologies Inc.", "Radeon", false, false, true, false},
      {"Some Corporation", "Any", false, true, true, false},  // "corporation" is no "ati "
      {"NVIDIA and Intel", "x", false, false, true, true},    // the Intel row comes later
      {"Mesa/X.org", "llvmpipe", false, true, true, false},
      {"Mesa/X.org", "llvmpipe", true, false, true, false},
  };
  for (const Case& c : cases) {
    const DeviceProfile profile = vlt::render::ClassifyDevice(c.vendor, c.renderer, c.software);
    EXPECT_EQ(profile.limitTo1080p, c.cap1080) << c.vendor;
    EXPECT_EQ(profile.limitTo1440p, c.cap1440) << c.vendor;
    EXPECT_EQ(profile.doubleBuffer, c.double_buffer) << c.vendor;
  }
  // The AMD flag is checked apart from the table, with an empty renderer string, so the vendor
  // string alone must decide it.
  EXPECT_TRUE(vlt::render::ClassifyDevice("ATI Technologies Inc.", "", false).isAmd);
  EXPECT_FALSE(vlt::render::ClassifyDevice("Some Corporation", "", false).isAmd);
}

// ---- Screen geometry ----

// Properties found in one walk are what a search by type finds: the first
// child of each type, null for a type the form lacks, for forms with few
// children (walked) and with many (searched), shorter types before longer
// ones that extend them.
TEST(FormRows, PropertiesFoundTogetherAreTheFirstChildOfEachType) {
  static constexpr vlt::render::PropertyNames<5> kNames{
      {"color", "color_override", "position", "text", "width"}};
  // The names have to be sorted, with "color" before its extension "color_override". A wrong order
  // stops the build here.
  static_assert(kNames.Sorted());
  // The lists cover an empty form, repeated types, near misses such as "colour" and "texts", and a
  // long run of fillers for the form with many children.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"color"},
      {"text", "text", "color_override"},
      {"a", "color", "colour", "position", "text_forms", "texts", "w", "width", "zz"},
      {"color_override", "height", "text", "width", "width"},
      std::vector<std::string>(40, "filler"),
  };
  for (std::vector<std::string> types : cases) {
    // The filler case is recognised by its size and gets three wanted types at its end, 43
    // children in all. The loop variable is a copy, so the table itself is unchanged.
    if (types.size() == 40) types.insert(types.end(), {"position", "width", "text"});
    Form form("quad");
    for (const std::string& type : types) form.AddForm(Form(type, 1.0f));
    const vlt::render::Properties<5> found(form, kNames);
    for (std::size_t i = 0; i < kNames.names.size(); ++i) {
      // Pointers are compared, not values: all children hold 1.0, so a value could not tell the
      // first "text" from the second. A missing type must give null on both sides.
      EXPECT_EQ(found[i], form.GetPropertyPointer(kNames.names[i]))
          << kNames.names[i] << " among " << types.size();
    }
    // Calling the name table with a name gives its index, here 4 for "width".
    EXPECT_EQ(found[kNames("width")], form.GetPropertyPointer("width"));
  }
}

TEST(ScreenGeometry, PlacesTheWindowAt85PercentIn16To9) {
  // The narrow side limits the size: 85% of 1000 is 850, and 850 * 9 / 16 = 478.1 is cut to 478.
  // The expected corner is 15% of the window's own size, 127.5 and 71.7, cut to 127 and 71.
  const vlt::render::WindowPlacement portrait = vlt::render::PlaceWindow(1000, 2000);
  EXPECT_EQ(portrait.width, 850);
  EXPECT_EQ(portrait.height, 478);
  EXPECT_EQ(portrait.x, 127);
  EXPECT_EQ(portrait.y, 71);
  // A 16 to 9 screen keeps 85% both ways: 2176 x 1224. The corner follows as 326.4 and 183.6, cut
  // to 326 and 183.
  const vlt::render::WindowPlacement wide = vlt::render::PlaceWindow(2560, 1440);
  EXPECT_EQ(wide.width, 2176);
  EXPECT_EQ(wide.height, 1224);
  EXPECT_EQ(wide.x, 326);
  EXPECT_EQ(wide.y, 183);
}

TEST(ScreenGeometry, CapsTheScreenFramebufferByDeviceClass) {
  struct Case {
    int w, h;
    bool cap1080, cap1440;
    int expected_w, expected_h;
  };
  // The cap limits the pixel count and keeps the aspect. 2560 x 1600 has more pixels than 2560 x
  // 1440, so at aspect 1.6 the height becomes sqrt(3686400 / 1.6) = 1517.9, cut to 1517, and the
  // width 1517 * 1.6 = 2427.2, cut to 2427. When both flags are set, the smaller cap wins.
  const Case cases[] = {
      {3840, 2160, true, true, 1920, 1080},
      {2560, 1600, false, true, 2427, 1517},
      {1920, 1080, true, true, 1920, 1080},
      {5120, 2880, false, false, 5120, 2880},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vlt::render::CapFramebufferSize(c.w, c.h, c.cap1080, c.cap1440),
              glm::ivec2(c.expected_w, c.expected_h))
        << c.w << "x" << c.h;
  }
}

TEST(ScreenGeometry, ViewBoxesRoundCornersDownAndSizesUp) {
  const vlt::render::ViewBox half = vlt::render::ComputeViewBox({0, 0, 0.5, 1}, 1920, 1080);
  EXPECT_EQ(half.width, 960);
  EXPECT_EQ(half.height, 1080);
  EXPECT_FLOAT_EQ(half.aspect, 0.8888889f);
  // The corner 333.3 goes down to 333 and the width 333.4 goes up to 334, so rounding does not
  // open a gap between neighbouring boxes.
  const vlt::render::ViewBox third = vlt::render::ComputeViewBox({0.3333, 0, 0.3334, 1}, 1000, 500);
  EXPECT_EQ(third.x, 333);
  EXPECT_EQ(third.width, 334);
  // A height of zero would divide by zero; the aspect falls back to 1.
  EXPECT_FLOAT_EQ(vlt::render::ComputeViewBox({0, 0, 1, 0}, 1000, 500).aspect, 1.0f);
}

TEST(ScreenGeometry, ViewBoxesOfSizesThatAreNoFiniteNumbersAreEmptyAndStayInRange) {
  const double nan = std::nan(""), inf = INFINITY;
  // Coordinates and sizes that are not finite count as 0, and negative sizes become 0. Finite
  // values that are too large stop at 1 << 24 in either direction, so they stay within an int. The
  // ordinary 0.5 beside them still gives 500 or 250.
  struct Case {
    glm::dvec4 box;
    int x, y, width, height;
  } cases[] = {
      {{nan, nan, nan, nan}, 0, 0, 0, 0},
      {{0.25, 0, inf, -inf}, 250, 0, 0, 0},
      {{-inf, 1e300, 0.5, 0.5}, 0, 1 << 24, 500, 250},
      {{-1e300, 0, 1e300, 0.5}, -(1 << 24), 0, 1 << 24, 250},
      {{0, 0, -0.5, 1}, 0, 0, 0, 500},
  };
  for (const Case& c : cases) {
    const vlt::render::ViewBox view = vlt::render::ComputeViewBox(c.box, 1000, 500);
    EXPECT_EQ(view.x, c.x) << c.box.x;
    EXPECT_EQ(view.y, c.y) << c.box.y;
    EXPECT_EQ(view.width, c.width) << c.box.z;
    EXPECT_EQ(view.height, c.height) << c.box.w;
    // Several of these boxes have a width or height of zero, and the aspect must stay finite for
    // them too.
    EXPECT_TRUE(std::isfinite(view.aspect));
  }
}

TEST(ScreenGeometry, AspectRequestsCorrectOnlyBeyondTheTolerance) {
  // 1600 x 1000 is 1.6, which is 0.178 from the wanted 1.778 and so within the tolerance of 0.2:
  // no correction comes back.
  EXPECT_FALSE(vlt::render::AspectCorrection(1600, 1000, 1.7777778f, 0.2f, 1080));
  // The width is kept and the height follows: 1000 / 1.7778 = 562.5, cut to 562.
  EXPECT_EQ(vlt::render::AspectCorrection(1000, 1000, 1.7777778f, 0.2f, 1080),
            glm::ivec2(1000, 562));
  // The height 1200 lies above the last argument, 1080, where the 1000 of the case before lay
  // below it. Here the height is kept and the width follows: 1200 * 1.7778 = 2133.3, cut to 2133.
  EXPECT_EQ(vlt::render::AspectCorrection(1000, 1200, 1.7777778f, 0.2f, 1080),
            glm::ivec2(2133, 1200));
}

TEST(ScreenGeometry, PicksMapWindowPointsToFramebufferPixels) {
  using vlt::render::PickPixel;
  // The content scale of 2 turns (100, 50) into (200, 100). Rows then count from the bottom: 1080
  // - 1 - 100 = 979.
  EXPECT_EQ(PickPixel(100, 50, 2.0, 1920, 1080, 1920, 1080), glm::ivec2(200, 979));
  EXPECT_EQ(PickPixel(0, 0, 2.0, 1920, 1080, 1920, 1080), glm::ivec2(0, 1079));
  // A capped framebuffer is half the window: the same point lands scaled.
  EXPECT_EQ(PickPixel(100, 0, 1.0, 960, 540, 1920, 1080), glm::ivec2(50, 539));
  // Positions outside the window (reported during drags) read nothing.
  for (auto [x, y] :
       {std::pair{-1.0, 10.0}, {10.0, -5.0}, {1920.0, 10.0}, {10.0, 1081.0}, {1e12, 1e12}}) {
    // An x of 1920 is already outside, since columns run from 0 to 1919. The point at 1e12 does
    // not even fit an int, so the range has to be tested before a conversion.
    EXPECT_FALSE(PickPixel(x, y, 1.0, 1920, 1080, 1920, 1080)) << x << "," << y;
  }
}

// ---- Cameras ----

TEST(FormBounds, BoxesWhatTheFormDrawsWhereTheWalkPlacesIt) {
  // The coordinates are texts because the cloud below gives two points as a list, "0,0".
  auto xyz = [](const char* type, const char* x, const char* y, const char* z) {
    return std::string("<") + type + "><x value=\"" + x + "\"/><y value=\"" + y +
           "\"/><z value=\"" + z + "\"/></" + type + ">";
  };
  // A group moved by (10, 0, 0) and scaled by 2 holds a mesh triangle, a
  // cloud of two points and a quad; a deleted ("~") form adds nothing.
  const std::string text =
      "<group>" + xyz("position", "10", "0", "0") + xyz("scale", "2", "2", "2") +
      "<mesh><faces><triangle value=\"0\"><vertex>" + xyz("position", "0", "0", "0") +
      "</vertex><vertex>" + xyz("position", "1", "0", "0") + "</vertex><vertex>" +
      xyz("position", "0", "1", "0") + "</vertex></triangle></faces></mesh>" + "<pointcloud>" +
      xyz("position", "0", "0", "-1") + "<vertex>" + xyz("position", "0,0", "0,0", "0,-1") +
      "</vertex></pointcloud>" + "<quad_compact>" + xyz("position", "-1", "0", "0") +
      "<width value=\"0.5\"/><height value=\"3\"/></quad_compact>" + "<~pointcloud><vertex>" +
      xyz("position", "99", "99", "99") + "</vertex></~pointcloud>" + "</group>";
  vlt::Converter converter;
  std::shared_ptr<Form> root = Form::MakeRoot("base");
  // The group hangs under a holder that has just a "y" of 5. The bounds are asked of the group
  // alone, so they must pick up the placement of its ancestors themselves.
  std::shared_ptr<Form> outer = root->AddFormMove(Form("holder"));
  outer->AddFormMove(Form("position"));
  outer->GetSharedProperty("position")->AddFormMove(Form("y", 5.0f));
  std::shared_ptr<Form> group = outer->AddForm(converter.VltStringToForm(text, "", nullptr));

  const std::optional<vlt::render::WorldBox> box = vlt::render::WorldBounds(*group);
  // An ASSERT, because the lines below dereference the box.
  ASSERT_TRUE(box);
  // x: the quad at 10 + 2 * -1 = 8; the mesh to 10 + 2 * 1 = 12. y: the
  // holder's 5, the quad up to 5 + 2 * 3. z: the cloud's own frame at -1, its
  // second point a further -1, both scaled.
  EXPECT_EQ(box->low, glm::vec3(8.0f, 5.0f, -4.0f));
  // Had the deleted cloud counted, x would reach 10 + 2 * 99 = 208.
  EXPECT_EQ(box->high, glm::vec3(12.0f, 11.0f, 0.0f));
  // The radius is half the diagonal of a box measuring 4 x 6 x 4.
  EXPECT_FLOAT_EQ(box->Radius(), 0.5f * std::sqrt(16.0f + 36.0f + 16.0f));
  EXPECT_EQ(box->Centre(), glm::vec3(10.0f, 8.0f, -2.0f));

  // A form that draws nothing has no box.
  EXPECT_FALSE(vlt::render::WorldBounds(*outer->GetSharedProperty("position")));
}

TEST(CameraMath, OrthographicSpanFollowsEyeHeightAndAlignment) {
  // Undoes the projection for the two clip edges, which gives the visible range in world units
  // whatever form the matrix takes.
  auto span = [](float eye_z, const char* align) {
    const glm::mat4 projection = vlt::render::OrthoProjection(eye_z, align, "");
    // World x that lands on the left and right edges of the clip square.
    const glm::mat4 inverse = glm::inverse(projection);
    return glm::vec2((inverse * glm::vec4(-1, 0, 0, 1)).x, (inverse * glm::vec4(1, 0, 0, 1)).x);
  };
  // Half the span is 0.05 times the eye height, so a height of 20 shows -1 to 1.
  EXPECT_NEAR(span(20.0f, "").x, -1.0f, 1e-5f);
  EXPECT_NEAR(span(20.0f, "").y, 1.0f, 1e-5f);
  // A height of 0.05 is raised to 0.1, which leaves half a span of 0.005 rather than 0.0025.
  EXPECT_NEAR(span(0.05f, "").y, 0.005f, 1e-7f);  // the 0.1 floor
  // Alignment moves the span without resizing it: "left" runs from 0 to 2, and "right" starts at
  // -2.
  EXPECT_NEAR(span(20.0f, "left").x, 0.0f, 1e-5f);
  EXPECT_NEAR(span(20.0f, "left").y, 2.0f, 1e-5f);
  EXPECT_NEAR(span(20.0f, "right").x, -2.0f, 1e-5f);
}

TEST(CameraMath, PerspectiveHas45DegreesAndTheFixedDepthRange) {
  const glm::mat4 p = vlt::render::PerspectiveProjection(2.0f);
  // 0.41421357 is the tangent of half of 45 degrees. Its inverse is the vertical scale, and
  // dividing that by the aspect of 2 gives the horizontal one.
  EXPECT_FLOAT_EQ(p[0][0], 1.0f / (2.0f * 0.41421357f));
  EXPECT_FLOAT_EQ(p[1][1], 2.4142137f);
  // The depth terms fix the planes: the offset is about -2 * near, so near is 0.01, and a scale
  // this close to -1 puts the far plane very far away.
  EXPECT_FLOAT_EQ(p[2][2], -1.0000001192092896f);
  // This entry copies -z into w, which makes the later divide shrink distant things.
  EXPECT_FLOAT_EQ(p[2][3], -1.0f);
  EXPECT_FLOAT_EQ(p[3][2], -0.020000001415610313f);
  EXPECT_FLOAT_EQ(p[3][3], 0.0f);
}

TEST(CameraMath, ScreenDirectionsFollowTheAngles) {
  const float quarter = std::numbers::pi_v<float> / 2;
  // At a quarter turn, the screen's right is the world's +x and its up is +y.
  const glm::vec3 x = vlt::render::ScreenPanX(quarter);
  EXPECT_NEAR(x.x, 1.0f, 1e-6f);
  EXPECT_NEAR(x.z, 0.0f, 1e-6f);
  const glm::vec3 y = vlt::render::ScreenPanY(quarter, quarter);
  EXPECT_NEAR(y.y, 1.0f, 1e-6f);
  // The factor drops tenfold, from 0.65 at an input of 0.016 to 0.065 at 0.31.
  EXPECT_FLOAT_EQ(vlt::render::SmoothingFactor(0.31), 0.065f);
  EXPECT_FLOAT_EQ(vlt::render::SmoothingFactor(0.016), 0.65f);
}

TEST(CameraMath, PerspectiveCameraFollowsItsForm) {
  using vlt::render::CameraTarget;
  using vlt::render::FollowPerspectiveCamera;
  const glm::vec3 origin(0.0f);

  // Without aim or direction: from (0, 0, 5) at the origin.
  const auto plain = FollowPerspectiveCamera(CameraTarget{}, origin, origin, 5.0f, 0.65f);
  EXPECT_EQ(plain.eye, glm::vec3(0, 0, 5));
  EXPECT_EQ(plain.aim, origin);

  // A direction wins over the aim; an offset moves eye and aim together.
  CameraTarget directed;
  directed.eye = glm::vec3(1, 2, 3);
  directed.direction = glm::vec3(0, 0, -1);
  directed.aim = glm::vec3(9, 9, 9);
  // The aim is the eye plus the direction: (1, 2, 3) + (0, 0, -1) = (1, 2, 2). The aim of (9, 9,
  // 9) must leave no trace.
  EXPECT_EQ(FollowPerspectiveCamera(directed, origin, origin, 5, 0.65f).aim, glm::vec3(1, 2, 2));
  directed.offset = glm::vec3(0, 0, 1);
  const auto offset = FollowPerspectiveCamera(directed, origin, origin, 5, 0.65f);
  EXPECT_EQ(offset.eye, glm::vec3(1, 2, 4));
  EXPECT_EQ(offset.aim, glm::vec3(1, 2, 3));

  // Settled: no redraw. A new panel flies in: a redraw.
  CameraTarget settled;
  settled.eye = glm::vec3(0, 0, 5);
  settled.aim = origin;
  settled.zoom = 5.0f;
  // The previous eye, aim and zoom already equal the target, so there is no motion left to report.
  const auto still = FollowPerspectiveCamera(settled, glm::vec3(0, 0, 5), origin, 5.0f, 0.65f);
  EXPECT_FALSE(still.moving);
  // The same target starting from the origin with a zoom of 0 still has a way to go.
  EXPECT_TRUE(FollowPerspectiveCamera(settled, origin, origin, 0.0f, 0.65f).moving);
}

TEST(CameraMath, DegenerateOrNonFiniteTargetsNeverStoreNaN) {
  using vlt::render::CameraTarget;
  using vlt::render::FollowPerspectiveCamera;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The stored state starts out finite, so a NaN seen later can only have come in through the
  // target.
  const glm::vec3 previous_eye(0, 0, 7), previous_aim(0.0f);

  // With the eye on the aim there is no direction between them to normalise.
  CameraTarget on_aim;  // the eye sits on the aim
  on_aim.eye = glm::vec3(1, 1, 1);
  on_aim.aim = glm::vec3(1, 1, 1);
  on_aim.zoom = 5.0f;
  CameraTarget nan_eye;
  nan_eye.eye = glm::vec3(nan, 0, 0);
  nan_eye.aim = glm::vec3(0.0f);
  nan_eye.zoom = 5.0f;
  CameraTarget nan_zoom;
  nan_zoom.eye = glm::vec3(0, 0, 5);
  nan_zoom.aim = glm::vec3(0.0f);
  nan_zoom.zoom = nan;
  CameraTarget nan_aim;
  nan_aim.eye = glm::vec3(0, 0, 5);
  nan_aim.aim = glm::vec3(nan);
  for (const CameraTarget& target : {on_aim, nan_eye, nan_zoom, nan_aim}) {
    glm::vec3 eye = previous_eye, aim = previous_aim;
    float zoom = 5.0f;
    // The result of one frame is the input of the next, as in a running renderer. A NaN stored
    // once would stay in that state, and repeated smoothing could also draw the eye onto the aim.
    for (int frame = 0; frame < 20; ++frame) {
      const auto motion = FollowPerspectiveCamera(target, eye, aim, zoom, 0.65f);
      eye = motion.eye;
      aim = motion.aim;
      zoom = motion.zoom;
      // One NaN or infinity makes the sum of the coordinates non-finite, so testing the sum covers
      // all three.
      ASSERT_TRUE(std::isfinite(zoom) && std::isfinite(eye.x + eye.y + eye.z) &&
                  std::isfinite(aim.x + aim.y + aim.z));
      // The eye must stay off the aim, or the view built from them would have no direction.
      ASSERT_GT(glm::length(eye - aim), 0.0f);
      ASSERT_TRUE(Finite(vlt::render::LookAt(eye, aim)));
    }
  }
  // Looking straight down still gives a usable view.
  EXPECT_TRUE(Finite(vlt::render::LookAt(glm::vec3(0, 10, 0), glm::vec3(0.0f))));
  // LookAt is also called directly with eye and aim equal, without the camera step that keeps them
  // apart.
  EXPECT_TRUE(Finite(vlt::render::LookAt(glm::vec3(1, 2, 0), glm::vec3(1, 2, 0))));
}

// ---- Model matrices ----

Form Placed(std::initializer_list<std::pair<const char*, glm::vec4>> parts) {
  Form form("thing");
  for (const auto& [type, v] : parts) {
    Form part(type);
    part.AddFormMove(Form("x", v.x));
    part.AddFormMove(Form("y", v.y));
    part.AddFormMove(Form("z", v.z));
    // A NaN in w means "no w child". That choice matters for a rotation: without w it is read as
    // Euler angles, with w as a quaternion.
    if (!std::isnan(v.w)) part.AddFormMove(Form("w", v.w));
    form.AddFormMove(std::move(part));
  }
  return form;
}

// The 1 in w lets the matrix's translation act on the point.
glm::vec3 Apply(const glm::mat4& m, glm::vec3 p) {
  return glm::vec3(m * glm::vec4(p, 1.0f));
}

TEST(ModelMatrix, ComposesTranslationRotationAndScaleOntoTheParent) {
  const float none = std::numeric_limits<float>::quiet_NaN();
  // A form without a position, rotation or scale has no placement, so a caller can tell "nothing
  // to apply" from an identity.
  EXPECT_FALSE(vlt::render::ReadPlacement(Form("bare")));

  // A scaled child under a translated parent.
  const glm::mat4 parent = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0));
  const auto scaled = vlt::render::ReadPlacement(Placed({{"scale", {2, 2, 2, none}}}));
  ASSERT_TRUE(scaled);
  const glm::mat4 child =
      vlt::render::ComposeAxis(parent, scaled->position, scaled->rotation, scaled->scale);
  // The child's scale acts first and the parent's move second: 1 * 2 + 1 = 3. The other order
  // would give (1 + 1) * 2 = 4.
  EXPECT_EQ(Apply(child, {1, 0, 0}), glm::vec3(3, 0, 0));

  // Euler (0, 0, pi/2) turns +x into +y.
  const auto turned = vlt::render::ReadPlacement(
      Placed({{"rotation", {0, 0, std::numbers::pi_v<float> / 2, none}}}));
  // The position is zero and the scale one, so the rotation alone moves the point.
  const glm::vec3 y = Apply(
      vlt::render::ComposeAxis(glm::mat4(1.0f), {}, turned->rotation, glm::vec3(1)), {1, 0, 0});
  EXPECT_NEAR(y.x, 0.0f, 1e-6f);
  EXPECT_NEAR(y.y, 1.0f, 1e-6f);

  // A zero quaternion is the identity; others enter as they are, unnormalised.
  const auto zero = vlt::render::ReadPlacement(Placed({{"rotation", {0, 0, 0, 0}}}));
  // glm's constructor takes w first, so (1, 0, 0, 0) is the identity.
  EXPECT_EQ(zero->rotation, glm::quat(1, 0, 0, 0));
  const auto raw = vlt::render::ReadPlacement(Placed({{"rotation", {0, 0, 0, 2}}}));
  // Normalising would have turned the 2 into a 1.
  EXPECT_EQ(raw->rotation, glm::quat(2, 0, 0, 0));
}

TEST(ModelMatrix, BinAppendsMoveOnlyPositionsByTheCurrentAxis) {
  RendererOpenGL3::Bin bin;
  // The axis is static and shared by all bins, so the test sets it before relying on it.
  RendererOpenGL3::Bin::current_axis = glm::mat4(1.0f);
  bin.push({{1, 1, 1}, {}, {}, {}, {0, 0, 1}}, {7, 8}, true);
  RendererOpenGL3::Bin::current_axis = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  bin.push({{1, 1, 1}, {}, {}, {}, {0, 0, 1}}, {9, 10}, true);
  // The last argument turns the move off: this vertex is stored as given although the axis is
  // still translated.
  bin.push({{1, 1, 1}, {}, {}, {}, {0, 0, 1}}, {9, 10}, false);
  // Put back before the first ASSERT, so that a failure cannot leave the translation behind for
  // later tests.
  RendererOpenGL3::Bin::current_axis = glm::mat4(1.0f);
  ASSERT_EQ(bin.size(), 3u);
  // Ids lie in an array of their own and must stay in step with the vertices, one for one.
  ASSERT_EQ(bin.ids.size(), 3u);
  EXPECT_EQ(bin.vertices[0].position, glm::vec3(1, 1, 1));
  EXPECT_EQ(bin.vertices[1].position, glm::vec3(2, 3, 4));
  // The normal keeps its value under a translated axis, while the position went from (1, 1, 1) to
  // (2, 3, 4).
  EXPECT_EQ(bin.vertices[1].normal, glm::vec3(0, 0, 1));
  EXPECT_EQ(bin.vertices[2].position, glm::vec3(1, 1, 1));
  const std::size_t capacity = bin.vertices.capacity();
  bin.clear();
  EXPECT_TRUE(bin.empty());
  // Clearing keeps the storage, so refilling the bin to the same size needs no new allocation.
  EXPECT_EQ(bin.vertices.capacity(), capacity);
}

// ---- Shaders and GL names, without a context ----

TEST(GLObjectNames, NameEnumsAndQuoteTheContextRecord) {
  // The second argument is the fallback, returned for a value without a name. The last check shows
  // that a genuine GL enum can take this way too.
  EXPECT_EQ(GLObject::GLenumToString(0x1234, "GLenum"), "GLenum");
  // No context is made in this test, yet the name carries a version: 3.3 here and 3.30 for the
  // compiler below.
  EXPECT_EQ(GLObject::GLenumToString(GL_DEBUG_SOURCE_API, "GLenum"), "OpenGL 3.3 (Core)");
  EXPECT_EQ(GLObject::GLenumToString(GL_DEBUG_SOURCE_SHADER_COMPILER, "GLenum"),
            "GLSL 3.30 Shader Compiler");
  EXPECT_EQ(GLObject::GLenumToString(GL_FRAMEBUFFER, "GLenum"), "FBO (Framebuffer)");
  EXPECT_EQ(GLObject::GLenumToString(GL_ARRAY_BUFFER, "GLenum"), "GLenum");
}

TEST(GLObjectNames, CreationWithoutAContextThrowsButAMissingImageFailsFirst) {
  Texture texture;
  // The missing file is reported as false before the context is looked at; otherwise this call
  // would throw like the next one.
  EXPECT_FALSE(texture.initializeFromFile("no/such/picture.png", "missing"));
  try {
    texture.initialize<unsigned char>(2, 2, GL_RGBA, GL_RGBA, "early");
    // Without this line the test would pass silently if nothing was thrown.
    FAIL() << "expected a throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Can't initialize Texture before creating an OpenGL context");
  }
}

TEST(GLObjectNames, FileToStringEndsEveryLine) {
  const auto dir = vlt::test::MakeTempDir("veltra-render");
  const std::string path = (dir / "source.txt").string();
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before it is read. The last line has no newline, and the reader is expected to add one.
  std::ofstream(path) << "one\ntwo";
  EXPECT_EQ(GLObject::fileToString(path), "one\ntwo\n");
  // An absent file reads as empty text and does not throw.
  EXPECT_EQ(GLObject::fileToString((dir / "absent").string()), "");
  std::filesystem::remove_all(dir);
}

TEST(CompileLog, NamesTheFileAndLineInEitherCompilerForm) {
  const std::string file = "shaders/basic.frag";
  // The leading source number "0:" gives way to the file name, while line, column and message stay
  // as they were.
  EXPECT_EQ(RewriteCompileLog("0:12(6): error: syntax error\n", file),
            "   * shaders/basic.frag:12(6): error: syntax error\n");
  // In the other form the number is followed by a bracket, and the text in front of it, "ERROR: ",
  // is kept.
  EXPECT_EQ(RewriteCompileLog("ERROR: 0(12) : undeclared\n", file),
            "ERROR:    * shaders/basic.frag(12) : undeclared\n");
  // Line numbers ending in 0 and other digits are not source references.
  EXPECT_EQ(RewriteCompileLog("0:10(20): error: 30(x)\n", file),
            "   * shaders/basic.frag:10(20): error: 30(x)\n");
}

// ---- Tables ----

std::shared_ptr<Form> Table(int columns, int values,
                            std::initializer_list<std::pair<const char*, float>> extra) {
  // Builds a table holding a quad 0.5 high, which holds the "tablecell" with its columns, data and
  // extra settings. The data counts up from 0, so a cell's text reveals its index.
  auto table = std::make_shared<Form>("table");
  Form quad("quad_compact");
  quad.AddFormMove(Form("height", 0.5f));
  Form cells("tablecell");
  cells.AddFormMove(Form("number_of_columns", static_cast<float>(columns)));
  std::vector<float> data(static_cast<std::size_t>(values));
  for (int i = 0; i < values; ++i) data[static_cast<std::size_t>(i)] = static_cast<float>(i);
  cells.AddFormMove(Form("data", data, true, true, true));
  for (const auto& [type, value] : extra) cells.AddFormMove(Form(type, value));
  quad.AddFormMove(std::move(cells));
  table->AddFormMove(std::move(quad));
  return table;
}

TEST(TableLayout, LaysOutTheRowsInViewOnAGrid) {
  std::vector<vlt::render::TableCell> cells;
  // Seven values in three columns make the rows 0-2, 3-5 and 6. A view that starts at row 1 leaves
  // the cells 3, 4, 5 and 6.
  vlt::render::LayoutTableCells(*Table(3, 7, {{"row_view_index", 1.0f}}), cells);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].index, 3u);
  EXPECT_FLOAT_EQ(cells[0].position.x, 0.0f);
  // Rows hang from the top of the quad and are 0.05 high: the first sits at 0.5 - 0.05 = 0.45 and
  // the next at 0.4. Columns are 0.3 apart.
  EXPECT_FLOAT_EQ(cells[0].position.y, 0.45f);
  EXPECT_FLOAT_EQ(cells[1].position.x, 0.3f);
  EXPECT_FLOAT_EQ(cells[2].position.x, 0.6f);
  EXPECT_FLOAT_EQ(cells[3].position.x, 0.0f);  // cell 6 starts the next row
  EXPECT_FLOAT_EQ(cells[3].position.y, 0.4f);
  EXPECT_EQ(cells[0].text, "3.000000");

  // Without "end_highlight" one row is marked from "start_highlight".
  vlt::render::LayoutTableCells(*Table(3, 9, {{"start_highlight", 3.0f}}), cells);
  std::vector<std::size_t> marked;
  for (const auto& cell : cells) {
    if (cell.highlighted) marked.push_back(cell.index);
  }
  // The mark starts at cell 3 and covers one row of three columns, so cell 6 is already outside
  // it.
  EXPECT_THAT(marked, ::testing::ElementsAre(3u, 4u, 5u));
}

TEST(TableLayout, TablesWithoutColumnsOrRowsHaveNoCells) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The vector starts with three cells, so an empty result also proves that the layout clears what
  // was there before.
  std::vector<vlt::render::TableCell> cells(3);
  for (int columns : {0, -2}) {
    vlt::render::LayoutTableCells(*Table(columns, 7, {}), cells);
    EXPECT_TRUE(cells.empty()) << columns;
  }
  // There are three rows, so a start of 50 lies past the end. NaN and 1e30 have no integer value
  // to convert to and must be caught while they are still floats.
  for (auto extra : {std::pair{"row_view_index", 50.0f},
                     {"row_view_size", 0.0f},
                     {"row_view_size", nan},
                     {"row_view_index", 1e30f}}) {
    vlt::render::LayoutTableCells(*Table(3, 7, {extra}), cells);
    EXPECT_TRUE(cells.empty()) << extra.first << "=" << extra.second;
  }
  // A table without a quad has nothing to lay out, and the call must cope with the missing
  // children.
  vlt::render::LayoutTableCells(Form("table"), cells);
  EXPECT_TRUE(cells.empty());
}

}  // namespace
