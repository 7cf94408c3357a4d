// A stand-in for the command layer in tests: records every call and answers
// with what a test sets up. Install it on a CoreUI for a scope with
// vlt::ScopedService(core.plugin_commands, recorder).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "ui/PluginCommands.h"

class RecordingPluginCommands : public PluginCommands {
 public:
  struct Call {
    bool with_target = false;  // CallPluginForm rather than CallPlugin
    std::string command;       // the first word of the command form
    Form form;                 // the command form as received
    std::shared_ptr<Form> target;
  };
  using Responder = std::function<std::shared_ptr<Form>(const Call&)>;

  std::shared_ptr<Form> CallPlugin(CoreUI&, Form&& command) override {
    return Record(Call{false, vlt::FirstWord(command), std::move(command), nullptr});
  }

  std::shared_ptr<Form> CallPluginForm(CoreUI&, Form command,
                                       std::shared_ptr<Form> target) override {
    return Record(Call{true, vlt::FirstWord(command), std::move(command), std::move(target)});
  }

  void SetResponder(Responder r) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(r);
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::shared_ptr<Form> Record(Call call) {
    Responder r;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
      r = responder_;
    }
    return r ? r(call) : nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  Responder responder_;
};
