// API requests through the dispatcher as the program runs them: the request
// parsed, routed to its handler (which builds the template on the socket
// thread), then the jobs it posted run against the universe on the main
// thread. Every scene-object kind is reached: panels, images and arrays from
// ".npy" buffers, texts, charts old and new, meshes, point clouds, tables.
//
// Input: a serialised Vobj, the bytes one socket message carries. Its file
// paths are dropped (the importers have targets of their own, and a fuzzer
// must not write or read files by name), and so are saves and loads.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "FuzzSupport.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

namespace {

struct Program {
  Program() : dispatch(core) {}
  CoreUI core;
  DispatchUI dispatch;
};

Program* program = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoreFiles::Embedded = CoreFiles::Embed();
  program = new Program();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veltra::Vobj request;
  if (size > 0x7FFFFFFF || !request.ParseFromArray(data, static_cast<int>(size))) return 0;
  if (request.type() == "Save" || request.type() == "Load") return 0;
  request.clear_filepath();

  // As the router does on a socket thread: an exception ends the request.
  try {
    program->dispatch.Route(request, nullptr, false);
  } catch (const std::exception&) {
  }
  program->core.timeline->ProcessTimeline();
  // Each input starts from an empty universe.
  program->dispatch.HandleClearUniverseSync();
  return 0;
}
