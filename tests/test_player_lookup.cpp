// The player's lookup: the station table from cfg.ini, the folder saved on leaving the field,
// the listing, and the search for the recording that holds a chosen day, hour and minute, by
// the exact span of its record or by its name, over midnight too; files that are no
// recordings passed over; and how long a lookup takes in a month of recordings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestTime.h"
#include "common/Convert.h"
#include "common/PrivateProfile.h"
#include "common/RecordingNames.h"
#include "common/RecordingRecord.h"
#include "player/RecordingLookup.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

LocalTime Day(int day, int month = 12, int year = 2026) {
  LocalTime d;
  d.year = year;
  d.month = month;
  d.day = day;
  return d;
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root =
        fs::path(TEST_DATA_DIR) / ("lookup_" + std::to_string(getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "st1");
  }
  void TearDown() override { fs::remove_all(root); }
  void Touch(const std::string& name, const std::string& folder = "st1") {
    std::ofstream(root / folder / name) << "";
  }
  // An unplayable file with a record that places it from `start` to `end`.
  void Recorded(const std::string& name, WallTime start, WallTime end) {
    Touch(name);
    RecordingRecord r;
    r.recording = name;
    r.start = start;
    r.end = end;
    r.samples = static_cast<uint64_t>(std::chrono::duration<double>(end - start).count() * 44100);
    std::ofstream(root / "st1" / RecordNameOf(name)) << WriteRecord(r);
  }
  std::string Folder(const std::string& name = "st1") const { return (root / name).string(); }
  std::string Ini() const { return (root / "cfg.ini").string(); }

  fs::path root;
};

// The edge cases of the lookup, one after another on one station folder, as a user would try
// them: what "Play" finds, or which message it gives.
TEST_F(LookupTest, PlayFindsTheRecordingOfTheChosenMinute) {
  for (const char* name :
       {"0812261530a0812261540.mp3", "0812261540a0812261550.mp3", "0812262350a0912260000.mp3",
        "0812262355a0912260005.MP3", "0912261400a0912261410.mp3", "0912260900.mp3",
        ".0912261400a0912261410.mp3", "0812261500a0812261510.wav", "08122615xxa0812261540.mp3",
        "0812261530a08122615xx.mp3", "0812261590a0812261600.mp3", "0812261530a0812261540.json",
        "1112261530a11122615xx.mp3", "1112261600a1112261610.mp3"})
    Touch(name);
  fs::create_directories(root / "st1" / "0812261600a0812261610.mp3");
  struct Case {
    const char* what;
    LocalTime day;
    int hour, minute;
    RecordingLookup::Result result;
    const char* found;  // when found
    bool midnight;
  };
  using R = RecordingLookup::Result;
  const Case cases[] = {
      {"inside a recording", Day(8), 15, 35, R::Found, "0812261530a0812261540.mp3", false},
      {"its end minute: the first, which sorts first", Day(8), 15, 40, R::Found,
       "0812261530a0812261540.mp3", false},
      {"after the last of the afternoon", Day(8), 15, 55, R::NotFound, "", false},
      {"00:05 the next day: begun the day before", Day(9), 0, 5, R::Found,
       "0812262355a0912260005.MP3", true},
      {"23:57: ends the next day", Day(8), 23, 57, R::Found, "0812262350a0912260000.mp3", true},
      {"after a failed midnight search, a plain one", Day(9), 14, 0, R::Found,
       "0912261400a0912261410.mp3", false},
      {"a recording being written never matches", Day(9), 9, 0, R::NotFound, "", false},
      {"another day", Day(10), 15, 35, R::NotFound, "", false},
      {"a folder with a recording's name", Day(8), 16, 5, R::NotFound, "", false},
      {"after a file that is no recording", Day(11), 16, 5, R::Found, "1112261600a1112261610.mp3",
       false},
  };
  RecordingLookup lookup(Ini());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lookup.Lookup(Folder(), c.day, c.hour, c.minute), c.result);
    if (c.result == R::Found) {
      EXPECT_EQ(lookup.FoundName(), c.found);
      EXPECT_EQ(lookup.MidnightSearch(), c.midnight);
      EXPECT_EQ(lookup.Target(), At(c.day.day, c.hour, c.minute));
    } else {
      EXPECT_FALSE(lookup.MidnightSearch());
    }
  }
  EXPECT_EQ(lookup.Lookup(Folder("missing"), Day(8), 15, 35), R::FolderMissing);
  EXPECT_STREQ(RecordingLookup::kNotFound, "Arquivo de áudio não encontrado...");
  EXPECT_STREQ(RecordingLookup::kFolderMissing, "Local dos arquivos de áudio inexistente!");
}

