#include "recorder/SegmentController.h"

#include <utility>

#include "audio/MMBlade.h"
#include "common/Convert.h"
#include "common/Mp3Frames.h"
#include "common/RecordingNames.h"
#include "common/RecordingRecord.h"
#include "platform/CaptureStream.h"
#include "platform/FileOps.h"
#include "platform/LockedFile.h"
#include "recorder/U_Grava.h"

// A start, rotation or stop under way: commands that come meanwhile wait for its end.
class SegmentController::Routine {
 public:
  explicit Routine(SegmentController& c) : c_(c) { ++c_.busy_; }
  ~Routine() { c_.EndRoutine(); }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

 private:
  SegmentController& c_;
};

SegmentController::SegmentController(StationChains& chains, StatusModel& status,
                                     const RecorderSettings& settings,
                                     const RecorderEnvironment& env, StationFiles& files,
                                     TFrmGravarView& view,
                                     std::function<void(const std::string&)> report)
    : chains_(chains),
      status_(status),
      settings_(settings),
      env_(env),
      files_(files),
      view_(view),
      report_(std::move(report)) {
  // One shot to the next boundary, looked at again at least once a minute: the wall clock may
  // be set while the timer runs on the monotonic one.
  timerRecord_.setSingleShot(true);
  timerRecord_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timerRecord_, &QTimer::timeout, this, [this] { Tick(); });
}

void SegmentController::SetSegmentMinutes(int minutes) {
  minutes_ = std::clamp(minutes, 1, 1440);
}

void SegmentController::ArmTimer(WallTime from) {
  boundary_ = NextSegmentBoundary(from, minutes_);
  armed_ = true;
  timerRecord_.stop();
  Tick();
}

void SegmentController::Tick() {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(boundary_ - env_.Now());
  if (left <= 0ms) {
    Rotate();
    return;
  }
  timerRecord_.start(static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 1, 60000)));
}

WallTime SegmentController::RotationMoment(WallTime now) const {
  using namespace std::chrono;
  // The timer comes a little late, or a rotation is asked for just before: the boundary
  // names it. Far from it (the clock set, a machine that slept) the clock does.
  if (now >= boundary_ - 2s && now < boundary_ + 60s) return boundary_;
  return now;
}

SegmentController::~SegmentController() {
  timerRecord_.stop();
}

// Routines and the commands that wait for them ----------------------------------------------

bool SegmentController::Deferred(std::function<void()> routine) {
  if (busy_ == 0) return false;
  deferred_.push_back(std::move(routine));
  return true;
}

void SegmentController::RunCommand(std::function<void()> command) {
  if (Deferred(command)) return;
  command();
}

void SegmentController::EndRoutine() {
  if (--busy_ > 0 || draining_) return;
  draining_ = true;
  while (!deferred_.empty()) {
    std::function<void()> next = std::move(deferred_.front());
    deferred_.pop_front();
    try {
      next();
    } catch (const std::exception& e) {
      report_(e.what());
    }
  }
  draining_ = false;
}

// Format ---------------------------------------------------------------------------------------

void SegmentController::ApplyFormat(bool report) {
  std::string kbps;
  try {
    const int index = StrToInt(settings_.Formato, "Gravacao", "Formato");
    // An index outside the list never reaches an encoder; the label shows no bit rate.
    if (index >= 0 && index <= br320) {
      kbps = std::to_string(kBitrateTable[index]);
      for (int i = 0; i < chains_.Count(); ++i)
        chains_[i].Encoder->SetBitrate(static_cast<TMMBitrates>(index));
    } else if (report) {
      report_("'" + settings_.Formato + "' não é um formato da lista, de 0 a 13 (" +
              SettingName("Gravacao", "Formato") + "): as emissoras gravam a " +
              std::to_string(kBitrateTable[chains_[0].Encoder->Bitrate()]) + " Kbps");
    }
  } catch (const EConvertError& e) {
    // Told once, at load: a box at every start would hold a rotation up until someone clicks.
    if (report) report_(e.what());
  }
  const bool stereo = chains_[0].Encoder->ChannelMode() == cmStereo;
  formatText_ = std::string(20, ' ') + "MP3: " + kbps + " Kbps, " + (stereo ? "Stereo" : "Mono");
  view_.ShowFormat(formatText_);
}

