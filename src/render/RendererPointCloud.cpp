// Point clouds: the cache of clouds converted once into GPU buffers, their
// per-point labels, and the draw of the points as sprites and the labels as
// glyphs.
#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>
#include <iostream>
#include <sstream>

#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/VertexLayout.h"

using vlt::render::ChildValue;
using vlt::render::ChildWord;
using vlt::render::IsSwitchedOn;
using vlt::render::RgbaRows;
using vlt::render::Vec3Rows;

namespace {

// Glyph vertices of one vertex form beyond which no further label is made:
// 100,000,000 bytes of 60-byte vertices.
constexpr std::size_t kLabelVertexLimit = 100'000'000 / 60;
// Significant digits beyond this are invisible zeros.
constexpr int kMaxLabelPrecision = 150;

// A switch given as a number: present and not 0 (NaN counts as on).
bool NumberSwitch(const Form& form, std::string_view type) {
  const Form* property = form.GetPropertyPointer(type);
  return property != nullptr && vlt::render::RowValue(*property, 0) != 0.0f;
}

// The label bin of a font, made with the atlas of the renderer's entry of
// that name when the cloud has none yet.
RendererOpenGL3::FontBin& LabelBin(
    std::map<RendererOpenGL3::FontKey, RendererOpenGL3::FontBin>& own,
    const RendererOpenGL3::FontKey& key,
    const std::map<RendererOpenGL3::FontKey, RendererOpenGL3::FontBin>& known) {
  // The reference handed back stays good while further fonts are added, because a std::map does
  // not move its entries; the build keeps it for the whole cloud.
  auto found = own.find(key);
  if (found != own.end()) return found->second;
  RendererOpenGL3::FontBin bin;
  auto atlas = known.find(key);
  // The key is the font name with its discard-by-alpha flag. When the renderer has the name only
  // under the opposite flag, that entry's atlas serves; with neither, the new bin keeps its
  // default atlas fields.
  if (atlas == known.end()) atlas = known.find({key.first, !key.second});
  if (atlas != known.end()) {
    bin.atlas_path = atlas->second.atlas_path;
    bin.glyph_grid = atlas->second.glyph_grid;
    bin.glyph_aspect = atlas->second.glyph_aspect;
  }
  return own.emplace(key, std::move(bin)).first->second;
}

}  // namespace

RendererOpenGL3::BinnableText RendererOpenGL3::PointCloud::Labels::DefaultStyle() {
  BinnableText style;
  style.chars_per_line = 40;
  style.billboard = true;
  style.color = {0.8f, 0.8f, 0.87f};
  style.font_size = 0.02f;
  style.font = "default";
  style.discard_by_alpha = true;
  style.backplate_color = glm::vec3(0.15f);
  return style;
}

void RendererOpenGL3::DrawPointCloud(const Form& form, const std::optional<glm::mat4>& model) {
  // Fetched before any setting is read: a rebuild runs clear(), which puts these same fields back
  // to their defaults and would wipe them if they were filled in first.
  PointCloud& cloud = getPointCloud(form);
  static const std::string kNone;
  cloud.elevation_texture = ChildWord(form, "elevation_texture", kNone);
  cloud.particle_texture = ChildWord(form, "particle_texture", kNone);
  cloud.point_size = ChildValue(form, "point_size");
  cloud.point_is_circle = NumberSwitch(form, "point_is_circle");
  cloud.point_is_deep = NumberSwitch(form, "point_is_deep");
  // On unless the word is exactly "false", so a form without the property shows its points.
  cloud.show_points = ChildWord(form, "show_points", kNone) != "false";
  cloud.show_text = IsSwitchedOn(form, "show_text");
  cloud.text_offset =
      vlt::render::ChildXYZ(form.GetPropertyReference("show_text"), "position", glm::vec3(0.0f));
  if (form.HasProperty("highlight")) {
    cloud.highlight = vlt::render::ChildRGBA(form, "highlight", cloud.highlight);
  }
  cloud.draw(model);
}

