// Form queries and debugger stops: the two requests whose answer needs the
// live tree. Both post their work to the Timeline and park their context; the
// main loop's network step sends the reply once it is there.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <utility>

#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// The message classes refuse to read nesting deeper than 100 messages; a
// reply deeper than that could never be read by the client.
constexpr int kMaxReplyDepth = 90;

// Text fields of a reply must be UTF-8 for the client to read it: a byte that
// starts no valid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      min = 0x10000;
    }
    bool valid = length > 0 && i + length <= text.size();
    unsigned code = length <= 1 ? lead : lead & (0x3Fu >> (length - 1));
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    valid = valid && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::atomic<std::size_t> form_reply_limit{DispatchUI::kDefaultFormReplyBytes};

// Bytes a message takes for one text or one length: the text, its tag and its length.
std::size_t TextBytes(std::size_t length) {
  return length + 6;
}

// At least the bytes FillFormMessage makes of `form`, counted without making
// them; the count stops once it passes `limit`.
std::size_t ReplyBytes(const Form& form, bool with_subforms, int depth, std::size_t limit) {
  std::size_t bytes = TextBytes(form.type.size()) + 16;
  if (std::shared_ptr<Form> parent = form.parent.lock()) bytes += TextBytes(parent->type.size());
  bytes += form.value.size() * sizeof(float);
  if (form.word.AllEmpty()) {
    bytes += form.word.size() * TextBytes(0);
  } else {
    for (std::size_t i = 0; i < form.word.size() && bytes <= limit; ++i)
      bytes += TextBytes(std::as_const(form.word)[i].size());
  }
  if (!with_subforms || depth >= kMaxReplyDepth) return bytes;
  for (const auto& child : form.subforms.children) {
    if (bytes > limit) break;
    if (child) bytes += ReplyBytes(*child, true, depth + 1, limit - bytes) + 6;
  }
  return bytes;
}

void FillFormMessage(const Form& form, bool with_subforms, veltra::Form& message, int depth,
                     bool& cut) {
  message.set_type(ValidUtf8(form.type));
  if (std::shared_ptr<Form> parent = form.parent.lock())
    message.set_parent_name(ValidUtf8(parent->type));
  message.mutable_values()->Reserve(static_cast<int>(form.value.size()));
  // By value: rows a rule makes are read without storing them.
  for (std::size_t i = 0; i < form.value.size(); ++i) message.add_values(form.value.Row(i));
  for (const std::string& w : form.word) message.add_words(ValidUtf8(w));
  message.set_has_subform_data(with_subforms);
  if (!with_subforms) return;
  if (depth >= kMaxReplyDepth) {
    cut = cut || form.subforms.size() > 0;
    return;
  }
  for (const auto& child : form.subforms.children) {
    if (child) FillFormMessage(*child, true, *message.add_subforms(), depth + 1, cut);
  }
}

}  // namespace

std::size_t DispatchUI::FormReplyLimit() {
  return form_reply_limit.load(std::memory_order_relaxed);
}

void DispatchUI::SetFormReplyLimit(std::size_t bytes) {
  form_reply_limit.store(bytes, std::memory_order_relaxed);
}

void DispatchUI::HandleForm(const veltra::Vobj& request, NanoSocket::Work* work) {
  // Replays have no context to answer on.
  if (work == nullptr) return;
  std::weak_ptr<NanoSocket::Work> context = work->weak_from_this();
  core->timeline->Add([this, context, path = request.form().type(),
                       subforms = request.form().has_subform_data(), id = request.id()] {
    std::shared_ptr<NanoSocket::Work> parked = context.lock();
    if (!parked) return;
    veltra::Vobj reply;
    std::vector<std::shared_ptr<Form>> matches;
    if (universe) matches = universe->SplitAndSearch(path, universe);
    if (matches.empty()) {
      std::cout << "couldn't find form: " << path << std::endl;
      reply.set_id(id);
    } else if (const std::size_t limit = FormReplyLimit();
               ReplyBytes(*matches.front(), subforms, 0, limit) > limit) {
      const std::string message = "Form query \"" + path + "\": its reply would take more than " +
                                  std::to_string(limit >> 20) +
                                  " MiB, more than a reply may; nothing was sent";
      std::cerr << "[!] " << message << std::endl;
      if (core->timeline) core->timeline->Error(message);
      reply.set_id(id);
    } else {
      const Form& found = *matches.front();
      reply.set_id(vlt::FirstUuid(found));
      reply.set_opcode(veltra::RETURN);
      bool cut = false;
      FillFormMessage(found, subforms, *reply.mutable_form(), 0, cut);
      if (cut)
        std::cerr << "[!] Form query \"" << path << "\": subforms below depth " << kMaxReplyDepth
                  << " left out\n";
    }
    parked->enqueue_send(std::move(reply));
  });
}

