#pragma once
// What the recorder's session takes from the world, in one object handed to it: the wall
// clock, the disk query (asked on the stations' writers), the encoder library's loader, the
// notifier and the backup copy. The program leaves every member empty and gets the real ones; tests
// put theirs in.

#include <chrono>
#include <functional>
#include <string>

#include "audio/MMBlade.h"
#include "common/WallClock.h"
#include "platform/DiskSpace.h"
#include "platform/FileOps.h"

struct RecorderEnvironment {
  std::function<WallTime()> clock;
  DiskSpaceQuery diskQuery;
  // Installed for every encoder of the process (the library binding is one per process).
  BladeLoader encoderLoader;
  // Messages for the user; empty: the view's ShowMessage.
  std::function<void(const std::string&)> notify;
  // The backup copy of a finished recording, run on its backup folder's queue.
  std::function<bool(const std::string& from, const std::string& to)> backupCopy;
  // A backup copy running or failed this long is told (and a failed one tried again then).
  std::chrono::milliseconds backupLate{60000};

  WallTime Now() const { return clock ? clock() : WallNow(); }
  bool Copy(const std::string& from, const std::string& to) const {
    return backupCopy ? backupCopy(from, to) : CopyReplacing(from, to);
  }
};
