// The router: one request in, exactly one reply out, and the handler of the
// request's type word in between. Snapshot files replay through the same
// table.
#include <malloc.h>

#include <climits>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "api/ApiBudget.h"
#include "api/ClientFiles.h"
#include "api/DispatchUI.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "veltra/proto/snapshot.pb.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// Requests of this size or more trim the heap once they are handled.
constexpr std::size_t kTrimAfterRequestBytes = std::size_t{1} << 20;

using Handler = void (*)(DispatchUI&, const veltra::Vobj&, NanoSocket::Work*);

struct RouteEntry {
  std::string_view type;
  // Empty while the kind's handler is not built: such a request is answered
  // and reported like an unknown type.
  Handler handler;
  // Snapshot files replay scene objects only.
  bool replayed;
};

// A handler that needs only the request.
template <void (DispatchUI::*Handle)(const veltra::Vobj&)>
void Call(DispatchUI& dispatch, const veltra::Vobj& request, NanoSocket::Work*) {
  (dispatch.*Handle)(request);
}

// Every type word of the API, matched exactly (case-sensitive).
constexpr RouteEntry kRoutes[] = {
    {"Onnx", &Call<&DispatchUI::HandleONNX>, true},
    {"Image", &Call<&DispatchUI::HandleImage>, true},
    {"Text", &Call<&DispatchUI::HandleText>, true},
    {"Numpy", &Call<&DispatchUI::HandleNumpy>, true},
    {"Vector", &Call<&DispatchUI::HandleNumpy>, true},
    {"Mesh", &Call<&DispatchUI::HandleMesh>, true},
    {"ChartDEPRECATED", &Call<&DispatchUI::HandleChartDEPRECATED>, true},
    {"Chart3D", &Call<&DispatchUI::Handle3DChartDEPRECATED>, true},
    {"PieChart", &Call<&DispatchUI::HandlePieChartDEPRECATED>, true},
    {"Dial", &Call<&DispatchUI::HandleDialDEPRECATED>, true},
    {"Chart", &Call<&DispatchUI::HandleChart>, true},
    {"Save", &Call<&DispatchUI::HandleSave>, false},
    {"Load", &Call<&DispatchUI::HandleLoad>, false},
    {"Form", [](DispatchUI& d, const veltra::Vobj& r, NanoSocket::Work* w) { d.HandleForm(r, w); },
     false},
    {"PointCloud", &Call<&DispatchUI::HandlePointCloud>, true},
    {"Table", &Call<&DispatchUI::HandleTable>, true},
    {"ClearUniverse", &Call<&DispatchUI::HandleClearUniverse>, false},
    {"CloseWindow", &Call<&DispatchUI::HandleCloseWindow>, false},
    {"Panel", &Call<&DispatchUI::HandlePanel>, true},
};

const RouteEntry* FindRoute(std::string_view type) {
  for (const RouteEntry& entry : kRoutes) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

}  // namespace

void DispatchUI::PollQ(NanoSocket::Work* work) {
  const std::size_t request_bytes = work->msg != nullptr ? nng_msg_len(work->msg) : 0;
  veltra::Vobj reply;
  try {
    reply = RouteProto(work);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    if (core->timeline) core->timeline->Error(error.what());
    // Id 0 tells the client its request did nothing; the name says why.
    reply = veltra::Vobj();
    reply.set_name(error.what());
  }
  // Routed, the request's bytes are read into forms and jobs: the message goes
  // now rather than when this context's next request comes, which may be never.
  // It goes before the reply is sent, as the next request may arrive as soon as
  // the reply has.
  work->ReleaseRequest();
  // A large request leaves its message and its parse free in this thread's
  // heap: that goes back to the system rather than staying resident, as the
  // renderer does after a large frame.
  const bool trim = request_bytes >= kTrimAfterRequestBytes;

  // A form query or a debugger stop: the main loop sends the reply later.
  if (reply.opcode() == veltra::STOP || reply.opcode() == veltra::RETURN) {
    work->state.store(NanoSocket::WAIT, std::memory_order_release);
  } else {
    std::shared_ptr<veltra::Vobj> waiting = work->next_queued();
    work->send(waiting ? *waiting : reply);
  }
  if (trim) malloc_trim(0);
}

