#include "recorder/Retention.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/Convert.h"
#include "common/RecordingNames.h"
#include "common/RecordingRecord.h"
#include "common/WallClock.h"
#include "platform/FileOps.h"

// Days of the local calendar: the limit is the same local time of day `days` days ago, so
// that across a change of daylight saving time a file is judged by the dates people read.
// An absurd setting keeps (or deletes) everything instead of wrapping.
WallTime RetentionLimit(WallTime now, int days) {
  constexpr int kMostDays = 3650000;  // ten thousand years
  if (days > kMostDays) return WallTime::min();
  if (days < -kMostDays) return WallTime::max();
  LocalTime l = ToLocal(now);
  l.day -= days;  // normalised by the conversion back
  return FromLocal(l);
}

namespace {

// A recording's record goes with it.
void DeleteRecordOf(const std::string& folder, const std::string& recordingName) {
  const std::string record = RecordNameOf(recordingName);
  if (IsRecordName(record)) DeleteUnlessHeld(JoinPath(folder, record));
}

// The folder's finished recordings at or before the limit go, with their records; `limit` is
// asked for at each one. Files that are not the recorder's (a jingle kept there, a leftover the
// next start finishes) and links stay.
template <class Limit>
void PurgeFolder(const std::string& folder, Limit limit) {
  for (const FileEntry& e : ListFolder(folder, "??????????a??????????.mp3"))
    if (!e.directory && !e.link && IsFinishedRecordingName(e.name) && e.modified <= limit() &&
        DeleteUnlessHeld(JoinPath(folder, e.name)))
      DeleteRecordOf(folder, e.name);
}

}  // namespace

void PurgeRecordingsUpTo(const std::string& folder, WallTime limit) {
  PurgeFolder(folder, [limit] { return limit; });
}

void PurgeOldRecordings(const std::vector<std::string>& stationFolders, const std::string& diasRec,
                        WallTime now) {
  // Converted and taken per file, as the setting is text read at use: a bad value raises only
  // once there is something to judge. Less than a day would delete every finished recording:
  // nothing goes (the session tells it).
  for (const std::string& folder : stationFolders)
    PurgeFolder(folder, [&] {
      const int days = StrToInt(diasRec, "Geral", "DiasRec");
      return days < 1 ? WallTime::min() : RetentionLimit(now, days);
    });
}

GuardDeletion DeleteOldestRecording(const std::string& folder, uint64_t budget) {
  std::vector<FileEntry> candidates = ListFolder(folder, "??????????a??????????.mp3");
  std::erase_if(candidates, [](const FileEntry& e) {
    return e.directory || e.link || !IsFinishedRecordingName(e.name);
  });
  std::sort(candidates.begin(), candidates.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
  });
  GuardDeletion result;
  // A held or undeletable file must not block the guard: the next oldest goes instead.
  for (const FileEntry& e : candidates) {
    if (e.size > budget) {
      result.overBudget = true;
      return result;
    }
    if (DeleteUnlessHeld(JoinPath(folder, e.name))) {
      DeleteRecordOf(folder, e.name);
      result.deleted = true;
      result.name = e.name;
      result.bytes = e.size;
      return result;
    }
  }
  return result;
}
