/*
 * Each precise 100 ms tick measures how late it arrived against its due time and keeps the longest
 * lateness; one over 50 ms is logged, at most once a second.
 */
#include "recorder/StallWatch.h"

#include <utility>

StallWatch::StallWatch(std::function<void(const std::string&)> log) : log_(std::move(log)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kEvery);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
  clock_.start();
  expected_ = kEvery.count();
  timer_.start();
}

void StallWatch::Look() {
  const qint64 now = clock_.elapsed();
  const std::chrono::milliseconds late{now - expected_};
  // The next due time counts from now, so one hold-up is never counted again.
  expected_ = now + kEvery.count();
  if (late > longest_) longest_ = late;
  if (late <= kThreshold) return;
  if (now - lastLine_ < 1000) return;
  lastLine_ = now;
  if (log_)
    log_("A linha de execução da interface, que leva o áudio das emissoras, atrasou " +
         std::to_string(late.count()) + " ms");
}
