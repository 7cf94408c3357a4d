// Model graphs: the geometry of a laid-out model collected once into GPU bins
// (quads, anchor points, edges or spline curves, texts, tensor buttons), and
// the per-frame draw that adds the buttons, labels, layer and tensor views
// and previews whose look changes from frame to frame.
#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <string_view>

#include "form/FormFields.h"
#include "formfile/ParallelFor.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"

using vlt::render::ChildValue;
using vlt::render::ForEachChildOfType;

namespace {

// The key of a button bin: the first word of the quad's "texture".
const std::string& TextureOf(const Form& quad) {
  return vlt::FirstWord(quad.GetPropertyReference("texture"));
}

// The "vertex" of a quad's anchor ("quad_anchor_input" or
// "quad_anchor_output"); null without one.
const Form* AnchorVertex(const Form* quad, std::string_view anchor) {
  if (quad == nullptr) return nullptr;
  const Form* holder = quad->GetPropertyPointer(anchor);
  return holder == nullptr ? nullptr : holder->GetPropertyPointer("vertex");
}

// The form a "vpointer" property below `holder` links to, when it lives.
std::shared_ptr<Form> LinkedForm(const Form& holder) {
  const Form* pointer = holder.GetPropertyPointer("vpointer");
  return pointer == nullptr ? nullptr : pointer->link.lock();
}

// The preview property shown for an explainability method.
const char* PreviewOf(const std::string& method) {
  constexpr std::pair<std::string_view, const char*> kPreviews[] = {
      {"Grad CAM", "xai_gradcam_preview"},
      {"Score CAM", "xai_scorecam_preview"},
      {"Guided Grad CAM", "xai_guided_gradcam_preview"},
      {"Guided Backprop", "xai_guided_backprop_preview"},
  };
  for (const auto& [name, preview] : kPreviews) {
    if (method == name) return preview;
  }
  return nullptr;
}

}  // namespace

void RendererOpenGL3::PushAxisOf(const Form& form) {
  pushAxis(parseAxis(form).value_or(Bin::current_axis));
}

RendererOpenGL3::OnnxGraph& RendererOpenGL3::getOnnxGraph(const Form& form) {
  OnnxGraph& graph = graphs[vlt::FirstUuid(form)];
  if (graph.built && !form.HasProperty("dynamic")) return graph;
  graph.built = false;

  // The geometry is kept in the graph's own frame: no camera normal.
  Defaults defaults;
  defaults.normal = glm::vec3(0.0f);
  graph.clear();
  graph.hierarchical = ChildValue(form, "hierarchical_layout") != 0.0f;
  PushAxisOf(form);

  // A quad's text goes to the graph's glyphs, its plate among the quads.
  auto quad_with_text = [&](const Form& quad) {
    quadExtraction(quad, defaults, graph.quads);
    if (const Form* text = quad.GetPropertyPointer("text")) {
      textExtraction(*text, defaults, graph.font_bin, &graph.quads);
    }
  };
  if (const Form* quad = form.GetPropertyPointer("quad_compact")) quad_with_text(*quad);
  const Form* execute =
      form.GetPropertyReference("execute_graph_button").GetPropertyPointer("quad_compact");
  if (execute != nullptr) {
    quadExtraction(*execute, defaults, graph.execute_button);
    graph.execute_button_texture = TextureOf(*execute);
  }

  if (const Form* outputs = form.GetPropertyPointer("outputs")) {
    ForEachChildOfType(*outputs, "onnx_output", [&](const Form& output) {
      const Form* quad = output.GetPropertyPointer("quad_compact");
      if (quad == nullptr) return;
      PushAxisOf(output);
      quad_with_text(*quad);
      if (const Form* anchor = AnchorVertex(quad, "quad_anchor_input")) {
        vertexExtraction(*anchor, defaults, graph.anchor_points);
      }
      popAxis();
    });
  }

  // The nodes last to first, the inputs first to last.
  std::vector<std::pair<const Form*, bool>> all;
  if (const Form* nodes = form.GetPropertyPointer("nodes")) {
    ForEachChildOfType(*nodes, "node",
                       [&all](const Form& node) { all.emplace_back(&node, false); });
    std::reverse(all.begin(), all.end());
  }
  if (const Form* inputs = form.GetPropertyPointer("inputs")) {
    ForEachChildOfType(*inputs, "node",
                       [&all](const Form& node) { all.emplace_back(&node, true); });
  }
  BinGraphNodes(graph, all, defaults);
  popAxis();

  graph.updateGpuBuffers();
  // The GPU holds the geometry from now on; the stable buttons keep their
  // capacity for the next build.
  graph.execute_button.releaseMemory();
  graph.quads.releaseMemory();
  graph.anchor_points.releaseMemory();
  for (GpuBin& curve : graph.curves) curve.releaseMemory();
  graph.edges.releaseMemory();
  graph.font_bin.releaseMemory();
  for (auto& [texture, button] : graph.buttons.stable) button.clear();
  graph.built = true;
  return graph;
}

