#pragma once
// The recording's segments: the start of every station, the rotation at the clock's multiples
// of "TempoRec" minutes, the stop, the finished names with their records and backup copies,
// the recovery of recordings a crash left unfinished, and what a station does when its device
// or its disk fails. A command that comes while a start, rotation or stop runs is carried out
// right after it.

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "audio/MMWavIn.h"
#include "common/Settings.h"
#include "recorder/RecorderEnvironment.h"
#include "recorder/StationChains.h"
#include "recorder/StationFiles.h"
#include "recorder/StationTimeline.h"
#include "recorder/StatusModel.h"

class TFrmGravarView;

class SegmentController : public QObject {
 public:
  SegmentController(StationChains& chains, StatusModel& status, const RecorderSettings& settings,
                    const RecorderEnvironment& env, StationFiles& files, TFrmGravarView& view,
                    std::function<void(const std::string&)> report);
  ~SegmentController() override;

  // The start, rotation and stop routines. One that comes while another runs (from a box or a
  // wait inside it) is carried out right after it; a rotation queued behind a stop is dropped.
  void Start();
  void Rotate();
  void Stop();
  // The segment timer's tick: the rotation when its boundary has come, else the timer set
  // again (the wall clock may have been set meanwhile).
  void Tick();
  // Runs a command of the user or of the system now, or after the routine under way.
  void RunCommand(std::function<void()> command);
  bool Busy() const { return busy_ > 0; }

  // Names every bound station's file after a new stamp and sets the segment timer for the next
  // boundary of the clock.
  void PrepareSegmentFiles();
  // The segments' length in minutes (1..1440); the boundaries are its multiples from local
  // midnight.
  void SetSegmentMinutes(int minutes);
  int SegmentMinutes() const { return minutes_; }
  // The boundary the running segment ends at.
  WallTime NextRotation() const { return boundary_; }
  // A station's buffer reaches the recorder before its chain gets it: `end` is the moment its
  // last frame was captured. A rotation waiting for this buffer cuts the file here.
  void BufferArrived(int station, WallTime end, const WAVEHDR& buffer);
  const StationTimeline& Timeline(int station) const {
    return run_[static_cast<size_t>(station)].timeline;
  }
  // Gives the station's ended file its finished name on its writer, then queues the copy.
  void FinishSegmentFiles(int station);
  // Shows the format and gives every bound encoder its bit rate; `report` tells of a value
  // that is no format (done once, at load).
  void ApplyFormat(bool report);
  // Leftover files of a run that ended without stopping get their finished names (on each
  // station's writer).
  void RecoverInterruptedRecordings();

  // The stop event of a station's input. True when it is the user's stop, which closes every
  // station; false when an input stopped by itself (its chain failed): the others record on.
  bool InputStopped(TComponent* sender);
  void DeviceFault(TComponent* sender, TMMDeviceFault fault, uint64_t frames);

  QTimer& TimerRecord() { return timerRecord_; }
  const std::string& CurrentStamp() const { return currentStamp_; }
  const std::string& FormatText() const { return formatText_; }

 private:
  class Routine;
  // What a station is doing now, beyond its settings.
  struct StationRun {
    std::string stamp;        // stamp of the file its encoder writes; empty: none
    std::string finishStamp;  // the file the next FinishSegmentFiles gives its finished name
    std::string lastStartError;
    StationTimeline timeline;      // of the file its encoder writes
    RecordingRecord finishRecord;  // of the file finishStamp names
    // A rotation that waits for the first buffer captured at or after its moment.
    bool cutPending = false;
    WallTime cutAt{};
    std::string cutStamp, cutEndStamp;
  };

  bool Deferred(std::function<void()> routine);
  void EndRoutine();
  // Opens and starts every bound station; false when one failed (reported).
  bool StartStations();
  bool StartStation(int index, bool reportRepeats);
  // The path of the station's file of `stamp`; a leftover of that name is finished first.
  std::string SegmentPath(int index, const std::string& stamp);
  // The station's encoder goes on in a file of `stamp`, between two buffers.
  bool OpenStationFile(int index, const std::string& stamp);
  void FinishStationFile(int index, const std::string& start, const std::string& end);
  // Finishes the file of `stamp` if it is still the station's current one.
  void FinishFailedFile(int index, const std::string& stamp);
  // The record of the station's file so far, ending at `end`; the file it becomes the next
  // FinishSegmentFiles finishes.
  void TakeFinishRecord(int index, WallTime end);
  // A running station ends its file at `end` and goes on in the file of `stamp`, whose first
  // sample is at `end`. Errors are told after the handler that cut it.
  void CutStation(int index, WallTime end, const std::string& stamp, bool reportLater);
  // Cuts made at the buffer that crosses the rotation, or at once when the station's audio is
  // not close to the clock (stepped, stalled).
  void RotateStation(int index, WallTime moment);
  void ForcePendingCuts();
  void ArmTimer(WallTime from);
  // The moment a rotation run now stands for: its boundary when near it.
  WallTime RotationMoment(WallTime now) const;

  StationChains& chains_;
  StatusModel& status_;
  const RecorderSettings& settings_;
  const RecorderEnvironment& env_;
  StationFiles& files_;
  TFrmGravarView& view_;
  std::function<void(const std::string&)> report_;

  std::array<StationRun, kMaxStations> run_{};
  std::string currentStamp_, endStamp_;
  std::string formatText_;
  int busy_ = 0;
  bool draining_ = false;
  bool userStop_ = false;
  std::deque<std::function<void()>> deferred_;
  QTimer timerRecord_;
  int minutes_ = 10;
  WallTime boundary_{};
  bool armed_ = false;  // from a start to the stop
};
