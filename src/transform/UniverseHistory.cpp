/*
 * Holds two pending flags, snapshot and undo, and the path of the cache file. The request calls
 * raise a flag, and processAllRequests reports and lowers both, so several requests of one kind
 * before that call count as one.
 */
#include "transform/UniverseHistory.h"

#include <atomic>
#include <cstdio>

namespace vlt::UniverseHistory {

namespace {
// Requests come from the main thread; atomics keep a stray caller harmless.
std::atomic<bool> snapshot_requested{false};
std::atomic<bool> undo_requested{false};
std::string cache_folder;
}  // namespace

void SetHistoryCacheFolder(const std::string& folder) {
  cache_folder = folder;
}

std::string HistoryCachePath() {
  if (cache_folder.empty()) return kHistoryCacheFile;
  return cache_folder + "/" + kHistoryCacheFile;
}

void requestSnapshot() {
  snapshot_requested = true;
}
void requestUndo() {
  undo_requested = true;
}
bool isSnapshotRequested() {
  return snapshot_requested;
}
bool isUndoRequested() {
  return undo_requested;
}
void clearSnapshotRequests() {
  snapshot_requested = false;
}
void clearUndoRequests() {
  undo_requested = false;
}

void clearAllRequests() {
  clearSnapshotRequests();
  clearUndoRequests();
}

bool processAllRequests(CoreUI&) {
  // Each exchange reads and clears its flag in one step, so a request raised at that moment is
  // either reported now or kept for the next call. Both run ahead of the ||, which would otherwise
  // skip clearing the snapshot flag whenever an undo is pending.
  const bool undo = undo_requested.exchange(false);
  const bool snapshot = snapshot_requested.exchange(false);
  return undo || snapshot;
}

void requestSnapshotImmediate(CoreUI&) {}

void initializeHistoryCache() {
  std::remove(HistoryCachePath().c_str());
  requestSnapshot();
}

int clearHistoryCache() {
  return std::remove(HistoryCachePath().c_str()) == 0 ? 0 : -1;
}

}  // namespace vlt::UniverseHistory
