// What frames a panel: its background and lights before its forms, the flush
// of its bins, its floor and its border after them.
#include <algorithm>
#include <array>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"

namespace {

const glm::vec3 kPanelColor(0.0f, 0.1f, 0.15f);
const glm::vec3 kBorderColor(0.8f, 0.8f, 0.85f);
constexpr double kPanelFadeMs = 600.0;
constexpr int kMaxLightSlots = 16;

// Corner colours in the order top-left, top-right, bottom-right, bottom-left.
using Corners = std::array<glm::vec3, 4>;

// The corners of a "gradient" form, or of a "solid" one for all four.
std::optional<Corners> ReadCorners(const Form& holder) {
  if (const Form* gradient = holder.GetPropertyPointer("gradient")) {
    return Corners{vlt::render::ChildRGB(*gradient, "top_left", glm::vec3(0.0f)),
                   vlt::render::ChildRGB(*gradient, "top_right", glm::vec3(0.0f)),
                   vlt::render::ChildRGB(*gradient, "bot_right", glm::vec3(0.0f)),
                   vlt::render::ChildRGB(*gradient, "bot_left", glm::vec3(0.0f))};
  }
  if (holder.HasProperty("solid")) {
    const glm::vec3 solid = vlt::render::ChildRGB(holder, "solid", glm::vec3(0.0f));
    return Corners{solid, solid, solid, solid};
  }
  return std::nullopt;
}

RendererOpenGL3::PanelLight ReadLight(const Form& light) {
  RendererOpenGL3::PanelLight record;
  // Truncated like the GL's own conversion; what cannot be a kind is "off".
  const float type = vlt::render::ChildValue(light, "type", 1.0f);
  record.type = type >= 0.0f && type < 4294967296.0f ? static_cast<std::uint32_t>(type) : 0u;
  record.position = vlt::render::ChildXYZ(light, "position", glm::vec3(0.0f));
  record.color = vlt::render::ChildRGB(light, "color", glm::vec3(1.0f));
  record.aim = vlt::render::ChildXYZ(light, "aim", glm::vec3(0.0f, 0.0f, 1.0f));
  record.intensity = vlt::render::ChildValue(light, "intensity", 0.1f);
  record.range = vlt::render::ChildValue(light, "range", 10000.0f);
  record.cone_angle = vlt::render::ChildValue(light, "cone_angle", 36.0f);
  record.attenuation = vlt::render::ChildValue(light, "attenuation", 0.0f);
  return record;
}

// The uniform names of light slot i, built once: the lights are loaded for
// every panel of every frame.
struct LightSlotNames {
  std::string type, position, color, aim, intensity, range, cone_angle, attenuation;
};
const LightSlotNames& SlotNames(int slot) {
  static const std::vector<LightSlotNames> names = [] {
    std::vector<LightSlotNames> all;
    for (int i = 0; i < kMaxLightSlots; ++i) {
      const std::string head = "lights[" + std::to_string(i) + "]";
      all.push_back({head + ".type", head + ".position", head + ".color", head + ".aim",
                     head + ".intensity", head + ".range", head + ".cone_angle",
                     head + ".attenuation"});
    }
    return all;
  }();
  return names[static_cast<std::size_t>(slot)];
}

}  // namespace