RendererOpenGL3::PointCloud& RendererOpenGL3::getPointCloud(const Form& form) {
  const std::uint64_t key = vlt::FirstUuid(form);
  PointCloud& cloud = pointclouds[key];
  // A dynamic form is converted again on each call, so edits to its vertices show up at the next
  // draw.
  if (form.HasProperty("dynamic")) cloud.built = false;

  static const std::string kNone;
  const std::string& wanted = ChildWord(form, "color_to_render", kNone);
  // Colours are written into the vertex buffer at build time, so choosing another colour property
  // means building again. A name that the first vertex form lacks leaves the built cloud as it is.
  if (wanted != cloud.color_property) {
    if (form.GetPropertyReference("vertex").HasProperty(wanted)) {
      cloud.color_property = wanted;
      cloud.built = false;
    } else {
      std::cerr << "[!] Vertex property <" << wanted
                << "> doesn't exist. Defaulting to <color> instead.\n";
    }
  }
  // Past builds are reused whole: a changed position or label in a form that is not dynamic is not
  // seen until something else resets the flag, such as release() or another colour property.
  if (cloud.built) return cloud;

  cloud.clear();
  cloud.id = key;
  const glm::mat4& view = currentCamera.view;
  const glm::vec3 normal = -glm::vec3(view[1][3], view[2][3], view[3][3]);

  // Stays null when the form has no "show_text" or the style names no source; AddVertexForm then
  // adds points without labels.
  FontBin* label_bin = nullptr;
  if (const Form* style = form.GetPropertyPointer("show_text")) {
    if (cloud.ReadLabelStyle(form, *style)) {
      BinnableText& text = cloud.labels.text;
      // Looked up only after the style is read, since both the font name and the discard flag in
      // the key can be changed by it.
      label_bin = &LabelBin(text.fonts, {text.font, text.discard_by_alpha}, fonts);
      text.font_bin = label_bin;
    }
  }
  // Labels are binned about the cloud, as its points are: the draw puts both
  // through the cloud's model matrix, so they follow it when it moves.
  struct AxisRestore {
    // Captured when the object is made, before the axis is replaced below, and put back by the
    // destructor on every way out, exceptions included.
    glm::mat4 parents = Bin::current_axis;
    ~AxisRestore() { Bin::current_axis = parents; }
  } restore;
  Bin::current_axis = glm::mat4(1.0f);
  // The search only reads; it is not declared const.
  const std::vector<Form*> vertices = const_cast<Form&>(form).GetAllFormPtrsByType("vertex");
  for (Form* vertex : vertices) cloud.AddVertexForm(*vertex, form, normal, label_bin);
  // One vertex form whose ids follow one draw, a row for each point: the
  // program makes them, and the GPU holds no list of them.
  cloud.id_draw.reset();
  // Counted here because updateGpuBuffers empties the id list when the ids are left to the
  // program.
  const std::size_t count = cloud.points.ids.size();
  // At least one id for each point is needed: with fewer, the later points fall back to the form's
  // first id and no longer follow a sequence.
  if (vertices.size() == 1 && count > 0 && vertices[0]->uuid.size() >= count) {
    // The last point is checked against the sequence too: with 5 points, the id 4 steps after the
    // draw must equal ids[4]. Otherwise the ids are uploaded as a list.
    const auto draw = vertices[0]->uuid.FollowedDraw();
    if (draw && vlt::render::PickIdWords(Form::Fused<unsigned long long>::FollowingId(
                    *draw, count - 1)) == cloud.points.ids[count - 1]) {
      cloud.id_draw = draw;
    }
  }

  // Must come after id_draw is settled, which decides how the ids are stored, and before the
  // memory is released, since it uploads from that memory.
  cloud.updateGpuBuffers();
  // From now on the GPU holds the points and glyphs.
  cloud.points.releaseMemory();
  cloud.labels.text.backplate_bin.releaseMemory();
  for (auto& [font, bin] : cloud.labels.text.fonts) bin.releaseMemory();
  // The pointer leads into the caller's form, which the cloud does not own, so it is not kept
  // beyond the build.
  cloud.labels.source = nullptr;
  // Set last, so a build cut short by an exception is tried again at the next call.
  cloud.built = true;
  return cloud;
}

