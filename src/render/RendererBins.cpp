// The deferred vertex bins: appends, the upload-and-draw of one bin, the
// per-panel flush, and the pick id a form's vertices carry.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/VertexLayout.h"

// Positions are placed when they are appended, with current_axis, which pushAxis and popAxis keep
// equal to the top of the axis stack; a later change of axis does not move them. Pass `transform`
// as false for positions already placed. Both lists must grow together, since uploads size both
// buffers by the number of ids.
void RendererOpenGL3::Bin::push(DeferredVertex&& vertex, const glm::uvec2& id, bool transform) {
  if (transform) vertex.position = glm::vec3(current_axis * glm::vec4(vertex.position, 1.0f));
  vertices.push_back(vertex);
  ids.push_back(id);
}

// `n` counts the vertices still to come, not the total.
void RendererOpenGL3::Bin::reserveAdditional(std::size_t n) {
  if (vertices.capacity() < vertices.size() + n) vertices.reserve(vertices.size() + n);
  if (ids.capacity() < ids.size() + n) ids.reserve(ids.size() + n);
}

// Keeps the capacity, so that the next frame fills the lists without allocating; releaseMemory
// gives it back.
void RendererOpenGL3::Bin::clear() {
  vertices.clear();
  ids.clear();
}

void RendererOpenGL3::Bin::releaseMemory() {
  std::vector<DeferredVertex>().swap(vertices);
  std::vector<glm::uvec2>().swap(ids);
}

namespace {

// Deletes a GL object when it exists; the wrapper can create a new one.
void DestroyIfLive(GLObject& object) {
  // destroy() prints a complaint for an object that was never created, hence the check.
  if (object.isInitialized()) object.destroy();
}

}  // namespace

void RendererOpenGL3::GpuBuffers::upload(const Bin& bin, ShaderProgram& layout) {
  const std::size_t count = bin.ids.size();
  vlt::render::FillBuffer(vertex_buffer, "Veltra VBO", bin.vertices.data(),
                          count * sizeof(Bin::DeferredVertex));
  vlt::render::FillBuffer(id_buffer, "Veltra VBO", bin.ids.data(), count * sizeof(glm::uvec2));
  vlt::render::PointAttributes(vertex_array, vertex_buffer, id_buffer, layout,
                               vlt::render::PolygonAttributes(), sizeof(Bin::DeferredVertex));
  // Remembered apart from the bin, so that draw works after the bin has been cleared or refilled.
  uploaded_count = count;
}

void RendererOpenGL3::GpuBuffers::draw(unsigned mode, unsigned polygon_mode) const {
  // Nothing was uploaded yet, or release() ran.
  if (!vertex_array.isInitialized()) return;
  // The count is kept in 64 bits but drawn as an int; the clamp prevents a negative count.
  const auto count = static_cast<int>(std::min<std::uint64_t>(uploaded_count, INT_MAX));
  vertex_array.draw(count, mode, polygon_mode);
}

void RendererOpenGL3::GpuBuffers::release() {
  DestroyIfLive(vertex_buffer);
  DestroyIfLive(id_buffer);
  DestroyIfLive(vertex_array);
  uploaded_count = 0;
}

void RendererOpenGL3::KeptCurve::release() {
  buffers.release();
  DestroyIfLive(pyramid_buffer);
  pyramid = {};
}