// The start and end of the found name become the lookup's times; the follow-on search takes
// the first recording starting at or after the end, and after a recording that ends the next
// day it goes on with that day's.
TEST_F(LookupTest, FollowOnTakesTheNextRecordingOfTheDayItsPredecessorEnded) {
  for (const char* name :
       {"0812262330a0812262340.mp3", "0812262345a0812262350.mp3", "0812262350a0912260000.mp3",
        "0912260000a0912260010.mp3", "0912260020a0912260030.mp3"})
    Touch(name);
  RecordingLookup lookup(Ini());
  ASSERT_EQ(lookup.Lookup(Folder(), Day(8), 23, 35), RecordingLookup::Result::Found);
  // Nothing to measure in an empty file: its name's minutes, the one it ended in included.
  EXPECT_EQ(lookup.Found().source, RecordingSpan::Source::Name);
  EXPECT_EQ(lookup.Found().start, At(8, 23, 30));
  EXPECT_EQ(lookup.Found().end, At(8, 23, 41));
  const Names expected = {"0812262345a0812262350.mp3", "0812262350a0912260000.mp3",
                          "0912260000a0912260010.mp3", "0912260020a0912260030.mp3"};
  for (const std::string& next : expected) {
    ASSERT_TRUE(lookup.FollowOn(Folder())) << next;  // a gap (23:40-23:45) is stepped over
    EXPECT_EQ(lookup.FoundName(), next);
  }
  EXPECT_FALSE(lookup.FollowOn(Folder()));  // the last one
}

