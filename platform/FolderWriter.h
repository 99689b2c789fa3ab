#pragma once
// The file work of one folder on a thread of its own, so that a disk or share that stops
// answering holds up nothing but that folder: the bytes of the recordings written there (from a
// bounded in-memory queue that the audio thread fills without waiting and without allocating),
// the files' creation, flushing and closing, and jobs (renames, copies, deletions) in the order
// they were handed over. It publishes the folder's free space and how long its current file
// operation has run, so that others can read them without ever touching the disk.
//
// A file that cannot be created is tried again every few seconds, and a write the disk refuses
// (full, an error) likewise; meanwhile the audio waits in the queue. When the queue is full the
// newest audio is dropped and counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DiskSpace.h"

class FolderWriter {
 public:
  using Job = std::function<void()>;

  struct Options {
    std::chrono::milliseconds flushEvery{4000};  // fdatasync of the file being written
    std::chrono::milliseconds retryEvery{3000};  // a failed creation or write
    std::chrono::milliseconds spaceEvery{1000};  // the free-space query, at most this often
    // Called on the writer's thread; empty: QueryDiskSpace.
    DiskSpaceQuery diskQuery;
  };

  // What the writer's thread met, told to the owner through TakeEvents.
  struct Event {
    enum Kind {
      CreateFailed,  // the file could not be created (error: errno); tried again
      NameRefused,   // the name itself cannot be a file (a folder or a file another holds
                     // stands there): the bytes meant for it are dropped and counted
      Created,       // created after failures
      WriteFailed,   // a write refused (ENOSPC when the free space is short); tried again
      WriteResumed,  // writing again after a refusal
    } kind;
    std::string path;
    int error = 0;
  };

  // Read without waiting for the writer.
  struct Status {
    bool spaceKnown = false;
    uint64_t freeBytes = 0, totalBytes = 0;
    uint64_t heldBytes = 0;     // queued audio not written yet
    uint64_t droppedBytes = 0;  // audio dropped because the queue was full, since made
    uint64_t writtenBytes = 0;
    uint64_t flushes = 0;                  // fdatasync calls on the files written
    std::chrono::milliseconds busyFor{0};  // how long the running file operation has run
    size_t pendingCommands = 0;            // files to open or close and jobs, the running one too
  };

  FolderWriter();
  explicit FolderWriter(Options options);
  // Finishes what is queued, unless the writer was abandoned; a thread stuck in a call that
  // does not return is left behind (it holds its own state) instead of holding the caller.
  ~FolderWriter();
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;

  // The owner's thread (the one that writes audio) ----------------------------------------------

  // The queue's size in bytes; allocated now, taken only while nothing is queued. False when
  // bytes are still waiting (the old queue stays).
  bool Reserve(size_t bytes);
  // Queues audio for the file last opened; false when it did not fit (dropped, counted). Never
  // waits, never allocates.
  bool Write(const void* data, size_t count);
  // The bytes queued from now on go to `path`, created (replacing a file of that name that no
  // recording holds) once everything queued before has been done.
  void OpenFile(const std::string& path);
  // The file is flushed and closed once its bytes are written.
  void CloseFile();
  // Any thread: `job` runs on the writer after everything queued before it; then `done`, when
  // given, is handed back through TakeDone.
  void Post(Job job, Job done = {});
  // The folder whose free space is published (queried on the writer's thread).
  void SetFolder(const std::string& folder);

  // Finished jobs' `done`s and events, to be run and told on the owner's thread.
  std::vector<Job> TakeDone();
  std::vector<Event> TakeEvents();
  Status GetStatus() const;
  // The file the queued bytes go to (empty when none).
  std::string Target() const;

  // Waits until everything queued is done; gives up when the writer makes no progress for
  // `stall`. True when emptied.
  bool Drain(std::chrono::milliseconds stall);
  // True when nothing is queued or running.
  bool Idle() const;
  // A progress count: changes whenever a byte is written or a command is done.
  uint64_t Progress() const;
  // Wakes the writer to take in what was queued without telling it.
  void Wake();
  // Gives up on what is queued: nothing more is done once the running call returns, and the
  // destructor does not wait for it.
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> s_;
};
