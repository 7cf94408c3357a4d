// Requests for snapshots and undos of the universe. The actions behind them are
// not built: requests change no form and nothing is written to the cache file.
#pragma once

#include <string>

class CoreUI;

namespace vlt::UniverseHistory {

// The cache file's name; it lives in the cache folder.
inline constexpr const char* kHistoryCacheFile = "universe_undo_state.vlt";

// The folder of the cache file: the working directory until the program names
// the user's folder at start-up (the resources folder it runs in may be
// read-only). Set once, before other threads start.
void SetHistoryCacheFolder(const std::string& folder);
// The cache file's path.
std::string HistoryCachePath();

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
