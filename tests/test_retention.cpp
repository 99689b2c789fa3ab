// Retention: the purge of old recordings, the low-space guard, and the file operations they
// and the session rely on (no-replace rename, complete copies, deletions that spare held files).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "common/Convert.h"
#include "common/RecordingRecord.h"
#include "common/WallClock.h"
#include "platform/DiskSpace.h"
#include "platform/FileOps.h"
#include "platform/LockedFile.h"
#include "recorder/Retention.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 8 December 2026, 23:55 local time.
WallTime Now() {
  // Every fixture installs this fixed instant as the wall clock. File ages given as Now() minus an
  // age are therefore measured against the same instant the retention code reads.
  return FromLocal({2026, 12, 8, 23, 55, 0, 0});
}

void Put(const std::string& path, const std::string& bytes) {
  // Writes or replaces the file in binary. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before the next call. In a missing folder nothing is
  // written and nothing reports it.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Bytes(const std::string& path) {
  // A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  // symlink_status looks at the entry itself, so a link counts as present even when its target is
  // gone.
  return fs::exists(fs::symlink_status(path));
}

// Each test runs in a fresh folder made by mkdtemp, with the fixed wall clock. TearDown empties
// the clock and disk-space hooks so no later test inherits them, then removes the folder.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/retention_test.XXXXXX";
    // mkdtemp rewrites the XXXXXX in pattern in place. On failure ASSERT_NE leaves SetUp early and
    // root stays empty.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    SetWallClock([] { return Now(); });
  }
  void TearDown() override {
    SetWallClock({});
    SetDiskSpaceQuery({});
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(root, ec);
  }
  std::string Path(const std::string& relative) const { return JoinPath(root, relative); }
  std::string Folder(const std::string& relative) const {
    // Creates the folder and any missing parents, then returns its path.
    fs::create_directories(Path(relative));
    return Path(relative);
  }
  // A small file with the given age.
  void Old(const std::string& relative, std::chrono::system_clock::duration age) {
    Put(Path(relative), "frames");
    // The time is set after writing, since the write itself stamps the file with the present.
    SetModified(Path(relative), Now() - age);
  }

  std::string root;
};

// ---------------------------------------------------------------------------------------------
// Purge

// Link: a symbolic link to an old recording outside the stations' folders.
enum class Kind { File, Held, Directory, Link };

// One entry, made under a folder of its own for each setting. diasRec is the setting text handed
// to PurgeOldRecordings, and kept says whether the entry must survive it.
struct PurgeCase {
  const char* what;
  const char* diasRec;
  const char* path;  // s1, s2: stations passed; s3: a station beyond the count; b1: backup
  Kind kind;
  std::chrono::system_clock::duration age;  // negative: modified in the future
  bool kept;
};

constexpr auto kDay = 24h;

