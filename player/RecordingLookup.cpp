#include "player/RecordingLookup.h"

#include <algorithm>
#include <chrono>

#include "common/Convert.h"
#include "common/PrivateProfile.h"
#include "common/RecordingNames.h"
#include "common/RecordingRecord.h"
#include "common/Settings.h"
#include "platform/FileOps.h"
#include "platform/MediaPlayer.h"

namespace {

using namespace std::chrono;

// How far a recording's first sample may lie from the minute its name starts at: the stamp is
// taken when the file is named, the first sample was captured a little before or after.
constexpr long long kStartSlack = 120;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A local reading of the clock in seconds, every day counted as 86400 of them: compares
// readings without the ambiguity of the hour a change of daylight saving time repeats.
long long LocalCount(const LocalTime& l) {
  const sys_days d{year{l.year} / month{static_cast<unsigned>(l.month)} /
                   day{static_cast<unsigned>(l.day)}};
  return d.time_since_epoch().count() * 86400LL + l.hour * 3600 + l.minute * 60 + l.second;
}

double LocalSeconds(WallTime t) {
  const LocalTime l = ToLocal(t);
  return static_cast<double>(LocalCount(l)) + l.millisecond / 1000.0;
}

// The local time of a stamp ddMMyyHHmm at `at` of a name known to hold digits there.
bool StampAt(const std::string& name, size_t at, LocalTime& t) {
  const auto two = [&](size_t k) { return (name[at + k] - '0') * 10 + (name[at + k + 1] - '0'); };
  t = LocalTime{};
  t.day = two(0);
  t.month = two(2);
  t.year = 2000 + two(4);
  t.hour = two(6);
  t.minute = two(8);
  return t.day >= 1 && t.day <= 31 && t.month >= 1 && t.month <= 12 && t.hour <= 23 &&
         t.minute <= 59;
}

// The start and end minutes of a finished recording's name; false for any other file.
bool NameTimes(const std::string& name, LocalTime& start, LocalTime& end) {
  return IsFinishedRecordingName(name) && StampAt(name, 0, start) && StampAt(name, 11, end);
}

WallTime Plus(WallTime t, double seconds) {
  return t + duration_cast<WallTime::duration>(duration<double>(seconds));
}

// The folder's files matching the mask, dot-files left out, sorted without regard to case.
std::vector<FileEntry> Listing(const std::string& folder, const std::string& mask) {
  std::vector<std::pair<std::string, FileEntry>> keyed;
  for (FileEntry& e : ListFolder(folder, mask))
    if (!e.name.empty() && e.name[0] != '.') keyed.emplace_back(Lower(e.name), std::move(e));
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FileEntry> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace

bool SpanOfRecording(const std::string& folder, const std::string& name, WallTime modified,
                     RecordingSpan& span) {
  LocalTime start, end;
  if (!NameTimes(name, start, end)) return false;
  const long long named = LocalCount(start);
  RecordingRecord record;
  // A record whose start is far from the name's is not this recording's.
  if (LoadRecordOf(folder, name, record)) {
    const double at = LocalSeconds(record.start) - static_cast<double>(named);
    if (at >= -kStartSlack && at < 60 + kStartSlack) {
      span = {record.start, record.end, RecordingSpan::Source::Record};
      return true;
    }
  }
  double length = 0;
  if (!MediaPlayer::FileDuration(JoinPath(folder, name), length) || length <= 0) {
    // Nothing to measure: the name's minutes are all there is, the one it ended in included.
    span = {FromLocal(start), Plus(FromLocal(end), 60), RecordingSpan::Source::Name};
    return true;
  }
  // The file's time is when its last sample was written, unless it was copied or touched
  // since: then its start falls outside the minute of its name.
  const WallTime begun = Plus(modified, -length);
  const double at = LocalSeconds(begun) - static_cast<double>(named);
  if (at >= 0 && at < 60)
    span = {begun, modified, RecordingSpan::Source::FileTime};
  else
    span = {FromLocal(start), Plus(FromLocal(start), length), RecordingSpan::Source::Name};
  return true;
}

std::string DayStampAfter(const LocalTime& day, int offset) {
  LocalTime d = day;
  d.hour = 12;  // midday: no change of daylight saving time moves it to another date
  d.minute = d.second = d.millisecond = 0;
  d.day += offset;
  return DayStamp(ToLocal(FromLocal(d)));
}

void RecordingLookup::LoadPlayerConfiguration(const std::string& defaultFolder) {
  stations_.clear();
  PrivateProfile ini(iniPath_);
  if (!ini.Exists()) {
    // The first station's folder, as the folder field holds it at design time.
    stations_.push_back({"", defaultFolder});
    SaveStationFolder(0, defaultFolder);
    stations_.clear();
  }
  const int count = StrToInt(ini.ReadString("Geral", "Emissoras"), "Geral", "Emissoras");
  for (int n = 1; n <= std::clamp(count, 0, kMaxStations); ++n) {
    std::string folder = ini.ReadString("LocalPlay", StationKey(n));
    // Installed beside the recorder, the player reads where the recorder writes until told
    // otherwise.
    if (folder.empty()) folder = ini.ReadString("Local", StationKey(n));
    stations_.push_back({ini.ReadString("Emissoras", StationKey(n)), folder});
  }
}

void RecordingLookup::SaveStationFolder(int index, const std::string& folder) {
  PrivateProfile ini(iniPath_);
  ini.WriteString("LocalPlay", StationKey(index + 1), folder);
  if (index >= 0 && index < StationCount()) stations_[static_cast<size_t>(index)].folder = folder;
}

std::vector<std::string> RecordingLookup::ListMatchingFiles(const std::string& folder,
                                                            const std::string& mask) {
  std::vector<std::string> names;
  for (FileEntry& e : Listing(folder, mask)) names.push_back(std::move(e.name));
  return names;
}

void RecordingLookup::FindRecording(const std::string& folder, const std::string& mask, int mode) {
  // The end of the one just found, by its span and by its name: the name's minute catches a
  // successor whose start is only known to its minute.
  if (mode == 0) target_ = found_.end;
  const double targetCount = mode == 0 ? LocalSeconds(target_) : static_cast<double>(targetCount_);
  for (const FileEntry& e : Listing(folder, mask)) {
    LocalTime start, end;
    if (e.directory || !NameTimes(e.name, start, end)) continue;  // no recording: passed over
    const long long named = LocalCount(start), namedEnd = LocalCount(end);
    RecordingSpan span;
    bool take = false;
    if (mode == 1) {
      // Only a name near the moment can hold it; the rest are not opened.
      if (targetCount < static_cast<double>(named - kStartSlack) ||
          targetCount >= static_cast<double>(namedEnd + 60 + kStartSlack))
        continue;
      take = SpanOfRecording(folder, e.name, e.modified, span) && span.Holds(target_);
    } else {
      if (e.name == taken_) continue;
      if (named >= takenNameEnd_) {
        take = SpanOfRecording(folder, e.name, e.modified, span);
      } else if (static_cast<double>(named + kStartSlack) >= targetCount - 1) {
        // Back to back, the next may start a moment before the last one's end is stamped.
        take =
            SpanOfRecording(folder, e.name, e.modified, span) && span.start >= Plus(target_, -1.0);
      }
    }
    if (take) {
      foundName_ = e.name;
      found_ = span;
      taken_ = e.name;
      takenNameEnd_ = namedEnd;
      return;
    }
  }
}

RecordingLookup::Result RecordingLookup::Lookup(const std::string& folder, const LocalTime& day,
                                                int hour, int minute) {
  midnightSearch_ = false;
  if (!FolderExists(folder)) return Result::FolderMissing;
  LocalTime moment = day;
  moment.hour = hour;
  moment.minute = minute;
  moment.second = moment.millisecond = 0;
  target_ = FromLocal(moment);
  targetCount_ = LocalCount(moment);
  foundName_.clear();
  const std::string d = DayStampAfter(day, 0);
  FindRecording(folder, DayMask(d, d), 1);
  if (!foundName_.empty() && FileExists(JoinPath(folder, foundName_))) return Result::Found;
  // One that began the day before or ends the next day: its span says whether it holds the
  // moment, whatever the length of the recordings.
  midnightSearch_ = true;
  FindRecording(folder, DayMask(DayStampAfter(day, -1), d), 1);
  if (foundName_.empty()) FindRecording(folder, DayMask(d, DayStampAfter(day, 1)), 1);
  if (!foundName_.empty() && FileExists(JoinPath(folder, foundName_))) return Result::Found;
  midnightSearch_ = false;
  return Result::NotFound;
}

bool RecordingLookup::FollowOn(const std::string& folder) {
  if (foundName_.size() < 17) return false;
  // The day the last recording ended: the next one starts that day.
  const std::string endDay = foundName_.substr(11, 6);
  foundName_.clear();
  FindRecording(folder, endDay + "????a??????????.mp3", 0);
  return !foundName_.empty() && FileExists(JoinPath(folder, foundName_));
}
