// The S-shaped curves of model-graph edges.

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/GraphLayout.h"
#include "ui/CoreForms.h"

namespace {

// A six-row curve over the extents X and Y, relative to its start.
Form BuildCurve(float x_extent, float y_extent) {
  Form renderable("renderable");
  renderable.AddFormMove(Form("as_curve", "smooth"));

  Form vertex = CoreForms::BuildColoredVertex(glm::vec3(0.0f), glm::vec3(0.0f), false);
  // Gives the vertex columns six rows; the loop below writes value[0] to value[5] without a check
  // and relies on it.
  vertex.FusedResize(6, true, true, true, false);
  vertex.AddForm(renderable);

  const double X = x_extent;
  const double Y = y_extent;
  // Together with ys this makes both ends flat and the middle steep. Extents 10 and 5 give the
  // points (0.01, 0), (0.02, 0), (3, 0.5), (7, 4.5), (9.99, 5) and (10, 5).
  const float xs[6] = {static_cast<float>(0.001 * X), static_cast<float>(0.002 * X),
                       static_cast<float>(0.3 * X),   static_cast<float>(0.7 * X),
                       static_cast<float>(0.999 * X), x_extent};
  const float ys[6] = {0.0f,     0.0f,    static_cast<float>(0.1 * Y), static_cast<float>(0.9 * Y),
                       y_extent, y_extent};
  const glm::vec3 end_color(0.0f, 177.0f / 255.0f, 238.0f / 255.0f);
  const glm::vec3 middle_color(55.0f / 255.0f, 36.0f / 255.0f, 90.0f / 255.0f);

  // These pointers and the references below point into vertex, so their last use must come before
  // it is moved into the spline.
  Form* position = vertex.GetPropertyPointerMUTABLE("position");
  Form* color = vertex.GetPropertyPointerMUTABLE("color");
  Form& x = position->GetPropertyRefMutable("x");
  Form& y = position->GetPropertyRefMutable("y");
  Form& r = color->GetPropertyRefMutable("r");
  Form& g = color->GetPropertyRefMutable("g");
  Form& b = color->GetPropertyRefMutable("b");
  for (int row = 0; row < 6; ++row) {
    const glm::vec3& rgb = row == 2 || row == 3 ? middle_color : end_color;
    x.value[row] = xs[row];
    y.value[row] = ys[row];
    r.value[row] = rgb.r;
    g.value[row] = rgb.g;
    b.value[row] = rgb.b;
  }

  Form spline("spline");
  spline.AddFormMove(std::move(vertex));
  return spline;
}

}  // namespace

void GraphLayout::DrawEdgeSplines(Graphviz_CGraph* graph,
                                  std::unordered_map<void*, EdgeNodes> edges, float horizontal,
                                  float vertical) {
  std::vector<const EdgeNodes*> ordered;
  ordered.reserve(edges.size());
  for (const auto& [handle, edge] : edges) ordered.push_back(&edge);
  // The map's iteration order is unspecified; sorting by creation order makes the curves' order
  // under their vertices repeatable. The sorted pointers go into the map, which must not change
  // meanwhile.
  std::sort(ordered.begin(), ordered.end(),
            [](const EdgeNodes* a, const EdgeNodes* b) { return a->order < b->order; });
  for (const EdgeNodes* edge : ordered) {
    // Without an output vertex there is nothing to attach the curve to.
    if (!edge->outputVertex) continue;
    const std::array<float, 2> tail = graph->getNodePos(edge->tail);
    const std::array<float, 2> head = graph->getNodePos(edge->head);
    // The 0.4 is taken off before scaling: centres 2 apart with factor 1.25 give 1.25 * 1.6 = 2.
    // The origin plays no part, since the curve is relative to its start.
    const float x_extent = horizontal * (head[0] - tail[0] - 0.4f);
    const float y_extent = vertical * (head[1] - tail[1]);
    edge->outputVertex->AddFormMove(BuildCurve(x_extent, y_extent));
  }
}

// The x extent is made positive, so the curve runs rightwards even when `to` lies left of `from`;
// y keeps its sign and z is ignored. From (3, 0) to (1, 2) with factors of 1 gives extents 2 and
// 2.
Form GraphLayout::BuildSplines(glm::vec3 from, glm::vec3 to, float horizontal, float vertical) {
  return BuildCurve(horizontal * std::abs(to.x - from.x), vertical * (to.y - from.y));
}