// The first four cases fix the boundary. An age of exactly 30 days is deleted and one second less
// is kept, so a file goes once its age reaches the full count. Only finished names in s1 and s2
// go, and an upper-case .MP3 extension still counts. In the last two cases the file's time is one
// second after the epoch, and a hundred years ahead of now.
const PurgeCase kPurgeCases[] = {
    {"30 days and a minute", "30", "s1/0811262354a0811262355.mp3", Kind::File, 30 * kDay + 1min,
     false},
    {"exactly 30 days", "30", "s1/0811262355a0811262355.mp3", Kind::File, 30 * kDay, false},
    {"29 days 23 hours", "30", "s1/0911262255a0911262255.mp3", Kind::File, 29 * kDay + 23h, true},
    {"a second short of 30 days", "30", "s1/0911262354a0911262355.mp3", Kind::File, 30 * kDay - 1s,
     true},
    {"second station", "30", "s2/0111261000a0111261010.mp3", Kind::File, 37 * kDay, false},
    // Only the recorder's finished recordings go: a leftover is finished by the next start.
    {"in-progress name left by a crash", "30", "s1/0111261000.mp3", Kind::File, 37 * kDay, true},
    {"not a recording name", "30", "s1/jingle.mp3", Kind::File, 40 * kDay, true},
    {"upper-case extension", "30", "s1/JINGLE2.MP3", Kind::File, 40 * kDay, true},
    {"recording upper-case", "30", "s1/0111261000a0111261010.MP3", Kind::File, 40 * kDay, false},
    {"link named like a recording", "30", "s2/0211261000a0211261010.mp3", Kind::Link, 40 * kDay,
     true},
    {"hidden file", "30", "s2/.copy.mp3", Kind::File, 40 * kDay, true},
    {"wave file", "30", "s1/take.wav", Kind::File, 40 * kDay, true},
    {"mp3 not at the end", "30", "s1/take.mp3.bak", Kind::File, 40 * kDay, true},
    {"file in a subfolder", "30", "s1/sub/0111261000a0111261010.mp3", Kind::File, 40 * kDay, true},
    {"directory named like a recording", "30", "s1/x.mp3", Kind::Directory, 40 * kDay, true},
    {"station beyond the count", "30", "s3/0111261000a0111261010.mp3", Kind::File, 40 * kDay, true},
    {"backup copy", "30", "b1/0111261000a0111261010.mp3", Kind::File, 40 * kDay, true},
    {"held recording", "30", "s2/0111261000.mp3", Kind::Held, 40 * kDay, true},

    // Less than a day would delete every finished recording: nothing goes.
    {"finished a minute ago", "0", "s1/0812262344a0812262354.mp3", Kind::File, 1min, true},
    {"a week old", "0", "s2/0112261000a0112261010.mp3", Kind::File, 7 * kDay, true},
    {"a year old", "-1", "s1/0112251000a0112251010.mp3", Kind::File, 365 * kDay, true},

    // Extreme settings saturate instead of wrapping around.
    {"largest retention keeps 1970", "2147483647", "s1/0101701000a0101701010.mp3", Kind::File,
     Now().time_since_epoch() - 1s, true},
    {"most negative retention", "-2147483648", "s1/0101301000a0101301010.mp3", Kind::File,
     -100 * 365 * kDay, true},
};

class PurgeTest : public TempDirTest {};

TEST_F(PurgeTest, DeletesByModificationTimeOnlyInTheListedFoldersAndSparesHeldFiles) {
  std::set<std::string> settings;
  for (const PurgeCase& c : kPurgeCases) settings.insert(c.diasRec);
  // Cases are grouped by setting, and each group gets its own run folder with s1, s2, s3, b1 and
  // s1/sub. Only s1 and s2 are passed to the purge.
  for (const std::string& diasRec : settings) {
    SCOPED_TRACE("DiasRec " + diasRec);
    const std::string base = "run" + diasRec;
    for (const char* f : {"s1", "s2", "s3", "b1", "s1/sub"}) Folder(base + "/" + f);
    // The locks live until the end of this setting's loop body, so held files stay held while the
    // purge runs.
    std::vector<std::unique_ptr<LockedFile>> held;
    for (const PurgeCase& c : kPurgeCases) {
      if (c.diasRec != diasRec) continue;
      const std::string p = Path(base + "/" + c.path);
      if (c.kind == Kind::Directory) {
        // The folder's own file is aged as well, so a purge that entered the folder would delete
        // it.
        fs::create_directory(p);
        Put(p + "/inside.mp3", "x");
        SetModified(p + "/inside.mp3", Now() - c.age);
      } else if (c.kind == Kind::Held) {
        held.push_back(std::make_unique<LockedFile>());
        // Create keeps the file open through the LockedFile. Its time is set below like any other
        // file's.
        ASSERT_TRUE(held.back()->Create(p));
      } else if (c.kind == Kind::Link) {
        // The link's target sits in b1 and carries the old age. The continue skips the steps
        // below, so the link gets no record and its own time is left alone.
        const std::string target = Path(base + "/b1/" + fs::path(c.path).filename().string());
        Put(target, "frames");
        SetModified(target, Now() - c.age);
        fs::create_symlink(target, p);
        continue;
      } else {
        Put(p, "frames");
      }
      // A record is made only where the name maps to a record name. A recording name maps to
      // digits plus .json, while jingle.mp3 maps to jingle.json, which IsRecordName refuses. The
      // record is written after the recording's time was set, so it carries a newer time than its
      // recording.
      SetModified(p, Now() - c.age);
      // A recording's record, younger than it: it goes with its recording, not by its age.
      if (c.kind != Kind::Directory && IsRecordName(RecordNameOf(fs::path(p).filename())))
        Put(fs::path(p).replace_extension(".json").string(), "{}");
    }

    PurgeOldRecordings({Path(base + "/s1"), Path(base + "/s2")}, diasRec);

    for (const PurgeCase& c : kPurgeCases) {
      if (c.diasRec != diasRec) continue;
      const std::string p = Path(base + "/" + c.path);
      // A link counts as kept while the link itself remains, whatever happened to its target.
      EXPECT_EQ(Exists(p) || fs::is_symlink(p), c.kept) << c.what << ": " << c.path;
      if (c.kind == Kind::Link) {
        EXPECT_TRUE(Exists(Path(base + "/b1/" + fs::path(c.path).filename().string())))
            << c.what << ": what the link points to";
      }
      // The record must share its recording's fate: gone with a deleted recording, present with a
      // kept one.
      if (c.kind != Kind::Directory && c.kind != Kind::Link &&
          IsRecordName(RecordNameOf(fs::path(p).filename()))) {
        EXPECT_EQ(Exists(fs::path(p).replace_extension(".json").string()), c.kept)
            << c.what << ": the record of " << c.path;
      }
      // The inner file must survive even though its folder carries a recording-like name.
      if (c.kind == Kind::Directory) {
        EXPECT_TRUE(Exists(p + "/inside.mp3")) << c.what;
      }
    }
  }
}

