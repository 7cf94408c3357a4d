// Scene-object requests on the dispatcher: panels, images, arrays, meshes,
// point clouds and tables, created by a first request of an id and updated in
// place by later ones. Handlers are called as the router calls them; a frame
// then runs their jobs on the live tree.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <glm/vec3.hpp>
#include <iostream>
#include <numbers>

#include "form/Form.h"
#include "form/FormFields.h"
#include "support/DispatchFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vlt::FirstValue;
using vlt::FirstWord;
using vlt::test::NpyBytes;
using vlt::test::Request;

// An empty subclass gives these tests a suite name of their own. The members used below without a
// declaration, such as universe, server, dispatch and dir, are inherited from the base.
class SceneObjects : public vlt::test::DispatchFixture {};

// Only the name is filled in, so each other panel setting counts as not sent. Sending a second
// request with the same id is how the tests update a live panel.
veltra::Vobj PanelRequest(std::uint64_t id, const std::string& name) {
  veltra::Vobj request = Request(id, "Panel");
  request.mutable_panel()->set_name(name);
  return request;
}

// The caller passes the result of a mutable_ accessor, and that call alone marks the field as
// present. A colour of three zeros is therefore still a colour that was sent.
void SetVec3(veltra::Vec3* vector, float x, float y, float z) {
  vector->set_x(x);
  vector->set_y(y);
  vector->set_z(z);
}

// ---- Panels ----

TEST_F(SceneObjects, APanelWithOnlyANameHasItsFixedPartsAndAnEmptyBackground) {
  Send(PanelRequest(1, "p1"));
  std::shared_ptr<Form> panel = Only("p1");
  EXPECT_EQ(panel->parent.lock(), universe);
  EXPECT_EQ(ChildTypes(panel), (std::vector<std::string>{"API_class_type", "background", "content",
                                                         "maximize", "model_panel", "panel"}));
  // The background form exists but has no children. That differs from a removed background, where
  // the property itself is gone.
  EXPECT_EQ(panel->GetSharedProperty("background")->subforms.size(), 0);
  EXPECT_EQ(FirstValue(panel->GetPropertyReference("maximize")), 5.0f);
  EXPECT_EQ(FirstWord(panel->GetPropertyReference("maximize")), "false");
  EXPECT_TRUE(panel->GetPropertyReference("panel").HasProperty("dynamic"));
}

TEST_F(SceneObjects, APanelResentWithOnlyAWidthChangesOnlyItsWidth) {
  veltra::Vobj first = PanelRequest(1, "p1");
  // A reference into the request, so each line below changes what Send receives. The stored names
  // differ from the request's: screen_x becomes botLeftX, depth_priority becomes z-index, and
  // movable = false becomes the tag unmovable.
  veltra::Panel& full = *first.mutable_panel();
  full.mutable_width()->set_value(0.5f);
  full.mutable_height()->set_value(0.5f);
  full.mutable_screen_x()->set_value(0.1f);
  full.mutable_navigation()->set_value("2d");
  full.mutable_depth_priority()->set_value(3.0f);
  full.mutable_movable()->set_value(false);
  SetVec3(full.mutable_bg_color(), 1, 0, 0);
  full.mutable_border_thickness()->set_value(2.0f);
  SetVec3(full.mutable_border_color(), 0, 1, 0);
  full.mutable_light_intensity()->set_value(0.7f);
  // No position or aim is given; asking for the camera is enough to mark it as sent. Together with
  // the 2d navigation it yields the orthographic camera checked below.
  full.mutable_camera();
  Send(first);
  std::shared_ptr<Form> panel = Only("p1");
  EXPECT_EQ(Value(panel, "width"), 0.5f);
  EXPECT_EQ(Value(panel, "botLeftX"), 0.1f);
  EXPECT_EQ(Value(panel, "z-index"), 3.0f);
  EXPECT_TRUE(panel->HasProperty("2d_navigation"));
  EXPECT_TRUE(panel->HasProperty("unmovable"));
  EXPECT_EQ(Value(panel, "background.solid.r"), 1.0f);
  EXPECT_TRUE(panel->GetPropertyReference("background").HasProperty("skip_matching"));
  EXPECT_EQ(Value(panel, "border.thickness"), 2.0f);
  EXPECT_EQ(Value(panel, "border.solid.g"), 1.0f);
  EXPECT_EQ(Value(panel, "lighting.light.intensity"), 0.7f);
  EXPECT_TRUE(panel->GetPropertyReference("camera").HasProperty("simple_ortho_cam"));

  // An object sent into the panel lands in its content and stays there.
  veltra::Vobj text = vlt::test::TextRequest(2, "inside");
  text.mutable_panel_id()->set_value(1);
  Send(text);
  ASSERT_EQ(panel->GetSharedProperty("content")->GetAllSharedProperties("text").size(), 1u);

  // Held so that the checks after the update can compare identity. An equal but rebuilt background
  // or camera would fail, because the pointers would differ.
  const std::shared_ptr<Form> background = panel->GetSharedProperty("background");
  const std::shared_ptr<Form> camera = panel->GetSharedProperty("camera");
  // A fresh request and not a changed copy of the first one, so the height, border, background and
  // camera are truly absent from it. An absent field has to mean "leave as it is" and not "reset
  // to the default".
  veltra::Vobj narrower = PanelRequest(1, "p1");
  narrower.mutable_panel()->mutable_width()->set_value(0.25f);
  Send(narrower);
  EXPECT_EQ(Only("p1"), panel);
  EXPECT_EQ(Value(panel, "width"), 0.25f);
  EXPECT_EQ(Value(panel, "height"), 0.5f);
  EXPECT_EQ(panel->GetSharedProperty("background"), background);
  EXPECT_EQ(panel->GetSharedProperty("camera"), camera);
  EXPECT_EQ(Value(panel, "border.thickness"), 2.0f);
  EXPECT_EQ(panel->GetSharedProperty("content")->GetAllSharedProperties("text").size(), 1u);
}

