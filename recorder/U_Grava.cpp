/*
 * Drives the recorder window. The constructor sends all eight wave inputs' events to one set of
 * handlers, ties each encoder to its station's writer and starts a daily purge timer.
 * LoadConfiguration reads cfg.ini and reports bad counts or minutes before falling back to usable
 * values. Each buffer goes on to segments_ for the station's files, to status_ for running time
 * and the end of day, and then to the disk and low-space checks. Saving checks the form, writes
 * every key in one call and applies at once only what needs no restart.
 */
#include "recorder/U_Grava.h"

#include <algorithm>
#include <cstdio>

#include "audio/MMBlade.h"
#include "common/Convert.h"
#include "platform/FileOps.h"
#include "platform/MessageWindow.h"

void TFrmGravarView::ShowMessage(const std::string& text) {
  ShowApplicationError(text);
}

void TFrmGravarView::ShowFault(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

void TFrmGravarView::LogLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

TFrmGravar::TFrmGravar(std::string iniPath, CaptureBackend* backend, TFrmGravarView* view,
                       RecorderEnvironment env)
    : iniPath_(std::move(iniPath)),
      view_(view ? view : &defaultView_),
      env_(std::move(env)),
      files_(env_, *view_),
      chains_(
          this, backend,
          {[this](TComponent* s) { WaveInR1Start(s); }, [this](TComponent* s) { WaveInR1Stop(s); },
           [this](TComponent* s, PWaveHdr b) { WaveInR1BufferReady(s, b); },
           [this](TComponent* s, TMMDeviceFault f, uint64_t frames) {
             WaveInR1DeviceFault(s, f, frames);
           }}),
      status_(chains_, env_, files_, *view_),
      maintenance_(chains_, env_, files_, *view_, [this](const std::string& t) { Report(t); }),
      segments_(chains_, status_, settings_, env_, files_, *view_,
                [this](const std::string& t) { Report(t); }) {
  if (env_.encoderLoader) SetBladeLoader(env_.encoderLoader);
  // Every station's files go through its own writer, for good.
  for (int i = 0; i < kMaxStations; ++i) chains_[i].Encoder->SetWriter(&files_.Writer(i));
  files_.SetStations(
      [this](int i) { return chains_.Label(i); },
      [this](int i) { return uint32_t{kBitrateTable[chains_[i].Encoder->Bitrate()]}; });
  // 86,400,000 ms is 24 hours. This timer runs from construction, apart from the end-of-day purge
  // in the buffer handler.
  timerMataArquivos_.setInterval(86400000);
  QObject::connect(&timerMataArquivos_, &QTimer::timeout, this,
                   [this] { TimerMataArquivosTimer(); });
  timerMataArquivos_.start();
}

TFrmGravar::~TFrmGravar() {
  timerMataArquivos_.stop();
}

void TFrmGravar::Report(const std::string& text) {
  // A notify callback in the environment takes precedence over the view's message box.
  if (env_.notify)
    env_.notify(text);
  else
    view_->ShowMessage(text);
}

void TFrmGravar::SetCurrentStation(int index) {
  // The upper bound is at least 1, so station 0 can be chosen even when no station is counted.
  if (index >= 0 && index < std::max(StationCount(), 1)) currentStation_ = index;
}

namespace {

void SetDisplays(TMMConnector* c, const TFrmGravar::Displays& d) {
  // A station with no connector is skipped. Passing an empty Displays detaches all views.
  if (!c) return;
  c->SetLevel1(d.Level1);
  c->SetLevel2(d.Level2);
  c->SetMeter1(d.Meter1);
  c->SetMeter2(d.Meter2);
  c->SetOscope1(d.Oscope1);
  c->SetSpectrum1(d.Spectrum1);
}

}  // namespace

void TFrmGravar::AttachDisplays(const Displays& d) {
  displays_ = d;
  watched_ = currentStation_;
  SetDisplays(chains_[watched_].Connector, d);
}

void TFrmGravar::WatchStation(int index) {
  // The old station is detached before the new one is attached. If the index is refused, the same
  // station gets the displays back.
  SetDisplays(chains_[watched_].Connector, {});
  SetCurrentStation(index);
  watched_ = currentStation_;
  SetDisplays(chains_[watched_].Connector, displays_);
}

void TFrmGravar::WaitFileWork() {
  // This is not the final stop: stalled writers are only stopped waiting on, not abandoned or
  // reported.
  files_.Finish(false);
}

void TFrmGravar::FinishFileWork() {
  files_.Finish(true);
}

void TFrmGravar::RunCommand(std::function<void()> command) {
  segments_.RunCommand(std::move(command));
}

bool TFrmGravar::Busy() const {
  return segments_.Busy();
}

// Loading ------------------------------------------------------------------------------------

void TFrmGravar::LoadConfiguration() {
  PrivateProfile ini(iniPath_);
  // A missing file gets default settings written before anything is read.
  if (!ini.Exists()) WriteDefaultConfiguration(ini);

  settings_.Formato = ini.ReadString("Gravacao", "Formato");
  settings_.AutoGravar = ini.ReadString("Geral", "AutoGravar");
  settings_.MBLivres = ini.ReadString("Geral", "MB Livres");
  settings_.DiasRec = ini.ReadString("Geral", "DiasRec");
  settings_.TempoRec = ini.ReadString("Geral", "TempoRec");
  settings_.Prioridade = ini.ReadString("Geral", "Prioridade");
  const std::string emissoras = ini.ReadString("Geral", "Emissoras");

  // A count that cannot be read still records station 1: a logger must keep what it can.
  int count = 1;
  // "abc" is reported and count stays 1; "0" is reported and clamped to 1.
  try {
    count = StrToInt(emissoras, "Geral", "Emissoras");
  } catch (const EConvertError& e) {
    Report(e.what());
  }
  if (count < 1 || count > kMaxStations) {
    const int kept = std::clamp(count, 1, kMaxStations);
    Report("Número de emissoras inválido (" + std::to_string(count) + ", " +
           SettingName("Geral", "Emissoras") + "). Usando " + std::to_string(kept) + ".");
    count = kept;
  }
  chains_.Load(ini, count, [this](const std::string& t) { Report(t); });
  // Only counted stations get a folder; the others' writers keep whatever folder they already had.
  for (int i = 0; i < count; ++i) files_.Writer(i).SetFolder(chains_[i].Local);

  std::vector<std::string> names;
  // Names are numbered from 1, while chains_ is indexed from 0.
  for (int n = 1; n <= count; ++n) names.push_back(StationListName(chains_[n - 1].Emissoras, n));
  view_->SetStationList(names);
  view_->SelectCard(chains_[0].Placa);
  currentStation_ = 0;
  view_->ShowStation(0, chains_[0].Emissoras, count - 1);
  view_->SelectRecordingSource(chains_[0].Controle);

  segments_.ApplyFormat(true);

  // Segments of a minute to a day: a value outside would rotate without end or never.
  int minutes = 10;
  // "abc" is reported and 10 stays; "0" or "2000" is reported and replaced by 10.
  try {
    minutes = StrToInt(settings_.TempoRec, "Geral", "TempoRec");
    if (minutes < 1 || minutes > 1440) {
      Report("'" + settings_.TempoRec + "' não serve como minutos por arquivo, de 1 a 1440 (" +
             SettingName("Geral", "TempoRec") + "): as emissoras gravam arquivos de 10 minutos");
      minutes = 10;
    }
  } catch (const EConvertError& e) {
    Report(e.what());
  }
  segments_.SetSegmentMinutes(minutes);

  // Read once: the guard looks at it for every buffer. Text that is not a number means no
  // guard, told here once.
  maintenance_.SetThreshold(settings_.MBLivres);
  try {
    StrToInt(settings_.MBLivres, "Geral", "MB Livres");
  } catch (const EConvertError& e) {
    Report(std::string(e.what()) + ": sem limite de espaço livre");
  }

  // The priority hook may be absent, so it is called only when set.
  if (settings_.Prioridade == "S" && RaiseOwnPriority) RaiseOwnPriority();
}

void TFrmGravar::ApplyFormat() {
  segments_.ApplyFormat(false);
}

// Leftovers and retention ------------------------------------------------------------------------

void TFrmGravar::RecoverInterruptedRecordings() {
  segments_.RecoverInterruptedRecordings();
}

void TFrmGravar::PurgeOldRecordings() {
  maintenance_.Purge(settings_.DiasRec);
}

void TFrmGravar::TimerMataArquivosTimer() {
  PurgeOldRecordings();
  // The daily timer does the same maintenance as the end-of-day buffer.
  view_->ArmAutoStart();
}

// Start, rotation, stop
// ----------------------------------------------------------------------------

void TFrmGravar::PrepareSegmentFiles() {
  segments_.PrepareSegmentFiles();
}

void TFrmGravar::BGravarClick() {
  segments_.Start();
}

void TFrmGravar::TimerRecordTimer() {
  segments_.Tick();
}

void TFrmGravar::BStopClick() {
  segments_.Stop();
}

void TFrmGravar::FinishSegmentFiles(int i) {
  segments_.FinishSegmentFiles(i);
}

void TFrmGravar::UpdateRecordButtons() {
  // Station 1's input alone decides the buttons.
  const bool started = chains_[0].WaveIn->HasState(dsStarted);
  view_->ShowRecordButtons(!started, started);
}

// Wave input events -------------------------------------------------------------------------------

void TFrmGravar::WaveInR1Start(TComponent*) {
  view_->ShowRecordButtons(false, true);
  view_->StartIconAnimation();
}

void TFrmGravar::WaveInR1Stop(TComponent* sender) {
  // An input that stopped by itself leaves the others recording.
  if (!segments_.InputStopped(sender) && IsRecording()) return;
  view_->ShowRecordButtons(true, false);
  view_->StopIconAnimation();
  chains_.CloseAll();
  view_->ShowIdleIcon();
}

void TFrmGravar::WaveInR1BufferReady(TComponent* sender, PWaveHdr buffer) {
  const WallTime now = env_.Now();
  if (buffer) {
    // The moment its last frame was captured: as long before now as the buffer waited.
    WallTime end = now;
    // capturedNs is on the steady clock, so its age is subtracted from the wall-clock now: an age
    // of 40 ms puts `end` 40 ms earlier. A zero timestamp or an age that is not positive leaves
    // `end` at now.
    if (buffer->capturedNs > 0) {
      const int64_t age = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count() -
                          buffer->capturedNs;
      if (age > 0)
        end -= std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(age));
    }
    // A null buffer skips this step but still advances the running time and the disk checks below.
    segments_.BufferArrived(chains_.IndexOf(sender), end, *buffer);
  }
  if (status_.Buffer(now)) {
    // The end-of-day maintenance, once per run.
    PurgeOldRecordings();
    view_->ArmAutoStart();
  }
  // Whichever station records: one whose card is missing must not leave the others' disks
  // unguarded. The figures are the writers' published ones, so nothing here waits for a disk.
  status_.RefreshDiskSpaceIfOld(currentStation_, now);
  maintenance_.LowSpaceCheck();
}

