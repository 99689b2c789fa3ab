// A small file replaced whole. A folder's writer: bytes, files and jobs in order, recordings
// flushed to the disk while they are written, a folder that is missing or does not answer, a
// full queue. The meter of audio lost without an error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileOps.h"
#include "platform/FolderWriter.h"
#include "platform/LossMeter.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder of the test's own, gone afterwards.
struct ScratchDir {
  explicit ScratchDir(const std::string& name)
      : path(fs::path(TEST_DATA_DIR) / (name + "_" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() { fs::remove_all(path); }
  const fs::path path;
};

// A settings file is replaced whole: the new contents under the name, nothing left aside.
TEST(ReplaceFileDurably, SmallFilesAreReplacedWholeAndNothingIsLeftAside) {
  const ScratchDir scratch("replace");
  const fs::path& dir = scratch.path;
  const std::string path = (dir / "cfg.ini").string();
  std::ofstream(path) << "old contents";
  ASSERT_TRUE(ReplaceFileDurably(path, "[Geral]\r\nTempoRec=10\r\n"));
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[Geral]\r\nTempoRec=10\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A folder that is not there: the call fails and writes nothing.
  EXPECT_FALSE(ReplaceFileDurably((dir / "missing" / "cfg.ini").string(), "x"));
}

// A folder's writer -------------------------------------------------------------------------------

bool WaitUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes go to the file opened before them, jobs run between files in the order given, and
// their `done`s come back to the owner.
TEST(FolderWriter, BytesFilesAndJobsInOrder) {
  const ScratchDir scratch("writer_order");
  FolderWriter w;
  ASSERT_TRUE(w.Reserve(1 << 16));
  std::vector<std::string> seen;  // by the jobs, on the writer's thread
  bool done = false;
  w.OpenFile((scratch.path / "a.mp3").string());
  ASSERT_TRUE(w.Write("one", 3));
  w.Post([&] { seen.push_back(ReadAll(scratch.path / "a.mp3")); });
  ASSERT_TRUE(w.Write("two", 3));
  w.CloseFile();
  w.Post([&] { seen.push_back(ReadAll(scratch.path / "a.mp3")); }, [&] { done = true; });
  w.OpenFile((scratch.path / "b.mp3").string());
  ASSERT_TRUE(w.Write("three", 5));
  ASSERT_TRUE(w.Drain(5s));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "onetwo"}));
  EXPECT_FALSE(done);  // not before the owner takes it
  for (auto& d : w.TakeDone()) d();
  EXPECT_TRUE(done);
  w.CloseFile();
  ASSERT_TRUE(w.Drain(5s));
  EXPECT_EQ(ReadAll(scratch.path / "b.mp3"), "three");
  EXPECT_EQ(w.GetStatus().writtenBytes, 11u);
  EXPECT_TRUE(w.TakeEvents().empty());
}

// A recording reaches the disk every few seconds while it is written, and once more when it
// is closed; a writer with no file open flushes nothing.
TEST(FolderWriter, RecordingsAreFlushedWhileWrittenAndOnceMoreWhenClosed) {
  const ScratchDir scratch("writer_flush");
  FolderWriter::Options o;
  o.flushEvery = 50ms;
  FolderWriter w(o);
  ASSERT_TRUE(w.Reserve(1 << 16));
  w.OpenFile((scratch.path / "x.mp3").string());
  for (int k = 0; k < 4; ++k) {  // writes spread over more than three flush periods
    ASSERT_TRUE(w.Write("frames", 6));
    ASSERT_TRUE(w.Drain(5s));
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_TRUE(WaitUntil([&] { return w.GetStatus().flushes >= 3; }));
  const uint64_t before = w.GetStatus().flushes;
  ASSERT_TRUE(w.Write("last", 4));
  w.CloseFile();
  ASSERT_TRUE(w.Drain(5s));
  EXPECT_GE(w.GetStatus().flushes, before + 1);  // the close's
  const uint64_t after = w.GetStatus().flushes;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(w.GetStatus().flushes, after);  // nothing open, nothing flushed
  EXPECT_EQ(ReadAll(scratch.path / "x.mp3"), "framesframesframesframeslast");
}

// A file whose folder is missing is told, tried again, and gets every byte queued meanwhile
// once the folder is there.
TEST(FolderWriter, MissingFolderHoldsTheBytesUntilItIsThere) {
  const ScratchDir scratch("writer_missing");
  FolderWriter::Options o;
  o.retryEvery = 50ms;
  FolderWriter w(o);
  ASSERT_TRUE(w.Reserve(1 << 20));
  const fs::path file = scratch.path / "later" / "x.mp3";
  w.OpenFile(file.string());
  std::string sent;
  for (int k = 0; k < 100; ++k) {
    const std::string chunk = "chunk" + std::to_string(k) + ";";
    ASSERT_TRUE(w.Write(chunk.data(), chunk.size()));
    sent += chunk;
  }
  EXPECT_FALSE(w.Drain(300ms));  // nothing moves while the folder is missing
  auto events = w.TakeEvents();
  ASSERT_EQ(events.size(), 1u);  // told once, not at every try
  EXPECT_EQ(events[0].kind, FolderWriter::Event::CreateFailed);
  EXPECT_EQ(events[0].error, ENOENT);
  EXPECT_EQ(w.GetStatus().heldBytes, sent.size());
  fs::create_directories(scratch.path / "later");
  w.CloseFile();
  ASSERT_TRUE(w.Drain(5s));
  EXPECT_EQ(ReadAll(file), sent);
  events = w.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, FolderWriter::Event::Created);
}

