/*
 * Keeps one file's clock: Begin resets it, each Buffer adds frames and merges silence spans, and
 * Record copies the state out.
 */
#include "recorder/StationTimeline.h"

#include <chrono>
#include <cmath>

void StationTimeline::Begin(std::optional<WallTime> start) {
  open_ = true;
  startKnown_ = start.has_value();
  start_ = start.value_or(WallTime{});
  haveBuffer_ = false;
  // Until a buffer arrives, lastEnd_ equals the start.
  lastEnd_ = start_;
  samples_ = 0;
  filled_.clear();
  filled_.reserve(16);  // a rare event: the room is taken here, not at a buffer
}

bool StationTimeline::Buffer(WallTime end, uint32_t frames, uint32_t fillFrom, uint32_t fillFrames,
                             const char* cause) {
  using namespace std::chrono;
  if (!open_) return false;
  const bool first = !haveBuffer_;
  if (!startKnown_) {
    // The first buffer's length is taken back from its end: 4410 frames means the start is 0.1 s
    // earlier.
    start_ = end - duration_cast<WallTime::duration>(duration<double>(double(frames) / kRate));
    startKnown_ = true;
  }
  if (fillFrames > 0 && cause) {
    // Samples before this buffer plus fillFrom: 44100 + 2205 gives 1.05 s.
    const double offset = double(samples_ + fillFrom) / kRate;
    const double length = double(fillFrames) / kRate;
    // A loss longer than a buffer comes in pieces, one per buffer: one span.
    FilledSpan* last = filled_.empty() ? nullptr : &filled_.back();
    // Causes are compared as pointers, and spans are merged only when the new one begins within 1
    // ms of where the last one ends.
    if (last && last->cause == cause && std::fabs(last->offset + last->length - offset) < 1e-3)
      last->length += length;
    else
      filled_.push_back({offset, length, cause});
  }
  samples_ += frames;
  lastEnd_ = end;
  haveBuffer_ = true;
  return first;
}

RecordingRecord StationTimeline::Record(WallTime end) const {
  RecordingRecord r;
  r.start = start_;
  // An end before the start is clamped to the start, so the length is never negative.
  r.end = end < start_ ? start_ : end;
  r.sampleRate = kRate;
  r.samples = samples_;
  r.filled = filled_;
  return r;
}