void RendererOpenGL3::panelUnderlay(const Form& panel) {
  const glm::uvec2 id = vlt::render::PickIdWords(getUuuidToRender(panel, 0));
  Corners corners{kPanelColor, kPanelColor, kPanelColor, kPanelColor};
  glm::vec4 highlight =
      panel.HasProperty("is_selected") ? glm::vec4(0.3f, 0.3f, 0.3f, 1.0f) : glm::vec4(0.0f);
  ShaderProgram& poly = programs.at("poly");
  programs.at("uuid");
  FBO& main = fbos.at("main");

  // Each panel starts without the pick-id override a previous one may have set.
  poly.set("in_uuid_override", glm::uvec2(0));
  for (auto& [key, program] : programs) program.set("in_has_lighting", false);

  // What the background asks for.
  const Form& background = panel.GetPropertyReference("background");
  static const std::string kNone;
  const std::string* texture_path = &vlt::render::ChildWord(background, "texture", kNone);
  if (texture_path->empty()) texture_path = &vlt::render::ChildWord(panel, "texture", kNone);
  if (texture_path->empty()) {
    if (std::optional<Corners> read = ReadCorners(background)) corners = *read;
  }
  highlight = vlt::render::ChildRGBA(background, "highlight", highlight);
  const float alpha = vlt::render::ChildValue(background, "alpha", 1.0f);

  // The panels fade in from black during the window's first moments.
  static bool fade_is_done = false;
  if (!fade_is_done) {
    const double age = getWindowLifetime().Elapsed();
    if (age < kPanelFadeMs) {
      const float f = static_cast<float>(std::sqrt(age / kPanelFadeMs));
      highlight = glm::vec4(glm::vec3(highlight) * f, highlight.a * f + 1.0f - f);
    } else {
      fade_is_done = true;
    }
  }

  if (!background.IsNil()) {
    poly.set("in_highlight", highlight);
    poly.set("in_transparency", 1.0f - std::clamp(alpha, 0.0f, 1.0f));
    if (!texture_path->empty()) {
      const Texture* texture = getTexture(*texture_path, false, false, "");
      if (texture->isInitialized()) {
        poly.set("in_is_textured", 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(texture->type, texture->id);
        poly.set("in_texture", TexImageUnit{0});
        poly.set("in_texture_num_channels", texture->channels);
        BindRemapTexture(poly, *texture);
      }
    }

    // A quad over the whole clip square: the view-box matrices pass x and y
    // through and put every depth on the near plane.
    const glm::vec3 normal(0.0f, 0.0f, 1.0f);
    scratch_bin.clear();
    scratch_bin.push({{-1, 1, 0}, corners[0], glm::vec4(0.0f), {0, 1}, normal}, id, false);
    scratch_bin.push({{1, 1, 0}, corners[1], glm::vec4(0.0f), {1, 1}, normal}, id, false);
    scratch_bin.push({{1, -1, 0}, corners[2], glm::vec4(0.0f), {1, 0}, normal}, id, false);
    scratch_bin.push({{-1, -1, 0}, corners[3], glm::vec4(0.0f), {0, 0}, normal}, id, false);
    UploadBin(scratch_bin);
    scratch_bin.clear();

    glDisable(GL_DEPTH_TEST);
    main.clearDepth(1.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, main.id);
    // Once with the panel ids, once more for the form ids only, so that both
    // attachments name the panel before its forms are drawn and a translucent
    // background is blended into the picture once.
    constexpr GLenum kPanelIds[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT2};
    constexpr GLenum kFormIdsOnly[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    constexpr GLenum kFormIds[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, kPanelIds);
    glUseProgram(poly.id);
    polygonVAO.draw(4, GL_TRIANGLE_FAN, GL_FILL);
    glDrawBuffers(2, kFormIdsOnly);
    polygonVAO.draw(4, GL_TRIANGLE_FAN, GL_FILL);
    glDrawBuffers(2, kFormIds);

    RestPoly();
    glEnable(GL_DEPTH_TEST);
  }

  if (background.GetPropertyReference("selection").HasProperty("z-index")) {
    poly.set("in_uuid_override", id);
  }
  LoadLights(panel);
}

void RendererOpenGL3::LoadLights(const Form& panel) {
  lights.clear();
  const Form* panel_lighting = panel.GetPropertyPointer("lighting");
  if (panel_lighting != nullptr) {
    vlt::render::ForEachChildOfType(*panel_lighting, "light", [this](const Form& light) {
      lights.push_back(ReadLight(light));
    });
  }
  if (const Form* camera = panel.GetPropertyPointer("camera")) {
    // Head lights follow the camera form's eye and look along its aim.
    const glm::vec3 eye =
        vlt::render::ChildXYZ(camera->GetPropertyReference("cam_eye"), "position", glm::vec3(0.0f));
    const Form& aim = camera->GetPropertyReference("cam_aim");
    const glm::vec3 direction = aim.HasProperty("position")
                                    ? vlt::render::ChildXYZ(aim, "position", glm::vec3(0.0f)) - eye
                                    : glm::vec3(0.0f);
    if (const Form* lighting = camera->GetPropertyPointer("lighting")) {
      vlt::render::ForEachChildOfType(*lighting, "light", [&](const Form& light) {
        PanelLight record = ReadLight(light);
        record.position += eye;
        record.aim = direction;
        lights.push_back(record);
      });
    }
  }

  for (auto& [key, program] : programs) {
    program.set("in_has_lighting", panel_lighting != nullptr);
    const int slots = std::min(program.lightCount, kMaxLightSlots);
    for (int slot = 0; slot < slots; ++slot) program.set(SlotNames(slot).type, 0u);
    const int used = std::min(static_cast<int>(lights.size()), slots);
    for (int slot = 0; slot < used; ++slot) {
      const PanelLight& light = lights[static_cast<std::size_t>(slot)];
      const LightSlotNames& names = SlotNames(slot);
      program.set(names.type, light.type);
      program.set(names.position, light.position);
      program.set(names.color, light.color);
      program.set(names.aim, light.aim);
      program.set(names.intensity, light.intensity);
      program.set(names.range, light.range);
      program.set(names.cone_angle, light.cone_angle);
      program.set(names.attenuation, light.attenuation);
    }
  }
}

void RendererOpenGL3::panelUnderlayPostCamera() {
  programs.at("poly");
  programs.at("text");
  fbos.at("main");
}

void RendererOpenGL3::panelOverlay() {
  ShaderProgram& poly = programs.at("poly");
  programs.at("text");
  fbos.at("main");

  drawAllBins();

  // Meshes that wait for the bins: translucent, lidar and with material.
  for (std::uint64_t id : deferred_mesh_ids) meshes[id].draw();
  deferred_mesh_ids.clear();

  // The floor decoration; its geometry is flushed here so that it belongs to
  // this panel rather than waiting for the next panel's flush.
  if (currentPanel != nullptr && currentPanel->HasProperty("decorations") && show_floor) {
    const Form& floor =
        currentPanel->GetPropertyReference("decorations").GetPropertyReference("zfloor");
    static const std::string kNone;
    if (!floor.IsNil() && vlt::render::ChildWord(floor, "display", kNone) == "true") {
      draw(floor.GetPropertyReference("quad"), std::nullopt);
      drawAllBins();
    }
  }

  const Form* border =
      currentPanel == nullptr ? nullptr : currentPanel->GetPropertyPointer("border");
  if (border != nullptr) {
    const float thickness = vlt::render::ChildValue(*border, "thickness", 1.0f);
    const float alpha = vlt::render::ChildValue(*border, "alpha", 1.0f);
    poly.set("in_transparency", 1.0f - std::clamp(alpha, 0.0f, 1.0f));
    const Corners corners = ReadCorners(*border).value_or(
        Corners{kBorderColor, kBorderColor, kBorderColor, kBorderColor});

    poly.set("in_view", glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -1.0f)));
    poly.set("in_projection", glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 100.0f));
    poly.set("in_axis", glm::mat4(1.0f));
    poly.set("in_has_lighting", 0);
    glDisable(GL_DEPTH_TEST);

    // The band is `thickness` framebuffer pixels on every side, never wider
    // than the panel.
    const float aspect = currentCamera.aspect;
    const float bx = std::min(
        {1.0f / aspect, 1.0f, thickness * 2.0f / static_cast<float>(currentCamera.viewportWidth)});
    const float by = aspect * bx;
    const glm::uvec2 id = vlt::render::PickIdWords(vlt::FirstUuid(*currentPanel));
    const glm::vec2 uv(1.0f, 0.0f);
    const glm::vec3 normal(0.0f, 0.0f, 1.0f);
    const glm::vec4 none(0.0f);
    auto corner = [&](glm::vec2 outer, glm::vec2 inner, const glm::vec3& color) {
      scratch_bin.push({{outer, 0.0f}, color, none, uv, normal}, id, true);
      scratch_bin.push({{inner, 0.0f}, color, none, uv, normal}, id, true);
    };
    scratch_bin.clear();
    corner({-1, 1}, {bx - 1, 1 - by}, corners[0]);
    corner({-1, -1}, {bx - 1, by - 1}, corners[3]);
    corner({1, -1}, {1 - bx, by - 1}, corners[2]);
    corner({1, 1}, {1 - bx, 1 - by}, corners[1]);
    corner({-1, 1}, {bx - 1, 1 - by}, corners[0]);
    glUseProgram(poly.id);
    drawAndUnbin(scratch_bin, GL_TRIANGLE_STRIP, true, GL_FILL);

    glEnable(GL_DEPTH_TEST);
    poly.set("in_transparency", 0.0f);
  }

  // The next panel must not inherit this one's pick-id override.
  poly.set("in_uuid_override", glm::uvec2(0));
}
