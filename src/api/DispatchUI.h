// The dispatcher of the Python API. It routes each request to the handler of
// its type word; the handlers build template forms on the socket threads and
// post jobs that change the tree on the main thread. It keeps the forms it
// needs at hand, two templates, and the registry that maps the ids the client
// gives its objects to the forms that show them.
//
// Threads: PollQ, RouteProto and every Handle* entry run on the socket
// library's threads (up to eight at once) and touch no live form; the jobs
// they post, the registry, the debugger stops and HandleClearUniverseSync run
// on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/ApiBudget.h"
#include "api/NanoSocket.h"
#include "formfile/Converter.h"

class CoreUI;
class Form;
namespace veltra {
class Vobj;
}

class DispatchUI {
 public:
  // Changes the live form registered for the request's id from a new template.
  using Updater = std::function<void(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                     const veltra::Vobj& request)>;
  // Puts what the request produces below the parent and returns the form to
  // register for the request's id.
  using Adder = std::function<std::shared_ptr<Form>(
      std::shared_ptr<Form> parent, std::shared_ptr<Form> templ, const veltra::Vobj& request)>;

  // What the dispatcher asks of the application object. Empty hooks do
  // nothing; the program and the test harness set them.
  struct HostHooks {
    // The window's close flag: true ends the main loop after this frame.
    std::function<void(bool close)> set_window_should_close;
    // Releases what the renderer and the host keep for shown objects.
    std::function<void()> clear_resources;
    // Releases the GPU copy of a "texture" form's pixels (kept by file path or
    // by the form's id), so that its next draw uploads them again.
    std::function<void(const Form& texture)> release_texture;
    // Drops the renderer's cached point cloud of the form with this id, so
    // that its next draw rebuilds it from the form's vertex.
    std::function<void(std::uint64_t form_id)> forget_point_cloud;
  };

  // The panel updater: merges a template panel into the live one so that only
  // what the request set changes.
  struct PanelUpdater {
    DispatchUI* dispatch = nullptr;
    // Properties the request set: the template's replace the live panel's.
    std::vector<std::string> replace;
    // Properties the request asks to remove from the live panel.
    std::vector<std::string> remove;
    // Properties the template holds only as defaults: the live panel keeps its own.
    std::vector<std::string> keep;

