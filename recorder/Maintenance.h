#pragma once
// The recorder's housekeeping, each station's on that station's writer (so that a folder that
// does not answer holds up only its own): the purge of old recordings (at start-up, daily and
// once near midnight) and the low-space guard. Both only ever delete files nobody holds; their
// results come back to the user-interface thread.

#include <functional>
#include <optional>
#include <string>

#include "recorder/RecorderEnvironment.h"
#include "recorder/StationChains.h"
#include "recorder/StationFiles.h"

class TFrmGravarView;

class Maintenance {
 public:
  Maintenance(const StationChains& chains, const RecorderEnvironment& env, StationFiles& files,
              TFrmGravarView& view, std::function<void(const std::string&)> report);

  // The guard's threshold in megabytes, from "MB Livres"; text that is not a number means no
  // guard (reported where the settings are loaded).
  void SetThreshold(const std::string& mbLivres);

  // Deletes the recordings of the counted stations older than `diasRec` days, on the worker; a
  // conversion error of the setting comes back as a report.
  void Purge(const std::string& diasRec);

  // While any station records: for a recording station whose folder's published free space
  // is below the threshold, the oldest finished recording of that folder goes — at most one
  // look per 250 ms, one deletion at a time, and never more bytes than the stations wrote
  // since the previous deletion (the first is free), so that a disk another program fills
  // costs one recording, not the archive. It never waits for a disk.
  void LowSpaceCheck();

 private:
  const StationChains& chains_;
  const RecorderEnvironment& env_;
  StationFiles& files_;
  TFrmGravarView& view_;
  std::function<void(const std::string&)> report_;

  std::optional<int> threshold_;
  WallTime lastLook_{};
  bool busy_ = false;
  bool deletedOnce_ = false;
  uint64_t writtenAtDeletion_ = 0;
  int nextStation_ = 0;  // stations short of space take turns
};