namespace {

using Glyph = RendererOpenGL3::FontBin::Glyph;
using GlyphRun = RendererOpenGL3::FontBin::Run;
// Two vec3 of 12 bytes and one 32-bit word, with no padding. sendChunk uses this size as the
// attribute stride.
static_assert(sizeof(Glyph) == 28);
static_assert(sizeof(GlyphRun) == 64);

// Lists beyond this many bytes (more than a chunk of glyphs) give their
// memory back once uploaded: the GPU holds the glyphs, and a large text
// should not be kept twice.
constexpr std::size_t kKeptGlyphBytes = std::size_t{4} << 20;

const glm::vec4 kGlyphSelectionColor(1.0f, 0.3f, 0.0f, 1.0f);

// Per corner of a glyph quad, in drawing order (bottom left, bottom right,
// top right, bottom left, top right, top left): the signs of the width and
// height axes and how many depth lifts; the text program holds the same.
constexpr float kGlyphCorners[6][3] = {{-1, -1, 1}, {1, -1, 0}, {1, 1, 1},
                                       {-1, -1, 1}, {1, 1, 1},  {-1, 1, 2}};

// Where the text program reads a glyph's fields.
constexpr GLuint kGlyphCentreLocation = 1;
constexpr GLuint kGlyphColorLocation = 2;
constexpr GLuint kGlyphLocation = 3;

// The offset of a corner from the glyph's centre, for corners 0 to 5. Corner 1 gets no lift and
// corner 5 gets it twice.
glm::vec3 GlyphCorner(const GlyphRun& run, int corner) {
  const float* c = kGlyphCorners[corner];
  return c[0] * run.half_across + c[1] * run.half_up + c[2] * run.lift;
}

// Writes `bytes` into the store of `buffer` when it holds them without being
// more than twice as large, and replaces the store otherwise: a text drawn
// frame after frame keeps one store rather than the driver allocating a new
// one (and the heap keeping the old) on every frame.
void Refill(VBO& buffer, std::size_t& store_bytes, const std::string& label, const void* data,
            std::size_t bytes) {
  // A store of 100 bytes is reused for 50 to 100 bytes of data; 49 would leave it more than twice
  // too large, and 101 would not fit.
  if (buffer.isInitialized() && bytes <= store_bytes && store_bytes <= 2 * bytes) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
    RendererOpenGL3::uploaded_bytes += bytes;
    return;
  }
  vlt::render::FillBuffer(buffer, label, data, bytes);
  // Only a replaced store changes the size; after a partial write the store is still as large as
  // before.
  store_bytes = bytes;
}

template <typename List>
void GiveBack(List& list) {
  // Swapping with an empty temporary frees the capacity, which clear() would keep.
  List().swap(list);
}

}  // namespace

void RendererOpenGL3::FontBin::startRun(const Run& run) {
  // At the limit the run is dropped, and glyphs pushed afterwards belong to the last run kept.
  if (runs.size() >= kMaxRuns) return;
  // last_runs is the count at the previous clear; reserving it at once spares a text of similar
  // size the repeated growth.
  if (runs.empty() && runs.capacity() < last_runs) runs.reserve(last_runs);
  runs.push_back(run);
}

void RendererOpenGL3::FontBin::push(const glm::vec3& centre, const glm::vec3& color, unsigned cell,
                                    bool selected) {
  // Each glyph stores the index of a run, so a glyph pushed before any startRun gets a default
  // one.
  if (runs.empty()) startRun(Run{});
  const auto run = static_cast<std::uint32_t>(runs.size() - 1);
  // One word packs three things: the cell in the bits below kSelected, the selection flag, and the
  // run index from bit 8 up. Run 3 adds 3 << 8 = 768. vertex(), id() and the text program's input
  // depend on this layout.
  glyphs.push_back({glm::vec3(Bin::current_axis * glm::vec4(centre, 1.0f)), color,
                    (cell & (kSelected - 1)) | (selected ? kSelected : 0u) | run << 8});
  // Sending empties the glyph list but not the runs: glyphs already sent still refer to them by
  // index, and upload() sends the run list whole.
  if (streams && glyphs.size() >= kChunkGlyphs) sendChunk();
}

bool RendererOpenGL3::FontBin::appendRecorded(const std::vector<Glyph>& more_glyphs,
                                              const std::vector<Run>& more_runs) {
  // Checked before anything is appended, so a false return leaves the bin as it was.
  if (runs.size() + more_runs.size() > kMaxRuns) return false;
  const auto first_run = static_cast<std::uint32_t>(runs.size());
  runs.insert(runs.end(), more_runs.begin(), more_runs.end());
  for (std::size_t i = 0; i < more_glyphs.size();) {
    // Up to the next full chunk at a time, sent as push would send it.
    const std::size_t room =
        streams ? kChunkGlyphs - std::min(glyphs.size(), kChunkGlyphs) : more_glyphs.size() - i;
    // If a chunk were 1000 glyphs and 900 were held, the first pass would copy 100. With a full
    // chunk already held the room is 0: nothing is copied, the chunk is sent below, and the next
    // pass goes on with an empty list.
    const std::size_t end = i + std::min(room, more_glyphs.size() - i);
    for (; i < end; ++i) {
      Glyph glyph = more_glyphs[i];
      // Recorded run indices start at 0, so they are moved past the runs already here: run 2
      // appended after 5 runs becomes run 7. The low eight bits, with cell and selection, are
      // unchanged.
      glyph.cell_and_run += first_run << 8;
      glyphs.push_back(glyph);
    }
    if (streams && glyphs.size() >= kChunkGlyphs) sendChunk();
  }
  // Matters when no glyphs were passed and the loop never ran, but the bin already held a full
  // chunk.
  if (streams && glyphs.size() >= kChunkGlyphs) sendChunk();
  return true;
}