// Leftovers and finished names -------------------------------------------------------------------
// These run on the station's writer, in order with its files: they only take copies.

namespace {

// Renames to the finished name; when that name is taken (a stop, a start and a stop within one
// minute), raw CBR streams concatenate, so the frames go behind the earlier file's and nothing
// is lost.
bool FinishFile(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return true;
  if (!FileExists(from) || !FileExists(to) || IsFileInUse(from)) return false;
  if (!AppendFile(from, to)) return false;
  DeleteUnlessHeld(from);
  return true;
}

// Seconds of a local date and time counted from 1 January 1970 as if every day had 86400 s:
// the distance between two local times of one UTC offset.
int64_t CivilSeconds(int y, int m, int d, int hh, int mm, int ss) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

// The record of a finished file, written and made durable beside it; the running record goes.
// When the frames went behind an earlier file of the same name, the records join too.
void WriteFinishedRecord(const std::string& folder, const std::string& runningName,
                         RecordingRecord record, bool appended) {
  const std::string path = JoinPath(folder, RecordNameOf(record.recording));
  RecordingRecord earlier;
  if (appended && LoadRecordOf(folder, record.recording, earlier)) {
    const double shift = earlier.Seconds();
    for (FilledSpan& f : record.filled) f.offset += shift;
    record.filled.insert(record.filled.begin(), earlier.filled.begin(), earlier.filled.end());
    record.start = earlier.start;
    record.samples += earlier.samples;
  }
  ReplaceFileDurably(path, WriteRecord(record));
  DeleteUnlessHeld(JoinPath(folder, RecordNameOf(runningName)));
}

// Renames to the finished name and writes its record; false when the file stays as it was.
bool FinishWithRecord(const std::string& folder, const std::string& runningName,
                      const RecordingRecord& record) {
  const std::string from = JoinPath(folder, runningName);
  const std::string to = JoinPath(folder, record.recording);
  const bool appended = FileExists(to);
  if (!FinishFile(from, to)) return false;
  WriteFinishedRecord(folder, runningName, record, appended);
  return true;
}

// A file a run that ended without stopping left with its running name: finished with what can
// be known. Its running record tells the exact start; its frames how much it holds, and so its
// end. Without a running record the name's minute is the start.
void RecoverFile(const std::string& folder, const std::string& name, int station,
                 const std::string& stationName) {
  const std::string path = JoinPath(folder, name);
  // A link at a recording's name is none of ours: never followed, never named as one.
  if (IsSymlink(path) || IsFileInUse(path)) return;  // or being recorded
  WallTime modified{};
  if (!FileModified(path, modified)) return;  // gone meanwhile
  RecordingRecord record;
  const bool startKnown = LoadRecordOf(folder, name, record);
  const std::string stamp = name.substr(0, 10);
  if (!startKnown) {
    record.station = station;
    record.stationName = stationName;
    // The name's minute, at the UTC offset of the file's time: the conversion from local time
    // resets the zone's state and is not for the writers' threads at once.
    const LocalTime m = ToLocal(modified);
    const int64_t back =
        CivilSeconds(m.year, m.month, m.day, m.hour, m.minute, m.second) -
        CivilSeconds(2000 + std::stoi(stamp.substr(4, 2)), std::stoi(stamp.substr(2, 2)),
                     std::stoi(stamp.substr(0, 2)), std::stoi(stamp.substr(6, 2)),
                     std::stoi(stamp.substr(8, 2)), 0);
    record.start =
        std::chrono::time_point_cast<std::chrono::seconds>(modified) - std::chrono::seconds(back);
  }
  Mp3FrameCounter frames;
  ReadFileChunks(path, [&frames](const uint8_t* d, size_t n) {
    frames.Feed(d, n);
    return true;
  });
  if (frames.SampleRate()) record.sampleRate = frames.SampleRate();
  record.samples = frames.Samples();
  record.end = record.start + std::chrono::duration_cast<WallTime::duration>(
                                  std::chrono::duration<double>(record.Seconds()));
  // A file time far from what its frames say (a copy, a clock set) is not taken for its end.
  if (record.samples == 0) record.end = std::max(record.start, modified);
  record.recovered = true;
  record.estimated =
      startKnown ? std::vector<std::string>{"end"} : std::vector<std::string>{"start", "end"};
  record.recording = FinishedName(stamp, SegmentStamp(modified));
  FinishWithRecord(folder, name, record);
}

}  // namespace

