#pragma once
// The thread that carries every station's audio must never wait: a look every 100 ms tells
// when it was held up longer than a threshold (one line a second at most, for the journal),
// and keeps the longest lateness of its own ticks, told at the end.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

class StallWatch : public QObject {
 public:
  static constexpr std::chrono::milliseconds kEvery{100};
  static constexpr std::chrono::milliseconds kThreshold{50};

  // `log` takes the lines; it runs on this thread.
  explicit StallWatch(std::function<void(const std::string&)> log);

  // The longest hold-up seen so far.
  std::chrono::milliseconds Longest() const { return longest_; }

 private:
  void Look();

  std::function<void(const std::string&)> log_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 expected_ = 0;
  qint64 lastLine_ = -1000000;
  std::chrono::milliseconds longest_{0};
};
