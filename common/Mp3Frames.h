#pragma once
// Counts the frames of an MPEG audio layer III stream, fed in pieces of any size: how much
// audio a recording holds when nothing else tells it (a leftover of a run that ended without
// stopping). Bytes that are no frame are passed over until the next frame header.

#include <cstddef>
#include <cstdint>

class Mp3FrameCounter {
 public:
  void Feed(const uint8_t* data, size_t size);
  uint64_t Frames() const { return frames_; }
  // Decoded samples per channel the frames hold.
  uint64_t Samples() const { return samples_; }
  uint32_t SampleRate() const { return sampleRate_; }

 private:
  // The frame's length in bytes and its samples; 0 when the four bytes are no frame header.
  static uint32_t FrameLength(const uint8_t* h, uint32_t& samples, uint32_t& rate);

  uint8_t head_[4] = {};
  int have_ = 0;
  uint64_t skip_ = 0;
  uint64_t frames_ = 0;
  uint64_t samples_ = 0;
  uint32_t sampleRate_ = 0;
};