namespace {

// Nodes binned together by one task: a graph is split into a few times as
// many tasks as there are threads, since nodes differ much in size; and the
// tensor buttons of one node binned together, for a node of very many.
constexpr std::size_t kNodesPerTask = 24;
constexpr std::size_t kButtonsPerTask = 32;

template <typename T, typename Allocator>
void Append(std::vector<T, Allocator>& to, const std::vector<T, Allocator>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

void AppendBin(RendererOpenGL3::Bin& to, const RendererOpenGL3::Bin& from) {
  Append(to.vertices, from.vertices);
  Append(to.ids, from.ids);
}

// Appends the glyphs of `from` and their runs, whose numbers move up by the
// runs `to` holds (glyphs past the most runs join the last, as when pushed).
void AppendGlyphs(RendererOpenGL3::FontBin& to, const RendererOpenGL3::FontBin& from) {
  using FontBin = RendererOpenGL3::FontBin;
  const std::size_t offset = to.runs.size();
  const std::size_t room = FontBin::kMaxRuns - std::min(offset, FontBin::kMaxRuns);
  to.runs.insert(to.runs.end(), from.runs.begin(),
                 from.runs.begin() + static_cast<std::ptrdiff_t>(std::min(room, from.runs.size())));
  const std::size_t last = to.runs.empty() ? 0 : to.runs.size() - 1;
  for (FontBin::Glyph glyph : from.glyphs) {
    const std::size_t run = std::min<std::size_t>((glyph.cell_and_run >> 8) + offset, last);
    glyph.cell_and_run = (glyph.cell_and_run & 0xffu) | static_cast<std::uint32_t>(run) << 8;
    to.glyphs.push_back(glyph);
  }
}

}  // namespace

bool RendererOpenGL3::BinInParts(
    OnnxGraph& graph, std::size_t count, std::size_t per_task,
    const std::function<void(OnnxGraph&, std::size_t, std::size_t)>& bin) {
  // Each task bins its range into a graph of its own, under the axis stack
  // of the caller, reading the forms and never writing them; the parts are
  // appended in order.
  const std::size_t tasks = (count + per_task - 1) / per_task;
  std::vector<OnnxGraph> parts(tasks);
  std::vector<GraphWorker> workers(tasks);
  GraphWorker* const caller = graph_worker;
  const std::deque<glm::mat4> axes = AxisStack();
  const glm::mat4 axis = Bin::current_axis;
  vlt::ParallelFor(tasks, [&](std::size_t task) {
    OnnxGraph& part = parts[task];
    GraphWorker& worker = workers[task];
    part.hierarchical = graph.hierarchical;
    worker.axes = axes;
    GraphWorker* const outer = graph_worker;
    graph_worker = &worker;
    Bin::current_axis = axis;
    bin(part, task * per_task, std::min(count, (task + 1) * per_task));
    graph_worker = outer;
  });
  Bin::current_axis = axis;
  for (const GraphWorker& worker : workers) {
    if (!worker.needs_main_thread) continue;
    if (caller != nullptr) caller->needs_main_thread = true;
    return false;
  }

  std::size_t curves = graph.curves.size(), quads = graph.quads.size(),
              anchors = graph.anchor_points.size(), glyphs = graph.font_bin.glyphs.size(),
              runs = graph.font_bin.runs.size();
  for (const OnnxGraph& part : parts) {
    curves += part.curves.size();
    quads += part.quads.size();
    anchors += part.anchor_points.size();
    glyphs += part.font_bin.glyphs.size();
    runs += part.font_bin.runs.size();
  }
  graph.curves.reserve(curves);
  graph.quads.reserveAdditional(quads - graph.quads.size());
  graph.anchor_points.reserveAdditional(anchors - graph.anchor_points.size());
  graph.font_bin.reserveAdditional(glyphs - graph.font_bin.glyphs.size(),
                                   runs - graph.font_bin.runs.size());
  for (std::size_t task = 0; task < tasks; ++task) {
    OnnxGraph& part = parts[task];
    AppendBin(graph.quads, part.quads);
    AppendBin(graph.anchor_points, part.anchor_points);
    AppendBin(graph.edges, part.edges);
    for (GpuBin& curve : part.curves) graph.curves.push_back(std::move(curve));
    AppendGlyphs(graph.font_bin, part.font_bin);
    for (const std::string& texture : part.button_textures) {
      auto [entry, added] = graph.buttons.stable.try_emplace(texture);
      if (added) graph.button_textures.push_back(texture);
      AppendBin(entry->second, part.buttons.stable.at(texture));
    }
    GraphWorker& worker = workers[task];
    if (caller != nullptr) {
      // A task of a task: its writes go to the caller's lists, in order.
      Append(caller->world_points, worker.world_points);
      Append(caller->world_forms, worker.world_forms);
      for (auto& record : worker.new_world_records) {
        caller->new_world_records.push_back(std::move(record));
      }
      continue;
    }
    // The world positions the task could not write, in the order it met them.
    for (auto& [vertex, record] : worker.new_world_records) {
      const_cast<Form*>(vertex)->AddFormMove(std::move(record));
    }
    const glm::vec3* points = worker.world_points.data();
    for (const GraphWorker::WorldWrite& write : worker.world_forms) {
      const std::array<Form*, 3> rows =
          write.rows[0] != nullptr ? write.rows : WorldRows(*write.vertex, write.count);
      WriteWorldPositions(rows, write.count, points);
      points += write.count;
    }
  }
  return true;
}

void RendererOpenGL3::BinGraphNodes(OnnxGraph& graph,
                                    const std::vector<std::pair<const Form*, bool>>& nodes,
                                    const Defaults& defaults) {
  auto bin = [&](OnnxGraph& into, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (graph_worker != nullptr && graph_worker->needs_main_thread) return;
      BinGraphNode(into, *nodes[k].first, defaults, nodes[k].second);
    }
  };
  // Straight edges read the renderer's settings: only spline graphs are
  // split, and a graph that asks for the main thread is binned there.
  const bool split =
      graph.hierarchical && nodes.size() >= 2 * kNodesPerTask && vlt::ParallelThreads() >= 2;
  if (!split || !BinInParts(graph, nodes.size(), kNodesPerTask, bin)) bin(graph, 0, nodes.size());
}