// Overrides the label settings property by property, leaving absent ones as they were. The result
// tells whether a source was named; without one the style is still applied but no labels are made.
bool RendererOpenGL3::PointCloud::ReadLabelStyle(const Form& cloud, const Form& style) {
  BinnableText& text = labels.text;
  // Labels carry the cloud's own id, whereas each point is pushed with the id of its row.
  text.id = vlt::render::PickIdWords(vlt::FirstUuid(cloud));
  auto word = [&style](const char* name) -> const std::string& {
    return vlt::FirstWord(style.GetPropertyReference(name));
  };
  auto value = [&style](const char* name) { return ChildValue(style, name); };

  if (style.HasProperty("font")) text.font = word("font");
  if (style.HasProperty("font_size")) text.font_size = value("font_size");
  if (style.HasProperty("color")) text.color = vlt::render::ChildRGB(style, "color", text.color);
  if (style.HasProperty("highlight")) {
    text.highlight = vlt::render::ChildRGBA(style, "highlight", text.highlight);
  }
  if (const Form* gradient = style.GetPropertyPointer("gradient")) {
    // Colours given by the form replace the previous gradient instead of extending it.
    text.gradient.clear();
    vlt::render::ForEachChildOfType(*gradient, "color", [&text](const Form& color) {
      text.gradient.emplace_back(ChildValue(color, "r"), ChildValue(color, "g"),
                                 ChildValue(color, "b"));
    });
  }
  // Read before the backplate, which turns the flag on again: with both properties present, the
  // plate wins.
  if (style.HasProperty("no_discard_alpha")) text.discard_by_alpha = false;
  if (const Form* backplate = style.GetPropertyPointer("backplate")) {
    // A plate keeps discard by alpha on, as text forms do.
    text.backplate = true;
    text.discard_by_alpha = true;
    text.backplate_color = vlt::render::ChildRGB(*backplate, "color", text.backplate_color);
  }
  if (style.HasProperty("chars_per_line")) {
    // Negative numbers become 0 before the cast; -1 would otherwise turn into a huge unsigned line
    // length.
    text.chars_per_line =
        static_cast<unsigned>(std::max(0, vlt::render::WholeInt(value("chars_per_line"))));
  }
  if (style.HasProperty("billboard")) text.billboard = word("billboard") != "false";
  if (style.HasProperty("align")) text.align = word("align");
  if (style.HasProperty("valign")) text.valign = word("valign");
  if (style.HasProperty("shrink_to_fit_n_chars") && word("shrink_to_fit_n_chars") != "false") {
    text.shrink_to = value("shrink_to_fit_n_chars");
  }
  if (style.HasProperty("postfix")) labels.postfix = word("postfix");
  if (style.HasProperty("prefix")) labels.prefix = word("prefix");
  if (style.HasProperty("precision")) {
    labels.precision = std::clamp(vlt::render::WholeInt(value("precision")), 0, kMaxLabelPrecision);
  }
  if (style.HasProperty("fixed")) labels.fixed = word("fixed") != "false";
  if (style.HasProperty("from")) labels.from = word("from");

  // The source: a path of property names from the cloud; a step that does
  // not resolve ends at the null form.
  const Form* source = style.GetPropertyPointer("source");
  if (source == nullptr) return false;
  // With the words "vertex", "position", "x" the walk ends at the x form of the first vertex's
  // position. An empty word list leaves the cloud form itself as the source.
  const Form* reached = &cloud;
  for (const std::string& step : source->word) reached = &reached->GetPropertyReference(step);
  labels.source = reached;
  return true;
}