TEST_F(SceneObjects, BackgroundRequestsReplaceRemoveOrKeepTheLiveBackground) {
  // The steps below form a chain on one panel, each starting from the background the previous one
  // left: blue, kept, alpha only, removed, empty again, gradient, image. Moving a step changes
  // what the next one proves.
  veltra::Vobj colored = PanelRequest(1, "p1");
  SetVec3(colored.mutable_panel()->mutable_bg_color(), 0, 0, 1);
  Send(colored);
  std::shared_ptr<Form> panel = Only("p1");

  // No background field: the live one stays.
  Send(PanelRequest(1, "p1"));
  EXPECT_EQ(Value(panel, "background.solid.b"), 1.0f);

  // Only an alpha: a background holding only the alpha.
  veltra::Vobj alpha = PanelRequest(1, "p1");
  alpha.mutable_panel()->mutable_bg_alpha()->set_value(0.5f);
  Send(alpha);
  // Comparing the whole list of children shows that the blue is gone: an alpha sent alone replaces
  // the background and is not blended into it.
  EXPECT_EQ(ChildTypes(panel->GetSharedProperty("background")),
            (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(Value(panel, "background.alpha"), 0.5f);

  veltra::Vobj removed = PanelRequest(1, "p1");
  removed.mutable_panel()->mutable_bg_removed()->set_value(false);  // whatever its value
  Send(removed);
  EXPECT_FALSE(panel->HasProperty("background"));

  // A panel without one gets the template's empty background.
  Send(PanelRequest(1, "p1"));
  EXPECT_EQ(panel->GetSharedProperty("background")->subforms.size(), 0);

  veltra::Vobj gradient = PanelRequest(1, "p1");
  // The two corners are stored as top_left and bot_right, so the second one is shortened compared
  // with the request's field.
  SetVec3(gradient.mutable_panel()->mutable_bg_gradient()->mutable_top_left(), 1, 1, 0);
  SetVec3(gradient.mutable_panel()->mutable_bg_gradient()->mutable_bottom_right(), 0, 1, 1);
  Send(gradient);
  EXPECT_EQ(ChildTypes(panel->GetSharedProperty("background")->GetSharedProperty("gradient")),
            (std::vector<std::string>{"bot_right", "top_left"}));

  veltra::Vobj image = PanelRequest(1, "p1");
  image.mutable_panel()->mutable_bg_image()->set_value("images/sky.png");
  Send(image);
  EXPECT_EQ(FirstWord(panel->GetSharedProperty("background")->GetPropertyReference("texture")),
            "images/sky.png");
}

TEST_F(SceneObjects, APanelsPlaceAndSizeThatAreNoFiniteNumbersLeaveItAsItWas) {
  // Width and screen_x get good values first, while height and screen_y are left out. The broken
  // request then covers both a value to protect and a property that may not exist yet.
  veltra::Vobj first = PanelRequest(1, "p1");
  first.mutable_panel()->mutable_width()->set_value(0.5f);
  first.mutable_panel()->mutable_screen_x()->set_value(0.1f);
  Send(first);
  vlt::test::CaptureOutput err(std::cerr);
  veltra::Vobj broken = PanelRequest(1, "p1");
  broken.mutable_panel()->mutable_width()->set_value(NAN);
  broken.mutable_panel()->mutable_height()->set_value(INFINITY);
  broken.mutable_panel()->mutable_screen_x()->set_value(-INFINITY);
  broken.mutable_panel()->mutable_screen_y()->set_value(NAN);
  Send(broken);
  std::shared_ptr<Form> panel = Only("p1");
  EXPECT_EQ(Value(panel, "width"), 0.5f);
  EXPECT_EQ(Value(panel, "botLeftX"), 0.1f);
  // The first request never set these two, so there is no old value to compare with. If the panel
  // has them at all, they only have to be finite.
  for (const std::string& type : {"height", "botLeftY"}) {
    if (const Form* property = panel->GetPropertyPointer(type))
      EXPECT_TRUE(std::isfinite(vlt::FirstValue(*property))) << type;
  }
  EXPECT_NE(err.Finish().find("its width is nan, not a finite number"), std::string::npos)
      << err.Finish();
}

TEST_F(SceneObjects, PanelCameraOrbitPutsTheEyeWhereTheRequestSaysInEveryQuadrant) {
  // The default camera looks from ten units along +z at the origin.
  veltra::Vobj plain = PanelRequest(1, "plain");
  plain.mutable_panel()->mutable_navigation()->set_value("3d");
  plain.mutable_panel()->mutable_camera();
  Send(plain);
  std::shared_ptr<Form> camera = Only("plain")->GetSharedProperty("camera");
  // Altitude is measured from +y and azimuth from +x towards +z. With both at a quarter turn and a
  // zoom of 10, the eye comes out at (0, 0, 10), which is the view described above.
  EXPECT_FLOAT_EQ(Value(camera, "cam_celestial.azimuth"), std::numbers::pi_v<float> / 2);
  EXPECT_FLOAT_EQ(Value(camera, "cam_celestial.altitude"), std::numbers::pi_v<float> / 2);
  EXPECT_FLOAT_EQ(Value(camera, "cam_celestial.zoom"), 10.0f);
  EXPECT_FLOAT_EQ(Value(camera, "cam_aim.position.z"), 0.0f);

  struct Case {
    glm::vec3 eye;
    glm::vec3 aim;
  };
  // The signs of the offsets vary, so an angle that ignores the quadrant would give a mirrored
  // eye. (0, 8, 0) is straight above its aim, where the azimuth has no influence, and the last
  // case has no distance at all.
  const Case cases[] = {
      {{5, 2, 3}, {0, 0, 0}},   {{-5, -2, 3}, {1, 1, 1}},
      {{-4, 6, -7}, {0, 0, 0}}, {{3, -1, -9}, {2, 0, 0}},
      {{0, 8, 0}, {0, 0, 0}},   {{1, 2, 3}, {1, 2, 3}},  // an eye on its aim
  };
  // The ids start at 10, clear of the panel with id 1 above, and also form the names. The
  // increment happens only when the camera is looked up, so the request and the lookup use the
  // same name.
  std::uint64_t id = 10;
  for (const Case& c : cases) {
    veltra::Vobj request = PanelRequest(id, "cam" + std::to_string(id));
    request.mutable_panel()->mutable_navigation()->set_value("3d");
    SetVec3(request.mutable_panel()->mutable_camera()->mutable_position(), c.eye.x, c.eye.y,
            c.eye.z);
    SetVec3(request.mutable_panel()->mutable_camera()->mutable_aim(), c.aim.x, c.aim.y, c.aim.z);
    Send(request);
    std::shared_ptr<Form> cam = Only("cam" + std::to_string(id++))->GetSharedProperty("camera");
    const float azimuth = Value(cam, "cam_celestial.azimuth");
    const float altitude = Value(cam, "cam_celestial.altitude");
    const float zoom = Value(cam, "cam_celestial.zoom");
    // Looking straight up or from zero distance invites a division by zero. A NaN must stop the
    // test here, before the angles are used.
    ASSERT_TRUE(std::isfinite(azimuth) && std::isfinite(altitude) && std::isfinite(zoom));
    if (c.eye == c.aim) {
      // No direction: the template's orbit stays.
      EXPECT_FLOAT_EQ(zoom, 10.0f);
      // The template's zoom of 10 cannot give back an eye that lies on its aim, so the rule below
      // does not apply to this case.
      continue;
    }
    // The panel cameras' eye rule gives the eye back.
    const float s = std::sin(altitude) * zoom;
    // For the eye (3, -1, -9) aimed at (2, 0, 0) the offset is (1, -1, -9) and the zoom is √83,
    // about 9.11. The cosine of the altitude is -1 / 9.11, which gives back y = -1, while the sine
    // scales the circle that holds x = 1 and z = -9. Adding the aim restores the eye.
    const glm::vec3 eye(std::cos(azimuth) * s + c.aim.x, std::cos(altitude) * zoom + c.aim.y,
                        std::sin(azimuth) * s + c.aim.z);
    EXPECT_NEAR(eye.x, c.eye.x, 1e-4) << c.eye.x << "," << c.eye.y << "," << c.eye.z;
    EXPECT_NEAR(eye.y, c.eye.y, 1e-4) << c.eye.x << "," << c.eye.y << "," << c.eye.z;
    EXPECT_NEAR(eye.z, c.eye.z, 1e-4) << c.eye.x << "," << c.eye.y << "," << c.eye.z;
  }

  // A 2D camera looks straight at its plane, whatever aim the request gives.
  veltra::Vobj flat = PanelRequest(30, "flat");
  flat.mutable_panel()->mutable_navigation()->set_value("2d");
  // Only x and y of the position count: they become the aim's 2 and 3. The height 6 and the
  // requested aim of 9, 9, 9 appear nowhere in the result.
  SetVec3(flat.mutable_panel()->mutable_camera()->mutable_position(), 2, 3, 6);
  SetVec3(flat.mutable_panel()->mutable_camera()->mutable_aim(), 9, 9, 9);
  Send(flat);
  std::shared_ptr<Form> flat_camera = Only("flat")->GetSharedProperty("camera");
  EXPECT_TRUE(flat_camera->HasProperty("simple_ortho_cam"));
  EXPECT_EQ(Value(flat_camera, "cam_aim.position.x"), 2.0f);
  EXPECT_EQ(Value(flat_camera, "cam_aim.position.y"), 3.0f);
  EXPECT_EQ(Value(flat_camera, "cam_aim.position.z"), 0.0f);
}

TEST_F(SceneObjects, PanelsNestAndKeepTheirCreationParts) {
  veltra::Vobj outer = PanelRequest(1, "outer");
  // The flag takes effect only at creation. The second Send uses the same id and is thus an
  // update, so switching the flag to true there must not add the dynamic tag.
  outer.mutable_panel()->mutable_dynamic()->set_value(false);
  Send(outer);
  std::shared_ptr<Form> panel = Only("outer");
  EXPECT_FALSE(panel->GetPropertyReference("panel").HasProperty("dynamic"));
  outer.mutable_panel()->mutable_dynamic()->set_value(true);
  Send(outer);
  EXPECT_FALSE(panel->GetPropertyReference("panel").HasProperty("dynamic"));

  // Directly below the named panel, not in its content.
  veltra::Vobj inner = PanelRequest(2, "inner");
  inner.mutable_panel_id()->set_value(1);
  Send(inner);
  // A nested panel differs from other objects here: the text sent into a panel in an earlier test
  // landed in that panel's content form.
  EXPECT_EQ(Only("inner")->parent.lock(), panel);

  veltra::Vobj lost = PanelRequest(3, "lost");
  // An unknown panel is reported but does not lose the request: the new panel is placed below the
  // universe.
  lost.mutable_panel_id()->set_value(99);
  vlt::test::CaptureOutput err(std::cerr);
  Send(lost);
  EXPECT_NE(err.Finish().find("[!] Requested panel 99 not found."), std::string::npos);
  EXPECT_EQ(Only("lost")->parent.lock(), universe);
}

// ---- Images ----

veltra::Vobj ImageRequest(std::uint64_t id, const std::vector<std::string>& buffers) {
  // Each string becomes one array and thus one picture. With an empty list the image member is
  // never touched, so the request then carries no payload at all.
  veltra::Vobj request = Request(id, "Image");
  for (const std::string& bytes : buffers) request.mutable_image()->add_np_array(bytes);
  return request;
}

// A w × h picture of one colour, three channels.
std::string Solid(int w, int h, float r, float g, float b) {
  // The values are interleaved by pixel, which is why the shape names the height first and the
  // channels last. Solid(100, 4, ...) gives 4 × 100 × 3 = 1200 floats.
  std::vector<float> pixels;
  for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b});
  return NpyBytes({h, w, 3}, pixels);
}

