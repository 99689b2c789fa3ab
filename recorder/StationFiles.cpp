/*
 * Sends each station's file work to a FolderWriter of its own and each backup folder's copies to
 * another writer, then turns what those writers publish into messages on the view. A 100 ms timer
 * drives Poll, which runs the finished jobs' done callbacks on this thread and compares each
 * writer's status with the station's Watch state, so that each trouble is told once when it begins
 * and once when it ends. A failed backup copy is retried after env_.backupLate by posting it
 * again, and is counted meanwhile in Destination::retrying. Finish waits on all writers together
 * and, at the final stop, abandons any writer that stalls.
 */
#include "recorder/StationFiles.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "common/RecordingNames.h"
#include "common/RecordingRecord.h"
#include "platform/DiskSpace.h"
#include "platform/FileOps.h"
#include "recorder/U_Grava.h"

using Clock = std::chrono::steady_clock;

StationFiles::StationFiles(const RecorderEnvironment& env, TFrmGravarView& view)
    : env_(env), view_(view) {
  // Each station writer gets the environment's disk query, so Space can later read free space back
  // from its status; backup writers made in QueueCopy get default options instead.
  FolderWriter::Options o;
  o.diskQuery = env_.diskQuery;
  for (auto& w : writers_) w = std::make_unique<FolderWriter>(o);
  poll_.setInterval(100);
  QObject::connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
  poll_.start();
}

StationFiles::~StationFiles() {
  poll_.stop();
}

void StationFiles::SetStations(std::function<std::string(int)> label,
                               std::function<uint32_t(int)> kbps) {
  label_ = std::move(label);
  kbps_ = std::move(kbps);
}

// Needs SetStations first: kbps_ is called here without the empty check that Label and Seconds
// make.
void StationFiles::Reserve(int station) {
  // A little more than the quarter of an hour, for the encoder's bursts at a rotation.
  const size_t bytes = static_cast<size_t>(kbps_(station)) * 125u * kQueueSeconds + (1u << 20);
  Writer(station).Reserve(bytes);
}

void StationFiles::Post(int station, Job job, Job done) {
  // The job runs on the station's writer thread after what is already queued there; `done` comes
  // back through TakeDone and runs in Poll on this thread.
  Writer(station).Post(std::move(job), std::move(done));
}

bool StationFiles::Space(int station, DiskSpace& out) const {
  // `out` is filled even when the return is false, so callers must check spaceKnown before using
  // the figures.
  const FolderWriter::Status s = writers_[static_cast<size_t>(station)]->GetStatus();
  out.freeBytes = s.freeBytes;
  out.totalBytes = s.totalBytes;
  return s.spaceKnown;
}

std::string StationFiles::Label(int station) const {
  // Without a label function, station index 0 reads "Emissora 1".
  return label_ ? label_(station) : "Emissora " + std::to_string(station + 1);
}

std::string StationFiles::Seconds(int station, uint64_t bytes) const {
  // Bytes become seconds at the station's rate (128 kbps: 48000 bytes → "3.0 s"). With no rate
  // known they are shown as megabytes instead (2,500,000 → "2.5 MB").
  const uint32_t kbps = kbps_ ? kbps_(station) : 0;
  char b[64];
  if (kbps == 0)
    std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else
    std::snprintf(b, sizeof b, "%.1f s", static_cast<double>(bytes) / (kbps * 125.0));
  return b;
}

void StationFiles::Fault(const std::string& text) {
  view_.ShowFault(text);
}

// Backup copies -------------------------------------------------------------------------------

void StationFiles::Backup(const std::string& from, const std::string& to) {
  // Copies are queued by destination folder, so copies into one folder run one after another and a
  // folder that hangs holds up only its own copies.
  QueueCopy(FolderOf(to), from, to);
}