// A full queue drops the newest audio and counts it; what it holds is kept.
TEST(FolderWriter, FullQueueDropsTheNewestAndCountsIt) {
  const ScratchDir scratch("writer_full");
  FolderWriter::Options o;
  o.retryEvery = 20ms;
  FolderWriter w(o);
  ASSERT_TRUE(w.Reserve(10));
  w.OpenFile((scratch.path / "missing" / "x.mp3").string());  // nothing drains
  EXPECT_TRUE(w.Write("0123456", 7));
  EXPECT_FALSE(w.Write("789", 4));  // does not fit: dropped whole
  EXPECT_TRUE(w.Write("ab", 2));
  EXPECT_FALSE(w.Reserve(100));  // bytes are waiting: the queue stays
  const FolderWriter::Status s = w.GetStatus();
  EXPECT_EQ(s.heldBytes, 9u);
  EXPECT_EQ(s.droppedBytes, 4u);
  fs::create_directories(scratch.path / "missing");
  w.CloseFile();
  ASSERT_TRUE(w.Drain(5s));
  EXPECT_EQ(ReadAll(scratch.path / "missing" / "x.mp3"), "0123456ab");
}

// A job that does not return (a share that stopped answering) shows as a call running ever
// longer; the owner's writes never wait for it, and the queue holds the audio meanwhile.
TEST(FolderWriter, ACallThatDoesNotReturnHoldsUpNoWrite) {
  const ScratchDir scratch("writer_hung");
  std::atomic<bool> release{false};
  {
    FolderWriter w;
    ASSERT_TRUE(w.Reserve(1 << 20));
    w.OpenFile((scratch.path / "x.mp3").string());
    w.Post([&] {
      while (!release) std::this_thread::sleep_for(5ms);
    });
    const std::string buffer(4096, 'a');
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(w.Write(buffer.data(), buffer.size()));
    const auto took = std::chrono::steady_clock::now() - t0;
    std::printf("100 writes of 4096 bytes into a hung writer took %.3f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    ASSERT_TRUE(WaitUntil([&] { return w.GetStatus().busyFor >= 200ms; }));
    EXPECT_EQ(w.GetStatus().heldBytes, 409600u);
    EXPECT_FALSE(w.Drain(300ms));
    release = true;
    w.CloseFile();
    ASSERT_TRUE(w.Drain(5s));
    EXPECT_EQ(w.GetStatus().busyFor, 0ms);
  }
  EXPECT_EQ(fs::file_size(scratch.path / "x.mp3"), 409600u);
}

// An abandoned writer stuck in a call is left behind: its owner goes at once.
TEST(FolderWriter, AbandonedWriterDoesNotHoldItsOwner) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    FolderWriter w;
    w.Post([release] {
      while (!*release) std::this_thread::sleep_for(5ms);
    });
    ASSERT_TRUE(WaitUntil([&] { return w.GetStatus().pendingCommands == 1; }));
    w.Post([] { ADD_FAILURE() << "a job after the abandonment ran"; });
    w.Abandon();
  }  // returns although the job still runs
  *release = true;
  std::this_thread::sleep_for(50ms);  // the stuck call returns and its thread ends
}

// The meter of audio lost without an error ----------------------------------------------------

// Deliveries against the clock: what is told, and what is not.
TEST(LossMeter, StepsAreToldDriftAndLateDeliveriesAreNot) {
  constexpr uint32_t kRate = 176400;  // bytes a second
  struct Case {
    const char* name;
    std::function<double(double)> delivered;  // seconds of audio delivered at a moment
    double told;                              // seconds told lost, in all
  };
  const Case cases[] = {
      {"on time", [](double t) { return t; }, 0},
      {"a card 200 ppm slow for an hour", [](double t) { return t * (1 - 200e-6); }, 0},
      {"a card 200 ppm fast", [](double t) { return t * (1 + 200e-6); }, 0},
      {"one second dropped at 100 s", [](double t) { return t < 100 ? t : t - 1; }, 1},
      {"two drops", [](double t) { return t - (t >= 50 ? 0.5 : 0) - (t >= 900 ? 2 : 0); }, 2.5},
      {"a burst 1.5 s late, then caught up",
       [](double t) { return t >= 200 && t < 201.5 ? 200.0 : t; }, 0},
      {"drops below the threshold", [](double t) { return t - 0.05 * static_cast<int>(t / 600); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LossMeter m;
    m.Start(1000.0);
    double told = 0;
    for (double t = 0.25; t <= 3600; t += 0.25) {
      if (!m.Due(1000.0 + t)) continue;
      const auto delivered = static_cast<uint64_t>(c.delivered(t) * kRate);
      told += static_cast<double>(m.Look(1000.0 + t, delivered, kRate)) / kRate;
    }
    EXPECT_NEAR(told, c.told, 0.02);
  }
}

}  // namespace