// "DiasRec" 0 from a hand-edited cfg.ini would delete every finished recording at every purge:
// nothing goes, and the open recording is left as it is.
TEST_F(PurgeTest, ZeroDaysDeletesNothing) {
  // Twelve finished recordings aged 0 to 11 minutes, plus one held in-progress recording. With the
  // setting 0, all thirteen entries must remain.
  const std::string s1 = Folder("s1");
  for (int i = 0; i < 12; ++i)
    Old("s1/08122623" + std::to_string(10 + i) + "a0812262355.mp3", std::chrono::minutes(i));
  LockedFile recording;
  ASSERT_TRUE(recording.Create(Path("s1/0812262355.mp3")));
  SetModified(Path("s1/0812262355.mp3"), Now() - 1min);

  PurgeOldRecordings({s1}, "0");

  EXPECT_EQ(ListFolder(s1, "*").size(), 13u);
  // The held file still accepts writes and afterwards holds exactly those bytes, so the purge
  // neither replaced nor emptied it.
  ASSERT_TRUE(recording.Write("abc", 3));
  EXPECT_EQ(Bytes(Path("s1/0812262355.mp3")), "abc");
}

TEST_F(PurgeTest, BadSettingFailsOnlyWhenThereIsAFileToExamine) {
  struct Case {
    const char* what;
    const char* diasRec;
    std::vector<const char*> files;  // old files, relative to the run's folder
    std::vector<const char*> dirs;
    bool raises;
    // Age defaults to 40 days. The 13-hour case shows the error is raised as soon as a finished
    // recording is found, old or not.
    std::chrono::system_clock::duration age = 40 * kDay;
  };
  // A conversion error is expected only when a listed folder holds a finished recording name.
  // Files that are not recordings, a folder named like one, and recordings in an unlisted station
  // or a subfolder raise nothing.
  const Case cases[] = {
      {"empty setting, one recording", "", {"s1/0111261000a0111261010.mp3"}, {}, true},
      {"text, recording in the second folder",
       "trinta",
       {"s2/0111261000a0111261010.mp3"},
       {},
       true},
      {"text, recording not yet old", "30 dias", {"s1/0812261000a0812261010.mp3"}, {}, true, 13h},
      {"text, empty folders", "abc", {}, {}, false},
      {"text, nothing that is a recording",
       "abc",
       {"s1/take.wav", "s1/sub/0111261000a0111261010.mp3", "s2/x.mp3.bak"},
       {"s1/dir.mp3"},
       false},
      {"empty setting, old file only in an unlisted station", "", {"s3/old.mp3"}, {}, false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses a fresh base folder so its files never meet another case's.
    const std::string base = "bad" + std::to_string(run++);
    for (const char* f : {"s1", "s2", "s3", "s1/sub"}) Folder(base + "/" + f);
    for (const char* d : c.dirs) fs::create_directory(Path(base + "/" + d));
    for (const char* f : c.files) Old(base + "/" + f, c.age);
    // The missing folder comes first, so the purge must pass over it and go on to s1 and s2 before
    // any error can arise.
    const std::vector<std::string> folders = {Path(base + "/missing"), Path(base + "/s1"),
                                              Path(base + "/s2")};
    if (c.raises) {
      EXPECT_THROW(PurgeOldRecordings(folders, c.diasRec), EConvertError);
    } else {
      EXPECT_NO_THROW(PurgeOldRecordings(folders, c.diasRec));
    }
    // Nothing is deleted either way: the setting is never valid here.
    for (const char* f : c.files) EXPECT_TRUE(Exists(Path(base + "/" + f))) << f;
  }
}

// Days of the local calendar: across a change of daylight saving time a day of retention is
// 23 or 25 hours long, and a file is judged by the local date and time people read.
TEST_F(PurgeTest, DaysCountInLocalDateAndTimeAcrossDaylightSavingChanges) {
  // The same file is rewritten and re-aged for each case, and the wall clock is replaced each time
  // with that case's now. With now at 12:00 local, 11:59 on the calendar day thirty days earlier
  // is 30 days and a minute old and goes. 13:00 that day is 29 days 23 hours and stays, however
  // many real hours lie between.
  InZone zone("Europe/Berlin");  // clocks forward 29 March 2026, back 25 October 2026
  struct Case {
    const char* what;
    LocalTime now;
    LocalTime modified;
    bool kept;
  };
  const Case cases[] = {
      // 30 x 24 h before the spring "now" is 11:00 on 11 March: a 24-hour count keeps this one.
      {"spring, 30 days 1 minute", {2026, 4, 10, 12, 0, 0, 0}, {2026, 3, 11, 11, 59, 0, 0}, false},
      {"spring, 29 days 23 hours", {2026, 4, 10, 12, 0, 0, 0}, {2026, 3, 11, 13, 0, 0, 0}, true},
      // 30 x 24 h before the autumn "now" is 13:00 on 11 October: a 24-hour count deletes this.
      {"autumn, 29 days 23 hours", {2026, 11, 10, 12, 0, 0, 0}, {2026, 10, 11, 13, 0, 0, 0}, true},
      {"autumn, 30 days 1 minute",
       {2026, 11, 10, 12, 0, 0, 0},
       {2026, 10, 11, 11, 59, 0, 0},
       false},
  };
  const std::string f = Folder("s1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WallTime now = FromLocal(c.now);
    SetWallClock([now] { return now; });
    // The name does not match the file's time, since only the modification time is judged.
    const std::string file = JoinPath(f, "1103261159a1103261200.mp3");
    Put(file, "frames");
    SetModified(file, FromLocal(c.modified));
    PurgeOldRecordings({f}, "30");
    EXPECT_EQ(Exists(file), c.kept);
  }
}

TEST_F(PurgeTest, MissingFoldersAreSkipped) {
  Folder("s2");
  Old("s2/0111261000a0111261010.mp3", 40 * kDay);
  // A missing folder and an empty path are both passed over without an exception. The listed
  // folder after them is still purged.
  EXPECT_NO_THROW(PurgeOldRecordings({Path("none"), "", Path("s2")}, "30"));
  EXPECT_FALSE(Exists(Path("s2/0111261000a0111261010.mp3")));
}

// ---------------------------------------------------------------------------------------------
// Low-space guard

class GuardTest : public TempDirTest {};

TEST_F(GuardTest, DeletesOldestFirstByModificationTimeThenName) {
  // Each call deletes one recording, the one with the oldest modification time. The two files aged
  // five days tie, so the name decides and the 0212 file goes before the 0312 one. The upper-case
  // .MP3 file is a recording too. Once none is left, the call reports deleted as false.
  const std::string f = Folder("s1");
  // Names disagree with the ages on purpose: the file time decides.
  Old("s1/0112261000a0112261010.mp3", 1 * kDay);
  Old("s1/0512261000a0512261010.mp3", 10 * kDay);
  Old("s1/0312261000a0312261010.MP3", 5 * kDay);
  Old("s1/0212261000a0212261010.mp3", 5 * kDay);
  const char* expected[] = {"0512261000a0512261010.mp3", "0212261000a0212261010.mp3",
                            "0312261000a0312261010.MP3", "0112261000a0112261010.mp3"};
  for (const char* name : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Exists(JoinPath(f, name)));
    EXPECT_TRUE(DeleteOldestRecording(f).deleted);
    EXPECT_FALSE(Exists(JoinPath(f, name)));
  }
  EXPECT_FALSE(DeleteOldestRecording(f).deleted);
}

