// The root of the running system's data: the form tree under "base", the
// Timeline that carries other threads' work onto the main thread, the loaded
// models, the shared services and the frame timers of the main loop.
//
// The transform engine and CoreUI depend on each other: transforms run on a
// CoreUI& (its root, its Timeline, its services), and CoreUI owns the
// Timeline that runs them. This is the one cycle between subsystems; the
// build keeps ui and transform as two libraries that name each other.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "form/ServiceSlot.h"
#include "formfile/Converter.h"
#include "host/BlockTimer.h"
#include "ui/Settings.h"
#include "ui/Tutorial.h"

class Form;
class Host;
class ONNXContainer;
class PluginCommands;
class Timeline;
namespace vlt {
class ModelService;
class TextureCache;
}  // namespace vlt
namespace Network::Updates {
class VersionCheck;
}  // namespace Network::Updates
namespace vlt::ort {
class Env;
}  // namespace vlt::ort

class CoreUI {
 public:
  // Loads the configuration and the universe, then sets up the Timeline.
  // Throws std::runtime_error when either file cannot be loaded.
  CoreUI();
  // Wraps a tree the caller already has: nothing is loaded, no Timeline is made.
  explicit CoreUI(std::shared_ptr<Form> root_form);
  ~CoreUI();

  CoreUI(const CoreUI&) = delete;
  CoreUI& operator=(const CoreUI&) = delete;

  void LoadUniverse();
  // A form file, from the embedded-file table when it holds the path, else
  // from the disk; links resolved, "history" and "was_edited" forms removed.
  std::shared_ptr<Form> LoadVLT(const std::string& path);
  // Makes the Timeline on this CoreUI and binds it to the root and the first
  // "hardware_timeline" below it, and the version check that posts to it.
  void SetupTimeline();
  // Once per frame: restamps the frame timer.
  void tickTimer();
  Host* GetHostPtr() const { return host; }
  // The onnxruntime environment every model session is made on: made on first
  // use (warning log level, empty log id) and never replaced; any thread.
  std::shared_ptr<vlt::ort::Env> OrtEnvironment();
  void SetHostPtr(Host* host_ptr) { host = host_ptr; }

  // ---- Node selection box ----
  // Any thread: the next Timeline drain adds a square outline beside the node
  // under "universe_content" (to its left for the "UserInput" node).
  void BuildNodeSelectionBox(std::shared_ptr<Form> node);

  // ---- Transform editor ----
  // A hand-built editor screen: a top bar, the insite, effect and outsite
  // columns and a universe panel with two bars of sample buttons. Throws
  // std::runtime_error when "transforms/random_vertex_movement.vlt" cannot be
  // loaded. The tree is not attached anywhere.
  std::shared_ptr<Form> BuildTemplate();
  // Queues the transforms that bind an editor's columns on the Timeline.
  void BindTransformUI();

  // ---- Equation trees ----
  // An "effect_rule" holding an "equation" that mirrors a short infix text.
  static Form InfixEquationToForm(const std::string& text);
  // Three equation trees built by hand.
  static std::vector<Form> BuildTestEquations();

  // ---- Effects for particle and chart experiments ----
  // Injects the named set of forms beside the first "universe" form; count is
  // read by the particle and chart names. Throws std::runtime_error with
  // "must have a universe!" when the tree has no "universe".
  void LoadEffect(const std::string& name, int count);
  static void InjectParticlesGPU(Form* target, int count);
  static void InjectParticlesCPU(Form* target, int count);
  static void ChartsGPU(Form* target, int count);
  static void ChartsCPU(Form* target, int count);
  static void Music(Form* target);
  // Gives the particle form's "x", "y", "z" (and for one name "r", "g", "b")
  // the motion rules of the name, after declaring the variables they read.
  void LoadParticleTransformEffect(const std::string& name, Form& particles);

  // Silent timers: their starts are the stamps of the last draw and frame.
  vlt::BlockTimer<vlt::Milliseconds> render_timer{"Render", false, false};
  vlt::BlockTimer<vlt::Milliseconds> total_frame_timer{"Total Frame", false, false};
  std::shared_ptr<Timeline> timeline;
  // Checks for a newer version on a worker and reveals the update buttons
  // through the Timeline: once while the universe loads, then from the main
  // loop (`version_check->Poll(root)` once per frame). Destroyed before the
  // Timeline, waiting for a running check.
  std::unique_ptr<Network::Updates::VersionCheck> version_check;
  // The form "base"; owns the whole tree.
  std::shared_ptr<Form> root;
  // The first "universe_content" below the root: the parent of every scene
  // object; may be empty.
  std::shared_ptr<Form> universe_content;
  std::shared_ptr<Form> debug;
  std::shared_ptr<Form> threading;
  vlt::Converter converter;
  // Each loaded model by the first uuid of its model form. Read and written
  // without a lock, on the thread that loads or saves.
  std::unordered_map<unsigned long long, std::shared_ptr<ONNXContainer>> models;
  // The shared services, installed by the layers that provide them (at
  // start-up, or in tests for a scope with vlt::ScopedService); any thread.
  vlt::ServiceSlot<vlt::ModelService> model_service;
  vlt::ServiceSlot<PluginCommands> plugin_commands;
  // Set once by the Host; null for a CoreUI that wraps a given tree.
  Host* host = nullptr;
  std::shared_ptr<Tutorial> tutorial = std::make_shared<Tutorial>();
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  // The renderer's textures; closing dialogs release theirs through it. Empty
  // until a renderer installs itself.
  std::shared_ptr<vlt::TextureCache> texture_cache;

 private:
  std::once_flag ort_env_once_;
  std::shared_ptr<vlt::ort::Env> ort_env_;
};
