/*
 * Keeps the JSON record that sits beside each recording. It maps recording names to record names,
 * writes moments as local ISO 8601 time with their UTC offset, and parses such text back to the
 * same instant. WriteRecord turns a RecordingRecord into a JSON object, and ReadRecord turns one
 * back. ReadRecord rejects missing or reversed times and impossible sample rates, and it keeps
 * each top-level member outside kKnown so that WriteRecord puts it back. LoadRecordOf joins these
 * steps: it finds the record from the recording's name, reads a size-limited file and parses it.
 */
#include "common/RecordingRecord.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/RecordingNames.h"
#include "platform/FileOps.h"

namespace {

// The top-level members this code reads and writes itself; every other member goes into `unknown`
// and is written back as it was.
constexpr const char* kKnown[] = {"format", "recording",  "station",  "start",
                                  "end",    "sampleRate", "samples",  "bitrateKbps",
                                  "filled", "recovered",  "estimated"};

bool Known(const std::string& name) {
  for (const char* k : kKnown)
    if (name == k) return true;
  return false;
}

// Reads exactly n decimal digits starting at `at`; it fails when the string is too short or a
// character is not a digit, and v may then hold a partial value.
bool Digits(const std::string& s, size_t at, size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  return true;
}

}  // namespace

// Only the exact endings ".mp3" and ".MP3" are removed; any other name gets ".json" added to it
// whole.
std::string RecordNameOf(const std::string& recordingName) {
  std::string base = recordingName;
  if (base.size() >= 4 && (base.compare(base.size() - 4, 4, ".mp3") == 0 ||
                           base.compare(base.size() - 4, 4, ".MP3") == 0))
    base.resize(base.size() - 4);
  return base + ".json";
}

bool IsRecordName(const std::string& name) {
  if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) return false;
  // A name is a record name when swapping its ".json" for ".mp3" gives a finished or in-progress
  // recording name.
  const std::string mp3 = name.substr(0, name.size() - 5) + ".mp3";
  return IsFinishedRecordingName(mp3) || IsInProgressName(mp3);
}

std::string FormatIsoTime(WallTime t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000;
  long long frac = ms % 1000;
  // C++ division truncates toward zero, so before the epoch the remainder is negative. Borrowing
  // one second keeps frac in 0..999: for example, -1500 ms becomes secs -2 and frac 500.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // tm_gmtoff is that moment's offset east of UTC, in seconds. For example, -10800 gives offMin
  // 180, which is written as "-03:00".
  const long off = tm.tm_gmtoff;
  const long offMin = std::labs(off) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                frac, off < 0 ? '-' : '+', offMin / 60, offMin % 60);
  return buf;
}

bool ParseIsoTime(const std::string& s, WallTime& t) {
  int y, mo, d, h, mi, se;
  // The first 19 characters must read YYYY-MM-DDTHH:MM:SS, and a space may stand for the T. The
  // size check comes before the first direct index into s.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return false;
  // The day is only checked against 31, and a seconds value of 60 (a leap second) is allowed;
  // timegm carries any excess into the next minute or month.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  size_t at = 19;
  double frac = 0;
  // The fraction may have any number of digits after '.' or ','; ".25" gives 0.25. A separator
  // with no digit after it is rejected.
  if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
    ++at;
    double scale = 0.1;
    const size_t first = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      frac += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return false;
  }
  long offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at] == '-' ? -1 : 1;
    int oh, om;
    if (!Digits(s, at + 1, 2, oh)) return false;
    at += 3;
    // The colon is optional, so "+0300" and "+03:00" read the same.
    if (at < s.size() && s[at] == ':') ++at;
    if (!Digits(s, at, 2, om)) return false;
    at += 2;
    if (oh > 23 || om > 59) return false;
    offset = sign * (oh * 3600L + om * 60L);
  } else {
    return false;  // a moment without its offset is ambiguous twice a year
  }
  if (at != s.size()) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm treats the fields as UTC, so subtracting the offset gives the real instant. For
  // example, 15:30 at -03:00 becomes 18:30 UTC.
  const long long utc = static_cast<long long>(timegm(&tm)) - offset;
  t = WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::seconds(utc) + std::chrono::microseconds(std::llround(frac * 1e6))));
  return true;
}