void RendererOpenGL3::BinGraphNode(OnnxGraph& graph, const Form& node, const Defaults& defaults,
                                   bool is_input) {
  auto tensor_buttons = [&] {
    const Form* buttons = node.GetPropertyPointer("buttons");
    if (buttons == nullptr) return;
    auto bin = [&](OnnxGraph& into, const Form& button) {
      PushAxisOf(button);
      if (const Form* quad = button.GetPropertyPointer("quad_compact")) {
        auto [entry, added] = into.buttons.stable.try_emplace(TextureOf(*quad));
        if (added) into.button_textures.push_back(entry->first);
        quadExtraction(*quad, defaults, entry->second);
      }
      if (const Form* text = button.GetPropertyPointer("text")) {
        textExtraction(*text, defaults, into.font_bin, &into.quads);
      }
      popAxis();
    };
    // A node of hundreds of buttons (an "If" shows those of its subgraphs)
    // would hold up the task that bins it: its buttons are split in turn.
    const auto& children = buttons->subforms.children;
    if (graph_worker == nullptr || children.size() < 2 * kButtonsPerTask) {
      ForEachChildOfType(*buttons, "tensor_button",
                         [&](const Form& button) { bin(graph, button); });
      return;
    }
    std::vector<const Form*> all;
    ForEachChildOfType(*buttons, "tensor_button",
                       [&all](const Form& button) { all.push_back(&button); });
    BinInParts(graph, all.size(), kButtonsPerTask,
               [&](OnnxGraph& into, std::size_t from, std::size_t to) {
                 for (std::size_t k = from; k < to; ++k) bin(into, *all[k]);
               });
  };

  // An input node without a quad adds only its tensor buttons, under the
  // graph's axis.
  const Form* quad = node.GetPropertyPointer("quad_compact");
  if (is_input && quad == nullptr) {
    tensor_buttons();
    return;
  }
  PushAxisOf(node);
  if (!is_input) {
    const Form& text_forms = node.GetPropertyReference("text_forms");
    for (const char* group : {"attribute_info", "input_info"}) {
      if (const Form* info = text_forms.GetPropertyPointer(group)) {
        ForEachChildOfType(*info, "text", [&](const Form& text) {
          textExtraction(text, defaults, graph.font_bin, &graph.quads);
        });
      }
    }
  }
  if (quad != nullptr) {
    quadExtraction(*quad, defaults, graph.quads);
    if (const Form* text = quad->GetPropertyPointer("text")) {
      textExtraction(*text, defaults, graph.font_bin, &graph.quads);
    }
  }
  const Form* output_anchor = AnchorVertex(quad, "quad_anchor_output");
  // Input nodes show their anchors only in the hierarchical layout.
  if (!is_input || graph.hierarchical) {
    for (const Form* anchor : {AnchorVertex(quad, "quad_anchor_input"), output_anchor}) {
      if (anchor != nullptr) vertexExtraction(*anchor, defaults, graph.anchor_points);
    }
  }
  if (graph.hierarchical) {
    // One curve per spline below the output anchor.
    if (output_anchor != nullptr) {
      PushAxisOf(*output_anchor);
      ForEachChildOfType(*output_anchor, "spline", [&](const Form& spline) {
        // The spline's points are its own "vertex" child, the first a
        // breadth-first search meets; only a spline without one is searched,
        // since a search weighs every "vertex" of the model. The search only
        // reads; it is not declared const.
        const Form* points = spline.GetPropertyPointer("vertex");
        if (points == nullptr && graph_worker != nullptr) {
          graph_worker->needs_main_thread = true;
          return;
        }
        if (points == nullptr) points = const_cast<Form&>(spline).GetFormPointerByType("vertex");
        if (points == nullptr) return;
        vertexExtraction(*points, defaults, graph.curves.emplace_back(1));
      });
      popAxis();
    }
  } else {
    // Every edge of the node, one per consumer.
    ForEachChildOfType(node, "edge",
                       [&](const Form& edge) { edgeExtraction(edge, defaults, graph.edges); });
  }
  tensor_buttons();
  popAxis();
}

