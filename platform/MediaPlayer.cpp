/*
 * Plays one MP3 file at a time on a worker thread, decoding 16-bit samples with libmpg123 into an
 * AudioOutput. Public calls from the user-interface thread only set request fields under m_ and
 * wake cv_. Loop picks the requests up in a set order (quit, open, stop, seek, pause), then
 * decodes one chunk per pass. The position is read through the atomics written_, delay_ and
 * writtenAt_, running forward on the steady clock between writes. The results of an open are
 * posted back to the object's own thread, and Opened becomes Playing only after OnOpenComplete has
 * run there.
 */
#include "platform/MediaPlayer.h"

#include <mpg123.h>

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Frames per read for a stereo file; the buffer holds twice this many samples, and a mono file
// fills it with twice as many frames.
constexpr long kChunkFrames = 1152;

// A monotonic clock, so the run-on in CurrentPosition is not moved by changes of the wall clock.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Shared by the constructor and the static FileDuration, so mpg123_init runs once per process even
// when no player exists.
std::once_flag g_mpg123Init;

// A decoder without gapless trimming, giving 16-bit samples at any rate.
mpg123_handle* NewHandle() {
  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return nullptr;
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears every accepted output format; the loop below allows signed 16-bit mono and stereo at
  // each listed rate, so Loop can read the buffer as int16_t.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  return mh;
}

}  // namespace

// Owns the handle: closes and deletes it on every path out, including a failed open; rate and
// channels come from mpg123_getformat.
struct MediaPlayer::Decoder {
  mpg123_handle* mh = nullptr;
  long rate = 0;
  int channels = 0;
  ~Decoder() {
    if (mh) {
      mpg123_close(mh);
      mpg123_delete(mh);
    }
  }
};

// The thread starts in the body, after every member is initialised, because Loop reads them at
// once.
MediaPlayer::MediaPlayer(std::unique_ptr<AudioOutput> output) : output_(std::move(output)) {
  std::call_once(g_mpg123Init, [] { mpg123_init(); });
  thread_ = std::thread([this] { Loop(); });
}

// quit_ is set under the lock so the wait predicate sees it. The join comes before decoder_ is
// freed because the thread reads decoder_, and the output closes last.
MediaPlayer::~MediaPlayer() {
  {
    std::lock_guard<std::mutex> lk(m_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
  decoder_.reset();
  if (output_) output_->Close();
}

void MediaPlayer::Post(std::function<void()> f) {
  // Dropped when the control is gone by then.
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

// fileName_ is set outside the lock and is read only here. Pending seek, pause and stop are
// cleared so they don't act on the new file; a second call before Loop wakes replaces the path.
void MediaPlayer::SetFileName(const std::string& path) {
  fileName_ = path;
  {
    std::lock_guard<std::mutex> lk(m_);
    openPath_ = path;
    openPending_ = true;
    seekFrame_ = -1;
    pausePending_ = stopPending_ = false;
  }
  cv_.notify_all();
}

// For example, 441000 frames at 44100 Hz give 10.0 s; before any open, length_ is 0.
double MediaPlayer::Duration() const {
  const long rate = rate_;
  return rate > 0 ? static_cast<double>(length_) / static_cast<double>(rate) : 0.0;
}

// Starts from frames written less those still in the output, e.g. 88200 written and 8820 waiting
// at 44100 Hz; 50 ms later that is 79380 + 2205 = 81585 frames, or 1.85 s.
double MediaPlayer::CurrentPosition() const {
  const long rate = rate_;
  if (rate <= 0) return 0.0;
  const int64_t written = written_;
  int64_t heard = written - delay_;
  if (state_ == State::Playing || state_ == State::Ended) {
    // The output plays on between two writes.
    const int64_t since = NowNs() - writtenAt_;
    heard += static_cast<int64_t>(static_cast<double>(since) * 1e-9 * static_cast<double>(rate));
    heard = std::min(heard, written);
  }
  return static_cast<double>(std::max<int64_t>(heard, 0)) / static_cast<double>(rate);
}

// The frame is clamped to 0..length_, e.g. 2.5 s at 44100 Hz is frame 110250.
void MediaPlayer::SetCurrentPosition(double seconds) {
  const long rate = rate_;
  const int64_t frame =
      std::clamp<int64_t>(std::llround(seconds * static_cast<double>(rate)), 0, length_.load());
  {
    std::lock_guard<std::mutex> lk(m_);
    seekFrame_ = frame;
    // Read back at once, as the position asked for, while the thread gets there.
    written_ = frame;
    delay_ = 0;
    writtenAt_ = NowNs();
  }
  cv_.notify_all();
}

// Only Paused and Stopped restart here; Opened is started by the posted callback and Ended by a
// seek.
void MediaPlayer::Run() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (state_ == State::Paused || state_ == State::Stopped) state_ = State::Playing;
  }
  cv_.notify_all();
}

void MediaPlayer::Pause() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (state_ == State::Playing) pausePending_ = true;
  }
  cv_.notify_all();
}

// Also cancels an open that Loop has not taken yet.
void MediaPlayer::Stop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stopPending_ = true;
    openPending_ = false;
  }
  cv_.notify_all();
}