// Exact spans from the records: the recording that holds the moment to the second, its last
// partial minute included; a moment between recordings or before the first sample is held by
// none; over midnight the same. A record that cannot be this recording's (unreadable, or its
// start far from the name's minute) leaves the name's minutes.
TEST_F(LookupTest, TheRecordingWhoseExactSpanHoldsTheMoment) {
  Recorded("0812261828a0812261831.mp3", At(8, 18, 28, 22), At(8, 18, 31, 19));
  Recorded("0812261831a0812261841.mp3", At(8, 18, 31, 19), At(8, 18, 41, 19));
  Recorded("0812261845a0812261850.mp3", At(8, 18, 45, 30), At(8, 18, 50, 30));
  Recorded("0812262356a0912260006.mp3", At(8, 23, 56, 40), At(9, 0, 6, 40));
  Touch("0812261900a0812261910.mp3");
  std::ofstream(root / "st1" / "0812261900a0812261910.json") << "{";
  Recorded("0812262000a0812262010.mp3", At(8, 21, 0), At(8, 21, 10));  // another's record
  using R = RecordingLookup::Result;
  struct Case {
    const char* what;
    int day, hour, minute;
    const char* found;  // empty: not found
    WallTime start;
    RecordingSpan::Source source;
  };
  const auto rec = RecordingSpan::Source::Record;
  const auto name = RecordingSpan::Source::Name;
  const Case cases[] = {
      {"before the first sample of the day", 8, 18, 28, "", {}, rec},
      {"the first whole minute", 8, 18, 29, "0812261828a0812261831.mp3", At(8, 18, 28, 22), rec},
      {"the last partial minute", 8, 18, 31, "0812261828a0812261831.mp3", At(8, 18, 28, 22), rec},
      {"the next one's first whole minute", 8, 18, 32, "0812261831a0812261841.mp3",
       At(8, 18, 31, 19), rec},
      {"its own last partial minute", 8, 18, 41, "0812261831a0812261841.mp3", At(8, 18, 31, 19),
       rec},
      {"in the gap", 8, 18, 42, "", {}, rec},
      {"the minute its name starts, before its first sample", 8, 18, 45, "", {}, rec},
      {"the minute its name ends, after its last sample", 8, 18, 50, "0812261845a0812261850.mp3",
       At(8, 18, 45, 30), rec},
      {"before midnight, ending the next day", 8, 23, 57, "0812262356a0912260006.mp3",
       At(8, 23, 56, 40), rec},
      {"after midnight, begun the day before", 9, 0, 6, "0812262356a0912260006.mp3",
       At(8, 23, 56, 40), rec},
      {"after it ended past midnight", 9, 0, 7, "", {}, rec},
      {"an unreadable record", 8, 19, 9, "0812261900a0812261910.mp3", At(8, 19, 0), name},
      {"a record of another time", 8, 20, 5, "0812262000a0812262010.mp3", At(8, 20, 0), name},
      {"not where another time's record says", 8, 21, 5, "", {}, rec},
  };
  RecordingLookup lookup(Ini());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool found = *c.found != 0;
    ASSERT_EQ(lookup.Lookup(Folder(), Day(c.day), c.hour, c.minute),
              found ? R::Found : R::NotFound);
    if (!found) continue;
    EXPECT_EQ(lookup.FoundName(), c.found);
    EXPECT_EQ(lookup.Found().start, c.start);
    EXPECT_EQ(lookup.Found().source, c.source);
    EXPECT_TRUE(lookup.Found().Holds(lookup.Target()));
  }
}

// The follow-on by exact spans: back to back, the next recording may be named by the minute
// before the last one's end and begin a moment before that end (two readings of the clock) and
// is still the next; after a gap the next is the one that starts later; a recording is never
// its own successor, even when its name starts and ends in the same minute.
TEST_F(LookupTest, FollowOnByExactSpans) {
  using std::chrono::milliseconds;
  Recorded("0812261828a0812261831.mp3", At(8, 18, 28, 22), At(8, 18, 31) + milliseconds(500));
  Recorded("0812261830a0812261840.mp3", At(8, 18, 30, 59) + milliseconds(800), At(8, 18, 40, 59));
  Recorded("0812261841a0812261841.mp3", At(8, 18, 41, 10), At(8, 18, 41, 40));
  RecordingLookup lookup(Ini());
  ASSERT_EQ(lookup.Lookup(Folder(), Day(8), 18, 29), RecordingLookup::Result::Found);
  EXPECT_EQ(lookup.FoundName(), "0812261828a0812261831.mp3");
  ASSERT_TRUE(lookup.FollowOn(Folder()));
  EXPECT_EQ(lookup.FoundName(), "0812261830a0812261840.mp3");
  EXPECT_EQ(lookup.Target(), At(8, 18, 31) + milliseconds(500));  // the end it follows
  EXPECT_EQ(lookup.Found().start, At(8, 18, 30, 59) + milliseconds(800));
  ASSERT_TRUE(lookup.FollowOn(Folder()));
  EXPECT_EQ(lookup.FoundName(), "0812261841a0812261841.mp3");
  EXPECT_EQ(lookup.Found().start, At(8, 18, 41, 10));
  EXPECT_FALSE(lookup.FollowOn(Folder()));
}

// Names sorted without regard to case, dot-files left out, the mask matched in any case.
TEST_F(LookupTest, ListingSortsWithoutCaseAndSkipsDotFiles) {
  for (const char* name : {"b.mp3", "A.MP3", "c.Mp3", ".hidden.mp3", "d.wav"}) Touch(name);
  fs::create_directories(root / "st1" / "e.mp3");
  EXPECT_EQ(RecordingLookup::ListMatchingFiles(Folder(), "*.mp3"),
            (Names{"A.MP3", "b.mp3", "c.Mp3", "e.mp3"}));
}