void RendererOpenGL3::DrawGraph(const Form& form, const Defaults& defaults) {
  OnnxGraph& graph = getOnnxGraph(form);
  for (auto& [texture, button] : graph.buttons.dynamic) button.clear();
  PushAxisOf(form);

  // The explainability method: the text of the first selected radio button.
  std::string method = "None";
  if (std::shared_ptr<Form> radio = LinkedForm(form.GetPropertyReference("xai_radio_pointer"))) {
    static const std::string kNone;
    const Form* selected = nullptr;
    ForEachChildOfType(*radio, "quad_compact", [&selected](const Form& button) {
      if (selected == nullptr && vlt::render::ChildWord(button, "button_state", kNone) == "on") {
        selected = &button;
      }
    });
    if (selected != nullptr) method = vlt::FirstWord(selected->GetPropertyReference("text"));
  }

  if (const Form* nodes = form.GetPropertyPointer("nodes")) {
    ForEachChildOfType(*nodes, "node", [&](const Form& node) {
      // The label sits in the graph's frame, not the node's.
      if (node.HasProperty("as_text_impermanent")) DrawAsText(node);
      PushAxisOf(node);
      BinNodeViews(graph, node, method, defaults);
      popAxis();
    });
  }
  popAxis();
  graph.draw();
}