// A recording the guard deletes takes its record along; other records stay.
TEST_F(GuardTest, ARecordGoesWithItsRecording) {
  // The older recording goes together with its record. The younger recording and its record stay.
  const std::string f = Folder("s1");
  Old("s1/0112261000a0112261010.mp3", 10 * kDay);
  Old("s1/0212261000a0212261010.mp3", 5 * kDay);
  for (const char* r : {"s1/0112261000a0112261010.json", "s1/0212261000a0212261010.json"})
    Put(Path(r), "{}");
  EXPECT_TRUE(DeleteOldestRecording(f).deleted);
  EXPECT_FALSE(Exists(Path("s1/0112261000a0112261010.json")));
  EXPECT_TRUE(Exists(Path("s1/0212261000a0212261010.json")));
  EXPECT_TRUE(Exists(Path("s1/0212261000a0212261010.mp3")));
}

// The guard frees no more than it is allowed: an oldest recording larger than the budget
// stays, and so does every younger one.
TEST_F(GuardTest, FreesNoMoreThanTheBudget) {
  // The second argument is a budget in bytes. With 999, the 1000-byte oldest file is refused and
  // reported overBudget, and the 10-byte younger file is not taken in its place. With 1000 the
  // same file goes, so a size equal to the budget is allowed, and the result gives its name and
  // size.
  const std::string f = Folder("s1");
  Put(Path("s1/0112261000a0112261010.mp3"), std::string(1000, 'x'));
  SetModified(Path("s1/0112261000a0112261010.mp3"), Now() - 5 * kDay);
  Put(Path("s1/0212261000a0212261010.mp3"), std::string(10, 'x'));
  SetModified(Path("s1/0212261000a0212261010.mp3"), Now() - 4 * kDay);

  const GuardDeletion refused = DeleteOldestRecording(f, 999);
  EXPECT_FALSE(refused.deleted);
  EXPECT_TRUE(refused.overBudget);
  EXPECT_TRUE(Exists(Path("s1/0112261000a0112261010.mp3")));
  EXPECT_TRUE(Exists(Path("s1/0212261000a0212261010.mp3")));

  const GuardDeletion done = DeleteOldestRecording(f, 1000);
  EXPECT_TRUE(done.deleted);
  EXPECT_EQ(done.name, "0112261000a0112261010.mp3");
  EXPECT_EQ(done.bytes, 1000u);
  EXPECT_FALSE(Exists(Path("s1/0112261000a0112261010.mp3")));
}