void SegmentController::RecoverInterruptedRecordings() {
  for (int i = 0; i < chains_.Count(); ++i) {
    if (!chains_.Bound(i)) continue;
    files_.Post(i, [folder = chains_[i].Local, station = i + 1, name = chains_[i].Emissoras] {
      for (const FileEntry& f : ListFolder(folder, "*.mp3"))
        if (!f.directory && IsInProgressName(f.name)) RecoverFile(folder, f.name, station, name);
      // A running record whose recording is gone (finished meanwhile, or never written to).
      for (const FileEntry& f : ListFolder(folder, "??????????.json"))
        if (!f.directory && IsRecordName(f.name) &&
            !FileExists(JoinPath(folder, f.name.substr(0, 10) + ".mp3")))
          DeleteUnlessHeld(JoinPath(folder, f.name));
    });
  }
}

void SegmentController::FinishSegmentFiles(int i) {
  const std::string start = std::exchange(run_[static_cast<size_t>(i)].finishStamp, std::string());
  if (start.empty()) return;
  FinishStationFile(i, start, endStamp_);
}

void SegmentController::TakeFinishRecord(int i, WallTime end) {
  StationRun& r = run_[static_cast<size_t>(i)];
  r.finishRecord = r.timeline.Record(end);
  r.timeline.End();
}

void SegmentController::FinishStationFile(int i, const std::string& start, const std::string& end) {
  const StationSettings& s = chains_[i];
  const std::string running = InProgressName(start);
  const std::string from = JoinPath(s.Local, running);
  const std::string finished = FinishedName(start, end);
  const std::string to = JoinPath(s.Local, finished);
  RecordingRecord record = std::move(run_[static_cast<size_t>(i)].finishRecord);
  run_[static_cast<size_t>(i)].finishRecord = RecordingRecord();
  record.recording = finished;
  record.station = i + 1;
  record.stationName = s.Emissoras;
  record.bitrateKbps = kBitrateTable[s.Encoder->Bitrate()];
  auto named = std::make_shared<bool>(false);
  files_.Post(
      i,
      [from, running, record, named, folder = s.Local] {
        // Only a file of ours: a folder standing at its name (the file could not be created)
        // stays as it is, and a file that never got a byte holds nothing to keep.
        uint64_t size = 0;
        if (!FileSize(from, size)) return;
        if (size == 0 && DeleteUnlessHeld(from)) {
          DeleteUnlessHeld(JoinPath(folder, RecordNameOf(running)));
          return;
        }
        if (!FinishWithRecord(folder, running, record)) return;
        SyncFolder(folder);
        *named = true;
      },
      // The copy goes to the backup folder's own queue: a slow one holds up nothing else. The
      // record goes with its recording.
      [this, named, to, backup = JoinPath(s.LocalCopia, finished), copy = s.Copia == "S"] {
        if (*named && copy) files_.Backup(to, backup);
      });
}

// Start, rotation, stop
// ----------------------------------------------------------------------------

std::string SegmentController::SegmentPath(int i, const std::string& stamp) {
  const std::string name = InProgressName(stamp);
  const std::string folder = chains_[i].Local;
  const std::string path = JoinPath(folder, name);
  // A file of that name left unfinished would be replaced by the new one: finish it first.
  files_.Post(i, [folder, name, path, station = i + 1, stationName = chains_[i].Emissoras] {
    if (FileExists(path)) RecoverFile(folder, name, station, stationName);
  });
  return path;
}

