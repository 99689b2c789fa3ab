#pragma once
// Every station's files on a writer of its own, and the backup copies on a queue per
// destination folder, so that a disk or share that stops answering holds up only what lies on
// it: never another station, the purge, the low-space guard or another backup folder. This is
// also where their trouble is told: a file that cannot be created, a disk that refuses writes,
// a folder that does not answer, audio dropped from a full queue, a backup copy that fails or
// lingers. All of it is looked at from the user-interface thread without ever waiting.

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/Settings.h"
#include "platform/FolderWriter.h"
#include "recorder/RecorderEnvironment.h"

class TFrmGravarView;

class StationFiles : public QObject {
 public:
  using Job = FolderWriter::Job;

  // Audio a station's queue holds: a quarter of an hour, whatever the disk does meanwhile.
  static constexpr int kQueueSeconds = 15 * 60;
  // A folder is said not to answer after this long in one call.
  static constexpr std::chrono::seconds kNoAnswer{5};
  // At the end, a writer that makes no progress for this long is given up.
  static constexpr std::chrono::seconds kStopWait{20};

  StationFiles(const RecorderEnvironment& env, TFrmGravarView& view);
  ~StationFiles() override;

  // How reports name a station and its bit rate; set once the chains exist.
  void SetStations(std::function<std::string(int)> label, std::function<uint32_t(int)> kbps);

  FolderWriter& Writer(int station) { return *writers_[static_cast<size_t>(station)]; }
  // Sizes the station's queue for kQueueSeconds at its bit rate (once its queue is empty).
  void Reserve(int station);
  // `job` on the station's writer after everything queued there; `done` back here.
  void Post(int station, Job job, Job done = {});
  // A copy of a finished recording into a backup folder, on that folder's own queue.
  void Backup(const std::string& from, const std::string& to);
  // Copies waiting or running, in every backup folder.
  size_t BackupBacklog() const;
  // The free space the station's writer last published.
  bool Space(int station, DiskSpace& out) const;

  // Takes in finished jobs and the writers' news now (a timer does it every 100 ms).
  void Poll();
  // Waits until every station's writer has written what it holds, then for the backup copies,
  // each as long as it gets on. At the end (`final`), writers that made no progress for
  // `stall` are given up and what they held is told; otherwise the wait just ends there.
  // True when everything was written.
  bool Finish(bool final, std::chrono::milliseconds stall = kStopWait);

 private:
  struct Watch {
    bool noAnswer = false;
    uint64_t mostHeld = 0;
    bool dropping = false;
    uint64_t droppedSeen = 0, droppedAtStart = 0;
    std::chrono::steady_clock::time_point droppedAt{};
  };
  struct Destination {
    std::unique_ptr<FolderWriter> writer;
    std::deque<std::string> files;  // queued or running, oldest first
    size_t retrying = 0;            // failed copies waiting to be tried again
    bool told = false;              // a failure or a long copy was told
  };

  void WatchStation(int station);
  void WatchBackups();
  void Fault(const std::string& text);
  std::string Seconds(int station, uint64_t bytes) const;
  std::string Label(int station) const;
  void QueueCopy(const std::string& folder, const std::string& from, const std::string& to);

  const RecorderEnvironment& env_;
  TFrmGravarView& view_;
  std::array<std::unique_ptr<FolderWriter>, kMaxStations> writers_;
  std::array<Watch, kMaxStations> watch_{};
  std::array<bool, kMaxStations> givenUp_{};  // at an end: nothing more is waited for
  std::map<std::string, Destination> backups_;
  std::function<std::string(int)> label_;
  std::function<uint32_t(int)> kbps_;
  QTimer poll_;
};