TEST_F(GuardTest, SkipsAHeldRecording) {
  // The held recording is the oldest, yet it is skipped while held. Once the younger one is gone
  // nothing is deletable, and after Close the formerly held file goes.
  const std::string f = Folder("s1");
  const std::string held = Path("s1/0112261000a0112261010.mp3");
  LockedFile lock;
  ASSERT_TRUE(lock.Create(held));
  SetModified(held, Now() - 20 * kDay);
  Old("s1/0212261000a0212261010.mp3", 10 * kDay);

  EXPECT_TRUE(DeleteOldestRecording(f).deleted);
  EXPECT_FALSE(Exists(Path("s1/0212261000a0212261010.mp3")));
  EXPECT_FALSE(DeleteOldestRecording(f).deleted);
  EXPECT_TRUE(Exists(held));
  lock.Close();
  EXPECT_TRUE(DeleteOldestRecording(f).deleted);
  EXPECT_FALSE(Exists(held));
}

TEST_F(GuardTest, TouchesNothingButFinishedRecordings) {
  const std::string f = Folder("s1");
  Folder("s1/sub");
  // Each spared name is 60 days old, and the directory named like a recording is 90 days old. Both
  // are far older than the one real finished recording, which is still the only thing deleted.
  const char* spared[] = {
      "0812262345.mp3",                 // being recorded, or left by a crash
      "0812262345.MP3",                 //
      "0812261530a0812261540.wav",      //
      "0812261530a0812261540.mp3.bak",  //
      "0812261530A0812261540.mp3",      // the recorder writes a lower-case a
      "0812261530b0812261540.mp3",      //
      "081226153xa0812261540.mp3",      //
      "0812261530a081226154x.mp3",      //
      "0812261530a081226154.mp3",       // one digit short
      "00812261530a0812261540.mp3",     // one digit too many
      ".812261530a0812261540.mp3",      //
      "jingle.mp3",                     //
      "notes.txt",                      //
      "sub/0812261530a0812261540.mp3",  // subfolders are not entered
  };
  for (const char* name : spared) Old(std::string("s1/") + name, 60 * kDay);
  fs::create_directory(Path("s1/0712261530a0712261540.mp3"));
  SetModified(Path("s1/0712261530a0712261540.mp3"), Now() - 90 * kDay);
  Old("s1/0812261530a0812261540.mp3", 1 * kDay);

  EXPECT_TRUE(DeleteOldestRecording(f).deleted);
  EXPECT_FALSE(Exists(Path("s1/0812261530a0812261540.mp3")));
  EXPECT_FALSE(DeleteOldestRecording(f).deleted);
  for (const char* name : spared) EXPECT_TRUE(Exists(Path(std::string("s1/") + name))) << name;
  EXPECT_TRUE(fs::is_directory(Path("s1/0712261530a0712261540.mp3")));
}