    void operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                    const veltra::Vobj& request) const;
  };

  // The text updater: words, values and the listed properties of the template.
  struct TextUpdater {
    std::vector<std::string> properties;
    bool words_changed = false;
    bool values_changed = false;

    void operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                    const veltra::Vobj& request) const;
  };

  // The image updater: the old pixels leave the GPU, the new stack replaces
  // the live one, and a highlight reaches every image's quad.
  struct ImageUpdater {
    DispatchUI* dispatch = nullptr;
    std::vector<std::string> properties;

    void operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                    const veltra::Vobj& request) const;
  };

  // The mesh updater: a newly loaded scene replaces the live one ("load"
  // lists "imported_data"); without one, the material settings reach every
  // mesh of the live scene.
  struct MeshUpdater {
    std::vector<std::string> load;
    std::vector<std::string> properties;

    void operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                    const veltra::Vobj& request) const;
  };

  // The point-cloud updater: the settings the request set, and with a newly
  // loaded file its points.
  struct PointCloudUpdater {
    DispatchUI* dispatch = nullptr;
    bool loaded = false;
    std::vector<std::string> properties;

    void operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                    const veltra::Vobj& request) const;
  };

  // The chart updater: the parts of the chart the request rebuilt.
  struct ChartUpdater {
    std::vector<std::string> properties;

    void operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                    const veltra::Vobj& request) const;
  };

  // Takes the core's forms and loads the two templates; throws when a
  // template cannot be loaded.
  explicit DispatchUI(CoreUI& core);
  ~DispatchUI();
  DispatchUI(const DispatchUI&) = delete;
  DispatchUI& operator=(const DispatchUI&) = delete;

  void Initialize();
  // A new socket form for one context: a deep copy of "socket_factory" typed
  // "socket" (children "client", "in", "out").
  std::shared_ptr<Form> GenSocket();
  void SetHostHooks(HostHooks hooks) { host_hooks = std::move(hooks); }

  // ---- Socket threads ----
  // Routes the context's new request and answers it, or parks the context.
  void PollQ(NanoSocket::Work* work);
  // Parses and routes the context's request; returns the acknowledgement.
  veltra::Vobj RouteProto(NanoSocket::Work* work);
  // Calls the handler of the request's type word; false when the type has no
  // handler (in this build).
  bool Route(const veltra::Vobj& request, NanoSocket::Work* work, bool replay);
  // Counts a scene object's request against the API's budget (replayed ones
  // in Route): nothing when it fits, else why it is refused.
  std::optional<std::string> AdmitObject(const veltra::Vobj& request, std::size_t message_bytes);

  void HandleForm(const veltra::Vobj& request, NanoSocket::Work* work);
  // `client` names the connection the request came on (0: unknown): a stop
  // that client left waiting on another context moves here with the presses
  // made for it.
  void HandleStop(NanoSocket::Work& work, std::uint64_t id, std::uint32_t client);
  void HandleText(const veltra::Vobj& request);
  void HandlePanel(const veltra::Vobj& request);
  void HandleImage(const veltra::Vobj& request);
  // "Numpy" and "Vector": arrays kept as tensor forms below the universe.
  void HandleNumpy(const veltra::Vobj& request);
  void HandleMesh(const veltra::Vobj& request);
  void HandlePointCloud(const veltra::Vobj& request);
  void HandleTable(const veltra::Vobj& request);
  // "Chart": one of the five builders below by the chart's visual type.
  void HandleChart(const veltra::Vobj& request);
  void HandleLineChart(const veltra::Vobj& request);
  void HandleBarChart(const veltra::Vobj& request);
  void HandleSurfaceChart(const veltra::Vobj& request);
  void HandlePieChart(const veltra::Vobj& request);
  void HandleDial(const veltra::Vobj& request);
  // The older chart messages: "ChartDEPRECATED", "Chart3D", "PieChart", "Dial".
  void HandleChartDEPRECATED(const veltra::Vobj& request);
  void Handle3DChartDEPRECATED(const veltra::Vobj& request);
  void HandlePieChartDEPRECATED(const veltra::Vobj& request);
  void HandleDialDEPRECATED(const veltra::Vobj& request);
  void HandleSave(const veltra::Vobj& request);
  void HandleLoad(const veltra::Vobj& request);
  void HandleClearUniverse(const veltra::Vobj& request);
  void HandleCloseWindow(const veltra::Vobj& request);
  void HandleDeleteRequest(std::uint64_t id);
  // Main thread: gives the budget's room back for every object whose form is
  // gone or hidden by a deletion in the window (itself or a parent).
  void ForgetDeletedObjects();
  // An "Onnx" request: its inputs are decoded here, the model job is posted.
  void HandleONNX(const veltra::Vobj& request);
  // Replays a snapshot file on the calling thread through the handlers.
  void HandleSnapshot(const std::string& path);

  // Posts the update job (MakeUpdateLambda) on the Timeline.
  void UpdateUI(std::shared_ptr<Form> templ, const veltra::Vobj& request,
                std::optional<Updater> updater = {}, std::optional<Adder> adder = {});
  // The update job: places, replaces or updates the object of the request's
  // id on the main thread. Missing callables become the defaults.
  std::function<void()> MakeUpdateLambda(std::shared_ptr<Form> templ, const veltra::Vobj& request,
                                         std::optional<Updater> updater = {},
                                         std::optional<Adder> adder = {});

  // The request as a job keeps it once the handler has read its payload (the
  // field `payload` of the Vobj) into forms: the other fields, the payload's
  // `kept_paths` (e.g. "image.highlight") and an empty payload otherwise. A
  // copy of all of it would cost its bytes (megabytes for an image or a
  // chart's points) again while the job waits.
  static veltra::Vobj WithoutPayload(const veltra::Vobj& request, int payload,
                                     const std::vector<std::string>& kept_paths = {});

  // The request's "position", "quaternion" or else "rotation", and "scale"
  // become the form's properties.
  // The largest reply a Form query may get, in bytes of its message: a larger
  // one would take the main thread long to build and could pass what a
  // message can hold (2 GiB). Such a query is answered as one that found
  // nothing, with a message saying why.
  static constexpr std::size_t kDefaultFormReplyBytes = std::size_t{256} << 20;
  static std::size_t FormReplyLimit();
  static void SetFormReplyLimit(std::size_t bytes);

  static void UpdatePosRotScale(std::shared_ptr<Form> form, const veltra::Vobj& request);
  // "API_class_type" (kept once set) and "API_object_uuid" (the client's name).
  static void EnsurePythonTypeAndUUIDAdded(std::shared_ptr<Form> form, const veltra::Vobj& request);
  static void DefaultUpdater(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                             const veltra::Vobj& request);
  static std::shared_ptr<Form> DefaultAdder(std::shared_ptr<Form> parent,
                                            std::shared_ptr<Form> templ,
                                            const veltra::Vobj& request);
  // The panel template's background step: a "background" that searches do
  // not enter, listed for replacement.
  static void PanelBackgroundStep(Form& panel, std::vector<std::string>& replace);

  // ---- Main thread ----
  void HandleClearUniverseSync();
  // A parked context is about to send its reply: when that reply is the user's
  // choice, its debugger stop is over and the buttons go back to the stop made
  // before it, if one still waits.
  void ReplySent(NanoSocket::Work& work);
  // A context is being destroyed: it leaves the parked stops.
  void ForgetWork(NanoSocket::Work& work);

  bool IsIdValid(std::uint64_t id) const { return id != 0; }
  // An entry for the id exists, live or stale.
  bool HasId(std::uint64_t id) const;
  // The live form registered under the id, or empty (also for a stale entry).
  std::shared_ptr<Form> LookupId(std::uint64_t id) const;
  void Register(std::uint64_t id, const std::shared_ptr<Form>& form);

  // The "content" child of the parent of the first form of `type` below `root`.
  static std::shared_ptr<Form> GetPanelByUniqueTag(const std::string& type,
                                                   std::shared_ptr<Form> root);
  Form LogUICore(const std::string& type);
  void LogUI(const std::string& text);
  void LogUI(std::shared_ptr<Form> form);

  // A whole decimal number (digits only); nothing for anything else.
  static std::optional<std::uint64_t> ParseId(std::string_view word);

  CoreUI* core = nullptr;
  // For the load job, on the main thread only: socket-thread handlers make
  // converters of their own.
  vlt::Converter converter;
  std::shared_ptr<Form> api;
  std::shared_ptr<Form> socket_factory;
  std::shared_ptr<Form> universe;
  std::shared_ptr<Form> root;
  std::shared_ptr<Form> logger;
  std::shared_ptr<Form> debugger;
  std::shared_ptr<Form> metrics_template;
  std::shared_ptr<Form> camera_template;
  std::unordered_map<std::uint64_t, std::weak_ptr<Form>> registry;
  // The expected memory of the clients' objects, counted on the socket threads.
  vlt::api::ApiLedger ledger;

 private:
  struct ParkedStop {
    NanoSocket::Work* work = nullptr;
    std::uint64_t id = 0;
    std::uint32_t client = 0;
  };

  // The parent of a new form: the universe; with a panel_id the registered
  // panel (the universe when it is unknown, with a message) and then, unless
  // the request is a panel, its "content" child.
  std::shared_ptr<Form> ChooseParent(const veltra::Vobj& request);
  // Takes a live form out of the tree: from its parent, else found by uuid
  // below the universe.
  void RemoveLiveForm(const std::shared_ptr<Form>& form);
  // Points the debugger buttons at the latest stop's context and shows the panel.
  void ArmLatestStop();
  void RunLoadJob(const veltra::Vobj& request);
  // The model job: loads, places and registers the request's model (or takes
  // the one registered under its id), binds the inputs, attaches the
  // previews and runs the model once. Main thread; reports its failures.
  void RunModelJob(const std::shared_ptr<Form>& inputs, const veltra::Vobj& request);
  // The array job: creates or updates the array object of the request's id,
  // always directly below the universe.
  void RunArrayJob(const std::shared_ptr<Form>& templ, const veltra::Vobj& request, bool read_as_1d,
                   const std::vector<std::string>& properties);
  // The table job: loads or refreshes a CSV table through the update job.
  void RunTableJob(const veltra::Vobj& request);
  void RunSaveJob(const std::string& path);

  HostHooks host_hooks;
  // Debugger stops waiting for the user, in the order they were made; the
  // last one holds the buttons. Main thread only.
  std::vector<ParkedStop> parked_stops;
};