void SegmentController::PrepareSegmentFiles() {
  const WallTime now = env_.Now();
  currentStamp_ = SegmentStamp(now);
  for (int i = 0; i < chains_.Count(); ++i)
    if (chains_.Bound(i)) chains_[i].Encoder->SetFileName(SegmentPath(i, currentStamp_));
  ArmTimer(now);
}

bool SegmentController::StartStation(int i, bool reportRepeats) {
  StationSettings& s = chains_[i];
  StationRun& r = run_[static_cast<size_t>(i)];
  try {
    files_.Reserve(i);  // for the bit rate of this start
    // The first buffer tells when its file began.
    r.timeline.Begin(std::nullopt);
    r.cutPending = false;
    s.WaveIn->Open();
    s.WaveIn->Start();
    if (s.Encoder->StreamOpen()) r.stamp = currentStamp_;
    r.lastStartError.clear();
    return true;
  } catch (const std::exception& e) {
    std::string text = chains_.Label(i) + ": " + e.what();
    // A device that cannot record: which one it is, and where another is chosen.
    if (dynamic_cast<const EMMWaveInError*>(&e))
      text += "\nDispositivo " + s.Placa + " (\"" + s.WaveIn->GetProductName() +
              "\"). Escolha outro dispositivo em " + SettingName("Placa", StationKey(i + 1)) +
              "; o programa list-devices mostra os números dos dispositivos.";
    // A station that fails at every rotation is told once, not every segment.
    if (reportRepeats || text != r.lastStartError) report_(text);
    r.lastStartError = text;
    return false;
  }
}

bool SegmentController::StartStations() {
  for (int i = 0; i < chains_.Count(); ++i) {
    if (!chains_.Bound(i) || chains_[i].Encoder->FileName().empty()) continue;
    if (!StartStation(i, true)) return false;
  }
  return true;
}

void SegmentController::Start() {
  if (Deferred([this] { Start(); })) return;
  Routine routine(*this);
  status_.BeginSegment(env_.Now());
  ApplyFormat(false);
  PrepareSegmentFiles();
  StartStations();
}

bool SegmentController::OpenStationFile(int i, const std::string& stamp) {
  StationRun& r = run_[static_cast<size_t>(i)];
  try {
    chains_[i].Encoder->OpenFile(SegmentPath(i, stamp));
  } catch (const std::exception& e) {
    const std::string text = chains_.Label(i) + ": " + e.what();
    if (text != r.lastStartError) report_(text);
    r.lastStartError = text;
    return false;
  }
  r.stamp = stamp;
  r.lastStartError.clear();
  return true;
}

// The stations' captures keep running: each encoder ends its file and begins the next one
// between two buffers, so that the last sample of a segment is followed by the first of the
// next. A station that fails here does not keep the others from their new files, nor their
// old files from their finished names.
void SegmentController::CutStation(int i, WallTime end, const std::string& stamp,
                                   bool reportLater) {
  StationSettings& s = chains_[i];
  StationRun& r = run_[static_cast<size_t>(i)];
  r.cutPending = false;
  try {
    s.Encoder->CloseFile();
  } catch (const std::exception& e) {
    const std::string text = chains_.Label(i) + ": " + e.what();  // closed all the same
    if (reportLater)
      QTimer::singleShot(0, this, [this, text] { report_(text); });
    else
      report_(text);
  }
  TakeFinishRecord(i, end);
  r.finishStamp = std::exchange(r.stamp, std::string());
  // The same name twice (a rotation within one minute): the old file takes its finished
  // name before the new one is created.
  if (r.finishStamp == stamp) FinishStationFile(i, std::exchange(r.finishStamp, {}), r.cutEndStamp);
  r.timeline.Begin(end);
  if (reportLater) {
    // From a buffer handler: a box must not open inside it.
    const auto saved = report_;
    report_ = [this](const std::string& text) {
      QTimer::singleShot(0, this, [this, text] { report_(text); });
    };
    OpenStationFile(i, stamp);
    report_ = saved;
  } else {
    OpenStationFile(i, stamp);
  }
}