TEST_F(SceneObjects, ImageBuffersStandInARowOfTexturedQuads) {
  // Much wider than the third picture, so the positions below tell whether a picture's place is
  // worked out from its own width or from its neighbours'.
  const std::string red = Solid(100, 4, 1, 0, 0);
  Send(ImageRequest(5, {red, red, NpyBytes({2, 3}, std::vector<float>(6, 0.5f))}));
  std::shared_ptr<Form> stack = Only("image_wrapper")->GetSharedProperty("image_stack");
  ASSERT_TRUE(stack);
  EXPECT_EQ(FirstValue(stack->GetPropertyReference("stack_size")), 3.0f);
  const auto images = stack->GetAllSharedProperties("image");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_NEAR(Value(images[0], "position.x"), 0.0f, 1e-5);
  // A picture stands at its index times 0.11 of its own width: a tenth as its size and a hundredth
  // as the gap. For the second one that is 1 × (10 + 1) = 11, for the third, 3 wide, 2 × (0.3 +
  // 0.03) = 0.66.
  EXPECT_NEAR(Value(images[1], "position.x"), 11.0f, 1e-5);
  EXPECT_NEAR(Value(images[2], "position.x"), 0.3f * 2 + 0.03f * 2, 1e-5);  // its own width, 3
  const std::shared_ptr<Form> texture = images[0]->GetSharedFormByType("texture", false);
  EXPECT_EQ(Value(texture, "width"), 100.0f);
  EXPECT_EQ(Value(texture, "height"), 4.0f);
  EXPECT_EQ(Value(texture, "num_channels"), 3.0f);
  EXPECT_EQ(texture->GetPropertyReference("data").value.size(), 1200u);
  EXPECT_EQ(texture->GetAllSharedProperties("unfiltered").size(), 2u);
  // A grey picture (h, w) has one channel.
  EXPECT_EQ(Value(images[2]->GetSharedFormByType("texture", false), "num_channels"), 1.0f);
  EXPECT_EQ(Value(images[2], "stack_index"), 2.0f);
}

