// The node display commands: a graph node's neurons, and the edges from the
// previous node's neurons with their weights and biases. The command form
// carries the node the button belongs to.
#include "commands/PluginManager.h"
#include "form/Form.h"
#include "visual/Visual.h"

namespace {

std::shared_ptr<Form> CommandNode(Form& command) {
  return command.GetSharedFormByType("node");
}

}  // namespace

std::shared_ptr<Form> PluginManager::NeuronVisualization(Form& command,
                                                         const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> node = CommandNode(command);
  if (!node) return nullptr;
  Visual::DisplayNeuronsFromWeightMatrix(node);
  if (!node->HasProperty("layer_data")) Visual::DisplayNeuronsFromOutput(node);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::NeuronConnection(Form& command, const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> node = CommandNode(command);
  if (!node) return nullptr;
  Visual::DisplayEdgeMatrix(node);
  Visual::DisplayWeights(node);
  Visual::DisplayBiases(node);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::NeuronDisconnection(Form& command,
                                                         const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> node = CommandNode(command);
  std::shared_ptr<Form> visualization = node ? node->GetSharedFormByType("visualization") : nullptr;
  if (visualization) visualization->DeleteAllFormsByType("edge", false);
  return nullptr;
}