void RendererOpenGL3::FontBin::reserveAdditional(std::size_t more_glyphs, std::size_t more_runs) {
  if (glyphs.capacity() < glyphs.size() + more_glyphs) glyphs.reserve(glyphs.size() + more_glyphs);
  if (runs.capacity() < runs.size() + more_runs) runs.reserve(runs.size() + more_runs);
}

// Rebuilds on the CPU one corner of a glyph quad from the packed glyph and its run. Only glyphs
// still in the list can be read; those sent as chunks are gone from it, and an index past the end
// makes at() throw.
RendererOpenGL3::Bin::DeferredVertex RendererOpenGL3::FontBin::vertex(std::size_t i) const {
  const Glyph& glyph = glyphs.at(i / kVerticesPerGlyph);
  const Run& run = runs.at(glyph.cell_and_run >> 8);
  // With six vertices to a glyph, i = 13 is corner 1 of glyph 2.
  const int corner = static_cast<int>(i % kVerticesPerGlyph);
  // An unset grid counts as one cell, which avoids dividing by zero below.
  const unsigned columns = std::max(1u, glyph_grid.x);
  const unsigned rows = std::max(1u, glyph_grid.y);
  const unsigned cell = glyph.cell_and_run & (kSelected - 1);
  const float cell_u = 1.0f / static_cast<float>(columns);
  const float cell_v = 1.0f / static_cast<float>(rows);
  // Cells are numbered row by row: in a grid of 16 columns, cell 18 is column 2 of row 1, so u =
  // 2/16 = 0.125.
  const float u = static_cast<float>(cell % columns) * cell_u;
  const float v = static_cast<float>(cell / columns) * cell_v;
  const float* sides = kGlyphCorners[corner];

  Bin::DeferredVertex vertex;
  vertex.position = glyph.centre + GlyphCorner(run, corner);
  vertex.color = glyph.color;
  vertex.color_2nd = (glyph.cell_and_run & kSelected) != 0 ? kGlyphSelectionColor : run.highlight;
  // v grows downwards in the atlas, so the bottom corners, whose height sign is negative, take the
  // far edge of the cell.
  vertex.texture_coords = {sides[0] > 0 ? u + cell_u : u, sides[1] < 0 ? v + cell_v : v};
  // The centre can be left out, since moving a triangle does not change its normal.
  vertex.normal =
      -vlt::render::FaceNormal(GlyphCorner(run, 0), GlyphCorner(run, 1), GlyphCorner(run, 2));
  return vertex;
}

// The id belongs to the run, so all vertices of its glyphs share it.
glm::uvec2 RendererOpenGL3::FontBin::id(std::size_t i) const {
  const Run& run = runs.at(glyphs.at(i / kVerticesPerGlyph).cell_and_run >> 8);
  return {run.id_low, run.id_high};
}

// Resets the filling side only. The chunks and uploaded_count stay, so the last upload can still
// be drawn, and the next fill starts again at chunk 0 and can reuse its store.
void RendererOpenGL3::FontBin::clear() {
  last_runs = runs.size();
  sent = 0;
  filled_chunks = 0;
  // Judged by capacity, not size, because the capacity is what stays allocated.
  if (glyphs.capacity() * sizeof(Glyph) + runs.capacity() * sizeof(Run) > kKeptGlyphBytes) {
    GiveBack(glyphs);
    GiveBack(runs);
  } else {
    glyphs.clear();
    runs.clear();
  }
}

// Frees the lists in main memory; the GL objects are left to release().
void RendererOpenGL3::FontBin::releaseMemory() {
  GiveBack(glyphs);
  GiveBack(runs);
  last_runs = 0;
}