TEST_F(GuardTest, NothingToDeleteInAnEmptyOrMissingFolder) {
  // An empty folder and a missing one both give deleted false, without an exception.
  EXPECT_FALSE(DeleteOldestRecording(Folder("empty")).deleted);
  EXPECT_FALSE(DeleteOldestRecording(Path("missing")).deleted);
}

TEST_F(GuardTest, RepeatedCallsStopOnceTheSpaceIsBack) {
  const std::string f = Folder("s1");
  // Six finished segments of a day each; every deleted one gives 100 MB back to a disk that
  // starts with 50 MB free. "MB Livres" 200: two deletions are enough.
  for (int day = 1; day <= 6; ++day)
    Old("s1/0" + std::to_string(day) + "12261000a0" + std::to_string(day) + "12261010.mp3",
        (10 - day) * kDay);
  // The stubbed query answers only for s1: 50 MB free plus 100 MB for each of the six recordings
  // no longer listed, out of 1000 MB. Traced, 50 is under 200, one deletion gives 150, a second
  // gives 250 and the loop stops after two. The cap of 100 ends a loop that never frees enough.
  // The two oldest, aged 9 and 8 days, are the ones gone.
  constexpr uint64_t kMB = 1024 * 1024;
  SetDiskSpaceQuery([f](const std::string& folder, DiskSpace& out) {
    if (folder != f) return false;
    // Counting the remaining .mp3 files ties the free space to the deletions actually made.
    const uint64_t deleted = 6 - ListFolder(folder, "*.mp3").size();
    out.freeBytes = (50 + 100 * deleted) * kMB;
    out.totalBytes = 1000 * kMB;
    return true;
  });
  auto freeMB = [&] {
    DiskSpace d;
    EXPECT_TRUE(QueryDiskSpace(f, d));
    return d.freeBytes / kMB;
  };
  int buffers = 0;
  while (freeMB() < 200 && buffers < 100) {  // one check per buffer, as the session does
    DeleteOldestRecording(f);
    ++buffers;
  }
  EXPECT_EQ(buffers, 2);
  EXPECT_EQ(freeMB(), 250u);
  EXPECT_FALSE(Exists(Path("s1/0112261000a0112261010.mp3")));
  EXPECT_FALSE(Exists(Path("s1/0212261000a0212261010.mp3")));
  for (int day = 3; day <= 6; ++day)
    EXPECT_TRUE(Exists(
        Path("s1/0" + std::to_string(day) + "12261000a0" + std::to_string(day) + "12261010.mp3")));
}

// ---------------------------------------------------------------------------------------------
// File operations

class FileOpsTest : public TempDirTest {};