void SegmentController::RotateStation(int i, WallTime moment) {
  using namespace std::chrono;
  StationRun& r = run_[static_cast<size_t>(i)];
  r.cutEndStamp = endStamp_;
  const StationTimeline& t = r.timeline;
  // Audio close to the clock whose last buffer ended before the moment: the next buffer, or
  // the one after, crosses it, and the cut goes there.
  const bool live = t.Open() && t.HaveBuffer() && t.LastEnd() >= moment - 1s;
  if (live && t.LastEnd() < moment - 12ms) {
    r.cutPending = true;
    r.cutAt = moment;
    r.cutStamp = currentStamp_;
    return;
  }
  CutStation(i, live ? t.LastEnd() : moment, currentStamp_, false);
  FinishSegmentFiles(i);
}

void SegmentController::BufferArrived(int i, WallTime end, const WAVEHDR& b) {
  using namespace std::chrono;
  if (i < 0 || i >= kMaxStations) return;
  StationRun& r = run_[static_cast<size_t>(i)];
  const uint32_t frames = b.dwBytesRecorded / 4;
  const auto length = duration_cast<WallTime::duration>(
      duration<double>(static_cast<double>(frames) / StationTimeline::kRate));
  if (r.cutPending && end - length / 2 >= r.cutAt) {
    CutStation(i, end - length, r.cutStamp, true);
    FinishStationFile(i, std::exchange(r.finishStamp, {}), r.cutEndStamp);
  }
  const char* cause = b.fillCause == FILL_OVERRUN       ? kFillOverrun
                      : b.fillCause == FILL_DEVICE_AWAY ? kFillDeviceAway
                                                        : nullptr;
  const uint32_t fillFrames = std::min(b.filledBytes, b.dwBytesRecorded) / 4;
  if (!r.timeline.Buffer(end, frames, b.filledOffset / 4, fillFrames, cause)) return;
  // The file's start is known: a running record beside it keeps it for a recovery.
  if (r.stamp.empty()) return;
  RecordingRecord running = r.timeline.Record(r.timeline.Start());
  running.recording = InProgressName(r.stamp);
  running.station = i + 1;
  running.stationName = chains_[i].Emissoras;
  running.bitrateKbps = kBitrateTable[chains_[i].Encoder->Bitrate()];
  files_.Post(i, [folder = chains_[i].Local, running] {
    ReplaceFileDurably(JoinPath(folder, RecordNameOf(running.recording)), WriteRecord(running));
  });
}

void SegmentController::ForcePendingCuts() {
  for (int i = 0; i < chains_.Count(); ++i) {
    StationRun& r = run_[static_cast<size_t>(i)];
    if (!r.cutPending) continue;
    // No buffer came across the moment: the station's audio stalled. Its file ends where its
    // audio did.
    CutStation(i, std::max(r.timeline.LastEnd(), r.cutAt), r.cutStamp, false);
    FinishStationFile(i, std::exchange(r.finishStamp, {}), r.cutEndStamp);
  }
}

void SegmentController::Rotate() {
  // One that came during a stop has nothing left to rotate.
  if (Deferred([this] {
        if (armed_) Rotate();
      }))
    return;
  Routine routine(*this);
  ForcePendingCuts();  // a rotation still waiting when the next one comes
  const WallTime moment = RotationMoment(env_.Now());
  endStamp_ = SegmentStamp(moment);
  status_.EndSegment();
  status_.BeginSegment(moment);
  ApplyFormat(false);
  currentStamp_ = SegmentStamp(moment);
  bool waiting = false;
  for (int i = 0; i < chains_.Count(); ++i) {
    if (!chains_.Bound(i)) continue;
    StationSettings& s = chains_[i];
    StationRun& r = run_[static_cast<size_t>(i)];
    if (!chains_.Started(i)) {
      // Not recording (its start failed, or its chain stopped on an error): it starts again.
      TakeFinishRecord(i, r.timeline.LastEnd());
      r.finishStamp = std::exchange(r.stamp, std::string());
      s.Encoder->SetFileName(SegmentPath(i, currentStamp_));
      StartStation(i, false);
      FinishSegmentFiles(i);
      continue;
    }
    RotateStation(i, moment);
    waiting = waiting || r.cutPending;
  }
  ArmTimer(moment);
  // A station whose buffers stop coming must not hold its old file open for good.
  if (waiting) QTimer::singleShot(2000, this, [this] { ForcePendingCuts(); });
}