// The station table: a missing cfg.ini is made with station 1's folder; the recorder's file
// gives the names and the count; the folder of a station is saved as its LocalPlay.
TEST_F(LookupTest, StationsFromCfgIniAndFoldersSaved) {
  RecordingLookup fresh(Ini());
  // The file made holds only the folder: no station count yet, which is an error.
  EXPECT_THROW(fresh.LoadPlayerConfiguration("/srv/audio"), EConvertError);
  EXPECT_EQ(PrivateProfile(Ini()).ReadString("LocalPlay", "R1"), "/srv/audio");
  EXPECT_EQ(fresh.StationCount(), 0);

  PrivateProfile ini(Ini());
  ini.WriteString("Geral", "Emissoras", "4");
  ini.WriteString("Emissoras", "R1", "Rádio Um");
  ini.WriteString("Emissoras", "R3", "Três");
  ini.WriteString("LocalPlay", "R3", "/mnt/share/tres");
  // The recorder's folders: a station without a LocalPlay of its own is read from there.
  ini.WriteString("Local", "R1", "/rec/um");
  ini.WriteString("Local", "R2", "/rec/dois");
  ini.WriteString("Local", "R3", "/rec/tres");
  ini.WriteString("LocalPlay", "R4", "");
  RecordingLookup lookup(Ini());
  lookup.LoadPlayerConfiguration("/ignored");
  ASSERT_EQ(lookup.StationCount(), 4);
  EXPECT_EQ(lookup.Station(0).name, "Rádio Um");
  EXPECT_EQ(lookup.Station(0).folder, "/srv/audio");
  EXPECT_EQ(lookup.Station(1).name, "");
  EXPECT_EQ(lookup.Station(1).folder, "/rec/dois");
  EXPECT_EQ(lookup.Station(2).folder, "/mnt/share/tres");
  EXPECT_EQ(lookup.Station(3).folder, "");  // neither: the folder field stays empty
  lookup.SaveStationFolder(1, "/mnt/share/dois");
  EXPECT_EQ(lookup.Station(1).folder, "/mnt/share/dois");
  EXPECT_EQ(PrivateProfile(Ini()).ReadString("LocalPlay", "R2"), "/mnt/share/dois");
  EXPECT_EQ(PrivateProfile(Ini()).ReadString("Geral", "Emissoras"), "4");  // nothing else
  EXPECT_EQ(PrivateProfile(Ini()).ReadString("Local", "R2"), "/rec/dois");
}

// A month of eight stations (30 days of 144 recordings each): a lookup of one station's day
// reads a folder of 4320 names.
TEST_F(LookupTest, LookupInAMonthOfRecordings) {
  for (int st = 1; st <= 8; ++st) {
    const fs::path folder = root / ("m" + std::to_string(st));
    fs::create_directories(folder);
    for (int day = 1; day <= 30; ++day) {
      for (int k = 0; k < 144; ++k) {
        const LocalTime d = Day(day, 11);
        const int start = k * 10, end = start + 10;
        char name[40];
        const std::string ds = DayStamp(d);
        const std::string de = end == 1440 ? DayStampAfter(d, 1) : ds;
        std::snprintf(name, sizeof name, "%s%02d%02da%s%02d%02d.mp3", ds.c_str(), start / 60,
                      start % 60, de.c_str(), end / 60 % 24, end % 60);
        std::ofstream(folder / name) << "";
      }
    }
  }
  RecordingLookup lookup(Ini());
  double worst = 0;
  for (int k = 0; k < 20; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(lookup.Lookup((root / "m3").string(), Day(1 + k, 11), 15, 37),
              RecordingLookup::Result::Found);
    worst = std::max(
        worst,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(lookup.FoundName().substr(6, 4), "1530");
  }
  std::printf("lookup in a folder of 4320 recordings: at most %.2f ms over 20 lookups\n", worst);
}

}  // namespace