// Runs on the player thread without the lock. The old decoder goes first, so a failed open leaves
// decoder_ null and Loop idles.
bool MediaPlayer::OpenFile(const std::string& path) {
  decoder_.reset();
  auto d = std::make_unique<Decoder>();
  // No gapless trimming: the length and every position count the stream's own samples.
  d->mh = NewHandle();
  if (!d->mh) return false;
  int encoding = 0;
  // The scan reads the whole file once: the exact length, and the index that makes seeks
  // exact and fast.
  if (mpg123_open(d->mh, path.c_str()) != MPG123_OK || mpg123_scan(d->mh) != MPG123_OK ||
      mpg123_getformat(d->mh, &d->rate, &d->channels, &encoding) != MPG123_OK || d->channels < 1 ||
      d->channels > 2)
    return false;
  const off_t length = mpg123_length(d->mh);
  // Mono or stereo only, matching the buffer Loop sizes for two channels; Drop discards audio the
  // previous file left in the output.
  if (length < 0 || !output_->Open(d->rate, d->channels)) return false;
  output_->Drop();
  rate_ = d->rate;
  length_ = length;
  written_ = 0;
  delay_ = 0;
  writtenAt_ = NowNs();
  decoder_ = std::move(d);
  return true;
}

// Uses its own handle on the stack, so it needs no player; the rate check keeps the division from
// being by zero.
bool MediaPlayer::FileDuration(const std::string& path, double& seconds) {
  std::call_once(g_mpg123Init, [] { mpg123_init(); });
  Decoder d;
  d.mh = NewHandle();
  int encoding = 0;
  if (!d.mh || mpg123_open(d.mh, path.c_str()) != MPG123_OK || mpg123_scan(d.mh) != MPG123_OK ||
      mpg123_getformat(d.mh, &d.rate, &d.channels, &encoding) != MPG123_OK || d.rate <= 0)
    return false;
  const off_t length = mpg123_length(d.mh);
  if (length < 0) return false;
  seconds = static_cast<double>(length) / static_cast<double>(d.rate);
  return true;
}

// The output is emptied before seeking so audio from the old position is not heard; a failed seek
// counts as frame 0.
void MediaPlayer::SeekTo(int64_t frame) {
  if (!decoder_) return;
  output_->Drop();
  const off_t at = mpg123_seek(decoder_->mh, static_cast<off_t>(frame), SEEK_SET);
  written_ = at >= 0 ? at : 0;
  delay_ = 0;
  writtenAt_ = NowNs();
}

// The lock is held except around decoder and output work. Each request is handled alone and then
// the flags are checked again from the top.
void MediaPlayer::Loop() {
  std::vector<int16_t> pcm(static_cast<size_t>(kChunkFrames) * 2);
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    // While Ended it wakes every 20 ms to track the output draining; the Playing term keeps it
    // from blocking while there is audio to decode.
    cv_.wait_for(lk, std::chrono::milliseconds(state_ == State::Ended ? 20 : 1000), [this] {
      return quit_ || openPending_ || seekFrame_ >= 0 || pausePending_ || stopPending_ ||
             (state_ == State::Playing && decoder_);
    });
    if (quit_) break;
    if (openPending_) {
      const std::string path = openPath_;
      openPending_ = false;
      // Idle while opening, so Playing() is false and the position is not run forward.
      state_ = State::Idle;
      lk.unlock();
      const bool ok = OpenFile(path);
      lk.lock();
      if (ok) {
        // It starts by itself, once the open has been told: a position set on hearing of it
        // is where the first sound comes from, with no blip of the file's start before.
        state_ = State::Opened;
        // Checked again under the lock: a Stop or another open in between leaves the state other
        // than Opened, and playback does not start.
        Post([this] {
          if (OnOpenComplete) OnOpenComplete();
          {
            std::lock_guard<std::mutex> lk(m_);
            if (state_ == State::Opened) state_ = State::Playing;
          }
          cv_.notify_all();
        });
      } else {
        Post([this, path] {
          if (OnError) OnError("Unable to open " + path);
        });
      }
      continue;
    }
    if (stopPending_) {
      stopPending_ = false;
      state_ = State::Stopped;
      lk.unlock();
      SeekTo(0);
      lk.lock();
      continue;
    }
    if (seekFrame_ >= 0) {
      const int64_t frame = seekFrame_;
      seekFrame_ = -1;
      // A seek out of Ended starts playing again.
      if (state_ == State::Ended) state_ = State::Playing;
      lk.unlock();
      SeekTo(frame);
      lk.lock();
      continue;
    }
    if (pausePending_) {
      pausePending_ = false;
      state_ = State::Paused;
      // Kept where the listener is: what waited in the output is played again on Run.
      const int64_t heard = written_ - output_->Delay();
      lk.unlock();
      SeekTo(std::max<int64_t>(heard, 0));
      lk.lock();
      continue;
    }
    // As the output drains, delay_ falls to 0 and CurrentPosition reaches written_, which equals
    // the length.
    if (state_ == State::Ended) {
      // The output plays out what it holds; then the position stands at the end.
      lk.unlock();
      delay_ = output_->Delay();
      writtenAt_ = NowNs();
      lk.lock();
      continue;
    }
    // Idle, Opened, Paused or Stopped, or no decoder: back to the wait.
    if (state_ != State::Playing || !decoder_) continue;
    lk.unlock();
    size_t bytes = 0;
    const int r = mpg123_read(decoder_->mh, reinterpret_cast<unsigned char*>(pcm.data()),
                              pcm.size() * sizeof(int16_t), &bytes);
    // Bytes to frames, e.g. 4608 bytes of stereo are 4608 / 2 / 2 = 1152 frames.
    const long frames = static_cast<long>(bytes / sizeof(int16_t)) / decoder_->channels;
    // The counters move only when the output took the frames; the delay and time read right after
    // the write are the base CurrentPosition runs forward from.
    if (frames > 0 && output_->Write(pcm.data(), frames) > 0) {
      written_ += frames;
      delay_ = output_->Delay();
      writtenAt_ = NowNs();
    }
    lk.lock();
    // A new format is not an end; any other error that yields no frames ends playback like
    // MPG123_DONE.
    if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT && frames == 0)) {
      written_ = length_.load();
      state_ = State::Ended;
    }
  }
}
