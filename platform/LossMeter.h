#pragma once
// Audio a capture lost without any error: the bytes a device delivered (read, waiting to be
// read, or dropped in a reported overrun) against what the monotonic clock says it should have
// delivered. A sound server that drops what it cannot hold shows as a step in the shortfall
// that never comes back; a card whose clock runs a little slow or fast shows as a slow drift,
// which is followed, and late deliveries come back within a few looks. Arithmetic only, on the
// capture thread, once a second.

#include <algorithm>
#include <cstdint>

class LossMeter {
 public:
  // A shortfall is told once it stays above this (in seconds) for kLooks looks in a row.
  static constexpr double kThresholdSeconds = 0.1;
  static constexpr int kLooks = 3;
  // The drift followed, in parts per million of the rate (cards keep well within 100).
  static constexpr double kDriftPpm = 500.0;

  // Counting starts: the device was (re)started at `seconds` on the monotonic clock.
  void Start(double seconds) {
    start_ = seconds;
    active_ = true;
    haveBase_ = false;
    above_ = 0;
    lastLook_ = seconds;
  }
  void Halt() { active_ = false; }
  bool Active() const { return active_; }
  // Whether a look is due at `seconds` (once a second).
  bool Due(double seconds) const { return active_ && seconds - lastLook_ >= 1.0; }

  // `delivered`: bytes since Start read, waiting in the device, or counted in overruns.
  // Returns the bytes newly found lost (0 mostly).
  uint64_t Look(double seconds, uint64_t delivered, uint32_t bytesPerSecond) {
    if (!active_ || bytesPerSecond == 0) return 0;
    const double sinceLast = seconds - lastLook_;
    lastLook_ = seconds;
    const double shortfall = (seconds - start_) * bytesPerSecond - static_cast<double>(delivered);
    if (!haveBase_) {
      base_ = shortfall;
      haveBase_ = true;
      return 0;
    }
    // A device ahead of the clock (or catching up) lowers the base at once; one behind raises
    // it only as fast as a clock may drift.
    if (shortfall < base_)
      base_ = shortfall;
    else
      base_ = std::min(shortfall, base_ + sinceLast * bytesPerSecond * kDriftPpm / 1e6);
    if (shortfall - base_ <= kThresholdSeconds * bytesPerSecond) {
      above_ = 0;
      return 0;
    }
    if (++above_ < kLooks) return 0;
    const double lost = shortfall - base_;
    base_ = shortfall;
    above_ = 0;
    return static_cast<uint64_t>(lost);
  }

 private:
  bool active_ = false;
  bool haveBase_ = false;
  double start_ = 0, lastLook_ = 0, base_ = 0;
  int above_ = 0;
};
