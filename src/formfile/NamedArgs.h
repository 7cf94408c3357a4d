// Options handed to the form-file writers by name ("version", "form_count").
#pragma once

#include <any>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vlt {

class NamedArgs {
 public:
  NamedArgs() = default;
  NamedArgs(std::initializer_list<std::pair<const std::string, std::any>> entries)
      : values_(entries) {}

  void Set(const std::string& name, std::any value) { values_[name] = std::move(value); }

  // Empty when the name is absent or holds nothing; a value of another type
  // is reported and also gives empty.
  template <typename T>
  std::optional<T> Get(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.has_value()) return std::nullopt;
    try {
      return std::any_cast<T>(found->second);
    } catch (const std::bad_any_cast& error) {
      std::cerr << "[!] Error retreiving named argument: " << name << "\n"
                << "    It's either missing or retrieved with the wrong type.\n"
                << error.what() << "\n";
      return std::nullopt;
    }
  }

 private:
  std::unordered_map<std::string, std::any> values_;
};

}  // namespace vlt
