// Requests for snapshots and undos of the universe. The actions behind them are
// not built: requests change no form and nothing is written to the cache file.
#pragma once

class CoreUI;

namespace vlt::UniverseHistory {

// The cache file, in the working directory.
inline constexpr const char* kHistoryCacheFile = "universe_undo_state.vlt";

void requestSnapshot();
void requestUndo();
bool isSnapshotRequested();
bool isUndoRequested();
void clearSnapshotRequests();
void clearUndoRequests();
void clearAllRequests();
// True when either request was pending; clears both.
bool processAllRequests(CoreUI& core);
void requestSnapshotImmediate(CoreUI& core);
// Removes a stale cache file and asks for a first snapshot.
void initializeHistoryCache();
// 0 when the cache file was removed, -1 when there was none or it failed.
int clearHistoryCache();

}  // namespace vlt::UniverseHistory
