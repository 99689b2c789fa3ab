#pragma once
// One opening of a recording device: the queue of buffers handed to the device, the filling
// of the front buffer from a source of captured audio, and the return of buffers through the
// client's Data notice, each stamped with the moment it was captured. Audio the device lost
// (an overrun, the time it was away) is put back as silence, so that the audio handed on
// keeps pace with the clock; each filled span is marked on its buffer. Shared by the real and
// the simulated backends.

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/CaptureBackend.h"
#include "platform/FixedRing.h"
#include "platform/LossMeter.h"

// Where the captured bytes come from.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Begins capturing; MMSYSERR_NOERROR or a result code.
  virtual MMRESULT Begin() = 0;
  // Halts capturing; audio the source has not handed out yet may be dropped.
  virtual void Halt() = 0;
  // Copies up to `bytes` captured bytes to dst, waiting at most timeoutMs for some to arrive.
  // Returns the count (0 when nothing arrived), or a negative value on a device error.
  virtual long Read(char* dst, uint32_t bytes, int timeoutMs) = 0;
  // From another thread: a Read that waits returns at once (a stop is coming).
  virtual void Interrupt() {}
  // Frames the device dropped in overruns since the last call.
  virtual uint64_t TakeOverrunFrames() { return 0; }
  // For the check of audio lost without an error: the rate the device delivers at in real
  // time (0: not paced by a clock, no check), its frame size, and the bytes it holds that were
  // not read yet.
  virtual uint32_t PacedBytesPerSecond() const { return 0; }
  virtual uint32_t FrameBytes() const { return 4; }
  virtual uint64_t PendingBytes() { return 0; }
  // The bytes a second of its audio takes, paced or not; lost audio is filled at this rate.
  virtual uint32_t BytesPerSecond() const { return PacedBytesPerSecond(); }
  // After a device error: opens the device again and begins capturing; false while it
  // cannot.
  virtual bool Reopen() { return false; }
};

class CaptureStream {
 public:
  static constexpr size_t kMaxBuffers = 512;
  // A failed device is tried again this often.
  static constexpr int kReopenEveryMs = 3000;
  // The longest a capture thread waits for audio before it looks again; a stop interrupts
  // the wait, so it costs no latency, and the thread wakes no more often than audio comes.
  static constexpr int kReadWaitMs = 250;

  // threaded: a capture thread of the stream fills buffers and sends the Data notices;
  // otherwise the caller steps the stream with Pump.
  CaptureStream(HWAVEIN handle, CaptureClient* client, std::unique_ptr<CaptureSource> source,
                bool threaded);
  ~CaptureStream();

  HWAVEIN Handle() const { return handle_; }
  MMRESULT AddBuffer(WAVEHDR* hdr);
  MMRESULT Start();
  MMRESULT Stop();
  MMRESULT Reset();
  // Ends the capture thread after it has sent every pending notice. STILLPLAYING while
  // buffers are still queued.
  MMRESULT Close();
  // Unthreaded streams: fills queued buffers with what the source has and sends the notices
  // on the calling thread. Returns the bytes moved.
  size_t Pump();
  size_t QueuedBuffers();
  CaptureSource& Source() { return *source_; }
  bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void ThreadLoop();
  // Halts capture and waits until the capture thread is out of the source. Lock held.
  void HaltLocked(std::unique_lock<std::mutex>& lk);
  // Hands the front buffer back, stamped with the moment its last byte was captured.
  void ReturnFrontLocked(int64_t capturedNs);
  // Puts the silence owed for lost audio into the queued buffers. Lock held.
  void FillLocked();
  // While the device is away: the silence of the time it is missing, and a reopen every
  // kReopenEveryMs. Lock held on entry and exit.
  void AwayLocked(std::unique_lock<std::mutex>& lk);
  // Sends the Data notices of returned buffers, without the lock held while notifying.
  void FlushLocked(std::unique_lock<std::mutex>& lk);
  void Wake();
  // Tells the client of overruns the source saw. Lock not held.
  void ReportOverruns();
  // Once a second on the capture thread: audio the device lost without telling. Lock not held.
  void CheckLoss(long bytesRead);

  const HWAVEIN handle_;
  CaptureClient* const client_;
  std::unique_ptr<CaptureSource> source_;
  const bool threaded_;

  std::mutex m_;
  std::condition_variable cv_;
  FixedRing<WAVEHDR*, kMaxBuffers> queue_;
  FixedRing<WAVEHDR*, kMaxBuffers> done_;
  bool running_ = false;
  bool busy_ = false;
  bool quit_ = false;
  bool flushing_ = false;
  bool lost_ = false;  // the device failed; capture thread only
  // The capture thread's count of what the device delivered since it (re)started.
  LossMeter meter_;
  uint64_t delivered_ = 0;
  // The steady-clock moment the last byte read so far was captured.
  int64_t lastDataNs_ = 0;
  // When the device captured its frames: frame n at origin + n / rate. Each read bounds the
  // origin from above (a frame cannot be read before it was captured); the least bound of the
  // last few seconds is taken, so that the time audio waits in a sound server's buffers, which
  // the device cannot tell, counts as well, and a device clock that drifts is followed.
  // Capture thread only.
  uint64_t deviceFrames_ = 0;
  int64_t originNow_ = INT64_MAX, originBefore_ = INT64_MAX, originSince_ = 0;
  // The moment the frames read so far end; resets the origin when `restart`.
  int64_t CapturedAt(int64_t now, uint64_t newFrames);
  void RestartTiming() { deviceFrames_ = 0, originNow_ = originBefore_ = INT64_MAX; }
  // Silence owed for lost audio, in bytes, and why.
  uint64_t fillBytes_ = 0;
  uint32_t fillCause_ = FILL_NONE;
  // While the device is away: since when audio is missing, the silence put in for it so far,
  // and the next attempt to reopen it.
  int64_t awayFromNs_ = 0;
  uint64_t awayFilled_ = 0;
  int64_t nextReopenNs_ = 0;
  std::thread thread_;
};