void TFrmGravar::WaveInR1DeviceFault(TComponent* sender, TMMDeviceFault fault, uint64_t frames) {
  segments_.DeviceFault(sender, fault, frames);
}

void TFrmGravar::RefreshDiskSpace() {
  status_.RefreshDiskSpace(currentStation_);
}

// The settings panel's save ----------------------------------------------------------------------

namespace {

// A whole number within lo..hi, as typed.
bool NumberWithin(const std::string& text, int lo, int hi) {
  try {
    // Any exception from the conversion counts as out of range.
    const int v = StrToInt(text);
    return v >= lo && v <= hi;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string TFrmGravar::CheckSettings(const SettingsForm& f) const {
  // The checks run in order and the first one that fails is the only message.
  if (!NumberWithin(f.DiasRec, 1, 100))
    return "Tempo de gravação: informe de 1 a 100 dias (\"" + f.DiasRec + "\" não serve).";
  if (!NumberWithin(f.TempoRec, 10, 60))
    return "Gerar arquivos de: informe de 10 a 60 minutos (\"" + f.TempoRec + "\" não serve).";
  if (!NumberWithin(f.Emissoras, 1, 8))
    return "Nº de Emissoras: informe de 1 a 8 (\"" + f.Emissoras + "\" não serve).";
  if (f.Formato < 0 || f.Formato > 13) return "Formato: escolha um dos formatos da lista.";
  if (f.Canal < 0 || f.Canal > 2) return "Canal: escolha Esquerdo, Direito ou Estéreo.";
  if (f.Controle < 0 || f.Controle > 1) return "Controle: escolha Entrada de Linha ou Microfone.";
  if (f.Station < 0 || f.Station >= StationCount()) return "Escolha a emissora na lista.";
  // A round trip through CP1252 refuses names with characters that encoding cannot hold.
  if (Cp1252ToUtf8(Utf8ToCp1252(f.Name)) != f.Name)
    return "O nome da emissora \"" + f.Name + "\" tem caracteres que o arquivo cfg.ini não guarda.";
  if (!FolderWritable(f.Local))
    return "Local de gravação inexistente ou sem permissão de escrita: " + f.Local;
  if (f.Copia) {
    if (!FolderWritable(f.LocalCopia))
      return "Local da cópia de segurança inexistente ou sem permissão de escrita: " + f.LocalCopia;
    if (SameFolder(f.LocalCopia, f.Local))
      return "O local da cópia de segurança deve ser diferente do local de gravação.";
  }
  return {};
}

bool TFrmGravar::SaveConfiguration(const SettingsForm& f) {
  PrivateProfile ini(iniPath_);
  // Keys are numbered from 1, while the form's station index starts at 0.
  const std::string key = StationKey(f.Station + 1);
  std::vector<PrivateProfile::Entry> entries = {
      {"Gravacao", "Formato", std::to_string(f.Formato)},
      {"Geral", "AutoGravar", f.AutoGravar ? "S" : "N"},
      {"Geral", "Prioridade", f.Prioridade ? "S" : "N"},
      {"Geral", "DiasRec", f.DiasRec},
      {"Geral", "TempoRec", f.TempoRec},
      {"Geral", "Emissoras", f.Emissoras},
      {"Local", key, f.Local},
      {"Placa", key, std::to_string(f.Placa)},
      {"Controle", key, std::to_string(f.Controle)},
      {"Canal", key, std::to_string(f.Canal)},
      {"Emissoras", key, f.Name},
      {"Copia", key, f.Copia ? "S" : "N"},
  };
  // The backup folder is written only when copying is on, so turning copying off leaves the old
  // path in the file.
  if (f.Copia) entries.push_back({"LocalCopia", key, f.LocalCopia});
  // All keys are written in one call, and any failure stops the save before restartPending_ is
  // touched.
  if (!ini.WriteStrings(entries)) {
    Report("Unable to write " + iniPath_);
    return false;
  }
  try {
    // A changed or unreadable station count needs a restart; while one is pending, SaveAndApply
    // reports instead of applying.
    if (StrToInt(f.Emissoras) != StationCount()) restartPending_ = true;
  } catch (const std::exception&) {
    restartPending_ = true;  // read again only at the next start
  }
  return true;
}

void TFrmGravar::ApplyStationSettings(const SettingsForm& f) {
  ApplyFormat();
  StationSettings& s = chains_[currentStation_];
  // Card, folder, recording source and channel change only while this station's input is stopped;
  // the backup settings always change.
  const bool started = s.WaveIn && s.WaveIn->HasState(dsStarted);
  if (!started) {
    s.Placa = std::to_string(f.Placa);
    s.Local = f.Local;
    s.Controle = std::to_string(f.Controle);
    s.Canal = std::to_string(f.Canal);
  }
  s.Copia = f.Copia ? "S" : "N";
  if (f.Copia) s.LocalCopia = f.LocalCopia;
  if (!started) {
    // The writer gets the new folder first, then the chain is set up; a failure is reported and
    // the station keeps the new texts.
    files_.Writer(currentStation_).SetFolder(s.Local);
    try {
      ConfigureStationChain(s, currentStation_ + 1);
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
  view_->SelectCard(s.Placa);
  // Segment length changes only while station 1 is not recording, and it is read from the loaded
  // settings_, not the form.
  if (!chains_[0].WaveIn || !chains_[0].WaveIn->HasState(dsStarted)) {
    try {
      segments_.SetSegmentMinutes(StrToInt(settings_.TempoRec));
    } catch (const std::exception&) {
      // The loaded value was checked at load.
    }
  }
  view_->SelectRecordingSource(s.Controle);
}

bool TFrmGravar::SaveAndApply(const SettingsForm& f) {
  const std::string problem = CheckSettings(f);
  if (!problem.empty()) {
    Report(problem);
    return false;
  }
  if (!SaveConfiguration(f)) return false;
  // With a restart pending, nothing on the form is applied to the running stations.
  if (restartPending_)
    Report("Reinicie o Aplicativo para que as alterações tenham efeito");
  else
    ApplyStationSettings(f);
  return true;
}
