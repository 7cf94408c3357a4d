// The application object. One Host exists, built after the CoreUI and with
// it: it owns the window through its LayoutManager (which owns the renderer),
// the interaction engine, the network front end with the API dispatcher, the
// input forms and the frame pacer. It registers itself with the CoreUI, so
// commands, API jobs and dialogs reach the window, the renderer and the reset
// operations through CoreUI::GetHostPtr. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formfile/Converter.h"
#include "host/BlockTimer.h"
#include "host/FramePacer.h"
#include "host/LayoutManager.h"
#include "interaction/Manipulation.h"
#include "ui/ImageFile.h"

class CoreUI;
class Form;
class RendererOpenGL3;
struct GLFWwindow;
struct GLFWcursor;

namespace Network {
class Master;
}

class Host {
 public:
  // Opens the window (through the LayoutManager), finds the input forms,
  // binds the window's callbacks, makes the network front end and registers
  // with the CoreUI. Throws when the window or the renderer cannot be made.
  explicit Host(CoreUI& core);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Makes the window's context current on this thread and starts the
  // universe history afresh.
  void startUp(int argc, char** argv);
  // The shutdown steps: the usage event, the window system, the history cache.
  void shutDown();
  // Reads the command line and starts the API server when it asks for one.
  void ParseStartupArgs(int argc, char** argv);

  // ---- Accessors ----
  GLFWwindow* getWindow() const;
  std::unique_ptr<RendererOpenGL3>& GetRenderer() { return layout.renderer; }
  LayoutManager& GetLayoutManager() { return layout; }
  int getKeyState(int key) const;
  std::shared_ptr<Form> GetMouse() const { return mouse_form; }
  std::shared_ptr<Form> GetCoreTree() const;
  bool isRunningServer() const { return running_server; }

  // ---- The frame loop's steps ----
  // False once the window's close flag is set.
  bool isRunning() const;
  // A stop signal from outside becomes the window's close flag.
  void ApplyStopRequest();
  int GetMonitorRefreshRate() const;
  void SetMaxUpdateRate(float rate) { pacer.SetMaxUpdateRate(rate); }
  std::chrono::duration<double, std::milli> MinFrameTime() const { return pacer.MinFrameTime(); }
  bool IsReadyToUpdate() { return pacer.IsReadyToUpdate(); }
  // Waits for the pacer; tasks posted meanwhile run at once (RunQueuedTasks).
  void SleepUntilReadyToUpdate();
  // The queued tasks, and the replies they made: a request that arrives between frames is
  // answered without waiting for the next one. A change they ask to draw is drawn by the next
  // frame.
  void RunQueuedTasks();
  void RunQueuedTasksIfAny();
  void SpinUntilReadyToUpdate() { pacer.SpinUntilReadyToUpdate(); }
  void YieldUntilReadyToUpdate() { pacer.YieldUntilReadyToUpdate(); }
  void draw(Form& root) { layout.draw(root); }
  // Runs the sequences named by the listener forms whose flags are set.
  void ProcessListeners();
  // Queues the first sequence named `name` of the mouse form, of `target` or
  // of its nearest ancestor that has one; true when one was queued.
  bool SequenceRetriever(std::shared_ptr<Form> target, const std::string& name);
  // The edited text's cursor blinks: shown in the first half of each second.
  void PerpetualEvents();
  void KeyPerFrameProcessing() { CodeKeyPerFrameEvents(); }
  void CodeKeyPerFrameEvents() {}
  // Polls the window's events, settles the draw requests and re-arms the
  // pacer; returns the pacer's flag as it was.
  bool postFrameProcessing();

  // ---- Reset operations ----
  // Forgets loaded models and the renderer's caches, resets the universe
  // camera and the side panels.
  void ClearResources();
  void ResetUniverseCamera();
  void ClearNonUniverseForms();
  // Queues the clear of the universe; ClearUniverseSync clears it at once.
  void ClearUniverse();
  void ClearUniverseSync();
  // Ends text editing and removes every selection mark.
  void ClearSelectionFlags();

  // ---- File pipes: NumPy files shown as text in a form ----
  void InitFilePipe(std::string path, std::shared_ptr<Form> target);
  void RefreshFilePipes();

  // ---- Input forms and window callbacks ----
  void BuildMouse();
  void BuildKeyboard();
  void BindInputCallbacks();
  // The callbacks reach no Host once it is gone.
  void UnbindInputCallbacks();
  // The window's input, mirrored into the "mouse" and "keyboard_state"
  // forms, then handed to the handlers below. While a file dialog is open
  // the scene takes no input (button releases still arrive).
  void CharCallback(GLFWwindow* window, unsigned int code_point);
  void KeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
  void ScrollCallback(GLFWwindow* window, double x_offset, double y_offset);
  void MouseMovedCallback(GLFWwindow* window, double x, double y);
  void MouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
  // The hover pick at a window point: "hover_uuid" and, on a change the
  // listeners have consumed, "hover_uuid_change" and "hover_last_uuid".
  void HoverAt(double x, double y);

