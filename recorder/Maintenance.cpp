/*
 * Frees disk space for the recorder by posting work to each station's writer through StationFiles.
 * Purge deletes recordings older than the retention days. LowSpaceCheck deletes the single oldest
 * recording of one started station whose free space is below the threshold that SetThreshold
 * parses. In each post the first callback does the file work and the second reports or logs what
 * came back; busy_ keeps at most one guard deletion in flight.
 */
#include "recorder/Maintenance.h"

#include <memory>

#include "common/Convert.h"
#include "recorder/Retention.h"
#include "recorder/U_Grava.h"

Maintenance::Maintenance(const StationChains& chains, const RecorderEnvironment& env,
                         StationFiles& files, TFrmGravarView& view,
                         std::function<void(const std::string&)> report)
    : chains_(chains), env_(env), files_(files), view_(view), report_(std::move(report)) {}

void Maintenance::SetThreshold(const std::string& mbLivres) {
  try {
    threshold_ = StrToInt(mbLivres);
  } catch (const EConvertError&) {
    // Text that is not a number leaves no threshold, so LowSpaceCheck returns at once.
    threshold_.reset();
  }
}

void Maintenance::Purge(const std::string& diasRec) {
  // A conversion error of the setting is told once per purge, not once per station.
  auto told = std::make_shared<bool>(false);
  // The limit is computed here once: local-time arithmetic is not for eight threads at once.
  const WallTime now = env_.Now();
  std::optional<WallTime> limit;
  try {
    const int days = StrToInt(diasRec, "Geral", "DiasRec");
    // Less than a day would delete every finished recording at every purge.
    if (days < 1) {
      report_("'" + diasRec + "' não serve como dias de gravação, de 1 a 100 (" +
              SettingName("Geral", "DiasRec") + "): nenhuma gravação foi apagada");
      return;
    }
    // When conversion fails, limit stays empty and each writer falls back to PurgeOldRecordings,
    // which raises again only where its folder holds a file to judge.
    limit = RetentionLimit(now, days);
  } catch (const EConvertError&) {
    // Told by the purge below, and only where there is a file to judge.
  }
  for (int i = 0; i < chains_.Count(); ++i) {
    // Each station gets its own error slot; the shared told flag lets only the first non-empty
    // error across all stations reach report_.
    auto error = std::make_shared<std::string>();
    files_.Post(
        i,
        [folder = chains_[i].Local, diasRec, limit, now, error] {
          try {
            if (limit)
              PurgeRecordingsUpTo(folder, *limit);
            else
              PurgeOldRecordings({folder}, diasRec, now);
          } catch (const EConvertError& e) {
            *error = e.what();
          }
        },
        [this, error, told] {
          if (error->empty() || *told) return;
          *told = true;
          report_(*error);
        });
  }
}

void Maintenance::LowSpaceCheck() {
  if (!threshold_ || busy_) return;
  const WallTime now = env_.Now();
  // A clock set backwards (now before lastLook_) does not suppress the look.
  if (now >= lastLook_ && now - lastLook_ < std::chrono::milliseconds(250)) return;
  lastLook_ = now;
  int station = -1;
  int64_t freeMB = 0;
  for (int k = 0; k < chains_.Count() && station < 0; ++k) {
    // Stations are tried in turn starting from nextStation_, stopping at the first one short of
    // space; with three stations and nextStation_ 2 the order is 2, 0, 1.
    const int i = (nextStation_ + k) % chains_.Count();
    DiskSpace space;
    if (!chains_.Started(i) || !files_.Space(i, space)) continue;
    freeMB = static_cast<int64_t>(space.freeBytes / 1024 / 1024);
    if (freeMB < *threshold_) station = i;
  }
  if (station < 0) return;
  nextStation_ = (station + 1) % chains_.Count();
  const uint64_t written = chains_.BytesWritten();
  // After the first deletion, the budget is the bytes all stations wrote since then: with 50 MB
  // written, a 60 MB oldest file comes back overBudget and is kept.
  const uint64_t budget = deletedOnce_ ? written - writtenAtDeletion_ : UINT64_MAX;
  busy_ = true;
  const std::string folder = chains_[station].Local;
  auto result = std::make_shared<GuardDeletion>();
  files_.Post(
      station, [folder, budget, result] { *result = DeleteOldestRecording(folder, budget); },
      [this, result, folder, freeMB, threshold = *threshold_] {
        // Cleared whatever the outcome, so the next look may post again.
        busy_ = false;
        if (!result->deleted) return;
        deletedOnce_ = true;
        writtenAtDeletion_ = chains_.BytesWritten();
        view_.LogLine("Pouco espaço em disco (" + std::to_string(freeMB) + " MB livres, mínimo " +
                      std::to_string(threshold) + " MB): apagada a gravação mais antiga, " +
                      JoinPath(folder, result->name));
      });
}
