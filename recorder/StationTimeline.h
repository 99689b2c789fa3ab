#pragma once
// Where a station's current file stands on the clock: the moment of its first sample, the
// samples it holds, the moment its last buffer ended, and the spans filled with silence for
// audio the device lost. Fed from the buffer handler on the interface thread; arithmetic only,
// and nothing allocated per buffer.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/RecordingRecord.h"
#include "platform/WallTime.h"

class StationTimeline {
 public:
  static constexpr uint32_t kRate = 44100;

  // A new file. `start` is its first sample's moment when the cut was made at a known moment;
  // otherwise its first buffer tells it.
  void Begin(std::optional<WallTime> start);
  void End() { open_ = false; }
  bool Open() const { return open_; }

  // A buffer of `frames` frames whose last one was captured at `end`; `fillFrames` of them
  // from `fillFrom` on are silence put in for lost audio. True for the file's first buffer.
  bool Buffer(WallTime end, uint32_t frames, uint32_t fillFrom, uint32_t fillFrames,
              const char* cause);

  bool StartKnown() const { return startKnown_; }
  WallTime Start() const { return start_; }
  // The moment the last buffer ended; the start while there was none.
  WallTime LastEnd() const { return haveBuffer_ ? lastEnd_ : start_; }
  bool HaveBuffer() const { return haveBuffer_; }
  uint64_t Samples() const { return samples_; }
  const std::vector<FilledSpan>& Filled() const { return filled_; }

  // The record of the file so far, ending at `end`.
  RecordingRecord Record(WallTime end) const;

 private:
  bool open_ = false;
  bool startKnown_ = false;
  bool haveBuffer_ = false;
  WallTime start_{}, lastEnd_{};
  uint64_t samples_ = 0;
  std::vector<FilledSpan> filled_;
};