  // ---- Mouse, wheel and panel focus ----
  // Binds the camera of the panel under the pointer (kept during a drag).
  std::shared_ptr<Form> GetFocusedPanel(float x, float y, bool force);
  void CodeMouseButtonEvents(GLFWwindow* window, int button, int action, int mods);
  void CodeMouseMoveEvents(float x, float y);
  void CodeScrollEvents(float x_offset, float y_offset);
  // The slider of a 2D panel's scroll bar follows its eye; a click on the
  // track moves the eye towards the pointer.
  void UpdateScrollBar(NavigationLimits limits);

  // ---- Keyboard commands and cursors ----
  void CodeKeyEvents(int key, int scancode, int action, int mods);

  // ---- Menus and the welcome card ----
  // Finds the menu titles, their drop-down panels and the welcome card.
  void FindMenus();
  // Shows the drop-down named `name` alone; false when there is none.
  bool OpenMenu(const std::string& name);
  // Hides every open drop-down; true when one was open.
  bool CloseMenus();
  // The name of the open drop-down, or empty.
  std::string OpenMenuName() const;
  // The menu title whose quad or caption is the form `id`, or none.
  std::shared_ptr<Form> MenuTitleAt(std::uint64_t id) const;
  // A left press on the form `id`: true when the menus took the click.
  bool MenuClick(std::uint64_t id);
  // The pointer over the form `id`: an open menu follows it across the titles.
  void MenuHover(std::uint64_t id);
  // The welcome card shows while the universe holds nothing.
  void ShowWelcomeWhileEmpty();
  // One of the six standard cursor shapes (0x36001 arrow … 0x36006 vertical
  // resize); another shape gives the default cursor.
  void setMouseCursor(int shape);

  // The program's own hand cursors, drawn with its pictures: key 0 a closed
  // hand, key 1 an open one, made from "images/ui/cursor_hand_stone.png" and
  // "images/ui/cursor_hand_open.png". The table is emptied first; a picture
  // that cannot be read gives a record without a cursor. Nothing switches to
  // them yet. The window system releases the cursors when it ends.
  void InitCustomMouseCursors();

  std::uint64_t focused_panel_id = 0;
  std::unordered_map<int, GLFWcursor*> standard_cursors;
  struct CustomCursor {
    // The window system's description of the picture; its pixels are those
    // of `picture`.
    struct {
      int width = 0;
      int height = 0;
      unsigned char* pixels = nullptr;
    } image;
    GLFWcursor* cursor = nullptr;
    ImageFile<unsigned char> picture;
  };
  std::map<int, CustomCursor> custom_cursors;

  // Declared first, so the network front end and its socket go last.
  std::shared_ptr<Network::Master> network;
  std::shared_ptr<Form> file_pipe;
  Manipulation manipulation;
  std::vector<std::shared_ptr<Form>> listeners;
  bool editing_value = false;
  bool editing_word = false;
  bool editing_type = false;
  // The text form being edited, or the last one edited.
  std::shared_ptr<Form> edited_form;
  vlt::BlockTimer<vlt::Seconds> cursor_timer{"cursor_timer", false, false};
  bool running_server = false;
  vlt::FramePacer pacer;
  // The last settled frame drew nothing whatever was asked (an iconified window).
  bool draws_nothing_ = false;
  LayoutManager layout;
  CoreUI* core = nullptr;
  vlt::Converter converter;
  Form* key_t_form = nullptr;
  std::shared_ptr<Form> mouse_form;
  std::shared_ptr<Form> keyboard_form;

 private:
  // The pick ids under a window point; 0 when the pick fails.
  std::uint64_t PickForm(double x, double y);
  std::uint64_t PickPanel(double x, double y);
  // A mouse form child to write (made when missing); none without a mouse form.
  Form* MouseChild(const char* type);
  float MouseValue(const char* type) const;
  // Ends any text edit and removes every selection mark.
  void ClearSelectionAfterClick();
  void EndEditing();
  void TabJump();
  void Submit(const std::shared_ptr<Form>& field);

  // Panel focus.
  std::shared_ptr<Form> selected_panel_;
  bool selected_panel_looked_up_ = false;
  // The cursor gate: one accepted move per 1000/120 ms, or per two picks.
  std::optional<std::chrono::steady_clock::time_point> gate_start_;
  double pick_latency_ms_ = 1.0;
  // The last left release tested for a double click.
  std::optional<std::chrono::system_clock::time_point> last_release_;

  // The values of the blinking cursor's "display" form at the last change.
  std::vector<float> blink_display_;
  bool blink_seen_ = false;
  // The side panels that ClearNonUniverseForms found at its first call.
  bool side_panels_looked_up_ = false;
  std::shared_ptr<Form> tensor_panel_;
  std::shared_ptr<Form> as_text_panel_;
  // The interface's menus and welcome card, found once the input is bound.
  std::vector<std::shared_ptr<Form>> menu_titles_;
  std::vector<std::shared_ptr<Form>> menu_panels_;
  std::shared_ptr<Form> welcome_panel_;
};

// The frame loop: runs the frames until the window's close flag is set.
void DrawLoop(Host* host, CoreUI& core);
// A loop without pacing, drawing or window events.
void TimelineLoop(Host* host, CoreUI& core);
