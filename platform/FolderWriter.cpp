#include "platform/FolderWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/FileOps.h"
#include "platform/LockedFile.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Free space a write of `count` bytes needs beside it (the encoder's rule).
constexpr uint64_t kWriteReserve = 10240;
// The longest single write: the queue drains in pieces, so the thread looks at its commands
// between them.
constexpr size_t kMostPerWrite = 1 << 20;

}  // namespace

struct FolderWriter::State {
  explicit State(Options o) : options(std::move(o)) {}

  const Options options;

  // The queue of audio: the owner advances head, the writer tail; positions only grow.
  std::unique_ptr<uint8_t[]> ring;
  size_t capacity = 0;
  std::atomic<uint64_t> head{0};
  std::atomic<uint64_t> tail{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> progress{0};

  struct Command {
    enum Kind { Open, Close, Run } kind;
    uint64_t at;  // the queue position it follows
    std::string path;
    Job job, done;
  };

  mutable std::mutex m;
  std::condition_variable cv;    // the writer waits here
  std::condition_variable idle;  // Drain waits here
  std::deque<Command> commands;
  bool running = false;  // a command is being carried out
  bool quit = false;
  bool abandoned = false;
  bool finished = false;
  std::vector<Job> done;
  std::vector<Event> events;
  std::string folder;
  std::string target;  // the file the queued bytes go to

  // Published figures.
  std::atomic<int64_t> busySince{0};  // ns of the steady clock; 0 when no call runs
  std::atomic<bool> spaceKnown{false};
  std::atomic<uint64_t> freeBytes{0}, totalBytes{0};
  std::atomic<uint64_t> flushes{0};

  // The writer thread's own.
  LockedFile file;
  bool createFailing = false;
  int createError = 0;
  bool writeFailing = false;
  bool nameRefused = false;  // the target's bytes are dropped
  Clock::time_point retryAt{};
  Clock::time_point lastFlush{};
  Clock::time_point lastSpace{};
  bool dirty = false;
  uint64_t spaceEstimate = 0;  // free space less what was written since the query
  std::string spaceFolder;
  std::string path;  // the writer's own copy of target: no copy per write
  std::string pathFolder;
  std::atomic<uint64_t> folderVersion{0};
  uint64_t folderSeen = ~uint64_t{0};

  // Marks a file-system call, so that a call that does not return shows.
  struct Busy {
    explicit Busy(State& s) : s_(s) { s_.busySince.store(NowNs(), std::memory_order_relaxed); }
    ~Busy() { s_.busySince.store(0, std::memory_order_relaxed); }
    State& s_;
  };

  // Nothing queued and nothing running. Lock held.
  bool IdleLocked() const { return commands.empty() && !running && head.load() == tail.load(); }

  // Waits (lock held) until `over` holds: true; false once the writer has made no progress for
  // `stall`. The writer is woken at each look, to take in audio queued without a word.
  template <class Over>
  bool WaitWhileMoving(std::unique_lock<std::mutex>& lk, Over over,
                       std::chrono::milliseconds stall) {
    uint64_t seen = progress.load();
    auto lastMove = Clock::now();
    while (!over()) {
      cv.notify_all();
      idle.wait_for(lk, std::chrono::milliseconds(20));
      const uint64_t p = progress.load();
      if (p != seen) {
        seen = p;
        lastMove = Clock::now();
      } else if (Clock::now() - lastMove > stall) {
        return false;
      }
    }
    return true;
  }

  void Tell(Event e) {
    std::lock_guard<std::mutex> lk(m);
    events.push_back(std::move(e));
  }

  void RefreshSpace(bool force) {
    const auto now = Clock::now();
    const uint64_t version = folderVersion.load();
    const bool moved = version != folderSeen;
    if (!force && !moved && now - lastSpace < options.spaceEvery) return;
    if (moved) {  // copied only when it changes: a steady recording allocates nothing here
      std::lock_guard<std::mutex> lk(m);
      spaceFolder = folder;
      folderSeen = version;
    }
    const std::string& f = spaceFolder.empty() && !path.empty() ? pathFolder : spaceFolder;
    if (f.empty()) return;
    DiskSpace d;
    bool ok;
    {
      Busy b(*this);
      ok = options.diskQuery ? options.diskQuery(f, d) : QueryDiskSpace(f, d);
    }
    lastSpace = Clock::now();
    spaceKnown.store(ok);
    freeBytes.store(ok ? d.freeBytes : 0);
    totalBytes.store(ok ? d.totalBytes : 0);
    spaceEstimate = ok ? d.freeBytes : 0;
  }

  void Flush() {
    if (!file.IsOpen() || !dirty) return;
    if (Clock::now() - lastFlush < options.flushEvery) return;
    Busy b(*this);
    file.Sync();
    flushes.fetch_add(1);
    lastFlush = Clock::now();
    dirty = false;
  }

  void CloseTarget() {
    if (file.IsOpen()) {
      Busy b(*this);
      file.Sync();
      flushes.fetch_add(1);
      file.Close();
    }
    dirty = false;
    createFailing = false;
    writeFailing = false;
    nameRefused = false;
    path.clear();
    pathFolder.clear();
    std::lock_guard<std::mutex> lk(m);
    target.clear();
  }

  // Creates the target; a failure of the folder is tried again after retryEvery.
  bool TryCreate() {
    bool ok;
    int err = 0;
    {
      Busy b(*this);
      // A file another recording holds is not ours to delete; its creation then fails.
      DeleteUnlessHeld(path);
      errno = 0;
      ok = file.Create(path);
      err = ok ? 0 : (errno == EWOULDBLOCK ? EBUSY : errno);
      if (ok) SyncFolder(FolderOf(path));  // the new name must survive a power cut
    }
    // Errors of the name, not of the folder: trying again would hold every later file up.
    if (!ok && (err == EISDIR || err == EBUSY || err == ENAMETOOLONG || err == ELOOP)) {
      Tell({Event::NameRefused, path, err});
      nameRefused = true;
      return false;
    }
    if (!ok) {
      if (!createFailing || err != createError) Tell({Event::CreateFailed, path, err});
      createFailing = true;
      createError = err;
      retryAt = Clock::now() + options.retryEvery;
      return false;
    }
    if (createFailing) Tell({Event::Created, path, 0});
    createFailing = false;
    lastFlush = Clock::now();
    return true;
  }

  // Writes queued bytes up to `limit`; false when it could not go on now (it waits to retry).
  bool WriteUpTo(uint64_t limit, const uint8_t* buffer, size_t cap) {
    const uint64_t t = tail.load(std::memory_order_relaxed);
    if (!file.IsOpen()) {
      if (path.empty() || nameRefused) {  // bytes for no file: nothing to keep them for
        tail.store(limit, std::memory_order_release);
        progress.fetch_add(1);
        return true;
      }
      if (Clock::now() < retryAt || !TryCreate()) return false;
    }
    if (writeFailing && Clock::now() < retryAt) return false;
    RefreshSpace(writeFailing);
    const size_t at = static_cast<size_t>(t % cap);
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({limit - t, static_cast<uint64_t>(cap - at), kMostPerWrite}));
    long r;
    if (!spaceKnown.load() || spaceEstimate < n + kWriteReserve) {
      r = -ENOSPC;
    } else {
      Busy b(*this);
      r = file.WriteSome(buffer + at, n);
    }
    if (r <= 0) {
      if (!writeFailing) Tell({Event::WriteFailed, path, r < 0 ? static_cast<int>(-r) : EIO});
      writeFailing = true;
      retryAt = Clock::now() + options.retryEvery;
      return false;
    }
    tail.store(t + static_cast<uint64_t>(r), std::memory_order_release);
    written.fetch_add(static_cast<uint64_t>(r));
    progress.fetch_add(1);
    spaceEstimate -= std::min<uint64_t>(spaceEstimate, static_cast<uint64_t>(r));
    dirty = true;
    if (writeFailing) {
      writeFailing = false;
      Tell({Event::WriteResumed, path, 0});
    }
    return true;
  }