void RendererOpenGL3::PointCloud::AddVertexForm(const Form& vertex, const Form& cloud,
                                                const glm::vec3& normal, FontBin* label_bin) {
  const Form* position_form = vertex.GetPropertyPointer("position");
  const Vec3Rows position(position_form, "x", "y", "z");
  // The colour named by "color_to_render" when the cloud's first vertex form
  // has it, "color" otherwise.
  static const std::string kColor = "color";
  const std::string& wanted = ChildWord(cloud, "color_to_render", kColor);
  const std::string& color_name =
      cloud.GetPropertyReference("vertex").HasProperty(wanted) ? wanted : kColor;
  // The name was chosen by looking at the cloud's first vertex form. If this one lacks that
  // property, its points take the default colour.
  const Vec3Rows color(vertex.GetPropertyPointer(color_name), "r", "g", "b");
  const RgbaRows highlight_rows(vertex.GetPropertyPointer("highlight"));
  const Form* intensity = vertex.GetPropertyPointer("intensity");
  const Form* uv = vertex.GetPropertyPointer("texture_coord");
  const Form* s = uv == nullptr ? nullptr : uv->GetPropertyPointer("s");
  const Form* t = uv == nullptr ? nullptr : uv->GetPropertyPointer("t");

  std::size_t rows = vlt::render::RowCount(vertex);
  // A form that counts at most one row may still hold columns: with one id and 1000 x values it
  // yields 1000 points, which all pick as that one id. An empty x column yields none.
  if (rows <= 1 && position_form != nullptr) {
    if (const Form* x = position_form->GetPropertyPointer("x")) rows = x->value.size();
  }

  points.reserveAdditional(rows);
  const Form* source = labels.source;
  const bool labelled = label_bin != nullptr && source != nullptr;
  if (labelled) {
    // Estimates three glyphs a row, up to the label limit: 1000 rows reserve 3000, while 1,000,000
    // rows are held to 1,666,666 / 6 + 3 = 277,780.
    const std::size_t label_glyphs = std::min(3 * rows, kLabelVertexLimit / 6 + 3);
    label_bin->reserveAdditional(label_glyphs, std::min(rows, label_glyphs));
  }

  std::ostringstream number;
  number.precision(labels.precision);
  // Fixed notation makes the precision count decimals instead of significant digits: at precision
  // 2, 3.14159 reads 3.14 with it and 3.1 without.
  if (labels.fixed) number.setf(std::ios::fixed, std::ios::floatfield);
  // Holds vertices despite its name, six for each byte of label text, and starts from 0 for every
  // vertex form.
  std::size_t glyphs = 0;
  bool allowed = true;
  BinnableText& text = labels.text;
  const Defaults defaults;

  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint64_t pick = i < vertex.uuid.size() ? vertex.uuid[i] : vlt::FirstUuid(vertex);
    Bin::DeferredVertex point;
    point.position = position.at(i);
    point.color = color.present() ? color.at(i) : defaults.color;
    // Intensity wins over a highlight: it travels in the fourth component of the second colour,
    // and the highlight rows are then ignored.
    if (intensity != nullptr) {
      point.color_2nd = {0.0f, 0.0f, 0.0f, vlt::render::RowValue(*intensity, i)};
    } else if (highlight_rows.present()) {
      point.color_2nd = highlight_rows.at(i);
    }
    if (uv != nullptr) {
      point.texture_coords = {s == nullptr ? 0.0f : vlt::render::RowValue(*s, i),
                              t == nullptr ? 0.0f : vlt::render::RowValue(*t, i)};
    }
    point.normal = normal;
    // Copied now because the point is moved into the bin on the next line and the label still
    // needs its place.
    const glm::vec3 at = point.position;
    points.push(std::move(point), vlt::render::PickIdWords(pick), false);

    if (!labelled || !allowed) continue;
    // Tested before a label is made, so the last one may overshoot. With 10-byte labels on every
    // row, 27,777 make 1,666,620 vertices, one more is let through to 1,666,680, and the next row
    // stops.
    if (glyphs > kLabelVertexLimit) {
      std::cout << "[!] Note: text limit exceeded. "
                << "Showing at most " << i << " text points." << std::endl;
      // Only labels end here; the loop goes on so that the remaining points are still added.
      allowed = false;
      continue;
    }
    // Rows past the end of the source get no label.
    if (labels.from == "value") {
      if (i >= source->value.size()) continue;
      number.str({});
      number << source->value[i];
      const std::string formatted = number.str();
      text.text = labels.prefix;
      // Cuts the number at its first blank; when there is none, find_first_of gives npos and the
      // whole text is kept.
      text.text += std::string_view(formatted).substr(0, formatted.find_first_of(" \t\n"));
    } else {
      if (i >= source->word.size()) continue;
      text.text = labels.prefix;
      text.text += source->word[i];
    }
    text.text += labels.postfix;
    text.position = at;
    renderer->binText(text.text, text.position, text.id, text.chars_per_line, text.billboard,
                      text.color, text.highlight, text.selection, text.font_size, text.gradient,
                      text.font, text.discard_by_alpha, text.backplate, text.backplate_color,
                      text.align, text.valign, label_bin, &text.backplate_bin, text.shrink_to);
    glyphs += 6 * text.text.size();
  }
}