TEST_F(SceneObjects, AnImageResentUnderItsIdShowsTheNewPixelsAndReleasesTheOld) {
  Send(ImageRequest(5, {Solid(2, 2, 1, 0, 0)}));
  std::shared_ptr<Form> live = Only("image_wrapper");
  // Remembered before the resend, because afterwards the old texture is no longer in the tree and
  // its id could not be looked up.
  const std::uint64_t old_texture = vlt::FirstUuid(*live->GetSharedFormByType("texture", false));
  // The user dragged it: the resend keeps that place.
  vlt::SetFirstValue(*live->GetSharedProperty("position")->GetSharedProperty("x"), 7.0f);

  Send(ImageRequest(5, {Solid(2, 2, 0, 0, 1)}));
  EXPECT_EQ(Only("image_wrapper"), live);
  EXPECT_EQ(Value(live, "position.x"), 7.0f);
  const Form& data = live->GetSharedFormByType("texture", false)->GetPropertyReference("data");
  // The first pixel's red and blue channels. Red 0 and blue 1 show that the second picture's
  // values are the live ones.
  EXPECT_EQ(data.value[0], 0.0f);
  EXPECT_EQ(data.value[2], 1.0f);
  EXPECT_NE(
      std::find(server.released_textures.begin(), server.released_textures.end(), old_texture),
      server.released_textures.end());
}

TEST_F(SceneObjects, ImageFilesGetAHighlightOnEveryQuadWhenResent) {
  // Pillow writes two real files of different widths, 4 + i by 3, so the width of 5 checked below
  // belongs to the second file and shows that the order of the paths is kept.
  vlt::test::RunPython(
      "import sys\nfrom PIL import Image\nfor i, p in enumerate(sys.argv[1:]):\n"
      "    Image.new('RGB', (4 + i, 3), (200, 10 * i, 0)).save(p)\n",
      {(dir / "a.png").string(), (dir / "b.png").string()});
  veltra::Vobj request = Request(6, "Image");
  request.add_filepath((dir / "a.png").string());
  request.add_filepath((dir / "b.png").string());
  // Files win over buffers.
  request.mutable_image()->add_np_array(Solid(9, 9, 0, 1, 0));
  // Only the red part is given now. The request object is kept and sent again further down, with
  // the alpha added.
  request.mutable_image()->mutable_highlight()->set_x(1.0f);
  Send(request);
  std::shared_ptr<Form> stack = Only("image_wrapper")->GetSharedProperty("image_stack");
  const auto images = stack->GetAllSharedProperties("image");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(Value(images[1], "width"), 5.0f);
  for (const auto& image : images) {
    EXPECT_EQ(
        FirstWord(image->GetSharedFormByType("texture", false)->GetPropertyReference("reload")),
        "once");
    // A first request shows its images without the highlight.
    EXPECT_FALSE(image->GetPropertyReference("quad_compact").HasProperty("highlight"));
  }

  request.mutable_image()->mutable_highlight()->set_w(0.5f);
  // The same id again makes this an update, and only now does the highlight reach the quads. x and
  // w of the request arrive as r and a.
  Send(request);
  // Fetched anew, since the resend may have put another stack in the place of the one held from
  // the first request.
  stack = Only("image_wrapper")->GetSharedProperty("image_stack");
  for (const auto& image : stack->GetAllSharedProperties("image")) {
    const Form& highlight =
        image->GetPropertyReference("quad_compact").GetPropertyReference("highlight");
    EXPECT_EQ(highlight.GetSubformValue("r", 0.0f), 1.0f);
    EXPECT_EQ(highlight.GetSubformValue("a", 0.0f), 0.5f);
  }
}