void StationFiles::QueueCopy(const std::string& folder, const std::string& from,
                             const std::string& to) {
  // The first copy to a folder creates its Destination here, and the writer is made on first use.
  Destination& d = backups_[folder];
  if (!d.writer) d.writer = std::make_unique<FolderWriter>();
  // `files` keeps names in posting order and each done callback pops the oldest one, so the front
  // always names the earliest copy not yet finished.
  d.files.push_back(to);
  // `ok` is shared: the job sets it on the writer thread and the done callback reads it here. The
  // job captures a copy of the environment rather than `this`.
  auto ok = std::make_shared<bool>(false);
  d.writer->Post(
      [from, to, ok, env = env_] {
        // A recording that is gone meanwhile (purged) has nothing left to copy. Its record
        // follows it, once the recording is there.
        *ok = !FileExists(from) || env.Copy(from, to);
        // This is the text after the last '/': "/a/b/x.mp3" gives "x.mp3". With no '/', npos + 1
        // wraps to 0 and the whole string is kept.
        const std::string name = from.substr(from.find_last_of('/') + 1);
        if (!*ok || !IsFinishedRecordingName(name)) return;
        const std::string record = JoinPath(FolderOf(from), RecordNameOf(name));
        // The result of the record copy replaces `ok`; a recording that has no record file leaves
        // `ok` true.
        if (FileExists(record)) *ok = env.Copy(record, JoinPath(FolderOf(to), RecordNameOf(name)));
      },
      [this, folder, from, to, ok] {
        Destination& dest = backups_[folder];
        if (!dest.files.empty()) dest.files.pop_front();
        if (*ok) {
          // The "up to date" message only follows an earlier told failure, and only once nothing
          // is queued or waiting to retry.
          if (dest.told && dest.files.empty() && dest.retrying == 0) {
            dest.told = false;
            Fault("Cópias de segurança em " + folder + " em dia");
          }
          return;
        }
        // The retry is counted before the timer starts so that BackupBacklog includes it while it
        // waits. The timer removes it again just before QueueCopy puts the name back on `files`.
        ++dest.retrying;
        // `told` stays set until that "up to date" message, so later failures in the same run of
        // trouble are not repeated.
        if (!dest.told) {
          dest.told = true;
          Fault("A cópia de segurança de " + from + " para " + folder +
                " falhou; nova tentativa em " + std::to_string(env_.backupLate.count() / 1000) +
                " s. Cópias pendentes: " + std::to_string(BackupBacklog()));
        }
        // The timer is bound to `this`, so it is dropped if this object is destroyed before it
        // fires.
        QTimer::singleShot(env_.backupLate, this, [this, folder, from, to] {
          --backups_[folder].retrying;
          QueueCopy(folder, from, to);
        });
      });
}

size_t StationFiles::BackupBacklog() const {
  size_t n = 0;
  // For example, two copies queued for one folder plus one retry waiting for another folder gives
  // 3.
  for (const auto& [folder, d] : backups_) n += d.files.size() + d.retrying;
  return n;
}

void StationFiles::WatchBackups() {
  for (auto& [folder, d] : backups_) {
    // Done callbacks run first, so `files` and `retrying` already reflect finished copies before
    // the lingering check.
    for (FolderWriter::Job& done : d.writer->TakeDone()) done();
    if (d.told || d.files.empty()) continue;
    // A copy is said to linger once its writer has been busy in one call for backupLate; it is
    // told once, under the same `told` flag as failures.
    if (d.writer->GetStatus().busyFor < env_.backupLate) continue;
    d.told = true;
    Fault("A cópia de segurança de " + d.files.front() + " em " + folder + " não termina há " +
          std::to_string(env_.backupLate.count() / 1000) +
          " s; a pasta não responde. Cópias pendentes: " + std::to_string(BackupBacklog()));
  }
}

// Station writers ---------------------------------------------------------------------------------

void StationFiles::WatchStation(int i) {
  // The station's done callbacks run first, then its events become messages, then its status is
  // compared with watch_ to find a folder that does not answer or a queue that drops audio.
  FolderWriter& w = Writer(i);
  for (FolderWriter::Job& done : w.TakeDone()) done();
  for (const FolderWriter::Event& e : w.TakeEvents()) {
    // An error of 0 leaves the bracketed reason empty.
    const std::string why = e.error ? std::strerror(e.error) : "";
    switch (e.kind) {
      case FolderWriter::Event::CreateFailed:
        Fault(Label(i) + ": Unable to create file: " + e.path + " (" + why +
              "); nova tentativa a cada 3 s, o áudio fica na memória");
        break;
      case FolderWriter::Event::NameRefused:
        Fault(Label(i) + ": Unable to create file: " + e.path + " (" + why +
              "); o áudio deste segmento é descartado");
        break;
      case FolderWriter::Event::Created:
        Fault(Label(i) + ": arquivo criado, a gravação continua: " + e.path);
        break;
      case FolderWriter::Event::WriteFailed:
        Fault(Label(i) + ": disco cheio ou erro de escrita em " + FolderOf(e.path) + " (" + why +
              "); o áudio fica na memória e é gravado assim que houver espaço");
        break;
      case FolderWriter::Event::WriteResumed:
        Fault(Label(i) + ": gravando de novo em " + e.path);
        break;
    }
  }
  const FolderWriter::Status s = w.GetStatus();
  Watch& wt = watch_[static_cast<size_t>(i)];
  const uint32_t kbps = kbps_ ? kbps_(i) : 0;
  // The folder of the file being written, as the reports name it.
  const auto folder = [&w] {
    const std::string target = w.Target();
    // With no target file, the message reads "a pasta de gravação".
    return target.empty() ? std::string("de gravação") : FolderOf(target);
  };
  // While the folder is not answering, mostHeld keeps the peak amount held, which the recovery
  // message reports.
  if (wt.noAnswer) {
    wt.mostHeld = std::max(wt.mostHeld, s.heldBytes);
    // Answering again once what it held is written (to within a second).
    if (s.busyFor < kNoAnswer && s.heldBytes <= uint64_t{kbps} * 125u) {
      wt.noAnswer = false;
      Fault(Label(i) + ": a pasta " + folder() + " responde de novo; " + Seconds(i, wt.mostHeld) +
            " de áudio retido foram gravados");
    }
  } else if (s.busyFor >= kNoAnswer) {
    wt.noAnswer = true;
    wt.mostHeld = s.heldBytes;
    Fault(Label(i) + ": a pasta " + folder() + " não responde há " +
          std::to_string(kNoAnswer.count()) + " s; o áudio fica na memória (" +
          Seconds(i, s.heldBytes) + " retidos)");
  }
  // A full queue: told when it begins, and with what it cost once it ends.
  const auto now = Clock::now();
  // droppedBytes is the writer's running total, so any change means new audio was dropped.
  // droppedAtStart keeps the total from when this run of drops began.
  if (s.droppedBytes != wt.droppedSeen) {
    if (!wt.dropping) {
      wt.dropping = true;
      wt.droppedAtStart = wt.droppedSeen;
      Fault(Label(i) + ": a fila de gravação está cheia (" + std::to_string(kQueueSeconds / 60) +
            " min); o áudio novo é descartado");
    }
    wt.droppedSeen = s.droppedBytes;
    wt.droppedAt = now;
  } else if (wt.dropping && now - wt.droppedAt > std::chrono::seconds(1)) {
    wt.dropping = false;
    Fault(Label(i) + ": " + Seconds(i, s.droppedBytes - wt.droppedAtStart) +
          " de áudio descartados com a fila cheia");
  }
}

