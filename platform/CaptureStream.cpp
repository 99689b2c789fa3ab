#include "platform/CaptureStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CaptureStream::CaptureStream(HWAVEIN handle, CaptureClient* client,
                             std::unique_ptr<CaptureSource> source, bool threaded)
    : handle_(handle), client_(client), source_(std::move(source)), threaded_(threaded) {
  if (threaded_) thread_ = std::thread([this] { ThreadLoop(); });
}

CaptureStream::~CaptureStream() {
  {
    std::unique_lock<std::mutex> lk(m_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (OnOwnThread())
      thread_.detach();  // only at process teardown; the backend keeps such streams alive
    else
      thread_.join();
  }
}

MMRESULT CaptureStream::AddBuffer(WAVEHDR* hdr) {
  if (!hdr || !hdr->lpData) return MMSYSERR_INVALPARAM;
  if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  {
    std::lock_guard<std::mutex> lk(m_);
    hdr->dwFlags &= ~WHDR_DONE;
    hdr->dwBytesRecorded = 0;
    hdr->capturedNs = 0;
    hdr->filledOffset = hdr->filledBytes = 0;
    hdr->fillCause = FILL_NONE;
    if (!queue_.Push(hdr)) return MMSYSERR_NOMEM;
  }
  Wake();
  return MMSYSERR_NOERROR;
}

MMRESULT CaptureStream::Start() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (!running_) {
      const MMRESULT r = source_->Begin();
      if (r != MMSYSERR_NOERROR) return r;
      running_ = true;
    }
  }
  Wake();
  return MMSYSERR_NOERROR;
}

void CaptureStream::HaltLocked(std::unique_lock<std::mutex>& lk) {
  const bool wasRunning = running_;
  running_ = false;
  if (busy_) source_->Interrupt();
  cv_.wait(lk, [this] { return !busy_; });
  if (wasRunning) source_->Halt();
}

void CaptureStream::ReturnFrontLocked(int64_t capturedNs) {
  WAVEHDR* h = nullptr;
  if (!queue_.Pop(h)) return;
  h->capturedNs = capturedNs;
  h->dwFlags |= WHDR_DONE;
  done_.Push(h);
}

void CaptureStream::FillLocked() {
  const uint32_t align = std::max<uint32_t>(source_->FrameBytes(), 1);
  fillBytes_ -= fillBytes_ % align;
  while (fillBytes_ > 0 && !queue_.Empty()) {
    WAVEHDR* h = queue_.Front();
    const uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / align * align;
    if (room == 0) {
      ReturnFrontLocked(lastDataNs_);
      continue;
    }
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(room, fillBytes_));
    std::memset(h->lpData + h->dwBytesRecorded, 0, n);
    // One span per buffer: a second fill in the same buffer widens it.
    if (h->filledBytes == 0) {
      h->filledOffset = h->dwBytesRecorded;
      h->fillCause = fillCause_;
    }
    h->dwBytesRecorded += n;
    h->filledBytes = h->dwBytesRecorded - h->filledOffset;
    fillBytes_ -= n;
    if (h->dwBytesRecorded + align > h->dwBufferLength) ReturnFrontLocked(lastDataNs_);
  }
}

