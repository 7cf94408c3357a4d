#include "visual/VisualNodeViews.h"

#include "visual/Visual.h"

namespace vlt::visual {

void VisualNodeViews::ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph) { Visual::ShowOnnxInfoOnNodes(std::move(graph)); }

}  // namespace vlt::visual
