// The command words: buttons, menus, keys and transforms reach the program's
// functions through "plugin_call" forms, whose first word names a command.
// The transform engine makes a PluginManager for every command it meets and
// calls one of its two entries; a command that goes on in a thread or a
// Timeline task takes a copy of it.
#pragma once

#include <functional>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CoreUI;
class Form;

class PluginManager {
 public:
  explicit PluginManager(CoreUI& core);

  // Loading and saving commands; the form is consumed. The produced form, or empty.
  std::shared_ptr<Form> CallPlugin(Form&& command);
  // Form-level commands: `command` may carry the transform's matched forms as
  // children; `scope` is the form the transform runs against.
  std::shared_ptr<Form> CallPluginForm(Form command, std::shared_ptr<Form> scope);

  // The words each entry knows, in dispatch order.
  static std::vector<std::string_view> PluginWords();
  static std::vector<std::string_view> PluginFormWords();

  // Runs the "generator" transforms of each form on it.
  void ResolveGenerators(std::vector<std::shared_ptr<Form>>& forms);
  // Puts a highlight on the quad `depth` levels down the form's "quad_compact" chain.
  void SetQuadHighlight(std::shared_ptr<Form> form, int depth, glm::vec4 colour);

  // Loads one chosen file on the calling (worker) thread: ONNX models, form
  // files and snapshots, told apart by the extension. Every change of the
  // live tree and of the status panel is posted to the Timeline.
  void LoadFileWorker(const std::string& path);
  // Once the loaded form has its place in the tree (a Timeline task later),
  // points the camera of its panel at all of it, from the given angles
  // (azimuth, altitude) or the camera's own. Returns the form.
  std::shared_ptr<Form> FocusWhenPlaced(std::shared_ptr<Form> loaded,
                                        std::optional<glm::vec2> angles = std::nullopt) const;

  // A test seam: when set, a recognised word is handed to it in place of its
  // command, and the entry returns empty.
  std::function<void(std::string_view entry, std::string_view word)> dispatch_probe;

  std::string directory;
  CoreUI* core;
  std::shared_ptr<Form> universe;
  std::shared_ptr<Form> root;

 private:
  using Command = std::shared_ptr<Form> (PluginManager::*)(Form& command,
                                                           const std::shared_ptr<Form>& scope);
  struct Row {
    std::string_view word;
    Command run;
  };
  static std::span<const Row> PluginTable();
  static std::span<const Row> PluginFormTable();
  std::shared_ptr<Form> Dispatch(std::span<const Row> table, std::string_view entry, Form& command,
                                 const std::shared_ptr<Form>& scope);

  // Loading and saving.
  std::shared_ptr<Form> LoadTransformFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadFormFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ClearAndLoadFormFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadSnapshotFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadVltFromString(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadMlpFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadCsvFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadNumpyFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadImageFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadMeshFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> LoadPointcloudFromFile(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> CreateTensor(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ImportTensor(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> SaveLoc(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> SaveUniverse(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> InsertVbindValueAndWord(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> NoEffect(Form&, const std::shared_ptr<Form>&);
  void StartLoad(bool clear_first);

  // Interface commands.
  std::shared_ptr<Form> ClosePanel(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ShowTooltip(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> HideTooltip(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> OpenDocs(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> WwwHelp(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> WwwSlack(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> WwwTutorial(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> WwwGallery(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> Update(Form&, const std::shared_ptr<Form>&);
  // The cursor words: a standard shape (0x36001 arrow ... 0x36006 vertical resize).
  template <int Shape>
  std::shared_ptr<Form> SetCursorShape(Form&, const std::shared_ptr<Form>&) {
    SetCursor(Shape);
    return nullptr;
  }
  void SetCursor(int shape);
  std::shared_ptr<Form> ClearUniverse(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ResetCamera(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> RefreshCamera(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> OpenSettings(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ZoomOnScroll(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> CloseModal(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> TutorialNext(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> TutorialPrevious(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> TutorialOpen(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> RadioButtonClicked(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ToggleSubgraphView(Form&, const std::shared_ptr<Form>&);
  // Node display commands (neurons, their edges, weights and biases).
  std::shared_ptr<Form> NeuronVisualization(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> NeuronConnection(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> NeuronDisconnection(Form&, const std::shared_ptr<Form>&);

  // Layer, binding and image commands.
  std::shared_ptr<Form> CompileLayers(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> DeleteLayer(Form&, const std::shared_ptr<Form>&);
  void ConnectLayers(const std::vector<std::vector<std::shared_ptr<Form>>>& layers,
                     const std::shared_ptr<Form>& group) const;
  std::shared_ptr<Form> ManipulateImageData(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ResizeImageStack(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VbindIn(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VbindOut(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VbindTensor(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VbindToSelected(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> RunVpointedSequence(Form&, const std::shared_ptr<Form>&);

  // Tensor panel commands.
  std::shared_ptr<Form> LoadAndRunUserInput(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeTensorRefresh(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeTensorRefreshCenter(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeFeatureMaps(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeTensorValues(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> TensorExportNpy(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeAttributeTensor(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeOutputTensor(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeInputTensor(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> VisualizeTensorWarning(Form&, const std::shared_ptr<Form>&);

  // Node display commands: the feature maps drawn beside a node and its filters.
  template <int Eighths>
  std::shared_ptr<Form> ScaleFeatureMaps(Form& command, const std::shared_ptr<Form>&) {
    ScaleNodeFeatureMaps(command, static_cast<float>(Eighths) * 0.125f);
    return nullptr;
  }
  void ScaleNodeFeatureMaps(Form& command, float step);
  std::shared_ptr<Form> AddVisualizeTensorTag(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> RemoveVisualizeTensorTag(Form&, const std::shared_ptr<Form>&);
  std::shared_ptr<Form> ToggleFilterVisualization(Form&, const std::shared_ptr<Form>&);
  // The form the tensor panel commands find the panel under: the scope's form
  // tagged "core_ui", else the root.
  std::shared_ptr<Form> CoreForm(const std::shared_ptr<Form>& scope) const;
};

// The status texts and the tooltip placement, shared with the tests.
namespace vlt::commands {

// "forms_counted" over "lines_counted" as a whole percentage, at most 100.
int LoadPercentage(float forms_counted, float lines_counted);

// Where the tooltip goes: the cursor in pixels, the framebuffer size and
// HiDPI scale, the panel's height and the text's byte length. Fractions of
// the window from its left and bottom edges.
struct TooltipPlace {
  float bot_left_x, bot_left_y, width;
  // The text's size and left edge in the panel's own units: the panel's span
  // grows with the text, so the size shrinks with it and every tooltip's
  // letters are one size, a letter per 0.0053181 of the window's width.
  float font_size, text_left;
};
TooltipPlace PlaceTooltip(double x, double y, double fb_width, double fb_height, double scale,
                          double height, std::size_t text_bytes);

}  // namespace vlt::commands

// Tells whether the tensor view's camera must be reset because the kind of view changed.
bool DoResetTensorCam(std::shared_ptr<Form> form);
// Opens a web address in the user's browser; an empty one opens the product's home page.
void LaunchWebBrowser(std::string_view address);
// Releases the GL textures of the "texture" forms below the form.
void ClearTextureCache(std::shared_ptr<Form> form, CoreUI& core);
// Reports the message and, with a text form, shows it there.
void ShowError(std::string_view message, std::shared_ptr<Form> text, bool highlight);