  void Carry(Command& c) {
    switch (c.kind) {
      case Command::Open:
        CloseTarget();
        {
          std::lock_guard<std::mutex> lk(m);
          target = c.path;
        }
        path = c.path;
        pathFolder = FolderOf(path);
        TryCreate();
        break;
      case Command::Close:
        CloseTarget();
        break;
      case Command::Run:
        if (c.job) {
          Busy b(*this);
          c.job();
        }
        break;
    }
  }

  void Loop() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      if (abandoned) break;
      const bool haveCommand = !commands.empty();
      const uint64_t limit =
          haveCommand ? commands.front().at : head.load(std::memory_order_acquire);
      const uint8_t* buffer = ring.get();
      const size_t cap = capacity;
      if (tail.load(std::memory_order_relaxed) < limit) {
        lk.unlock();
        const bool moved = WriteUpTo(limit, buffer, cap);
        Flush();
        lk.lock();
        if (!moved && !abandoned) {
          const auto wait = std::max(retryAt - Clock::now(), Clock::duration(0));
          cv.wait_for(lk, std::min<Clock::duration>(wait, std::chrono::milliseconds(200)),
                      [this] { return abandoned; });
        }
        idle.notify_all();
        continue;
      }
      if (haveCommand) {
        Command c = std::move(commands.front());
        commands.pop_front();
        running = true;
        lk.unlock();
        Carry(c);
        lk.lock();
        running = false;
        progress.fetch_add(1);
        if (c.done) done.push_back(std::move(c.done));
        idle.notify_all();
        continue;
      }
      if (quit) break;
      lk.unlock();
      Flush();
      RefreshSpace(false);
      lk.lock();
      idle.notify_all();
      // Audio is not announced (the owner never waits for this lock per buffer): a look every
      // 100 ms takes it in batches.
      cv.wait_for(lk, std::chrono::milliseconds(100), [this] {
        return quit || abandoned || !commands.empty() ||
               head.load(std::memory_order_acquire) != tail.load(std::memory_order_relaxed);
      });
    }
    const bool giveUp = abandoned;
    lk.unlock();
    if (!giveUp) CloseTarget();
    lk.lock();
    finished = true;
    idle.notify_all();
  }
};

