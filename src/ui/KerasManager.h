// The model file behind each Keras model form: scripts store the path when
// they build a model, and running the model on new inputs loads it again.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class KerasManager {
 public:
  // Sets the path of the model form with this first uuid, replacing an
  // earlier one. Any thread.
  void StoreModel(unsigned long long uuid, const std::string& path);
  // The stored path, or nothing. Any thread.
  std::optional<std::string> GetModelPath(unsigned long long uuid) const;
  // Forgets every model (the host's resource reset).
  void Clear();

 private:
  mutable std::mutex mutex;
  std::unordered_map<unsigned long long, std::string> models;
};