void StationFiles::Poll() {
  for (int i = 0; i < kMaxStations; ++i) WatchStation(i);
  WatchBackups();
}

bool StationFiles::Finish(bool final, std::chrono::milliseconds stall) {
  // Every writer at once: the wait is that of the slowest folder, not their sum.
  std::array<uint64_t, kMaxStations> seen{};
  std::array<Clock::time_point, kMaxStations> moved{};
  // A local copy, so a non-final wait skips writers given up at an earlier final stop without
  // recording its own give-ups.
  std::array<bool, kMaxStations> givenUp = givenUp_;
  for (int i = 0; i < kMaxStations; ++i) {
    // These are the progress baselines; the stall clock for each writer restarts whenever its
    // progress moves.
    seen[static_cast<size_t>(i)] = Writer(i).Progress();
    moved[static_cast<size_t>(i)] = Clock::now();
  }
  for (;;) {
    bool waiting = false;
    for (int i = 0; i < kMaxStations; ++i) {
      const size_t k = static_cast<size_t>(i);
      FolderWriter& w = Writer(i);
      if (givenUp[k] || w.Idle()) continue;
      w.Wake();
      const uint64_t p = w.Progress();
      if (p != seen[k]) {
        seen[k] = p;
        moved[k] = Clock::now();
      } else if (Clock::now() - moved[k] > stall) {
        givenUp[k] = true;
        // A wait that is not final just stops waiting on this writer for the rest of this call; it
        // stays queued and is not marked.
        if (!final) continue;
        givenUp_[k] = true;
        const FolderWriter::Status s = w.GetStatus();
        const std::string target = w.Target();
        Fault(Label(i) + ": a pasta não respondeu; " + Seconds(i, s.heldBytes) +
              " de áudio não puderam ser gravados" +
              (target.empty() ? std::string() : " em " + target));
        // Status and target are read before Abandon so the message can name what was held.
        w.Abandon();
        continue;
      }
      waiting = true;
    }
    if (!waiting) break;
    // This loop blocks the calling thread, at 20 ms steps, until no writer is left waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Events and done callbacks from the last writes are told before the result is worked out.
  Poll();
  bool all = true;
  // The result is true only if no writer was given up in this call or at an earlier final stop.
  for (bool g : givenUp) all = all && !g;
  // The backup copies, as long as they get on (one that hangs is not waited for but at the
  // end).
  for (auto& [folder, d] : backups_) {
    // Each backup folder gets `stall` at the final stop, otherwise 500 ms. Only a final stop
    // reports and abandons the copies still pending.
    if (!d.writer->Drain(final ? stall : std::chrono::milliseconds(500)) && final) {
      Fault("Cópias de segurança em " + folder +
            " não concluídas: " + std::to_string(d.files.size() + d.retrying) + " pendentes");
      d.writer->Abandon();
    }
  }
  // This picks up the done callbacks of copies that finished during the drain.
  Poll();
  return all;
}