FolderWriter::FolderWriter() : FolderWriter(Options{}) {}

FolderWriter::FolderWriter(Options options) : s_(std::make_shared<State>(std::move(options))) {
  std::thread([s = s_] { s->Loop(); }).detach();
}

FolderWriter::~FolderWriter() {
  std::unique_lock<std::mutex> lk(s_->m);
  s_->quit = true;
  // Waits while the writer gets on; one stuck in a call keeps its state alive by itself.
  if (!s_->WaitWhileMoving(
          lk, [this] { return s_->finished || s_->abandoned; }, std::chrono::seconds(20))) {
    s_->abandoned = true;
    s_->commands.clear();
    s_->cv.notify_all();
  }
}

bool FolderWriter::Reserve(size_t bytes) {
  std::lock_guard<std::mutex> lk(s_->m);
  if (bytes == s_->capacity) return true;
  if (s_->head.load() != s_->tail.load()) return false;
  // Not cleared: pages are taken from the system only as the queue first reaches them.
  s_->ring.reset(bytes ? new uint8_t[bytes] : nullptr);
  s_->capacity = bytes;
  return true;
}

bool FolderWriter::Write(const void* data, size_t count) {
  State& s = *s_;
  const uint64_t h = s.head.load(std::memory_order_relaxed);
  const uint64_t t = s.tail.load(std::memory_order_acquire);
  if (count == 0) return true;
  if (s.capacity - (h - t) < count) {
    s.dropped.fetch_add(count, std::memory_order_relaxed);
    return false;
  }
  const size_t at = static_cast<size_t>(h % s.capacity);
  const size_t first = std::min(count, s.capacity - at);
  std::memcpy(s.ring.get() + at, data, first);
  if (first < count)
    std::memcpy(s.ring.get(), static_cast<const uint8_t*>(data) + first, count - first);
  s.head.store(h + count, std::memory_order_release);
  return true;
}

void FolderWriter::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> lk(s_->m);
  s_->commands.push_back({State::Command::Open, s_->head.load(), path, {}, {}});
  s_->cv.notify_all();
}

void FolderWriter::CloseFile() {
  std::lock_guard<std::mutex> lk(s_->m);
  s_->commands.push_back({State::Command::Close, s_->head.load(), {}, {}, {}});
  s_->cv.notify_all();
}

void FolderWriter::Post(Job job, Job done) {
  std::lock_guard<std::mutex> lk(s_->m);
  s_->commands.push_back(
      {State::Command::Run, s_->head.load(), {}, std::move(job), std::move(done)});
  s_->cv.notify_all();
}

void FolderWriter::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(s_->m);
  if (folder == s_->folder) return;
  s_->folder = folder;
  s_->folderVersion.fetch_add(1);
  s_->spaceKnown.store(false);
  s_->cv.notify_all();
}

std::vector<FolderWriter::Job> FolderWriter::TakeDone() {
  std::lock_guard<std::mutex> lk(s_->m);
  return std::exchange(s_->done, {});
}

std::vector<FolderWriter::Event> FolderWriter::TakeEvents() {
  std::lock_guard<std::mutex> lk(s_->m);
  return std::exchange(s_->events, {});
}

FolderWriter::Status FolderWriter::GetStatus() const {
  const State& s = *s_;
  Status st;
  st.spaceKnown = s.spaceKnown.load();
  st.freeBytes = s.freeBytes.load();
  st.totalBytes = s.totalBytes.load();
  st.heldBytes = s.head.load() - s.tail.load();
  st.droppedBytes = s.dropped.load();
  st.writtenBytes = s.written.load();
  const int64_t since = s.busySince.load(std::memory_order_relaxed);
  if (since != 0)
    st.busyFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(std::max<int64_t>(NowNs() - since, 0)));
  st.flushes = s.flushes.load();
  std::lock_guard<std::mutex> lk(s.m);
  st.pendingCommands = s.commands.size() + (s.running ? 1 : 0);
  return st;
}

std::string FolderWriter::Target() const {
  std::lock_guard<std::mutex> lk(s_->m);
  return s_->target;
}

bool FolderWriter::Idle() const {
  std::lock_guard<std::mutex> lk(s_->m);
  return s_->IdleLocked();
}

uint64_t FolderWriter::Progress() const {
  return s_->progress.load();
}

bool FolderWriter::Drain(std::chrono::milliseconds stall) {
  std::unique_lock<std::mutex> lk(s_->m);
  s_->WaitWhileMoving(
      lk, [this] { return s_->IdleLocked() || s_->abandoned || s_->finished; }, stall);
  return s_->IdleLocked();
}

void FolderWriter::Wake() {
  std::lock_guard<std::mutex> lk(s_->m);
  s_->cv.notify_all();
}

void FolderWriter::Abandon() {
  std::lock_guard<std::mutex> lk(s_->m);
  s_->abandoned = true;
  s_->commands.clear();
  s_->cv.notify_all();
}
