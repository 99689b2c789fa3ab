#pragma once
// The player's knowledge of the recordings: the station table it reads from cfg.ini (names and
// its own folder per station, "LocalPlay"), and the lookup of the recording that holds a
// chosen moment. Names select the candidates; each one's exact span in time decides. No
// window: tests drive it directly.

#include <string>
#include <vector>

#include "common/WallClock.h"

struct PlayerStation {
  std::string name;
  std::string folder;  // LocalPlay, or the recorder's Local when that is empty
};

// Where a recording lies in time: its first sample at `start`, its audio up to `end`.
struct RecordingSpan {
  // Record: from the record beside it. FileTime: the file's time less its length. Name: the
  // minute its name starts at, and its length (undecodable: up to the end of its end minute).
  enum class Source { Record, FileTime, Name };
  WallTime start{}, end{};
  Source source = Source::Name;
  bool Holds(WallTime t) const { return start <= t && t < end; }
};

// The span of a finished recording of the folder, `modified` being the file's time; false
// when the name is not one of a finished recording with a valid start and end.
bool SpanOfRecording(const std::string& folder, const std::string& name, WallTime modified,
                     RecordingSpan& span);

class RecordingLookup {
 public:
  enum class Result { Found, FolderMissing, NotFound };

  static constexpr const char* kFolderMissing = "Local dos arquivos de áudio inexistente!";
  static constexpr const char* kNotFound = "Arquivo de áudio não encontrado...";

  explicit RecordingLookup(std::string iniPath) : iniPath_(std::move(iniPath)) {}

  // Reads the station table. A missing cfg.ini is first created holding `defaultFolder` as
  // station 1's LocalPlay. Raises EConvertError when the station count cannot be read (the
  // table then stays empty).
  void LoadPlayerConfiguration(const std::string& defaultFolder);
  int StationCount() const { return static_cast<int>(stations_.size()); }
  const PlayerStation& Station(int index) const { return stations_[static_cast<size_t>(index)]; }
  // Writes the folder as the station's LocalPlay (index 0-based) and keeps it in the table.
  void SaveStationFolder(int index, const std::string& folder);

  // The names in the folder matching the mask (case-insensitive), dot-files left out, sorted
  // case-insensitively: a day's recordings come out in order of their start.
  static std::vector<std::string> ListMatchingFiles(const std::string& folder,
                                                    const std::string& mask);

  // mode 1: the first recording of the mask whose span holds Target(); mode 0: the first one
  // that starts when the one just found ends (Target() := its end) or later. Files whose name
  // is no finished recording's are passed over. Leaves FoundName as it was when none fits.
  void FindRecording(const std::string& folder, const std::string& mask, int mode);

  // "Play": the recording that holds hh:mm:00 of the chosen day in the folder, among those of
  // the day and then those that run over its midnights.
  Result Lookup(const std::string& folder, const LocalTime& day, int hour, int minute);
  // The recording that follows the one just played: the first of the day its predecessor
  // ended on that starts at or after that end, whatever day it ends (a recording that runs
  // past midnight is followed by the next day's).
  bool FollowOn(const std::string& folder);

  const std::string& FoundName() const { return foundName_; }
  // The span of FoundName.
  const RecordingSpan& Found() const { return found_; }
  WallTime Target() const { return target_; }
  bool MidnightSearch() const { return midnightSearch_; }
  void ClearMidnightSearch() { midnightSearch_ = false; }

 private:
  std::string iniPath_;
  std::vector<PlayerStation> stations_;
  std::string foundName_;
  RecordingSpan found_;
  std::string taken_;           // the name last found, kept while FoundName is cleared
  long long takenNameEnd_ = 0;  // its name's end minute, as LocalCount
  WallTime target_{};
  long long targetCount_ = 0;  // Target() as LocalCount
  bool midnightSearch_ = false;
};

// The six characters ddMMyy of the day `offset` days after `day`.
std::string DayStampAfter(const LocalTime& day, int offset);