void RendererOpenGL3::FontBin::sendChunk() {
  // Chunks of an earlier upload are reused in order, and a new one is added only when all are
  // taken. The reference is fetched after the growth, which may move the elements.
  if (filled_chunks == chunks.size()) chunks.emplace_back();
  Chunk& chunk = chunks[filled_chunks++];
  Refill(chunk.buffer, chunk.store_bytes, "Veltra glyphs", glyphs.data(),
         glyphs.size() * sizeof(Glyph));
  chunk.count = glyphs.size();
  sent += glyphs.size();
  // A running capture copies the glyphs before the list is cleared. capture_from skips those that
  // were in the list ahead of the captured part.
  if (capture != nullptr) {
    const std::size_t from = std::min(capture_from, glyphs.size());
    if (capture->size() + (glyphs.size() - from) > capture_limit) {
      // Past the limit the capture stops for good and is marked as overflowed; what it collected
      // so far is incomplete.
      capture_overflow = true;
      capture = nullptr;
    } else {
      capture->insert(capture->end(), glyphs.begin() + static_cast<std::ptrdiff_t>(from),
                      glyphs.end());
    }
    // The skipped glyphs were all in this chunk, so the next one is captured from its start.
    capture_from = 0;
  }
  // Must come after the store is filled, the counts are taken and the capture is made, as all of
  // them read the list.
  glyphs.clear();

  // The attributes at the locations the text program gives them.
  chunk.array.initialize("Veltra glyph VAO");
  glBindVertexArray(chunk.array.id);
  // The attribute calls below record whichever buffer is bound at that moment, so the chunk's own
  // must be bound first.
  glBindBuffer(GL_ARRAY_BUFFER, chunk.buffer.id);
  auto point = [](GLuint location, int components, std::size_t offset, bool whole) {
    if (whole) {
      // The packed word has to reach the shader as an integer. Converted to float it would keep
      // only 24 significant bits and lose part of the run index or the cell.
      glVertexAttribIPointer(location, components, GL_UNSIGNED_INT, sizeof(Glyph),
                             reinterpret_cast<void*>(offset));
    } else {
      glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, sizeof(Glyph),
                            reinterpret_cast<void*>(offset));
    }
    glEnableVertexAttribArray(location);
    // Advances once per instance: one record serves all corners of a glyph.
    glVertexAttribDivisor(location, 1);
  };
  point(kGlyphCentreLocation, 3, offsetof(Glyph, centre), false);
  point(kGlyphColorLocation, 3, offsetof(Glyph, color), false);
  point(kGlyphLocation, 1, offsetof(Glyph, cell_and_run), true);
  glBindVertexArray(0);
}

void RendererOpenGL3::FontBin::upload() {
  // Sends the rest that did not fill a chunk; full chunks may have gone out already while the bin
  // was filling.
  if (!glyphs.empty()) sendChunk();
  // Chunks past this upload's go with their stores.
  for (std::size_t i = filled_chunks; i < chunks.size(); ++i) {
    DestroyIfLive(chunks[i].buffer);
    DestroyIfLive(chunks[i].array);
  }
  // The wrappers' destructors delete nothing, so the GL objects had to be destroyed in the loop
  // above before being dropped here.
  chunks.resize(filled_chunks);
  Refill(run_buffer, run_store_bytes, "Veltra glyph runs", runs.data(), runs.size() * sizeof(Run));
  if (run_texture == 0) glGenTextures(1, &run_texture);
  glBindTexture(GL_TEXTURE_BUFFER, run_texture);
  // A texel is four 32-bit words, 16 bytes, so each 64-byte run spans four texels.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, run_buffer.id);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  // Counts the glyphs of all chunks, including those sent before this call.
  uploaded_count = sent;
}

void RendererOpenGL3::FontBin::draw() const {
  if (uploaded_count == 0 || run_texture == 0) return;
  glActiveTexture(GL_TEXTURE0 + kRunTextureUnit);
  glBindTexture(GL_TEXTURE_BUFFER, run_texture);
  // Makes unit 0 active again, so that later texture binds do not replace the run texture.
  glActiveTexture(GL_TEXTURE0);
  for (const Chunk& chunk : chunks) {
    if (!chunk.array.isInitialized()) continue;
    // One instance per glyph, each with the vertices of one quad; the corners come from the text
    // program, not from a buffer.
    chunk.array.drawInstanced(static_cast<int>(chunk.count), kVerticesPerGlyph, GL_TRIANGLES,
                              GL_FILL);
  }
}