void RendererOpenGL3::BinNodeViews(OnnxGraph& graph, const Form& node, const std::string& method,
                                   const Defaults& defaults) {
  auto dynamic_button = [&](const Form& quad) {
    Bin& bin = graph.buttons.dynamic.try_emplace(TextureOf(quad), 3).first->second;
    quadExtraction(quad, defaults, bin);
  };

  // Node buttons, the button group and the data toggle.
  const Form& buttons = node.GetPropertyReference("buttons");
  ForEachChildOfType(buttons, "quad_compact", dynamic_button);
  if (const Form* group = buttons.GetPropertyPointer("button")) {
    PushAxisOf(*group);
    ForEachChildOfType(*group, "quad_compact", dynamic_button);
    popAxis();
  }
  if (const Form* toggle = buttons.GetPropertyPointer("toggle_ort_data_button")) {
    if (const Form* quad = toggle->GetPropertyPointer("quad_compact")) dynamic_button(*quad);
  }

  // Layer data and its weights, flushed with the panel.
  const Form& views = node.GetPropertyReference("visualization");
  const Form& layer = views.GetPropertyReference("layer_data");
  PushAxisOf(layer);
  if (const Form* vertex = layer.GetPropertyPointer("vertex")) {
    vertexExtraction(*vertex, defaults, round_point_bin);
  }
  if (const Form* edge = views.GetPropertyPointer("edge")) {
    edgeExtraction(*edge, defaults, line_bin);
  }
  popAxis();

  // The tensor view: its caption, its quads drawn at once, each with its
  // filter buttons and filter picture.
  if (const Form* tensor = views.GetPropertyPointer("visualize_tensor")) {
    PushAxisOf(*tensor);
    FontBin& glyphs = fonts[FontKey("roboto-mono", true)];
    if (const Form* text = tensor->GetPropertyPointer("text")) {
      textExtraction(*text, defaults, glyphs, nullptr);
    }
    ForEachChildOfType(*tensor, "quad", [&](const Form& quad) {
      DrawQuad(quad, defaults);
      const Form& vertex = quad.GetPropertyReference("vertex");
      PushAxisOf(vertex);
      const Form& filter = vertex.GetPropertyReference("filter_button");
      PushAxisOf(filter);
      if (const Form* text = filter.GetPropertyPointer("text")) {
        textExtraction(*text, defaults, glyphs, nullptr);
        ForEachChildOfType(*text, "quad_compact", [&](const Form& button) {
          PushAxisOf(button);
          dynamic_button(button);
          popAxis();
        });
      }
      popAxis();
      if (const Form* picture = vertex.GetPropertyPointer("filter_visualization")) {
        PushAxisOf(*picture);
        if (const Form* compact = picture->GetPropertyPointer("quad_compact")) {
          DrawQuadCompact(*compact, defaults, false, false);
        }
        popAxis();
      }
      popAxis();
    });
    popAxis();
  }

  // The preview of the chosen explainability method.
  const char* preview = PreviewOf(method);
  const Form* xai = node.GetPropertyPointer("xai");
  if (preview == nullptr || xai == nullptr) return;
  std::shared_ptr<Form> previews = LinkedForm(xai->GetPropertyReference("map_pointer"));
  if (!previews) return;
  const Form* picture =
      previews->GetPropertyReference(preview).GetPropertyReference("image").GetPropertyPointer(
          "quad");
  if (picture != nullptr) DrawQuad(*picture, defaults);
}

void RendererOpenGL3::OnnxGraph::clear() {
  // Dropped curves and buttons take their GL objects with them.
  for (GpuBin& curve : curves) curve.release();
  curves.clear();
  for (auto& [texture, button] : buttons.stable) button.release();
  buttons.stable.clear();
  button_textures.clear();
  buttons.dynamic.clear();
  for (Bin* bin : std::initializer_list<Bin*>{&execute_button, &quads, &anchor_points, &edges}) {
    bin->clear();
  }
  font_bin.clear();
  font_bin.releaseMemory();
  const std::pair<GpuBuffers*, const char*> labelled[] = {{&execute_button, "Button"},
                                                          {&quads, "Quads"},
                                                          {&anchor_points, "Vertices"},
                                                          {&curve_runs, "Curves"},
                                                          {&edges, "Edges"}};
  for (const auto& [buffers, name] : labelled) {
    buffers->vertex_buffer.initialize(std::string(name) + "Verts");
    buffers->id_buffer.initialize(std::string(name) + "Uuids");
  }
  const FontBin defaults;
  font_bin.atlas_path = defaults.atlas_path;
  font_bin.glyph_grid = defaults.glyph_grid;
  font_bin.glyph_aspect = defaults.glyph_aspect;
  font = {"roboto-mono", true};
  execute_button_texture.clear();
  updateGpuBuffers();
}

void RendererOpenGL3::OnnxGraph::updateGpuBuffers() {
  poly_program = &renderer->programs.at("poly");
  text_program = &renderer->programs.at("text");
  curve_program = &renderer->programs.at("curve");
  // Every bin reads the polygon layout at the locations of "poly".
  ShaderProgram& layout = *poly_program;
  execute_button.upload(execute_button, layout);
  quads.upload(quads, layout);
  anchor_points.upload(anchor_points, layout);
  UploadCurves(layout);
  edges.upload(edges, layout);
  font_bin.upload();
  for (auto& [texture, button] : buttons.stable) button.upload(button, layout);
}