void RendererOpenGL3::PointCloud::clear() {
  points.clear();
  // Reset before updateGpuBuffers runs below, so that the emptied cloud takes the ordinary upload
  // path.
  id_draw.reset();
  elevation_texture = Global::Renderer::use_default_texture_fallback ? "default" : "";
  highlight = glm::vec4(0.0f);
  point_size = 1.0f;
  point_is_circle = false;
  point_is_deep = false;
  show_points = true;
  show_text = false;
  text_offset = glm::vec3(0.0f);
  // The label bins of the last build go with their GL objects; the next
  // build makes bins only for the fonts its labels use.
  for (auto& [font, bin] : labels.text.fonts) bin.release();
  labels = Labels{};
  points.vertex_buffer.initialize("PointCloudVerts");
  points.id_buffer.initialize("PointCloudUuids");
  updateGpuBuffers();
}

void RendererOpenGL3::PointCloud::updateGpuBuffers() {
  program = &renderer->programs.at("poly");
  if (id_draw) {
    const std::size_t count = points.ids.size();
    // Swapping with an empty vector gives the memory back, which clear() would not; hence the
    // count is taken first.
    std::vector<glm::uvec2>().swap(points.ids);
    vlt::render::FillBuffer(points.vertex_buffer, "Veltra VBO", points.vertices.data(),
                            count * sizeof(Bin::DeferredVertex));
    vlt::render::FillBuffer(points.id_buffer, "Veltra VBO", nullptr, 0);
    vlt::render::PointAttributes(points.vertex_array, points.vertex_buffer, points.id_buffer,
                                 *program, vlt::render::PolygonAttributes(),
                                 sizeof(Bin::DeferredVertex));
    // The id buffer is empty, so an enabled array would have nothing to fetch from. The call acts
    // on the vertex array bound at that moment and so has to follow PointAttributes. A negative
    // location means the program has no such attribute.
    if (const int location = program->attributeLocation("in_uuid"); location >= 0)
      glDisableVertexAttribArray(static_cast<GLuint>(location));
    points.uploaded_count = count;
  } else {
    points.upload(points, *program);
  }
  labels.text_program = &renderer->programs.at("text");
  for (auto& [font, bin] : labels.text.fonts) {
    if (bin.empty()) {
      // A zero count is what makes draw() skip this font.
      bin.uploaded_count = 0;
      continue;
    }
    bin.upload();
  }
}

void RendererOpenGL3::PointCloud::release() {
  points.release();
  for (auto& [font, bin] : labels.text.fonts) bin.release();
  labels.text.fonts.clear();
  // Makes the next getPointCloud convert the form again instead of drawing from released buffers.
  built = false;
}

