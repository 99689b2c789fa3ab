// The record beside each recording: JSON read and written, exact moments with their offsets,
// what a reader must refuse, and members of a later version kept.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestTime.h"
#include "common/Json.h"
#include "common/RecordingRecord.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Parses a moment for the tests below. A failed parse is reported against the calling test but
// does not stop it, and the returned value is then whatever ParseIsoTime left in t.
WallTime Utc(const char* iso) {
  WallTime t;
  EXPECT_TRUE(ParseIsoTime(iso, t)) << iso;
  return t;
}

}  // namespace

// -2.5e2 must read back as exactly -250, and the escapes, including a surrogate pair, must come
// back as UTF-8 bytes. The text from Write() is parsed again and both values are written with
// Write(0), so equal output means nothing was lost or changed in the trip.
TEST(Json, ParsesAndWritesBackTheSameValues) {
  const std::string text =
      R"({"a": 1, "b": [true, false, null, -2.5e2], "c": {"d": "x\"y\\z\u00e9\ud83d\ude00"}})";
  JsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson(text, v, error)) << error;
  EXPECT_EQ(v["a"].AsNumber(), 1);
  EXPECT_EQ(v["b"].Items().size(), 4u);
  EXPECT_EQ(v["b"].Items()[3].AsNumber(), -250);
  EXPECT_EQ(v["c"]["d"].AsString(), "x\"y\\z\xc3\xa9\xf0\x9f\x98\x80");
  // A missing member reads as null, and indexing that null again still gives null instead of
  // failing.
  EXPECT_TRUE(v["missing"]["deeper"].IsNull());
  JsonValue again;
  ASSERT_TRUE(ParseJson(v.Write(), again, error)) << error;
  EXPECT_EQ(again.Write(0), v.Write(0));
}

TEST(Json, RefusesWhatIsNotJson) {
  const char* bad[] = {"",    "{",         "{\"a\":}", "[1,]",        "{'a':1}",
                       "01x", "\"\x01\"",  "[1] [2]",  "\"\\ud800\"", "-",
                       "1.",  "{\"a\" 1}", "tru",      "\"no end",    "[1 2]"};
  // Each text fails for its own reason: empty input, an unclosed object, a missing value, a
  // trailing comma, single quotes, a leading zero with junk, a raw control character in a string,
  // two top-level values, a lone surrogate escape, a bare minus, a dot without digits, a missing
  // colon, a cut-off literal, an unclosed string and a missing comma. Every refusal must come with
  // error text.
  for (const char* t : bad) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(ParseJson(t, v, error)) << t;
    EXPECT_FALSE(error.empty()) << t;
  }
  // Nesting deep enough to exhaust a stack is refused, not followed.
  JsonValue v;
  std::string error;
  EXPECT_FALSE(ParseJson(std::string(100000, '['), v, error));
}

TEST(RecordingRecordTimes, IsoMomentsCarryTheOffsetOfTheirMoment) {
  InZone zone("Europe/Berlin");
  struct Case {
    const char* utc;
    const char* local;
  } cases[] = {
      {"2026-12-08T14:30:00.250Z", "2026-12-08T15:30:00.250+01:00"},  // winter
      {"2026-07-08T13:30:00.000Z", "2026-07-08T15:30:00.000+02:00"},  // summer
      {"2026-10-25T00:30:00.000Z", "2026-10-25T02:30:00.000+02:00"},  // the hour told twice:
      {"2026-10-25T01:30:00.000Z", "2026-10-25T02:30:00.000+01:00"},  // the offset tells them
  };
  // Each pair is checked both ways. Formatting the UTC moment must give the local text with the
  // offset in force then, and parsing that text must give the same moment back. Around the autumn
  // change, 00:30Z plus two hours and 01:30Z plus one hour both read 02:30, so only the offset
  // keeps them apart.
  for (const Case& c : cases) {
    const WallTime t = Utc(c.utc);
    EXPECT_EQ(FormatIsoTime(t), c.local) << c.utc;
    EXPECT_EQ(Utc(c.local), t) << c.local;
  }
  WallTime t;
  // The refused forms are: no offset, month 13, a space instead of T, a dot with no fraction
  // digits, a one-digit offset, and text that is no time at all.
  for (const char* bad : {"2026-12-08T15:30:00", "2026-13-08T15:30:00Z", "2026-12-08 15:30Z",
                          "2026-12-08T15:30:00.Z", "2026-12-08T15:30:00+1", "x"})
    EXPECT_FALSE(ParseIsoTime(bad, t)) << bad;
}

