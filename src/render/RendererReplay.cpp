// Subtrees drawn again as they were last drawn: a subtree of many forms whose
// forms and surroundings did not change since its last visit puts the same
// vertices and glyphs into the panel's bins and draws the same geometry, so
// that the walk need not visit it again. The key of a recording holds what
// the drawing read beside the forms; a change (values, words, ids, types,
// children) of a form the drawing reads (the subtree's, its ancestors and
// their properties) has the subtree walked again, while changes elsewhere
// (the pointer's forms, a hover) leave it drawn from the recording. A subtree
// holding a link is walked: the drawing may read where it points. Anything a
// recording cannot repeat (a draw of its own buffers, GL
// state set for one draw, time, a cache of the renderer's) leaves the
// subtree to be walked.
#include <algorithm>
#include <optional>
#include <span>

#include "form/WriteMark.h"
#include "render/RendererOpenGL3.h"
#include "render/RendererSettings.h"
#include "render/VertexLayout.h"

namespace {

// Frames a recording may go unused before its buffers are given back.
constexpr std::uint64_t kRecordedFrames = 120;
// Frames a subtree whose forms changed before its recording was ever
// replayed is walked without recording: a scene that changes at every frame
// pays no recording at every frame.
constexpr std::uint64_t kChangingFrames = 30;
// The most a recording keeps of vertices and glyphs: a subtree of more is
// walked every frame rather than held twice.
constexpr std::size_t kRecordedBytes = std::size_t{16} << 20;
// The index that ends a primitive in the recorded draws.
constexpr std::uint32_t kRestart = 0xffffffffu;
// Ancestors looked up from a recorded subtree, at most: a deeper one is walked.
constexpr std::size_t kMaxAncestors = std::size_t{1} << 12;

// The forms a subtree's drawing may read, sorted: its own, its ancestors and
// their properties (what a form takes from the forms above it: a panel's,
// a selection, a tag). None when a form of it links to another.
std::optional<std::vector<const Form*>> ReadForms(const Form& root) {
  std::vector<const Form*> forms;
  std::vector<const Form*> pending{&root};
  while (!pending.empty()) {
    const Form* form = pending.back();
    pending.pop_back();
    if (!form->link.expired()) return std::nullopt;
    forms.push_back(form);
    for (const auto& child : form->subforms.children) {
      if (child) pending.push_back(child.get());
    }
  }
  std::size_t ancestors = 0;
  for (std::shared_ptr<const Form> up = root.parent.lock(); up; up = up->parent.lock()) {
    if (++ancestors > kMaxAncestors) return std::nullopt;
    forms.push_back(up.get());
    for (const auto& child : up->subforms.children) {
      if (child) forms.push_back(child.get());
    }
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// Whether a form of `read` (sorted) is among those written. The addresses
// are compared only: a written form may be gone by now.
bool AnyWritten(const std::vector<const Form*>& read, std::span<const Form* const> written) {
  return std::any_of(written.begin(), written.end(), [&read](const Form* form) {
    return std::binary_search(read.begin(), read.end(), form);
  });
}

}  // namespace

std::array<RendererOpenGL3::Bin*, 5> RendererOpenGL3::PanelBins() {
  return {&round_point_bin, &point_bin, &line_bin, &flat_triangle_bin, &lit_triangle_bin};
}

RendererOpenGL3::SubtreeKey RendererOpenGL3::CurrentSubtreeKey() const {
  SubtreeKey key;
  key.axis = Bin::current_axis;
  key.view = currentCamera.view;
  key.projection = currentCamera.projection;
  key.eye = currentCamera.eye;
  key.viewport = glm::vec4(currentCamera.viewportX, currentCamera.viewportY,
                           currentCamera.viewportWidth, currentCamera.viewportHeight);
  key.zoom = currentCamera.zoom;
  key.aspect = currentCamera.aspect;
  key.panel = currentPanel;
  key.framebuffer = glm::ivec2(fboWidth, fboHeight);
  key.dpi_scale = hiDpiScale;
  const bool switches[] = {show_edges,
                           show_vertices,
                           show_text,
                           show_weights,
                           show_faces,
                           show_floor,
                           isSoftware,
                           Global::Renderer::metal_shader,
                           Global::Renderer::Collapsible_text,
                           Global::Renderer::wireframe_on_select,
                           currentCamera.isOrtho};
  for (std::size_t i = 0; i < std::size(switches); ++i) {
    if (switches[i]) key.switches |= 1u << i;
  }
  return key;
}

void RendererOpenGL3::settleRecordedSubtrees() {
  const std::uint64_t now = vlt::form::WriteMark();
  const std::uint64_t from = writes_settled;
  writes_settled = now;
  if (now == from) return;
  const std::optional<std::span<const Form* const>> written = vlt::form::WrittenSince(from);
  for (auto entry = recorded_subtrees.begin(); entry != recorded_subtrees.end();) {
    RecordedSubtree& recorded = entry->second;
    // Forms written before the recording was made are no change to it.
    bool changed = !written;
    if (written && recorded.since < now) {
      const std::uint64_t skip = recorded.since > from ? recorded.since - from : 0;
      changed = AnyWritten(recorded.forms,
                           written->subspan(std::min<std::size_t>(skip, written->size())));
    }
    if (changed && written && !recorded.replayed) {
      unrecordable_subtrees[entry->first] = frameCount + kChangingFrames;
    }
    if (changed) {
      recorded.release();
      entry = recorded_subtrees.erase(entry);
    } else {
      ++entry;
    }
  }
  // A recording under way asks for the forms written since it began.
  vlt::form::ForgetWritesBefore(recording ? std::min(now, recording->writes) : now);
}

bool RendererOpenGL3::replaySubtree(const Form& form) {
  if (census || recording || !frameBegun) return false;
  settleRecordedSubtrees();
  auto entry = recorded_subtrees.find(&form);
  if (entry == recorded_subtrees.end()) return false;
  RecordedSubtree& recorded = entry->second;
  const SubtreeKey key = CurrentSubtreeKey();
  if (!(key == recorded.key)) {
    recorded.release();
    recorded_subtrees.erase(entry);
    return false;
  }
  // Every font bin it fills must be there with room for its runs.
  for (const RecordedSubtree::FontTail& tail : recorded.fonts) {
    auto font = fonts.find(tail.font);
    if (font == fonts.end() || font->second.runs.size() + tail.runs.size() > FontBin::kMaxRuns) {
      return false;
    }
  }

  for (RecordedSubtree::BinTail& tail : recorded.bins) {
    tail.bin->vertices.insert(tail.bin->vertices.end(), tail.vertices.begin(), tail.vertices.end());
    tail.bin->ids.insert(tail.bin->ids.end(), tail.ids.begin(), tail.ids.end());
  }
  for (const RecordedSubtree::FontTail& tail : recorded.fonts) {
    fonts.find(tail.font)->second.appendRecorded(tail.glyphs, tail.runs);
  }
  if (!recorded.draws.empty() && recorded.buffers.vertex_array.isInitialized()) {
    // Each run in one call: a restart between draws begins a new primitive,
    // as a new draw does.
    glBindVertexArray(recorded.buffers.vertex_array.id);
    glEnable(GL_PRIMITIVE_RESTART);
    glPrimitiveRestartIndex(kRestart);
    for (const RecordedSubtree::Draws& draws : recorded.draws) {
      glUseProgram(draws.program);
      glPolygonMode(GL_FRONT_AND_BACK, draws.polygon_mode);
      glDrawElements(draws.mode, static_cast<GLsizei>(draws.indices), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(draws.first_index * sizeof(std::uint32_t)));
    }
    glDisable(GL_PRIMITIVE_RESTART);
    glBindVertexArray(0);
  }
  recorded.drawn_frame = frameCount;
  recorded.replayed = true;
  ++replayed_subtrees;
  return true;
}

bool RendererOpenGL3::unchangedSubtree(const Form& form) {
  settleRecordedSubtrees();
  return recorded_subtrees.contains(&form);
}

bool RendererOpenGL3::beginSubtreeRecord(const Form& form) {
  if (census || recording || !frameBegun) return false;
  if (auto failed = unrecordable_subtrees.find(&form); failed != unrecordable_subtrees.end()) {
    if (failed->second > frameCount) return false;
    unrecordable_subtrees.erase(failed);
  }
  Recording started;
  started.root = &form;
  started.key = CurrentSubtreeKey();
  started.writes = vlt::form::WriteMark();
  const std::array<Bin*, 5> bins = PanelBins();
  for (std::size_t i = 0; i < bins.size(); ++i) started.bin_starts[i] = bins[i]->size();
  recording = std::move(started);
  for (auto& [font, bin] : fonts) {
    Recording::FontStart& start = recording->font_starts[font];
    start.sent = bin.binned();
    start.runs = bin.runs.size();
    // The recording's glyphs that go out in full chunks are copied first.
    bin.capture = &start.captured;
    bin.capture_from = bin.glyphs.size();
    bin.capture_limit = kRecordedBytes / sizeof(FontBin::Glyph);
    bin.capture_overflow = false;
  }
  return true;
}

void RendererOpenGL3::RecordDraw(const Bin& bin, unsigned mode, unsigned polygon_mode) {
  if (!recording) return;
  Recording& now = *recording;
  // Only the chart geometry a vertex form draws at once is repeated; a flush
  // of the panel's bins is not.
  if (&bin != &curve_bin && &bin != &chart_bin && &bin != &chart_overlay_bin) {
    now.unrecordable = true;
    return;
  }
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // A subtree of much geometry is walked instead of being kept twice.
  if ((now.drawn.size() + bin.size()) * sizeof(Bin::DeferredVertex) > kRecordedBytes) {
    now.unrecordable = true;
    return;
  }
  const auto first = static_cast<int>(now.drawn.size());
  now.drawn.vertices.insert(now.drawn.vertices.end(), bin.vertices.begin(), bin.vertices.end());
  now.drawn.ids.insert(now.drawn.ids.end(), bin.ids.begin(), bin.ids.end());
  const auto id = static_cast<unsigned>(program);
  if (now.draws.empty() || now.draws.back().program != id || now.draws.back().mode != mode ||
      now.draws.back().polygon_mode != polygon_mode) {
    now.draws.push_back({id, mode, polygon_mode, {}, {}});
  }
  now.draws.back().firsts.push_back(first);
  now.draws.back().counts.push_back(static_cast<int>(bin.size()));
}

void RendererOpenGL3::StopCapturing() {
  for (auto& [font, bin] : fonts) {
    bin.capture = nullptr;
    bin.capture_from = 0;
    bin.capture_overflow = false;
  }
}

void RendererOpenGL3::abandonSubtreeRecord() {
  if (!recording) return;
  StopCapturing();
  const Form* root = recording->root;
  recording.reset();
  unrecordable_subtrees[root] = frameCount + kRecordedFrames + 1;
  if (auto entry = recorded_subtrees.find(root); entry != recorded_subtrees.end()) {
    entry->second.release();
    recorded_subtrees.erase(entry);
  }
}

void RendererOpenGL3::endSubtreeRecord() {
  if (!recording) return;
  Recording& now = *recording;
  // A visit that changed the forms it read (a first frame writing where its
  // points went) drew from what it found before: the next visit records.
  const std::uint64_t end_mark = vlt::form::WriteMark();
  std::optional<std::vector<const Form*>> read;
  bool written = false;
  if (!now.unrecordable) {
    read = ReadForms(*now.root);
    const std::optional<std::span<const Form* const>> since = vlt::form::WrittenSince(now.writes);
    written = read && (!since || AnyWritten(*read, *since));
  }
  const bool linked = !now.unrecordable && !read;
  bool kept = !now.unrecordable && !linked && !written;
  RecordedSubtree recorded;
  recorded.key = now.key;
  const std::array<Bin*, 5> bins = PanelBins();
  for (std::size_t i = 0; i < bins.size() && kept; ++i) {
    Bin& bin = *bins[i];
    const std::size_t start = now.bin_starts[i];
    if (bin.size() < start || (bin.size() - start) * sizeof(Bin::DeferredVertex) > kRecordedBytes) {
      kept = false;
    } else if (bin.size() > start) {
      const auto from = static_cast<std::ptrdiff_t>(start);
      recorded.bins.push_back({&bin,
                               {bin.vertices.begin() + from, bin.vertices.end()},
                               {bin.ids.begin() + from, bin.ids.end()}});
    }
  }
  std::size_t bytes = read ? read->size() * sizeof(const Form*) : 0;
  for (const RecordedSubtree::BinTail& tail : recorded.bins) {
    bytes += tail.vertices.size() * sizeof(Bin::DeferredVertex);
  }
  if (bytes > kRecordedBytes) kept = false;
  for (auto& [font, bin] : fonts) {
    auto start = now.font_starts.find(font);
    if (start == now.font_starts.end()) {
      // A bin made during the recording: all its glyphs are the recording's.
      start = now.font_starts.emplace(font, Recording::FontStart{}).first;
      if (bin.binned() != bin.glyphs.size()) kept = false;
      bin.capture_from = 0;
    }
    Recording::FontStart& from = start->second;
    if (!kept) continue;
    if (bin.capture_overflow || bin.binned() < from.sent || bin.runs.size() < from.runs) {
      kept = false;
      continue;
    }
    if (bin.binned() == from.sent) continue;
    RecordedSubtree::FontTail tail;
    tail.font = font;
    tail.runs.assign(bin.runs.begin() + static_cast<std::ptrdiff_t>(from.runs), bin.runs.end());
    tail.glyphs = std::move(from.captured);
    const std::size_t unsent = std::min(bin.capture_from, bin.glyphs.size());
    tail.glyphs.insert(tail.glyphs.end(), bin.glyphs.begin() + static_cast<std::ptrdiff_t>(unsent),
                       bin.glyphs.end());
    if (tail.glyphs.size() != bin.binned() - from.sent) kept = false;
    bytes += tail.glyphs.size() * sizeof(FontBin::Glyph) + tail.runs.size() * sizeof(FontBin::Run);
    if (bytes > kRecordedBytes) kept = false;
    const auto first_run = static_cast<std::uint32_t>(from.runs);
    for (FontBin::Glyph& glyph : tail.glyphs) {
      // A glyph of a run begun before the recording cannot be moved to a new one.
      if ((glyph.cell_and_run >> 8) < first_run) kept = false;
      glyph.cell_and_run -= first_run << 8;
    }
    recorded.fonts.push_back(std::move(tail));
  }
  StopCapturing();
  if (!kept) recorded.fonts.clear();

  const Form* root = now.root;
  // A subtree that cannot be kept as it is (not merely one that changed
  // while it was drawn) is not recorded again for a while.
  if (now.unrecordable || linked || (!kept && !written)) {
    unrecordable_subtrees[root] = frameCount + kRecordedFrames + 1;
  }
  if (kept && !now.drawn.empty()) {
    recorded.buffers.upload(now.drawn, programs.at("poly"));
    recorded.draws = std::move(now.draws);
    std::vector<std::uint32_t> indices;
    for (RecordedSubtree::Draws& draws : recorded.draws) {
      draws.first_index = indices.size();
      for (std::size_t d = 0; d < draws.firsts.size(); ++d) {
        const auto first = static_cast<std::uint32_t>(draws.firsts[d]);
        for (int v = 0; v < draws.counts[d]; ++v)
          indices.push_back(first + static_cast<std::uint32_t>(v));
        indices.push_back(kRestart);
      }
      draws.indices = indices.size() - draws.first_index;
    }
    vlt::render::FillBuffer(recorded.elements, "Veltra replay indices", indices.data(),
                            indices.size() * sizeof(std::uint32_t));
    glBindVertexArray(recorded.buffers.vertex_array.id);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, recorded.elements.id);
    glBindVertexArray(0);
  }
  recorded.drawn_frame = frameCount;
  if (kept) {
    recorded.forms = std::move(*read);
    recorded.since = end_mark;
  }
  recording.reset();
  auto entry = recorded_subtrees.find(root);
  if (entry != recorded_subtrees.end()) {
    entry->second.release();
    recorded_subtrees.erase(entry);
  }
  if (kept) recorded_subtrees.emplace(root, std::move(recorded));

  // Recordings no longer replayed give their buffers back.
  for (auto other = recorded_subtrees.begin(); other != recorded_subtrees.end();) {
    if (other->second.drawn_frame + kRecordedFrames >= frameCount) {
      ++other;
      continue;
    }
    other->second.release();
    other = recorded_subtrees.erase(other);
  }
  std::erase_if(unrecordable_subtrees,
                [this](const auto& failed) { return failed.second <= frameCount; });
}

void RendererOpenGL3::RecordedSubtree::release() {
  buffers.release();
  if (elements.isInitialized()) elements.destroy();
}

void RendererOpenGL3::forgetRecordedSubtrees() {
  for (auto& [root, recorded] : recorded_subtrees) recorded.release();
  recorded_subtrees.clear();
  unrecordable_subtrees.clear();
}