// The job of a request of buffers keeps everything of the request but the arrays themselves.
TEST_F(SceneObjects, ImageBuffersKeepTheNameAndPlaceTheirRequestGives) {
  veltra::Vobj request = ImageRequest(8, {Solid(3, 2, 1, 0, 0), Solid(2, 2, 0, 1, 0)});
  request.set_name("pictures");
  Send(request);
  std::shared_ptr<Form> live = Only("image_wrapper");
  EXPECT_EQ(FirstWord(live->GetPropertyReference("API_object_uuid")), "pictures");
  EXPECT_EQ(FirstWord(live->GetPropertyReference("API_class_type")), "Image");

  veltra::Vec4 place;
  place.set_x(4.0f);
  place.set_y(-2.0f);
  (*request.mutable_transformation())["position"] = place;
  // The same request object with a position added, so the name and both buffers are sent once
  // more. The live form has to be kept and moved, and the stack must still hold two pictures and
  // not four.
  Send(request);
  EXPECT_EQ(Only("image_wrapper"), live);
  EXPECT_EQ(Value(live, "position.x"), 4.0f);
  EXPECT_EQ(Value(live, "position.y"), -2.0f);
  EXPECT_EQ(FirstWord(live->GetPropertyReference("API_object_uuid")), "pictures");
  EXPECT_EQ(live->GetSharedProperty("image_stack")->GetAllSharedProperties("image").size(), 2u);
}

TEST_F(SceneObjects, BrokenImageRequestsChangeNothing) {
  Send(ImageRequest(5, {Solid(2, 2, 1, 0, 0)}));
  std::shared_ptr<Form> live = Only("image_wrapper");
  const std::shared_ptr<Form> stack = live->GetSharedProperty("image_stack");

  vlt::test::CaptureOutput err(std::cerr);
  // The first buffer is a good blue picture and only the second, index 1, is broken: it begins
  // like an array file but has no valid header. Every buffer must be readable before the live
  // object is touched, or the blue would already be showing.
  Send(ImageRequest(5, {Solid(2, 2, 0, 0, 1), "\x93NUMPY but not really"}));
  veltra::Vobj missing = Request(5, "Image");
  missing.add_filepath((dir / "nowhere.png").string());
  Send(missing);
  const std::string text = err.Finish();
  EXPECT_NE(text.find("Image request 5: array 1 is not .npy data; nothing was changed"),
            std::string::npos);
  EXPECT_NE(
      text.find("[!] Could not load requested image(s)\n    - " + (dir / "nowhere.png").string()),
      std::string::npos);
  // Comparing the pointer shows that the stack was not rebuilt, and the red value that its content
  // was not overwritten.
  EXPECT_EQ(live->GetSharedProperty("image_stack"), stack);
  EXPECT_EQ(live->GetSharedFormByType("texture", false)->GetPropertyReference("data").value[0],
            1.0f);
}

// ---- Arrays ----

veltra::Vobj NumpyRequest(std::uint64_t id, const std::vector<std::vector<float>>& arrays,
                          bool read_as_1d = false, bool visualize = false) {
  veltra::Vobj request = Request(id, "Numpy");
  for (const auto& values : arrays) {
    request.mutable_numpy()->add_np_array(NpyBytes({static_cast<int>(values.size())}, values));
  }
  // Calling mutable_numpy here selects the member even when there are no arrays, so the request
  // still counts as an array request.
  request.mutable_numpy()->set_read_as_1d(read_as_1d);
  request.mutable_numpy()->set_visualize(visualize);
  return request;
}

TEST_F(SceneObjects, ArraysUnderOneIdReplaceTheStackOfTheSameForm) {
  veltra::Vobj two = NumpyRequest(7, {{1, 2}, {3}});
  // No panel with this id exists in the test. The form still appears below the universe.
  two.mutable_panel_id()->set_value(123);  // arrays always go below the universe
  Send(two);
  std::shared_ptr<Form> live = Only("numpy");
  EXPECT_EQ(live->parent.lock(), universe);
  EXPECT_EQ(live->GetSharedProperty("numpy_stack")->GetAllSharedProperties("output").size(), 2u);

  veltra::Vobj three = NumpyRequest(7, {{4}, {5}, {6, 7}});
  // The type differs from the first request, but the id decides which live form is updated.
  three.set_type("Vector");
  Send(three);
  EXPECT_EQ(Only("numpy"), live);
  const auto outputs = live->GetSharedProperty("numpy_stack")->GetAllSharedProperties("output");
  ASSERT_EQ(outputs.size(), 3u);
  // An output is named after the request's id and its place in the request, so 7 and index 0 give
  // NUMPY_7_0. The numbering starts again at 0 with each request.
  EXPECT_EQ(FirstWord(*outputs[0]), "NUMPY_7_0");
  EXPECT_EQ(FirstWord(*outputs[2]), "NUMPY_7_2");
  EXPECT_EQ(outputs[2]->GetPropertyReference("tensor").GetPropertyReference("data").value,
            (std::vector<float>{6, 7}));
  EXPECT_FALSE(outputs[0]->HasProperty("tensor_button"));
}

