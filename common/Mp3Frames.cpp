/*
 * Counts layer III frames by sliding a four-byte window over the stream. FrameLength checks each
 * window as a header; when it yields a length, Feed counts the frame and sets skip_ to the rest of
 * the frame's bytes, which may run on into later Feed calls.
 */
#include "common/Mp3Frames.h"

#include <algorithm>
#include <cstring>

uint32_t Mp3FrameCounter::FrameLength(const uint8_t* h, uint32_t& samples, uint32_t& rate) {
  static const uint16_t kMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
  static const uint16_t kMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                      64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (h[1] >> 1) & 3;    // 1: III
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  const int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer != 1 || rateIndex == 3) return 0;
  const bool mpeg1 = version == 3;
  const uint32_t kbps = (mpeg1 ? kMpeg1 : kMpeg2)[bitrateIndex];
  if (kbps == 0) return 0;  // free format or invalid
  rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  samples = mpeg1 ? 1152 : 576;
  // For 128 kbps MPEG-1 at 44100 Hz: 144000 * 128 / 44100 = 417, plus one byte when padded.
  return (mpeg1 ? 144000 : 72000) * kbps / rate + static_cast<uint32_t>(padding);
}

void Mp3FrameCounter::Feed(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    if (skip_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, size - at));
      skip_ -= n;
      at += n;
      continue;
    }
    head_[have_++] = data[at++];
    if (have_ < 4) continue;
    uint32_t samples = 0, rate = 0;
    const uint32_t length = FrameLength(head_, samples, rate);
    if (length >= 4) {
      ++frames_;
      samples_ += samples;
      sampleRate_ = rate;
      skip_ = length - 4;
      have_ = 0;
    } else {
      // No header here: drop the first byte and keep three, so a header starting at any offset is
      // still found.
      std::memmove(head_, head_ + 1, 3);
      have_ = 3;
    }
  }
}