void RendererOpenGL3::PointCloud::draw(const std::optional<glm::mat4>& model) {
  // A build that failed (no program) left nothing to draw.
  if (program == nullptr || labels.text_program == nullptr) return;
  const glm::mat4 axis = model.value_or(glm::mat4(1.0f));

  if (show_points) {
    ShaderProgram& p = *program;
    p.set("in_rim", 0);
    // Sizes are meant for a viewport 850 pixels high and grow with it: a point size of 3 becomes 6
    // at 1700 pixels.
    p.set("in_point_size",
          static_cast<float>(renderer->currentCamera.viewportHeight) / 850.0f * point_size);
    p.set("in_point_based", point_is_circle ? 1 : 0);
    p.set("in_round_point", point_is_deep ? 1 : 0);
    p.set("in_flat_point", point_is_deep ? 0 : 1);
    p.set("in_is_textured", 0);
    p.set("in_is_point_textured", 0);
    p.set("in_texture_num_channels", 4);
    // A texture on every sprite, then one sampled at the points' texture
    // coordinates; both on unit 0, the second replacing the first.
    auto bind = [&p](const std::string& path) {
      Texture* texture = getTexture(path, false, false, "");
      if (!texture->isInitialized()) return false;
      p.set("in_is_textured", 1);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(texture->type, texture->id);
      p.set("in_texture", TexImageUnit{0});
      p.set("in_texture_num_channels", texture->channels);
      BindRemapTexture(p, *texture);
      return true;
    };
    if (!particle_texture.empty() && bind(particle_texture)) p.set("in_is_point_textured", 1);
    if (!elevation_texture.empty()) bind(elevation_texture);
    p.set("in_highlight", highlight);
    p.set("in_axis", axis);
    // In a batch of the driver's own, as a large kept chart is (DrawKept).
    const bool alone = points.uploaded_count >= kTrimAfterKeptVertices;
    if (id_draw) {
      // Tells the program to derive each point's id from the first one, as the id attribute is
      // switched off for such clouds.
      p.set("in_kept_made_ids", true);
      p.set("in_kept_id_draw", vlt::render::PickIdWords(*id_draw));
    }
    // Waits for the GPU to finish earlier work, and again after the draw, so that a large cloud
    // shares a batch with nothing else.
    if (alone) glFinish();
    points.draw(GL_POINTS, GL_FILL);
    if (alone) glFinish();
    p.set("in_kept_made_ids", false);
    renderer->frameKeptVertices += points.uploaded_count;

    // Uniform values stay in the program between draws, and "poly" also draws other things, so
    // everything changed above goes back to its resting value.
    p.set("in_point_size", 5.0f);
    p.set("in_flat_point", 0);
    p.set("in_point_based", 0);
    p.set("in_round_point", 0);
    p.set("in_is_textured", 0);
    p.set("in_texture_num_channels", 4);
    p.set("in_use_remap_texture", 0);
    p.set("in_highlight", glm::vec4(0.0f));
    p.set("in_axis", glm::mat4(1.0f));
    p.set("in_is_point_textured", 0);
  }

  if (show_text) {
    ShaderProgram& text = *labels.text_program;
    // The offset is applied inside the model matrix and turns with the cloud. With a model that
    // moves by (10, 0, 0) and an offset of (0, 0, 1), a label at the origin lands at (10, 0, 1).
    text.set("in_axis", glm::translate(axis, text_offset));
    for (auto& [font, bin] : labels.text.fonts) {
      if (bin.uploaded_count == 0) continue;
      // Shadowing is switched on for fonts with "-sdf" in their name and off again after each, so
      // it does not carry over to the next font.
      const bool shadow = font.first.find("-sdf") != std::string::npos;
      if (shadow) text.set("in_shadow", 1);
      renderer->setShaderFont(text, font, labels.text.fonts);
      bin.draw();
      if (shadow) text.set("in_shadow", 0);
    }
    text.set("in_axis", glm::mat4(1.0f));
  }
  // Leaves "poly" current whichever of the two parts was drawn.
  glUseProgram(renderer->programs.at("poly").id);
}