TEST_F(SceneObjects, ReadAs1dFlattensTheFirstArrayIntoTheObjectsValues) {
  // Of the two arrays only the first is kept, as plain values on the object itself. The 9 is
  // dropped, and no tensor remains below the form.
  Send(NumpyRequest(8, {{1, 2, 3}, {9}}, true));
  std::shared_ptr<Form> live = Only("numpy");
  EXPECT_EQ(live->value, (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(live->GetAllSharedFormsByType("tensor", false, false).empty());

  Send(NumpyRequest(8, {{4, 5}}, true));
  EXPECT_EQ(live->value, (std::vector<float>{4, 5}));
  // Without the flag the array goes into the stack as a tensor and the flattened values from
  // before stay. After such a change the form holds both, with the values being the older data.
  Send(NumpyRequest(8, {{6}}));
  EXPECT_EQ(live->value, (std::vector<float>{4, 5}));
  EXPECT_EQ(live->GetAllSharedFormsByType("tensor", false, false).size(), 1u);

  // Files hold tensors, not outputs: nothing to flatten.
  const std::string file = (dir / "a.npy").string();
  std::ofstream(file, std::ios::binary) << NpyBytes({2}, {8, 9});
  veltra::Vobj from_file = Request(9, "Numpy");
  from_file.add_filepath(file);
  from_file.mutable_numpy()->set_read_as_1d(true);
  Send(from_file);
  const auto arrays = universe->GetAllSharedFormsByType("numpy", false, false);
  ASSERT_EQ(arrays.size(), 2u);
  // The file's numbers are not copied to the object, whose value is a single 0. They sit in a
  // tensor directly below the stack, without the output form that a buffer gets.
  EXPECT_EQ(arrays[1]->value, (std::vector<float>{0}));
  EXPECT_EQ(arrays[1]
                ->GetPropertyReference("numpy_stack")
                .GetPropertyReference("tensor")
                .GetPropertyReference("data")
                .value,
            (std::vector<float>{8, 9}));
}

TEST_F(SceneObjects, VisualizedArraysGetAButtonThatShowsTheirOutput) {
  Send(NumpyRequest(4, {{1}, {2}}, false, true));
  const auto outputs =
      Only("numpy")->GetSharedProperty("numpy_stack")->GetAllSharedProperties("output");
  ASSERT_EQ(outputs.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<Form> button = outputs[i]->GetSharedProperty("tensor_button");
    ASSERT_TRUE(button) << i;
    // Each button is offset by its index so that they do not cover one another: output 0 is at y =
    // 0 and z = 1, output 1 at y = 0.1 and z = 1.2.
    EXPECT_FLOAT_EQ(Value(button, "quad_compact.position.y"), 0.1f * i);
    EXPECT_FLOAT_EQ(Value(button, "quad_compact.position.z"), 0.2f * i + 1);
    std::shared_ptr<Form> show = button->GetSharedFormByTag("output_tensor_viz", true);
    ASSERT_TRUE(show);
    // The pattern names the output in place of a model's tensor.
    std::shared_ptr<Form> insite = show->GetSharedProperty("insite");
    EXPECT_EQ(ChildTypes(insite), std::vector<std::string>{"output"});
    EXPECT_EQ(FirstWord(insite->GetPropertyReference("output")), "NUMPY_4_" + std::to_string(i));
  }
}

TEST_F(SceneObjects, AnArrayWhoseFormWasDeletedComesBackUnflattened) {
  Send(NumpyRequest(8, {{1, 2}}, true));
  const std::uint64_t first = Only("numpy")->uuid[0];
  // Deletes the form in the tree without telling the dispatcher, as a user's deletion would. The
  // dispatcher still remembers id 8, so the next request has to notice that the remembered form is
  // no longer in the tree.
  universe->DeleteFormByUuid(first);

  vlt::test::CaptureOutput out(std::cout);
  Send(NumpyRequest(8, {{3, 4}}, true));
  EXPECT_NE(out.Finish().find("Cached numpy form no longer in veltra, replacing with: "),
            std::string::npos);
  // The request asks for flattening, yet the replacement holds a tensor: flattening does not
  // happen on this path. A different uuid shows that it is a new form, and the lookup by id has to
  // lead to it from now on.
  std::shared_ptr<Form> again = Only("numpy");
  EXPECT_NE(again->uuid[0], first);
  EXPECT_EQ(again->GetAllSharedFormsByType("tensor", false, false).size(), 1u);
  EXPECT_EQ(dispatch.LookupId(8), again);

  // A buffer that is not .npy data changes nothing.
  vlt::test::CaptureOutput err(std::cerr);
  // Array 0 is valid and array 1 is not. The check at the end finds 3 and 4 and not 5, so the good
  // array was not applied by itself.
  veltra::Vobj broken = NumpyRequest(8, {{5}});
  broken.mutable_numpy()->add_np_array("garbage");
  Send(broken);
  EXPECT_NE(err.Finish().find("Numpy request 8: array 1 is not .npy data; nothing was changed"),
            std::string::npos);
  EXPECT_EQ(Only("numpy")
                ->GetPropertyReference("numpy_stack")
                .GetPropertyReference("output")
                .GetPropertyReference("tensor")
                .GetPropertyReference("data")
                .value,
            (std::vector<float>{3, 4}));
}

// ---- Meshes ----

// Three named objects of one triangle each.
constexpr const char* kThreeMeshes =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 2 1 0\nv 4 0 0\nv 5 0 0\nv 4 1 0\n"
    "o a\nf 1 2 3\no b\nf 4 5 6\no c\nf 7 8 9\n";

TEST_F(SceneObjects, MeshSettingsReachEveryMeshOfTheLoadedScene) {
  veltra::Vobj load = Request(3, "Mesh");
  load.add_filepath(WriteFile("three.obj", kThreeMeshes));
  load.mutable_mesh()->mutable_transparency()->set_value(0.9f);  // ignored with a file
  Send(load);
  std::shared_ptr<Form> live = Only("imported_mesh");
  ASSERT_TRUE(live->HasProperty("imported_data"));
  const auto meshes = live->GetAllSharedFormsByType("mesh", false, false);
  ASSERT_EQ(meshes.size(), 3u);
  for (const auto& mesh : meshes) EXPECT_NE(Value(mesh, "material.transparency"), 0.9f);

  // Has no file path, which makes it a pure settings update for the scene already loaded under id
  // 3. The values have to reach all three meshes and not just the first one found.
  veltra::Vobj settings = Request(3, "Mesh");
  settings.mutable_mesh()->mutable_transparency()->set_value(0.5f);
  settings.mutable_mesh()->mutable_wireframe()->set_value(1.0f);
  Send(settings);
  for (const auto& mesh : live->GetAllSharedFormsByType("mesh", false, false)) {
    EXPECT_EQ(Value(mesh, "material.transparency"), 0.5f);
    EXPECT_EQ(Value(mesh, "material.show_wireframe"), 1.0f);
  }

  // A new file replaces the scene.
  veltra::Vobj other = Request(3, "Mesh");
  other.add_filepath(WriteFile("one.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  Send(other);
  EXPECT_EQ(Only("imported_mesh"), live);
  // The wrapper form stays the same object while its content goes from three meshes to one, so the
  // new scene is not added beside the old one.
  EXPECT_EQ(live->GetAllSharedFormsByType("mesh", false, false).size(), 1u);
}

TEST_F(SceneObjects, AMeshWithoutAFileHoldsItsSettings) {
  veltra::Vobj request = Request(3, "Mesh");
  request.add_filepath((dir / "missing.obj").string());
  // With no scene to apply them to, the settings are kept in a mesh form below the object. The
  // highlight's y becomes the green part.
  request.mutable_mesh()->mutable_highlight()->set_y(1.0f);
  request.mutable_mesh()->mutable_backface_culling()->set_value(1.0f);
  vlt::test::CaptureOutput err(std::cerr);
  Send(request);
  EXPECT_NE(err.Finish().find("Mesh file \"" + (dir / "missing.obj").string() + "\" not loaded"),
            std::string::npos);
  std::shared_ptr<Form> live = Only("imported_mesh");
  EXPECT_EQ(Value(live, "mesh.material.highlight.g"), 1.0f);
  EXPECT_EQ(Value(live, "mesh.material.backface_culling"), 1.0f);

  // Settings for an id that shows no mesh change only the stamps.
  Send(vlt::test::TextRequest(4, "words"));
  // Id 4 belongs to a text. The update must not plant a material on a form that has no mesh to
  // show it.
  veltra::Vobj onto_text = Request(4, "Mesh");
  onto_text.mutable_mesh()->mutable_transparency()->set_value(0.5f);
  Send(onto_text);
  EXPECT_FALSE(Only("text")->HasProperty("material"));
}

// ---- Point clouds ----

std::string Ply(int points) {
  std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(points) +
                     "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
  // Point i lies at (i, i mod 3, 0), so point 4 is written as "4 1 0". The number of lines has to
  // match the count given in the header.
  for (int i = 0; i < points; ++i) text += std::to_string(i) + " " + std::to_string(i % 3) + " 0\n";
  return text;
}

TEST_F(SceneObjects, APointCloudKeepsItsPointsUnderSettingsAndTakesNewOnesFromAFile) {
  veltra::Vobj load = Request(2, "PointCloud");
  load.add_filepath(WriteFile("cloud.ply", Ply(6)));
  Send(load);
  std::shared_ptr<Form> live = Only("imported_data");
  std::shared_ptr<Form> cloud = live->GetSharedProperty("pointcloud");
  ASSERT_TRUE(cloud);
  // Held to tell the same points from reloaded ones. Its value has one number per point, 6 here,
  // and not one per coordinate.
  const std::shared_ptr<Form> points = cloud->GetSharedProperty("vertex");
  ASSERT_TRUE(points);
  EXPECT_EQ(points->value.size(), 6u);

  veltra::Vobj bigger = Request(2, "PointCloud");
  bigger.mutable_pointcloud()->mutable_point_size()->set_value(3.0f);
  bigger.mutable_pointcloud()->mutable_particle_texture()->set_value("images/dot.png");
  Send(bigger);
  EXPECT_EQ(cloud->GetSharedProperty("vertex"), points);
  EXPECT_EQ(Value(cloud, "point_size"), 3.0f);
  EXPECT_EQ(FirstWord(cloud->GetPropertyReference("particle_texture")), "images/dot.png");
  // Changing settings leaves the points alone, so the server must not be told to drop what it
  // holds for this cloud.
  EXPECT_TRUE(server.forgotten_point_clouds.empty());

  veltra::Vobj reload = Request(2, "PointCloud");
  reload.add_filepath(WriteFile("more.ply", Ply(9)));
  Send(reload);
  EXPECT_EQ(Only("imported_data"), live);
  // The new points replace the old form below the same cloud, so there is one vertex form with 9
  // values and not two. The point size from the earlier update survives because this request does
  // not mention it.
  ASSERT_EQ(cloud->GetAllSharedProperties("vertex").size(), 1u);
  EXPECT_EQ(cloud->GetSharedProperty("vertex")->value.size(), 9u);
  EXPECT_EQ(cloud->GetSharedProperty("vertex")->parent.lock(), cloud);
  EXPECT_EQ(Value(cloud, "point_size"), 3.0f);
  // Keyed by the cloud's uuid. The cloud form stays the same object, so this notice is what tells
  // the server that the points behind that uuid have changed.
  EXPECT_EQ(server.forgotten_point_clouds, (std::vector<std::uint64_t>{cloud->uuid[0]}));
}

TEST_F(SceneObjects, PointCloudRequestsWithoutAReadableFileOrACloudToChange) {
  veltra::Vobj unreadable = Request(2, "PointCloud");
  unreadable.add_filepath(WriteFile("cloud.xyz", "1 2 3\n"));
  unreadable.mutable_pointcloud()->mutable_point_is_circle()->set_value(1.0f);
  vlt::test::CaptureOutput err(std::cerr);
  Send(unreadable);
  EXPECT_NE(err.Finish().find("[!] Invalid pointcloud file type: \".xyz\""), std::string::npos);
  std::shared_ptr<Form> cloud = Only("imported_data")->GetSharedProperty("pointcloud");
  ASSERT_TRUE(cloud);
  // The cloud is created all the same and holds the requested setting, with no vertex form, since
  // nothing could be read.
  EXPECT_EQ(ChildTypes(cloud), (std::vector<std::string>{"point_is_circle"}));

  // An id first used for a text: the update finds no cloud and says so.
  Send(vlt::test::TextRequest(3, "words"));
  vlt::test::CaptureOutput out(std::cout);
  veltra::Vobj onto_text = Request(3, "PointCloud");
  onto_text.mutable_pointcloud()->mutable_point_size()->set_value(3.0f);
  Send(onto_text);
  // The quotes are empty because the request gives no name. Unlike the file type message above,
  // this one goes to standard output.
  EXPECT_NE(out.Finish().find("[!] Point cloud update of '' (id 3) skipped"), std::string::npos);
  EXPECT_FALSE(Only("text")->HasProperty("pointcloud"));
}

// ---- Tables ----

std::string Csv(int rows, int scale) {
  // Row i, counted from 0 below the header, holds i × scale and i × scale + 1. With a scale of 10
  // the first cell thus names its row: 20 can only come from row 2.
  std::string text = "a,b\n";
  for (int i = 0; i < rows; ++i)
    text += std::to_string(i * scale) + "," + std::to_string(i * scale + 1) + "\n";
  return text;
}

veltra::Vobj TableRequest(std::uint64_t id, const std::string& path, const std::vector<int>& rows) {
  veltra::Vobj request = Request(id, "Table");
  if (!path.empty()) request.add_filepath(path);
  // Header row 0 is sent as a present wrapper, which is not the same as leaving the header out.
  request.mutable_table()->mutable_header()->set_value(0);
  for (int row : rows) request.mutable_table()->add_custom_row(row);
  return request;
}

// The first cell value of the shown rows.
float FirstCell(const std::shared_ptr<Form>& table) {
  return FirstValue(table->GetFormRefByType("tablecell", false).GetPropertyReference("data"));
}

TEST_F(SceneObjects, ATableIsNamedAfterItsFileAndRereadsItWithNewRows) {
  const std::string path = WriteFile("deep/folder/data.csv", Csv(8, 10));
  // Rows 2 and 5 are picked out of eight, so the table has two rows and its first cell is 2 × 10 =
  // 20. The next request picks row 4 alone, giving 40 in the same table form.
  Send(TableRequest(6, path, {2, 5}));
  std::shared_ptr<Form> table = Only("table");
  EXPECT_EQ(FirstWord(*table), "data.csv");
  EXPECT_EQ(table->parent.lock(), universe);
  EXPECT_EQ(Value(table, "number_of_rows"), 2.0f);
  EXPECT_EQ(FirstCell(table), 20.0f);
  EXPECT_EQ(FirstWord(table->GetPropertyReference("API_class_type")), "Table");

  Send(TableRequest(6, path, {4}));
  EXPECT_EQ(Only("table"), table);
  EXPECT_EQ(Value(table, "number_of_rows"), 1.0f);
  EXPECT_EQ(FirstCell(table), 40.0f);

  // A missing file on update is reported and changes nothing.
  vlt::test::CaptureOutput err(std::cerr);
  Send(TableRequest(6, (dir / "gone.csv").string(), {1}));
  EXPECT_NE(err.Finish().find("Table \"" + (dir / "gone.csv").string() + "\" not refreshed"),
            std::string::npos);
  EXPECT_EQ(FirstCell(table), 40.0f);
  // So does a file that no longer holds the table's columns.
  Send(TableRequest(6, WriteFile("narrow.csv", "a\n1\n2\n"), {0}));
  // The narrow file can be read, and its first row would give 1, but it lacks column b. The 40
  // shows that the mismatch is found before any cell is written.
  EXPECT_EQ(FirstCell(table), 40.0f);
}

TEST_F(SceneObjects, TablesWithoutAFileAndTablesInAPanel) {
  vlt::test::CaptureOutput err(std::cerr);
  Send(TableRequest(6, "", {}));
  Send(TableRequest(7, (dir / "gone.csv").string(), {}));
  EXPECT_NE(err.Finish().find("Table \"" + (dir / "gone.csv").string() + "\" not loaded"),
            std::string::npos);
  // Both requests leave an empty form behind even though no table was read, and that keeps their
  // ids known to the dispatcher, as the two lookups show.
  EXPECT_EQ(universe->GetAllSharedFormsByType("imported_data", false, false).size(), 2u);
  EXPECT_TRUE(dispatch.LookupId(6));
  EXPECT_TRUE(dispatch.LookupId(7));

  // Named with a panel, a resend rebuilds the table there.
  Send(PanelRequest(1, "p1"));
  const std::string path = WriteFile("t.csv", Csv(3, 1));
  veltra::Vobj in_panel = TableRequest(8, path, {});
  in_panel.mutable_panel_id()->set_value(1);
  Send(in_panel);
  // Holding the old table keeps its memory in use, so the rebuilt one cannot happen to get the
  // same address and the comparison below is meaningful.
  std::shared_ptr<Form> first = Only("table");
  Send(in_panel);
  std::shared_ptr<Form> rebuilt = Only("table");
  EXPECT_NE(rebuilt, first);
  // Naming a panel changes how a resend works: the table is built anew in the panel's content,
  // whereas one sent without a panel is refreshed in place. Pointers kept to such a table go
  // stale.
  EXPECT_EQ(rebuilt->parent.lock(), Only("p1")->GetSharedProperty("content"));

  // An id first used for a text: the refresh finds no table cells and says so.
  Send(vlt::test::TextRequest(9, "words"));
  vlt::test::CaptureOutput refresh_err(std::cerr);
  // The file is the readable one from above, so the refusal comes from the target form and not
  // from the path. The text must keep its words.
  Send(TableRequest(9, path, {1}));
  EXPECT_NE(refresh_err.Finish().find("[!] The table has no cells to refresh."), std::string::npos);
  EXPECT_EQ(FirstWord(*Only("text")), "words");
}

}  // namespace
