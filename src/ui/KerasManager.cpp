/*
 * Each method holds the mutex for its whole body, and a lookup returns a copy of the path, so no
 * reference into the map outlives the lock.
 */
#include "ui/KerasManager.h"

void KerasManager::StoreModel(unsigned long long uuid, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex);
  models[uuid] = path;
}

std::optional<std::string> KerasManager::GetModelPath(unsigned long long uuid) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = models.find(uuid);
  if (found == models.end()) return std::nullopt;
  return found->second;
}

void KerasManager::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  models.clear();
}
