// Feature maps and convolution filters as forms: the maps of a tensor's
// channels built apart from the tree, swapped in place of a node's earlier
// maps on the main thread (releasing their textures), and the filter views
// that open and close under a map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Form;

namespace vlt::visual {

struct FeatureMapSet;

// A new "visualize_tensor" form: the title and one turbo-mapped quad per
// channel. With a convolution `node` each map also gets its filter buttons,
// and the filters the node records as active are opened under their maps.
std::shared_ptr<Form> BuildFeatureMapForms(const FeatureMapSet& maps, bool in_world, float scale,
                                           const std::shared_ptr<Form>& node);

// Puts `maps` (from BuildFeatureMapForms) in place of the "visualize_tensor"
// under the form's "visualization", releasing the GL storage of every texture
// of the maps it replaces. Main thread.
void SwapInFeatureMaps(const std::shared_ptr<Form>& owner, std::shared_ptr<Form> maps);

// Opens the filter view of the map quad's filter under its first vertex, or
// closes it when open; records the change in the node.
void VisualizeConvFilter(const std::shared_ptr<Form>& node, const std::shared_ptr<Form>& map_quad,
                         double scale);
void SetFilterActiveStatus(const std::shared_ptr<Form>& node, int index, bool active);
bool IsFilterActiveStatus(const std::shared_ptr<Form>& node, int index);

// The tensor linked to input `index` of a model node (the producing node for
// input 0); empty when there is none or the link is gone.
std::shared_ptr<Form> GetInitializerFromInput(int index, const std::shared_ptr<Form>& node);
std::shared_ptr<Form> GetPreviousNode(const std::shared_ptr<Form>& node);

}  // namespace vlt::visual