void SegmentController::Stop() {
  if (Deferred([this] { Stop(); })) return;
  Routine routine(*this);
  status_.EndSegment();
  timerRecord_.stop();
  armed_ = false;
  const bool started = chains_[0].WaveIn->HasState(dsStarted);
  view_.ShowRecordButtons(!started, started);
  const WallTime now = env_.Now();
  endStamp_ = SegmentStamp(now);
  userStop_ = true;
  for (int i = 0; i < chains_.Count(); ++i) {
    if (!chains_.Bound(i)) continue;
    StationRun& r = run_[static_cast<size_t>(i)];
    r.cutPending = false;  // the stop ends the file where its audio ends
    r.finishStamp = std::exchange(r.stamp, std::string());
    try {
      chains_[i].WaveIn->Stop();
    } catch (const std::exception& e) {
      report_(e.what());  // the file is finished all the same
    }
    // Its last audio came with the stop; a station whose audio is not close to the clock ends
    // at the stop.
    const StationTimeline& t = r.timeline;
    const bool live = t.HaveBuffer() && t.LastEnd() >= now - std::chrono::seconds(1);
    TakeFinishRecord(i, live ? t.LastEnd() : now);
    FinishSegmentFiles(i);
  }
  userStop_ = false;
}

// Faults ------------------------------------------------------------------------------------------

bool SegmentController::InputStopped(TComponent* sender) {
  if (userStop_) return true;
  // An input that stopped by itself (an error in its chain, already shown): it starts again
  // at the next rotation; its file is finished from the event loop, outside the stop.
  const int i = chains_.IndexOf(sender);
  if (i >= 0) {
    const std::string stamp = run_[static_cast<size_t>(i)].stamp;
    QTimer::singleShot(0, this, [this, i, stamp] { FinishFailedFile(i, stamp); });
  }
  return false;
}

void SegmentController::DeviceFault(TComponent* sender, TMMDeviceFault fault, uint64_t frames) {
  const int i = chains_.IndexOf(sender);
  if (i < 0) return;
  const StationSettings& s = chains_[i];
  const std::string device = "dispositivo " + s.Placa + " (\"" + s.WaveIn->GetProductName() + "\")";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(frames) / 44100.0);
  switch (fault) {
    case dfOverrun:
      view_.ShowFault(chains_.Label(i) + ": o " + device + " descartou " + std::to_string(frames) +
                      " quadros de áudio (" + seconds +
                      " s) por excesso de dados na captura; o trecho ficou em silêncio na "
                      "gravação");
      break;
    case dfDeviceLost:
      view_.ShowFault(chains_.Label(i) + ": o " + device +
                      " falhou ou foi desconectado; a gravação espera por ele e o reabre a cada " +
                      std::to_string(CaptureStream::kReopenEveryMs / 1000) + " s");
      break;
    case dfDeviceBack:
      view_.ShowFault(chains_.Label(i) + ": o " + device +
                      " voltou; a gravação continua no segmento atual, com " + seconds +
                      " s de silêncio no lugar do tempo em que faltou");
      break;
    case dfAudioLost:
      view_.ShowFault(chains_.Label(i) + ": o " + device + " perdeu " + seconds +
                      " s de áudio sem aviso de erro (" + std::to_string(frames) +
                      " quadros a menos que o relógio)");
      break;
  }
}

void SegmentController::FinishFailedFile(int i, const std::string& stamp) {
  StationRun& r = run_[static_cast<size_t>(i)];
  // A rotation or a stop that came first has finished it already.
  if (stamp.empty() || r.stamp != stamp) return;
  if (chains_[i].Encoder->StreamOpen()) return;
  r.stamp.clear();
  TakeFinishRecord(i, r.timeline.LastEnd());
  FinishStationFile(i, stamp, SegmentStamp(env_.Now()));
}
