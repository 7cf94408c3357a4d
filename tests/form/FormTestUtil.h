#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "form/Form.h"
#include "support/FormExpect.h"
#include "support/TestSupport.h"

namespace form_test {

using vlt::test::ChildTypes;
using vlt::test::MakeRoot;

inline std::shared_ptr<Form> Add(const std::shared_ptr<Form>& parent, const std::string& type,
                                 float value = 0.0f, const std::string& word = "") {
  return parent->AddForm(Form(type, value, word));
}

inline std::vector<std::string> Types(const std::vector<std::shared_ptr<Form>>& forms) {
  std::vector<std::string> types;
  for (const auto& f : forms) types.push_back(f ? f->type : "<empty>");
  return types;
}

template <typename Pointer>
std::vector<const Form*> Raw(const std::vector<Pointer>& forms) {
  std::vector<const Form*> raw;
  for (const auto& f : forms) raw.push_back(&*f);
  return raw;
}

// Runs the tasks on threads of their own, last task first: an answer that hung on the order in
// which the parts of a piece of work ran would show.
inline void RunOnThreads(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::vector<std::thread> threads;
  for (std::size_t i = count; i-- > 0;) threads.emplace_back(task, i);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace form_test