TEST_F(FileOpsTest, RenameNeverReplacesAnExistingFile) {
  // A failed rename leaves both files exactly as they were. After the target is removed, the same
  // rename moves the content. A rename whose source no longer exists fails.
  const std::string a = Path("0812261530.mp3"), b = Path("0812261530a0812261540.mp3");
  Put(a, "second take");
  Put(b, "first take");
  EXPECT_FALSE(RenameNoReplace(a, b));
  EXPECT_EQ(Bytes(a), "second take");
  EXPECT_EQ(Bytes(b), "first take");

  ASSERT_TRUE(fs::remove(b));
  EXPECT_TRUE(RenameNoReplace(a, b));
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(Bytes(b), "second take");
  EXPECT_FALSE(RenameNoReplace(a, Path("other.mp3")));  // source gone
}

TEST_F(FileOpsTest, CopyReplacesAndLeavesNoPartialFile) {
  const std::string src = Path("src.mp3"), dst = Folder("backup") + "/dst.mp3";
  // 200000 bytes span several read blocks, and the values vary with position. A block that is
  // dropped, repeated or written out of order therefore changes the result.
  std::string big(200000, '\0');  // several read blocks
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  Put(src, big);
  Put(dst, "an older copy that is longer than nothing");

  EXPECT_TRUE(CopyReplacing(src, dst));
  EXPECT_EQ(Bytes(dst), big);
  EXPECT_EQ(Bytes(src), big);
  // A successful copy leaves no file under the .part aside name.
  EXPECT_FALSE(Exists(dst + ".part"));

  // Copying an empty source must leave the target empty, so no bytes of the older copy survive.
  Put(src, "");
  EXPECT_TRUE(CopyReplacing(src, dst));
  EXPECT_EQ(Bytes(dst), "");
}

TEST_F(FileOpsTest, FailedCopiesLeaveNothingBehind) {
  // A missing source leaves the old target untouched and no aside file. A target in a missing
  // folder fails without creating that folder, and the source stays as it was.
  const std::string src = Path("src.mp3"), dst = Folder("backup") + "/dst.mp3";
  Put(dst, "kept");
  EXPECT_FALSE(CopyReplacing(Path("missing.mp3"), dst));
  EXPECT_EQ(Bytes(dst), "kept");
  EXPECT_FALSE(Exists(dst + ".part"));

  Put(src, "frames");
  const std::string nowhere = Path("no-such-folder/dst.mp3");
  EXPECT_FALSE(CopyReplacing(src, nowhere));
  EXPECT_FALSE(Exists(Path("no-such-folder")));
  EXPECT_EQ(Bytes(src), "frames");
}

TEST_F(FileOpsTest, AppendAddsExactlyTheSourceBytes) {
  // The appended bytes must follow the target's own in order, and the source must be unchanged. A
  // missing source fails and leaves the target as it was.
  const std::string a = Path("a.raw"), b = Path("b.raw");
  std::string tail(150000, '\0');
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i % 253);
  Put(a, "head");
  Put(b, tail);
  EXPECT_TRUE(AppendFile(b, a));
  EXPECT_EQ(Bytes(a), "head" + tail);
  EXPECT_EQ(Bytes(b), tail);

  EXPECT_FALSE(AppendFile(Path("missing.raw"), a));
  EXPECT_EQ(Bytes(a), "head" + tail);
}