std::string WriteRecord(const RecordingRecord& r) {
  JsonValue o = JsonValue::Object();
  o.Set("format", r.format);
  o.Set("recording", r.recording);
  JsonValue st = JsonValue::Object();
  st.Set("number", r.station);
  st.Set("name", r.stationName);
  o.Set("station", std::move(st));
  o.Set("start", FormatIsoTime(r.start));
  o.Set("end", FormatIsoTime(r.end));
  o.Set("sampleRate", static_cast<int64_t>(r.sampleRate));
  o.Set("samples", r.samples);
  o.Set("bitrateKbps", static_cast<int64_t>(r.bitrateKbps));
  JsonValue filled = JsonValue::Array();
  for (const FilledSpan& f : r.filled) {
    JsonValue span = JsonValue::Object();
    // Offsets and lengths are written rounded to milliseconds; 1.23456 s becomes 1.235.
    span.Set("offset", std::round(f.offset * 1000) / 1000);
    span.Set("length", std::round(f.length * 1000) / 1000);
    span.Set("cause", f.cause);
    filled.Append(std::move(span));
  }
  o.Set("filled", std::move(filled));
  // "recovered" and "estimated" are written only for a recovered leftover, but ReadRecord reads
  // "estimated" whether or not "recovered" is set.
  if (r.recovered) {
    o.Set("recovered", true);
    JsonValue est = JsonValue::Array();
    for (const std::string& e : r.estimated) est.Append(e);
    o.Set("estimated", std::move(est));
  }
  // A kept member that has a known name is skipped, so it can never replace a value written above.
  for (const auto& m : r.unknown.Members())
    if (!Known(m.first)) o.Set(m.first, m.second);
  return o.Write();
}

bool ReadRecord(const std::string& text, RecordingRecord& r, std::string& error) {
  JsonValue o;
  if (!ParseJson(text, o, error)) return false;
  if (!o.IsObject()) {
    error = "não é um objeto";
    return false;
  }
  RecordingRecord out;
  out.format = static_cast<int>(o["format"].AsNumber(0));
  out.recording = o["recording"].AsString();
  out.station = static_cast<int>(o["station"]["number"].AsNumber(0));
  out.stationName = o["station"]["name"].AsString();
  if (!ParseIsoTime(o["start"].AsString(), out.start) ||
      !ParseIsoTime(o["end"].AsString(), out.end)) {
    error = "início ou fim ausente ou inválido";
    return false;
  }
  if (out.end < out.start) {
    error = "fim antes do início";
    return false;
  }
  // The sample count is read with -1 as its fallback, so a record without a count fails the check
  // below, while an explicit 0 passes.
  const double rate = o["sampleRate"].AsNumber(0);
  const double samples = o["samples"].AsNumber(-1);
  if (rate < 1 || rate > 768000 || samples < 0) {
    error = "taxa de amostragem ou contagem de amostras inválida";
    return false;
  }
  out.sampleRate = static_cast<uint32_t>(rate);
  out.samples = static_cast<uint64_t>(samples);
  // A negative bitrate is stored as 0.
  out.bitrateKbps = static_cast<uint32_t>(std::max(0.0, o["bitrateKbps"].AsNumber(0)));
  for (const JsonValue& f : o["filled"].Items()) {
    FilledSpan span;
    span.offset = f["offset"].AsNumber(0);
    span.length = f["length"].AsNumber(0);
    span.cause = f["cause"].AsString();
    out.filled.push_back(std::move(span));
  }
  out.recovered = o["recovered"].AsBool(false);
  for (const JsonValue& e : o["estimated"].Items()) out.estimated.push_back(e.AsString());
  for (const auto& m : o.Members())
    if (!Known(m.first)) out.unknown.Set(m.first, m.second);
  // The caller's record is assigned only once every check has passed, so a failed read leaves it
  // untouched.
  r = std::move(out);
  return true;
}

bool LoadRecordOf(const std::string& folder, const std::string& recordingName, RecordingRecord& r,
                  std::string* error) {
  std::string text, why;
  // A record is a few hundred bytes; anything far larger is not one of ours.
  if (!ReadSmallFile(JoinPath(folder, RecordNameOf(recordingName)), 1 << 20, text)) {
    if (error) *error = "sem registro";
    return false;
  }
  if (!ReadRecord(text, r, why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}