void RendererOpenGL3::FontBin::release() {
  for (Chunk& chunk : chunks) {
    DestroyIfLive(chunk.buffer);
    DestroyIfLive(chunk.array);
  }
  chunks.clear();
  DestroyIfLive(run_buffer);
  run_store_bytes = 0;
  // A bare GL name without a wrapper, so it is deleted by hand and zeroed, which makes upload()
  // create a new one.
  if (run_texture != 0) glDeleteTextures(1, &run_texture);
  run_texture = 0;
  uploaded_count = 0;
  sent = 0;
  filled_chunks = 0;
}

// All plain bins share these two buffers, and each upload replaces their contents, so a bin must
// be drawn before the next one is uploaded.
void RendererOpenGL3::UploadBin(const Bin& bin) {
  const std::size_t count = bin.ids.size();
  glBindBuffer(GL_ARRAY_BUFFER, polygonVBO.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(Bin::DeferredVertex)),
               bin.vertices.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, polygonUuidVBO.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(glm::uvec2)), bin.ids.data(),
               GL_DYNAMIC_DRAW);
  uploaded_bytes += count * (sizeof(Bin::DeferredVertex) + sizeof(glm::uvec2));
}

void RendererOpenGL3::drawAndUnbin(Bin& bin, unsigned mode, bool unbin, unsigned polygon_mode) {
  if (bin.empty()) return;
  // Noted before the bin is cleared, while its size still holds.
  if (census) census_draws.push_back({&bin, mode, bin.size()});
  if (recording) RecordDraw(bin, mode, polygon_mode);
  UploadBin(bin);
  // A single instance with all the vertices, unlike the glyph chunks, which draw many instances of
  // few vertices.
  polygonVAO.drawInstanced(1, static_cast<int>(bin.ids.size()), mode, polygon_mode);
  if (unbin) bin.clear();
}

void RendererOpenGL3::drawAndUnbin(FontBin& bin) {
  if (bin.empty()) return;
  UnrecordableDraw();
  if (census) census_draws.push_back({&bin, GL_TRIANGLES, bin.size()});
  bin.upload();
  // Read after upload(), which sets the count for this text.
  frameGlyphBytes += bin.uploaded_count * sizeof(FontBin::Glyph);
  bin.draw();
  // Only the lists in main memory are emptied; the draw reads the chunk buffers.
  bin.clear();
}

void RendererOpenGL3::RestPoly() {
  ShaderProgram& poly = programs.at("poly");
  poly.set("in_rim", 0);
  poly.set("in_round_point", 0);
  poly.set("in_flat_point", 0);
  poly.set("in_point_based", 0);
  poly.set("in_transparency", 0.0f);
  poly.set("in_highlight", glm::vec4(0.0f));
  poly.set("in_is_textured", 0);
  poly.set("in_texture_num_channels", 4);
  poly.set("in_use_remap_texture", 0);
  // Identity, because push has already applied the axis to the bin's vertices.
  poly.set("in_axis", glm::mat4(1.0f));
}

ShaderProgram& RendererOpenGL3::UseImageBasedLighting() {
  ShaderProgram& ibl = programs.at("ibl");
  SetLightingMaps(ibl);
  ibl.set("in_round_point", 0);
  ibl.set("in_point_based", 0);
  ibl.set("in_highlight", glm::vec4(0.0f));
  ibl.set("in_is_textured", 0);
  return ibl;
}