TEST(RecordingRecordFile, RoundTripKeepsEveryFieldAndWhatALaterVersionAdded) {
  RecordingRecord r;
  r.recording = "0812261530a0812261540.mp3";
  r.station = 3;
  r.stationName = "Rádio \"Sul\"";
  r.start = Utc("2026-12-08T18:30:00.012Z");
  r.end = Utc("2026-12-08T18:40:00.004Z");
  r.samples = 26459647;
  r.bitrateKbps = 128;
  r.filled = {{12.5, 0.5, kFillOverrun}, {300.25, 5.0, kFillDeviceAway}};
  // The record type has no field for this member. It must survive reading and writing through
  // unknown.
  r.unknown.Set("sha256", "abc");
  const std::string text = WriteRecord(r);

  RecordingRecord back;
  std::string error;
  ASSERT_TRUE(ReadRecord(text, back, error)) << error << "\n" << text;
  EXPECT_EQ(back.recording, r.recording);
  EXPECT_EQ(back.station, 3);
  EXPECT_EQ(back.stationName, r.stationName);
  EXPECT_EQ(back.start, r.start);
  EXPECT_EQ(back.end, r.end);
  EXPECT_EQ(back.samples, r.samples);
  // sampleRate was never set on r, so 44100 comes from the record's own default.
  EXPECT_EQ(back.sampleRate, 44100u);
  EXPECT_EQ(back.bitrateKbps, 128u);
  ASSERT_EQ(back.filled.size(), 2u);
  EXPECT_DOUBLE_EQ(back.filled[1].offset, 300.25);
  // The cause written from kFillDeviceAway reads back as the text "device-away".
  EXPECT_EQ(back.filled[1].cause, "device-away");
  EXPECT_FALSE(back.recovered);
  EXPECT_EQ(back.unknown["sha256"].AsString(), "abc");
  // Writing the read-back record must reproduce the text byte for byte. Member order, number
  // formatting and the kept unknown member therefore all have to be stable.
  EXPECT_EQ(WriteRecord(back), text);
}

TEST(RecordingRecordFile, RefusesARecordThatCannotPlaceItsRecording) {
  // Refused in turn: a top-level array, a record with no end, an end before its start, a sample
  // rate of zero and a negative sample count. Each refusal also sets error.
  const char* bad[] = {
      R"([1])",
      R"({"start": "2026-12-08T15:30:00.000Z", "sampleRate": 44100, "samples": 1})",
      R"({"start": "2026-12-08T15:40:00Z", "end": "2026-12-08T15:30:00Z",
          "sampleRate": 44100, "samples": 1})",
      R"({"start": "2026-12-08T15:30:00Z", "end": "2026-12-08T15:40:00Z",
          "sampleRate": 0, "samples": 1})",
      R"({"start": "2026-12-08T15:30:00Z", "end": "2026-12-08T15:40:00Z",
          "sampleRate": 44100, "samples": -5})",
  };
  for (const char* t : bad) {
    RecordingRecord r;
    std::string error;
    EXPECT_FALSE(ReadRecord(t, r, error)) << t;
    EXPECT_FALSE(error.empty()) << t;
  }
}

TEST(RecordingRecordFile, NamesAndLoadingFromAFolder) {
  // The record name swaps .mp3 for .json for both shapes of recording name. IsRecordName accepts
  // only those digit shapes, and only with .json.
  EXPECT_EQ(RecordNameOf("0812261530a0812261540.mp3"), "0812261530a0812261540.json");
  EXPECT_EQ(RecordNameOf("0812261530.mp3"), "0812261530.json");
  EXPECT_TRUE(IsRecordName("0812261530a0812261540.json"));
  EXPECT_TRUE(IsRecordName("0812261530.json"));
  EXPECT_FALSE(IsRecordName("jingle.json"));
  EXPECT_FALSE(IsRecordName("0812261530a0812261540.mp3"));

  // The process id in the folder name keeps concurrent runs apart. Removing the folder first
  // clears what an interrupted earlier run left.
  const fs::path dir = fs::path(TEST_DATA_DIR) / ("record_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  RecordingRecord r;
  r.start = Utc("2026-12-08T18:30:00Z");
  r.end = Utc("2026-12-08T18:40:00Z");
  std::ofstream(dir / "0812261530a0812261540.json") << WriteRecord(r);
  RecordingRecord back;
  EXPECT_TRUE(LoadRecordOf(dir.string(), "0812261530a0812261540.mp3", back));
  EXPECT_EQ(back.start, r.start);
  // A link is not read as a record, nor a broken one.
  fs::create_symlink(dir / "0812261530a0812261540.json", dir / "0812261540a0812261550.json");
  // A link whose target is a valid record is still refused, and so is a file holding unfinished
  // JSON. The second refusal must fill in error.
  std::ofstream(dir / "0812261550a0812261600.json") << "{";
  std::string error;
  EXPECT_FALSE(LoadRecordOf(dir.string(), "0812261540a0812261550.mp3", back, &error));
  EXPECT_FALSE(LoadRecordOf(dir.string(), "0812261550a0812261600.mp3", back, &error));
  EXPECT_FALSE(error.empty());
  // No record exists for this name. The error argument is left out here, so passing it is
  // optional.
  EXPECT_FALSE(LoadRecordOf(dir.string(), "0812261600a0812261610.mp3", back));
  fs::remove_all(dir);
}
