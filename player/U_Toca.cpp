#include "player/U_Toca.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/Convert.h"
#include "platform/FileOps.h"
#include "platform/MessageWindow.h"

void TFrmPlayView::ShowMessage(const std::string& text) {
  ShowApplicationError(text);
}

std::string ClockText(WallTime moment) {
  using namespace std::chrono;
  const LocalTime l = ToLocal(round<seconds>(moment));
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", l.hour, l.minute, l.second);
  return b;
}

std::string TFrmPlay::DefaultFolder() {
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/Studio/Tralven/Audio";
}

TFrmPlay::TFrmPlay(std::string iniPath, std::unique_ptr<AudioOutput> output, TFrmPlayView* view)
    : iniPath_(std::move(iniPath)),
      view_(view ? view : &defaultView_),
      lookup_(iniPath_),
      media_(std::move(output)) {
  timerMusica_.setInterval(100);
  QObject::connect(&timerMusica_, &QTimer::timeout, this, [this] { TimerMusicaTimer(); });
  media_.OnOpenComplete = [this] { AM_MusicaOpenComplete(); };
  media_.OnError = [this](const std::string& text) { view_->ShowMessage(text); };
}

TFrmPlay::~TFrmPlay() {
  timerMusica_.stop();
  media_.OnOpenComplete = nullptr;
  media_.OnError = nullptr;
}

void TFrmPlay::ShowClock(const std::string& text) {
  clock_ = text;
  view_->ShowClock(text);
}

// Window events -----------------------------------------------------------------------------

void TFrmPlay::FormCreate() {
  try {
    lookup_.LoadPlayerConfiguration(DefaultFolder());
  } catch (const EConvertError& e) {
    // The window opens without station data.
    view_->ShowMessage(e.what());
  }
  SpinRadioChange(0);
}

void TFrmPlay::FormShow() {
  lookup_.ClearMidnightSearch();
}

void TFrmPlay::SpinRadioChange(int value) {
  station_ = value;
  const int last = std::max(lookup_.StationCount() - 1, 0);
  if (value >= 0 && value < lookup_.StationCount()) {
    const PlayerStation& s = lookup_.Station(value);
    view_->ShowStation(value, s.name, s.folder, last);
  } else {
    view_->ShowStation(value, "", "", last);
  }
}

void TFrmPlay::DiretorioExit(const std::string& folder) {
  lookup_.SaveStationFolder(station_, folder);
}

// Lookup ------------------------------------------------------------------------------------

void TFrmPlay::Open(const std::string& path) {
  media_.SetFileName(path);
}

void TFrmPlay::BTocarClick(const LocalTime& day, int hour, int minute, const std::string& folder) {
  userStarted_ = true;
  switch (lookup_.Lookup(folder, day, hour, minute)) {
    case RecordingLookup::Result::FolderMissing:
      view_->ShowMessage(RecordingLookup::kFolderMissing);
      return;
    case RecordingLookup::Result::NotFound:
      view_->ShowMessage(RecordingLookup::kNotFound);
      return;
    case RecordingLookup::Result::Found:
      break;
  }
  folder_ = folder;
  target_ = lookup_.Target();
  Open(JoinPath(folder, lookup_.FoundName()));
}

// Playback -----------------------------------------------------------------------------------

// Position 0 is the recording's exact start, so the chosen moment is its distance from that
// start, to the sample, and the clock is that start plus the position: the time of day of what
// is heard, whatever second the recording began at. A recording that follows plays from its
// start.
void TFrmPlay::AM_MusicaOpenComplete() {
  fileOpened_ = true;
  timerMusica_.start();
  view_->EnablePlay(false);
  displayBase_ = lookup_.Found().start;
  if (!userStarted_) return;
  userStarted_ = false;
  lookup_.ClearMidnightSearch();
  const double offset =
      std::max(std::chrono::duration<double>(target_ - displayBase_).count(), 0.0);
  // A file shorter than its record says does not hold the moment: told, not played as
  // silence at its end.
  if (offset >= media_.Duration()) {
    fileOpened_ = false;
    BStopClick();
    view_->ShowMessage(RecordingLookup::kNotFound);
    return;
  }
  media_.SetCurrentPosition(offset);
  // For the journal: what plays from where, and the moment of day the clock starts at.
  const WallTime heard = displayBase_ + std::chrono::duration_cast<WallTime::duration>(
                                            std::chrono::duration<double>(offset));
  const LocalTime l = ToLocal(heard);
  std::fprintf(stderr, "Tocando %s a partir de %.3f s: %02d:%02d:%02d.%03d\n",
               lookup_.FoundName().c_str(), offset, l.hour, l.minute, l.second, l.millisecond);
}

void TFrmPlay::TimerMusicaTimer() {
  const double selectionEnd = std::nearbyint(media_.SelectionEnd());
  const double current = media_.CurrentPosition();
  const double position = std::nearbyint(current);
  // A recording too short to measure gets no percentage.
  if (!dragging_)
    view_->ShowSlider(selectionEnd > 0
                          ? static_cast<int>(100 - (selectionEnd - position) * 100 / selectionEnd)
                          : 0);
  ShowClock(ClockText(displayBase_ + std::chrono::duration_cast<WallTime::duration>(
                                         std::chrono::duration<double>(current))));
  if (position != std::nearbyint(media_.Duration()) || !fileOpened_) return;
  // The recording has ended: the next one that starts when it ended, or the stop.
  fileOpened_ = false;
  timerMusica_.stop();
  if (lookup_.FollowOn(folder_)) {
    media_.Stop();
    Open(JoinPath(folder_, lookup_.FoundName()));
  } else {
    BStopClick();
  }
  view_->ShowSlider(0);
}

void TFrmPlay::BStopClick() {
  if (!media_.FileName().empty()) {
    media_.Stop();
    view_->EnablePlay(true);
  }
  timerMusica_.stop();
  ShowClock("00:00:00");
  view_->ShowSlider(0);
}

void TFrmPlay::BPausaClick() {
  if (!timerMusica_.isActive()) return;
  if (playbackPaused_) {
    media_.Run();
    playbackPaused_ = false;
  } else {
    media_.Pause();
    playbackPaused_ = true;
  }
}

void TFrmPlay::TBProgressMusicaTrack() {
  dragging_ = true;
}

void TFrmPlay::TBProgressMusicaTrackEnd(int position) {
  if (timerMusica_.isActive()) media_.SetCurrentPosition(position * media_.SelectionEnd() / 100);
  dragging_ = false;
}

std::string TFrmPlay::TBProgressMusicaChange(int position) {
  return std::to_string(position) + "%";
}