// Flushes the bins in a fixed order: round points, square points, lines, flat triangles, lit
// triangles, then text. Each non-empty bin sets the uniforms it needs first and is emptied by its
// draw.
void RendererOpenGL3::drawAllBins() {
  ShaderProgram& poly = programs.at("poly");
  ShaderProgram& text = programs.at("text");
  fbos.at("main");

  // Points: round ones, then square ones, both with a rim.
  auto draw_points = [&](Bin& bin, int round) {
    if (bin.empty()) return;
    poly.set("in_point_size", 1.0f);
    poly.set("in_rim", 1);
    poly.set("in_point_based", 1);
    poly.set("in_round_point", round);
    poly.set("in_flat_point", 0);
    drawAndUnbin(bin, GL_POINTS, true, GL_FILL);
    // The point settings are undone at once, since the lines and flat triangles that follow use
    // the same program and do not reset them.
    poly.set("in_flat_point", 0);
    poly.set("in_round_point", 0);
    poly.set("in_point_based", 0);
    poly.set("in_rim", 0);
  };
  draw_points(round_point_bin, 1);
  draw_points(point_bin, 0);

  if (!line_bin.empty()) {
    poly.set("in_is_textured", 0);
    drawAndUnbin(line_bin, GL_LINES, true, GL_FILL);
  }
  if (!flat_triangle_bin.empty()) {
    poly.set("in_is_textured", 0);
    poly.set("in_has_lighting", 0);
    drawAndUnbin(flat_triangle_bin, GL_TRIANGLES, true, GL_FILL);
  }
  // The lit triangles draw with the lighting program, or with "poly" at rest
  // whatever ran before them.
  if (!lit_triangle_bin.empty()) {
    if (Global::Renderer::metal_shader) {
      UseImageBasedLighting();
    } else {
      RestPoly();
    }
    drawAndUnbin(lit_triangle_bin, GL_TRIANGLES, true, GL_FILL);
  }

  for (auto& [key, font_bin] : fonts) {
    // The renderer's own bins send full chunks while they fill.
    font_bin.streams = true;
    // Comes after streaming is switched on, so that an empty bin also streams when it is next
    // filled.
    if (font_bin.empty()) continue;
    setShaderFont(text, key, fonts);
    drawAndUnbin(font_bin);
  }
  // The text or lighting program may have been the last in use; callers get "poly" back as the
  // current one.
  glUseProgram(poly.id);
}

std::uint64_t RendererOpenGL3::getUuuidToRender(const Form& form, std::size_t row) const {
  return vlt::render::IdToRender(form, form.GetPropertyPointer("uuid_to_render"), row);
}

// Finds the name by address alone and never reads through the pointer, so the bin need not exist
// any more. The untyped pointer lets plain and font bins share the lookup; a bin the renderer does
// not own is "local".
std::string RendererOpenGL3::BinName(const void* bin) const {
  const std::pair<const Bin*, const char*> owned[] = {
      {&round_point_bin, "round_point_bin"},
      {&point_bin, "point_bin"},
      {&line_bin, "line_bin"},
      {&flat_triangle_bin, "flat_triangle_bin"},
      {&lit_triangle_bin, "lit_triangle_bin"},
      {&curve_bin, "curve_bin"},
      {&chart_bin, "chart"},
      {&chart_overlay_bin, "chart_overlay"},
      {&scratch_bin, "textured"},
  };
  for (const auto& [candidate, name] : owned) {
    if (static_cast<const void*>(candidate) == bin) return name;
  }
  for (const auto& [key, font_bin] : fonts) {
    if (static_cast<const void*>(&font_bin) == bin)
      return "font " + key.first + (key.second ? " discard" : " keep");
  }
  return "local";
}

// Gives primitive, vertex count and bin name: 36 vertices of chart_bin drawn as GL_TRIANGLES read
// "triangles 36 chart".
std::string RendererOpenGL3::censusLine(const BinDraw& draw) const {
  const char* primitive = "other";
  switch (draw.mode) {
    case GL_POINTS:
      primitive = "points";
      break;
    case GL_LINES:
      primitive = "lines";
      break;
    case GL_LINE_STRIP:
      primitive = "line_strip";
      break;
    case GL_LINE_STRIP_ADJACENCY:
      primitive = "line_strip_adjacency";
      break;
    case GL_TRIANGLES:
      primitive = "triangles";
      break;
    case GL_TRIANGLE_STRIP:
      primitive = "triangle_strip";
      break;
    case GL_TRIANGLE_FAN:
      primitive = "triangle_fan";
      break;
    default:
      break;
  }
  return std::string(primitive) + " " + std::to_string(draw.vertices) + " " + BinName(draw.bin);
}