// Nothing is created, emptied, appended to or deleted through a link planted at a name the
// recorder uses: the link itself may go, what it points to stays as it was.
TEST_F(FileOpsTest, LinksAreNeverFollowedWhereFilesAreMadeOrDeleted) {
  // Each action is aimed at a link planted at the same .part name and pointing to outside.txt.
  // Afterwards outside.txt must still read keep.
  const std::string outside = Path("outside.txt");
  Put(outside, "keep");
  const std::string dir = Folder("s1");
  struct Case {
    const char* what;
    std::function<void(const std::string& at)> act;
  } cases[] = {
      {"a recording created",
       [](const std::string& at) {
         LockedFile f;
         f.Create(at);
       }},
      {"a record replaced", [](const std::string& at) { ReplaceFileDurably(at, "{}"); }},
      {"a copy's aside name",
       [this](const std::string& at) {
         Put(Path("src.mp3"), "new");
         // Stripping the five characters of ".part" makes this the copy's target, whose aside name
         // is the planted link.
         CopyReplacing(Path("src.mp3"), at.substr(0, at.size() - 5));
       }},
      {"appended to",
       [this](const std::string& at) {
         Put(Path("src.mp3"), "new");
         AppendFile(Path("src.mp3"), at);
       }},
      {"deleted", [](const std::string& at) { DeleteUnlessHeld(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = JoinPath(dir, "0812261540.mp3.part");
    // remove deletes the link left by the previous case, not its target, so each case plants a
    // fresh link.
    fs::remove(at);
    fs::create_symlink(outside, at);
    c.act(at);
    EXPECT_EQ(Bytes(outside), "keep");
  }
  // The aside name of a durable replacement, planted the same way.
  fs::create_symlink(outside, JoinPath(dir, "r.json.tmp"));
  // With a link planted at the .tmp aside name, the replacement must still succeed and put the
  // content at r.json itself.
  EXPECT_TRUE(ReplaceFileDurably(JoinPath(dir, "r.json"), "{}"));
  EXPECT_EQ(Bytes(outside), "keep");
  EXPECT_EQ(Bytes(JoinPath(dir, "r.json")), "{}");
}

TEST_F(FileOpsTest, DeleteSparesHeldFilesAndFolders) {
  // IsFileInUse sees the file held by rec, and DeleteUnlessHeld refuses it. After Close the delete
  // succeeds, and a second delete of the now missing file returns false. A folder is not deleted
  // even with a recording-like extension.
  const std::string p = Path("0812261530.mp3");
  LockedFile rec;
  ASSERT_TRUE(rec.Create(p));
  EXPECT_TRUE(IsFileInUse(p));
  EXPECT_FALSE(DeleteUnlessHeld(p));
  EXPECT_TRUE(Exists(p));
  rec.Close();
  EXPECT_TRUE(DeleteUnlessHeld(p));
  EXPECT_FALSE(Exists(p));
  EXPECT_FALSE(DeleteUnlessHeld(p));

  Folder("dir.mp3");
  EXPECT_FALSE(DeleteUnlessHeld(Path("dir.mp3")));
  EXPECT_TRUE(fs::is_directory(Path("dir.mp3")));
}

TEST_F(FileOpsTest, DeleteDoesNotWaitOnAPipe) {
  // A named pipe in a station folder must not hang the purge on the interface thread.
  const std::string p = Path("pipe.mp3");
  // Opening a named pipe for reading blocks until a writer appears, so the delete runs on another
  // thread and the test waits at most five seconds. On timeout a non-blocking writer is opened to
  // release the blocked side, the task is joined, and the test fails.
  ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
  auto done = std::async(std::launch::async, [p] { return DeleteUnlessHeld(p); });
  if (done.wait_for(5s) != std::future_status::ready) {
    const int w = open(p.c_str(), O_WRONLY | O_NONBLOCK);  // releases the blocked reader
    done.wait();
    if (w >= 0) close(w);
    FAIL() << "deleting a pipe blocked";
  }
  // The call must report success and the pipe entry itself must be gone.
  EXPECT_TRUE(done.get());
  EXPECT_FALSE(Exists(p));
}

TEST(MatchesMask, WildcardsIgnoreCase) {
  // * matches any run of characters, including none, and ? matches exactly one. Letters match in
  // either case, and the whole name must fit the mask, so x.mp3.bak fails *.mp3. For abcbc against
  // a*bc, the star must take only the first bc so that the last bc meets the end.
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  };
  const Case cases[] = {
      {"x.mp3", "*.mp3", true},
      {"X.MP3", "*.mp3", true},
      {"x.Mp3", "*.MP3", true},
      {".mp3", "*.mp3", true},
      {".hidden.mp3", "*.mp3", true},
      {"x.mp3.bak", "*.mp3", false},
      {"x.mp", "*.mp3", false},
      {"xmp3", "*.mp3", false},
      {"x.mp3", "*", true},
      {"", "*", true},
      {"", "?", false},
      {"0812261530.mp3", "??????????.mp3", true},
      {"081226153.mp3", "??????????.mp3", false},
      {"0812261530a0812261540.mp3", "??????????a??????????.mp3", true},
      {"0812261530A0812261540.MP3", "??????????a??????????.mp3", true},
      {"0812261530b0812261540.mp3", "??????????a??????????.mp3", false},
      {"a.b.c", "*.*", true},
      {"abc", "a*c", true},
      {"abcbc", "a*bc", true},
      {"abcbd", "a*bc", false},
      {"take.wav", "*.mp3", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