MMRESULT CaptureStream::Stop() {
  std::unique_lock<std::mutex> lk(m_);
  HaltLocked(lk);
  if (!queue_.Empty() && queue_.Front()->dwBytesRecorded > 0) ReturnFrontLocked(lastDataNs_);
  if (threaded_) {
    cv_.notify_all();
  } else {
    FlushLocked(lk);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT CaptureStream::Reset() {
  std::unique_lock<std::mutex> lk(m_);
  HaltLocked(lk);
  while (!queue_.Empty()) ReturnFrontLocked(lastDataNs_);
  if (threaded_) {
    cv_.notify_all();
  } else {
    FlushLocked(lk);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT CaptureStream::Close() {
  {
    std::unique_lock<std::mutex> lk(m_);
    if (!queue_.Empty()) return WAVERR_STILLPLAYING;
    HaltLocked(lk);
    quit_ = true;
    if (!threaded_) FlushLocked(lk);
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return MMSYSERR_NOERROR;
}

size_t CaptureStream::QueuedBuffers() {
  std::lock_guard<std::mutex> lk(m_);
  return queue_.Size();
}

void CaptureStream::FlushLocked(std::unique_lock<std::mutex>& lk) {
  // A notice may re-enter (a client queueing the buffer again, or stopping): the outer flush
  // keeps the order, the inner one returns at once.
  if (flushing_) return;
  flushing_ = true;
  WAVEHDR* h = nullptr;
  while (done_.Pop(h)) {
    lk.unlock();
    client_->CaptureNotify(handle_, CaptureNotice::Data, h);
    lk.lock();
  }
  flushing_ = false;
}

void CaptureStream::Wake() {
  cv_.notify_all();
}

size_t CaptureStream::Pump() {
  std::unique_lock<std::mutex> lk(m_);
  size_t moved = 0;
  if (lost_ && running_ && source_->Reopen()) {
    lost_ = false;
    lk.unlock();
    client_->CaptureFaultNotify(handle_, CaptureFault::DeviceBack, 0);
    lk.lock();
  }
  bool failed = false;
  while (running_ && !lost_ && !queue_.Empty()) {
    WAVEHDR* h = queue_.Front();
    const long n =
        source_->Read(h->lpData + h->dwBytesRecorded, h->dwBufferLength - h->dwBytesRecorded, 0);
    if (n < 0) failed = lost_ = true;
    if (n <= 0) break;
    lastDataNs_ = SteadyNs();
    h->dwBytesRecorded += static_cast<uint32_t>(n);
    moved += static_cast<size_t>(n);
    if (h->dwBytesRecorded >= h->dwBufferLength) ReturnFrontLocked(lastDataNs_);
  }
  lk.unlock();
  ReportOverruns();
  lk.lock();
  FillLocked();
  lk.unlock();
  if (failed) client_->CaptureFaultNotify(handle_, CaptureFault::DeviceLost, 0);
  lk.lock();
  FlushLocked(lk);
  return moved;
}

int64_t CaptureStream::CapturedAt(int64_t now, uint64_t newFrames) {
  const uint32_t rate = source_->BytesPerSecond() / std::max<uint32_t>(source_->FrameBytes(), 1);
  if (rate == 0) return now;
  deviceFrames_ += newFrames;
  const auto framesNs = [&](uint64_t f) {
    return static_cast<int64_t>(f / rate * 1000000000ull + f % rate * 1000000000ull / rate);
  };
  // Two buckets of 5 s: the least bound of the last 5 to 10 s.
  constexpr int64_t kBucketNs = 5000000000;
  if (originNow_ == INT64_MAX || now - originSince_ >= kBucketNs) {
    originBefore_ = originNow_;
    originNow_ = INT64_MAX;
    originSince_ = now;
  }
  originNow_ = std::min(originNow_, now - framesNs(deviceFrames_));
  return std::min(originNow_, originBefore_) + framesNs(deviceFrames_);
}

void CaptureStream::ReportOverruns() {
  const uint64_t frames = source_->TakeOverrunFrames();
  if (frames == 0) return;
  deviceFrames_ += frames;  // captured, then dropped: the device's time went on
  delivered_ += frames * source_->FrameBytes();
  {
    std::lock_guard<std::mutex> lk(m_);
    fillBytes_ += frames * source_->FrameBytes();
    fillCause_ = FILL_OVERRUN;
  }
  client_->CaptureFaultNotify(handle_, CaptureFault::Overrun, frames);
}

void CaptureStream::CheckLoss(long bytesRead) {
  const uint32_t rate = source_->PacedBytesPerSecond();
  if (rate == 0) return;
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!meter_.Active()) {
    meter_.Start(now);
    delivered_ = 0;
  }
  if (bytesRead > 0) delivered_ += static_cast<uint64_t>(bytesRead);
  if (!meter_.Due(now)) return;
  const uint64_t lost = meter_.Look(now, delivered_ + source_->PendingBytes(), rate);
  const uint64_t frames = lost / std::max<uint32_t>(source_->FrameBytes(), 1);
  if (frames > 0) client_->CaptureFaultNotify(handle_, CaptureFault::Lost, frames);
}

void CaptureStream::AwayLocked(std::unique_lock<std::mutex>& lk) {
  // The silence of the time the device has been missing, measured on the monotonic clock:
  // the recording keeps pace with the clock while it is away.
  const auto owed = [this](int64_t now) {
    const uint32_t align = std::max<uint32_t>(source_->FrameBytes(), 1);
    const double secs = static_cast<double>(std::max<int64_t>(now - awayFromNs_, 0)) / 1e9;
    const auto due = static_cast<uint64_t>(secs * source_->BytesPerSecond()) / align * align;
    if (due > awayFilled_) {
      fillBytes_ += due - awayFilled_;
      fillCause_ = FILL_DEVICE_AWAY;
      awayFilled_ = due;
    }
    lastDataNs_ = now;
    FillLocked();
  };
  const int64_t now = SteadyNs();
  owed(now);
  if (now < nextReopenNs_) {
    // Not more often than this: a missing device must not be hammered. A stop or a close ends
    // the wait; meanwhile the silence goes on a buffer at a time.
    cv_.wait_for(lk, std::chrono::milliseconds(20),
                 [this] { return quit_ || !running_ || !done_.Empty(); });
    return;
  }
  nextReopenNs_ = now + int64_t{kReopenEveryMs} * 1000000;
  busy_ = true;
  lk.unlock();
  const bool back = source_->Reopen();
  lk.lock();
  busy_ = false;
  cv_.notify_all();
  if (!back) return;
  owed(SteadyNs());
  lost_ = false;
  RestartTiming();  // a new opening counts its frames from 0
  const uint64_t silence = awayFilled_ / std::max<uint32_t>(source_->FrameBytes(), 1);
  lk.unlock();
  client_->CaptureFaultNotify(handle_, CaptureFault::DeviceBack, silence);
  lk.lock();
}

void CaptureStream::ThreadLoop() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    FlushLocked(lk);
    if (quit_) break;
    if (!running_) {  // counted and timed afresh from the next start
      meter_.Halt();
      RestartTiming();
    }
    if (!running_ || queue_.Empty()) {
      cv_.wait_for(lk, std::chrono::milliseconds(50),
                   [this] { return quit_ || !done_.Empty() || (running_ && !queue_.Empty()); });
      continue;
    }
    if (lost_) {
      // What the device captures after its return goes on behind silence as long as it was
      // away. The time it was away is told as such, not as loss.
      meter_.Halt();
      AwayLocked(lk);
      continue;
    }
    WAVEHDR* h = queue_.Front();
    busy_ = true;
    lk.unlock();
    const long n = source_->Read(h->lpData + h->dwBytesRecorded,
                                 h->dwBufferLength - h->dwBytesRecorded, kReadWaitMs);
    const int64_t capturedNs =
        n > 0 ? CapturedAt(SteadyNs(), static_cast<uint64_t>(n) / source_->FrameBytes()) : 0;
    ReportOverruns();
    if (n >= 0) CheckLoss(n);
    lk.lock();
    busy_ = false;
    cv_.notify_all();
    if (n > 0) {
      lastDataNs_ = capturedNs;
      h->dwBytesRecorded += static_cast<uint32_t>(n);
      if (h->dwBytesRecorded >= h->dwBufferLength) ReturnFrontLocked(lastDataNs_);
      FillLocked();
    } else if (n < 0) {
      // A device error the source could not recover from by itself: silence from the end of
      // the last audio it gave, and a first reopen a little later.
      lost_ = true;
      awayFromNs_ = lastDataNs_ ? lastDataNs_ : SteadyNs();
      awayFilled_ = 0;
      nextReopenNs_ = SteadyNs() + int64_t{kReopenEveryMs} * 1000000;
      lk.unlock();
      client_->CaptureFaultNotify(handle_, CaptureFault::DeviceLost, 0);
      lk.lock();
    }
  }
}