void RendererOpenGL3::OnnxGraph::UploadCurves(ShaderProgram& layout) {
  // The curves one after another in one pair of buffers: a model has
  // hundreds, and a buffer pair and vertex array each cost the driver more
  // than their few vertices.
  Bin joined(1);
  std::size_t total = 0;
  for (const GpuBin& curve : curves) total += curve.ids.size();
  joined.reserveAdditional(total);
  curve_firsts.clear();
  curve_counts.clear();
  for (GpuBin& curve : curves) {
    curve_firsts.push_back(static_cast<int>(std::min<std::size_t>(joined.size(), INT_MAX)));
    curve_counts.push_back(static_cast<int>(std::min<std::size_t>(curve.ids.size(), INT_MAX)));
    curve.uploaded_count = curve.ids.size();
    joined.vertices.insert(joined.vertices.end(), curve.vertices.begin(), curve.vertices.end());
    joined.ids.insert(joined.ids.end(), curve.ids.begin(), curve.ids.end());
  }
  curve_runs.upload(joined, layout);
}

void RendererOpenGL3::OnnxGraph::release() {
  for (GpuBuffers* buffers : std::initializer_list<GpuBuffers*>{
           &execute_button, &quads, &anchor_points, &curve_runs, &edges}) {
    buffers->release();
  }
  font_bin.release();
  for (GpuBin& curve : curves) curve.release();
  for (auto& [texture, button] : buttons.stable) button.release();
  built = false;
}

void RendererOpenGL3::OnnxGraph::draw() {
  if (poly_program == nullptr) return;
  ShaderProgram& p = *poly_program;

  // Binds a button texture on unit 0; false when it did not load.
  auto bind = [&p](const std::string& path) {
    if (path.empty()) return false;
    const Texture* texture = getTexture(path, false, false, "");
    if (!texture->isInitialized()) return false;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(texture->type, texture->id);
    p.set("in_texture", TexImageUnit{0});
    p.set("in_texture_num_channels", texture->channels);
    return true;
  };

  // The execute button shows its texture when it has one.
  p.set("in_is_textured", bind(execute_button_texture) ? 1 : 0);
  execute_button.draw(GL_TRIANGLES);
  p.set("in_texture_num_channels", 4);
  p.set("in_is_textured", 0);
  quads.draw(GL_TRIANGLES);

  p.set("in_has_lighting", 0);
  for (auto& [texture, button] : buttons.stable) {
    p.set("in_is_textured", bind(texture) ? 1 : 0);
    p.set("in_is_texture_using_per_vertex_highlight", 1);
    button.draw(GL_TRIANGLES);
  }
  for (auto& [texture, button] : buttons.dynamic) {
    p.set("in_is_textured", bind(texture) ? 1 : 0);
    p.set("in_is_texture_using_per_vertex_highlight", 1);
    renderer->drawAndUnbin(button, GL_TRIANGLES, true, GL_FILL);
  }
  p.set("in_is_texture_using_per_vertex_highlight", 0);
  p.set("in_is_textured", 0);
  p.set("in_texture_num_channels", 4);

  p.set("in_point_size", 1.0f);
  p.set("in_rim", 1);
  p.set("in_point_based", 1);
  p.set("in_round_point", 1);
  p.set("in_flat_point", 0);
  anchor_points.draw(GL_POINTS);
  p.set("in_round_point", 0);
  p.set("in_point_based", 0);
  p.set("in_rim", 0);

  if (hierarchical) {
    // The software renderer draws plain strips; others smooth them with the
    // adjacency of the doubled end points.
    const bool smooth = !renderer->isSoftware;
    glUseProgram(smooth ? curve_program->id : p.id);
    if (curve_runs.vertex_array.isInitialized()) {
      curve_runs.vertex_array.drawRuns(curve_firsts.data(), curve_counts.data(),
                                       static_cast<int>(curve_counts.size()),
                                       smooth ? GL_LINE_STRIP_ADJACENCY : GL_LINE_STRIP, GL_FILL);
    }
    glUseProgram(p.id);
  } else {
    // A straight edge is a band a few thousandths of a unit wide, thinner
    // than a pixel at the distances a graph is read from: its outline keeps
    // it a line of at least one pixel.
    edges.draw(GL_TRIANGLES, GL_LINE);
    edges.draw(GL_TRIANGLES);
  }

  renderer->setShaderFont(*text_program, font, renderer->fonts);
  font_bin.draw();
  glUseProgram(p.id);
}