void DispatchUI::HandleStop(NanoSocket::Work& work, std::uint64_t id, std::uint32_t client) {
  std::weak_ptr<NanoSocket::Work> context = work.weak_from_this();
  core->timeline->Add([this, context, id, client] {
    std::shared_ptr<NanoSocket::Work> parked = context.lock();
    if (!parked) return;
    std::shared_ptr<Form> out = parked->socket_form->GetOrAddProperty("out");
    // The presses made for a stop that this client left waiting here (a query sent with STOP,
    // whose reply went out) answer this wait; any other press in the mailbox is from a stop
    // already answered, or another client's, and must not answer this one.
    bool keep = false;
    std::vector<std::shared_ptr<Form>> carried;
    for (auto stop = parked_stops.begin(); stop != parked_stops.end();) {
      if (stop->work == parked.get()) {
        keep = client != 0 && stop->client == client;
        stop = parked_stops.erase(stop);
        continue;
      }
      // A client waits for one reply at a time: its stop on another context is one whose
      // query reply went out, and the presses made for it answer this wait.
      if (client != 0 && stop->client == client) {
        if (std::shared_ptr<Form> left = stop->work->socket_form->GetSharedProperty("out")) {
          for (const std::shared_ptr<Form>& press : left->subforms.children)
            carried.push_back(press);
          left->DeleteChildren();
        }
        stop->work->stop_armed.store(false, std::memory_order_release);
        stop = parked_stops.erase(stop);
        continue;
      }
      ++stop;
    }
    if (!keep) out->DeleteChildren();
    for (const std::shared_ptr<Form>& press : carried) out->AddForm(press);
    parked->stop_armed.store(true, std::memory_order_release);
    // The stop made last holds the buttons; the earlier ones wait their turn behind it.
    parked_stops.push_back({parked.get(), id, client});
    ArmLatestStop();
  });
}

void DispatchUI::ArmLatestStop() {
  const ParkedStop& latest = parked_stops.back();
  std::shared_ptr<Form> out = latest.work->socket_form->GetOrAddProperty("out");
  if (!debugger) return;

  std::shared_ptr<Form> step_forward = debugger->GetSharedFormByTag("step_forward", true);
  std::shared_ptr<Form> stop_debug = debugger->GetSharedFormByTag("stop_debug", true);
  if (step_forward && stop_debug) {
    for (const std::shared_ptr<Form>& button : {step_forward, stop_debug}) {
      if (std::shared_ptr<Form> pointer = button->GetSharedFormByType("vpointer", false))
        pointer->link = out;
      if (std::shared_ptr<Form> id = button->GetSharedFormByType("id", false)) {
        vlt::SetFirstWord(*id, std::to_string(latest.id));
      }
    }
  }
  vlt::SetFirstWord(*debugger->GetOrAddProperty("skip_form"), "false");
  if (std::shared_ptr<Form> state = debugger->GetSharedFormByTag("state_text"))
    vlt::SetFirstWord(*state, "Python Paused");
  if (step_forward)
    vlt::SetFirstValue(*step_forward->GetOrAddProperty("highlight")->GetOrAddProperty("a"), 0.0f);
}

void DispatchUI::ReplySent(NanoSocket::Work& work) {
  // A query's reply leaves the stop it came with waiting for the user's choice; the choice
  // ends it.
  if (!work.stop_armed.load(std::memory_order_acquire)) ForgetWork(work);
}

void DispatchUI::ForgetWork(NanoSocket::Work& work) {
  const bool was_latest = !parked_stops.empty() && parked_stops.back().work == &work;
  std::erase_if(parked_stops, [&work](const ParkedStop& stop) { return stop.work == &work; });
  // The buttons go back to the stop made before, which still waits: no client is left paused
  // with nothing to answer it.
  if (was_latest && !parked_stops.empty()) ArmLatestStop();
}
