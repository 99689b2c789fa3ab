#pragma once
// The record kept beside each finished recording, "<name>.json" for "<name>.mp3": which
// station, the exact moments of its first and last sample, how many samples it holds, and the
// spans that were filled with silence because the device lost them. The player takes the
// exact start from it; the record grows with later versions, and members it does not know are
// kept when it is rewritten.

#include <cstdint>
#include <string>
#include <vector>

#include "common/Json.h"
#include "platform/WallTime.h"

// Why a span of a recording is silence the device never delivered.
inline constexpr const char* kFillOverrun = "overrun";         // the device dropped it
inline constexpr const char* kFillDeviceAway = "device-away";  // failed or disconnected

struct FilledSpan {
  double offset = 0;  // seconds from the recording's start
  double length = 0;  // seconds
  std::string cause;
};

struct RecordingRecord {
  static constexpr int kFormat = 1;
  int format = kFormat;
  std::string recording;  // the finished name
  int station = 0;        // 1..8
  std::string stationName;
  WallTime start{}, end{};
  uint32_t sampleRate = 44100;
  uint64_t samples = 0;
  uint32_t bitrateKbps = 0;
  std::vector<FilledSpan> filled;
  // A leftover of a run that ended without stopping: which moments are estimates
  // ("start": from the name; "end": from the file's time).
  bool recovered = false;
  std::vector<std::string> estimated;
  // Members of a later version, kept as they were.
  JsonValue unknown = JsonValue::Object();

  double Seconds() const { return sampleRate ? static_cast<double>(samples) / sampleRate : 0; }
};

// "0812261530a0812261540.mp3" -> "0812261530a0812261540.json"; also for a running name.
std::string RecordNameOf(const std::string& recordingName);
// Whether a bare file name is a record of a recording name (finished or being recorded).
bool IsRecordName(const std::string& name);

// Local time with milliseconds and the UTC offset of that moment: 2026-12-08T15:30:00.000-03:00.
std::string FormatIsoTime(WallTime t);
// Any ISO 8601 date and time with seconds, optional fraction and an offset or Z.
bool ParseIsoTime(const std::string& text, WallTime& t);

std::string WriteRecord(const RecordingRecord& r);
// False with a reason when the text is no record or lacks what a record must hold.
bool ReadRecord(const std::string& text, RecordingRecord& r, std::string& error);
// Reads the record of a recording from its folder; false when there is none or it is unusable.
bool LoadRecordOf(const std::string& folder, const std::string& recordingName, RecordingRecord& r,
                  std::string* error = nullptr);