veltra::Vobj DispatchUI::RouteProto(NanoSocket::Work* work) {
  // The request is read in place: the context owns its message while it routes.
  veltra::Vobj request;
  const std::size_t size = work->msg != nullptr ? nng_msg_len(work->msg) : 0;
  if (const std::size_t budget = vlt::api::GetApiBudget().message_bytes; size > budget) {
    throw std::length_error("A request of " + std::to_string(size) +
                            " bytes is over the API's budget of " + vlt::api::BudgetSize(budget) +
                            " for one message; nothing was done.");
  }
  const bool parsed = work->msg != nullptr && size <= static_cast<std::size_t>(INT_MAX) &&
                      request.ParseFromArray(nng_msg_body(work->msg), static_cast<int>(size));

  // The acknowledgement carries the id, also one read before a parse failed.
  veltra::Vobj reply;
  reply.set_id(request.id());
  if (!parsed) {
    std::cerr << "[!] A request of " << size
              << " bytes is not a readable Vobj; nothing was done (answered with id "
              << request.id() << ")." << std::endl;
    return reply;
  }

  switch (request.opcode()) {
    case veltra::CLONE:
      return reply;
    case veltra::REMOVE:
      HandleDeleteRequest(request.id());
      return reply;
    default:
      break;
  }
  // Refused before a stop is armed: nothing of the request stays behind.
  if (std::optional<std::string> refused = AdmitObject(request, size))
    throw std::length_error(*refused);
  // A stop is armed before the request's own work is posted: whatever answers
  // the request (a query reply) then finds the stop registered.
  const bool stop = request.opcode() == veltra::STOP;
  // Only a stop's own wait is answered by the buttons; a query parked on this context gets its
  // reply.
  work->parked_on_stop.store(stop, std::memory_order_relaxed);
  if (stop) {
    const std::uint32_t client =
        work->msg != nullptr ? static_cast<std::uint32_t>(nng_pipe_id(nng_msg_get_pipe(work->msg)))
                             : 0;
    HandleStop(*work, request.id(), client);
  }
  Route(request, work, false);
  if (request.type() == "Form") reply.set_opcode(veltra::RETURN);
  if (stop) reply.set_opcode(veltra::STOP);
  return reply;
}

std::optional<std::string> DispatchUI::AdmitObject(const veltra::Vobj& request,
                                                   std::size_t message_bytes) {
  const RouteEntry* entry = FindRoute(request.type());
  if (entry == nullptr || entry->handler == nullptr || !entry->replayed) return std::nullopt;
  return ledger.Admit(request, message_bytes, vlt::api::GetApiBudget());
}

bool DispatchUI::Route(const veltra::Vobj& request, NanoSocket::Work* work, bool replay) {
  const RouteEntry* entry = FindRoute(request.type());
  if (entry == nullptr || entry->handler == nullptr || (replay && !entry->replayed)) {
    std::cout << request.type() << " is not a valid operation type for the Veltra API" << std::endl;
    return false;
  }
  if (replay) {
    if (std::optional<std::string> refused = AdmitObject(request, request.ByteSizeLong())) {
      std::cerr << "[!] " << *refused << std::endl;
      return false;
    }
  }
  entry->handler(*this, request, work);
  return true;
}

void DispatchUI::HandleSnapshot(const std::string& path) {
  std::string bytes;
  try {
    bytes = vlt::ReadClientFile(path, vlt::kMaxClientSnapshotBytes);
  } catch (const std::runtime_error& error) {
    std::cerr << "[!] Snapshot not replayed: " << error.what() << std::endl;
    return;
  }
  // A damaged file replays nothing rather than whatever a broken parse left.
  veltra::Snapshot snapshot;
  if (!snapshot.ParseFromString(bytes)) {
    std::cerr << "[!] Snapshot not replayed: \"" << path << "\" is not a readable snapshot file."
              << std::endl;
    return;
  }
  for (const veltra::Vobj& envelope : snapshot.vobj_pack()) Route(envelope, nullptr, true);
}
