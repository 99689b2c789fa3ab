// The recorder's settings: cfg.ini as the recorder writes and reads it, the station chains it
// configures, the names it lists and normalises, and what it does with values it cannot use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "audio/MMBlade.h"
#include "audio/MMVolume.h"
#include "audio/MMWavIn.h"
#include "common/Convert.h"
#include "common/PrivateProfile.h"
#include "platform/SimCapture.h"
#include "recorder/StationChains.h"
#include "recorder/U_Grava.h"

namespace fs = std::filesystem;

namespace {

// Everything the session tells its window about the settings.
class SettingsView : public TFrmGravarView {
 public:
  // Every text passed to ShowMessage, in call order. Tests compare the exact list, its size, or
  // only whether it is empty.
  std::vector<std::string> messages;
  std::vector<std::string> stationList;
  // Counts SetStationList calls, so a test can check that one load sends the list exactly once.
  int stationListCalls = 0;
  // The -1 starting values show that ShowStation was never called. After a load of n stations,
  // shownLast is n - 1.
  int shownIndex = -1, shownLast = -1;
  std::string shownName = "<none>";
  std::string recordingSource = "<none>";
  std::string format;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetStationList(const std::vector<std::string>& names) override {
    stationList = names;
    ++stationListCalls;
  }
  void ShowStation(int index, const std::string& name, int lastIndex) override {
    shownIndex = index;
    shownName = name;
    shownLast = lastIndex;
  }
  // Holds the Controle text last selected, for example "0" for station 1 of a default file.
  void SelectRecordingSource(const std::string& controle) override { recordingSource = controle; }
  void SelectCard(const std::string& placa) override { card = placa; }
  std::string card = "<none>";
  void ShowFormat(const std::string& text) override { format = text; }
};

// The format label always begins with these twenty spaces, so expectations are written as kBlanks
// + "MP3: ... Kbps, Stereo".
const std::string kBlanks(20, ' ');

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so concurrent runs and different
    // tests never share a cfg.ini.
    root =
        fs::path(TEST_DATA_DIR) / ("settings_" + std::to_string(getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // Eight simulated capture devices, one per card index 0..7 that Ini(8) assigns.
    sim = std::make_unique<SimCaptureBackend>(std::vector<SimDeviceConfig>(8));
  }
  void TearDown() override {
    // The session is destroyed before its folder is removed, so nothing it owns outlives the files
    // it points to.
    frm.reset();
    fs::remove_all(root);
  }

  std::string IniPath() const { return (root / "cfg.ini").string(); }
  // Binary mode, so CRLF line ends and single-byte Windows-1252 text reach the file exactly as
  // given.
  void Put(const std::string& bytes) { std::ofstream(IniPath(), std::ios::binary) << bytes; }
  std::string Bytes() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A complete file for `stations` stations, each with its own card and both channels.
  std::string Ini(int stations) {
    // Formato=4 is the 64 Kbps entry. Station n records from card n - 1 on channel 2 (both
    // channels) into root/Rn. For example, Ini(2) gives R1 card 0 and R2 card 1, each under a
    // repeated section header.
    std::string s =
        "[Gravacao]\r\nFormato=4\r\n[Geral]\r\nAutoGravar=N\r\nMB Livres=200\r\n"
        "DiasRec=30\r\nTempoRec=10\r\nPrioridade=N\r\nEmissoras=" +
        std::to_string(stations) + "\r\n";
    for (int n = 1; n <= stations; ++n) {
      const std::string r = "R" + std::to_string(n);
      s += "[Local]\r\n" + r + "=" + (root / r).string() + "\r\n[Placa]\r\n" + r + "=" +
           std::to_string(n - 1) + "\r\n[Canal]\r\n" + r + "=2\r\n[Controle]\r\n" + r + "=0\r\n";
    }
    return s;
  }
  // The text with its one occurrence of `from` replaced.
  static std::string With(std::string text, const std::string& from, const std::string& to) {
    // Rejects a `from` that is missing or occurs twice, so an edit cannot silently hit another
    // station. That is why callers include the header, as in "[Placa]\r\nR2=1".
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    // On a missing `from` the failure is recorded and the text comes back unchanged.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  void Load() {
    // Each load builds a fresh session on the same view and backend. Callers reset `view` first
    // when they want only this load's calls.
    frm = std::make_unique<TFrmGravar>(IniPath(), sim.get(), &view);
    frm->LoadConfiguration();
  }

  fs::path root;
  std::unique_ptr<SimCaptureBackend> sim;
  SettingsView view;
  std::unique_ptr<TFrmGravar> frm;
};

// With no cfg.ini, LoadConfiguration writes this default table itself: CRLF line ends, this exact
// key order, and AutoGravar=S, where Ini() writes N. The session then starts from the values it
// just wrote.
TEST_F(SettingsTest, MissingFileGetsTheDefaultTableInOrder) {
  Load();
  const std::string expected =
      "[Gravacao]\r\nFormato=4\r\n"
      "[Geral]\r\nAutoGravar=S\r\nMB Livres=200\r\nDiasRec=30\r\nTempoRec=10\r\n"
      "Prioridade=N\r\nEmissoras=1\r\n"
      "[Local]\r\nR1=" +
      DefaultStationFolder() +
      "\r\n"
      "[Placa]\r\nR1=0\r\n[Controle]\r\nR1=0\r\n[Canal]\r\nR1=0\r\n[Copia]\r\nR1=N\r\n"
      "[LocalCopia]\r\nR1=\r\n[Emissoras]\r\nR1=\r\n";
  EXPECT_EQ(Bytes(), expected);
  // The default recording folder is absolute and ends in the first station's folder name.
  EXPECT_TRUE(DefaultStationFolder().ends_with("/Kravo/Tralven/Audios/Emissora1"));
  EXPECT_EQ(DefaultStationFolder().front(), '/');

  // And the recorder starts from it: one station, card 0, line input, left channel.
  EXPECT_TRUE(view.messages.empty());
  ASSERT_EQ(frm->StationCount(), 1);
  StationSettings& s = frm->Station(0);
  EXPECT_TRUE(s.Configured);
  EXPECT_EQ(s.Local, DefaultStationFolder());
  EXPECT_EQ(s.WaveIn->GetDeviceID(), 0);
  // Channel 0 gives panning -16384, channel 1 gives +16384, and channel 2 gives 0; see the channel
  // table below.
  EXPECT_EQ(s.Volume->Panning(), -16384);
  EXPECT_EQ(s.Encoder->Bitrate(), br64);
  EXPECT_EQ(frm->Settings().AutoGravar, "S");
  EXPECT_EQ(frm->Settings().DiasRec, "30");
  EXPECT_EQ(frm->Settings().MBLivres, "200");
  // TempoRec=10 gives 10-minute segments. The record timer stays off because nothing is recording.
  EXPECT_EQ(frm->SegmentMinutes(), 10);
  EXPECT_FALSE(frm->TimerRecord().isActive());
  EXPECT_EQ(view.format, kBlanks + "MP3: 64 Kbps, Stereo");
  EXPECT_EQ(frm->FormatText(), view.format);
  EXPECT_EQ(view.stationList, std::vector<std::string>{"Emissora 1"});
  EXPECT_EQ(view.shownIndex, 0);
  // The list shows "Emissora 1" for the empty name, but the station display shows the stored empty
  // name.
  EXPECT_EQ(view.shownName, "");
  EXPECT_EQ(view.shownLast, 0);
  EXPECT_EQ(view.recordingSource, "0");
  EXPECT_EQ(frm->CurrentStation(), 0);

  // A second load reads the file and leaves it as it is.
  frm.reset();
  // The previous session is reset first, so only one session has the file open. The file must come
  // back byte-identical.
  Load();
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(SettingsTest, KeysAndSectionsAreReadRegardlessOfCase) {
  // LF-only lines and mixed-case keys. Station 1 has card 1 and channel 1 (panning 16384); station
  // 2 has card 0 and channel 2 (panning 0). Formato=13 is 320 Kbps, and station 1's missing name
  // is listed as "Emissora 1".
  Put("[GRAVACAO]\nformato=13\n[geral]\nautogravar=S\nmb livres=50\nDIASREC=7\ntemporec=3\n"
      "PRIORIDADE=N\nemissoras=2\n[local]\nr1=/srv/a\nR2=/srv/b\n[PLACA]\nr1=1\nr2=0\n"
      "[canal]\nR1=1\nr2=2\n[COPIA]\nr1=S\n[localcopia]\nR1=/srv/copy\n[controle]\nr1=1\n"
      "[EMISSORAS]\nr2=Dois\n");
  Load();
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(frm->Settings().Formato, "13");
  EXPECT_EQ(frm->Settings().AutoGravar, "S");
  EXPECT_EQ(frm->Settings().MBLivres, "50");
  EXPECT_EQ(frm->Settings().DiasRec, "7");
  EXPECT_EQ(frm->Settings().TempoRec, "3");
  ASSERT_EQ(frm->StationCount(), 2);
  EXPECT_EQ(frm->Station(0).Local, "/srv/a");
  EXPECT_EQ(frm->Station(1).Local, "/srv/b");
  EXPECT_EQ(frm->Station(0).Copia, "S");
  EXPECT_EQ(frm->Station(0).LocalCopia, "/srv/copy");
  EXPECT_EQ(frm->Station(0).Controle, "1");
  EXPECT_EQ(frm->Station(0).WaveIn->GetDeviceID(), 1);
  EXPECT_EQ(frm->Station(1).WaveIn->GetDeviceID(), 0);
  EXPECT_EQ(frm->Station(0).Volume->Panning(), 16384);
  EXPECT_EQ(frm->Station(1).Volume->Panning(), 0);
  EXPECT_EQ(frm->SegmentMinutes(), 3);
  EXPECT_EQ(view.format, kBlanks + "MP3: 320 Kbps, Stereo");
  EXPECT_EQ(view.stationList, (std::vector<std::string>{"Emissora 1", "Dois"}));
  EXPECT_EQ(view.recordingSource, "1");
}

TEST_F(SettingsTest, AccentedTextIsWindows1252InTheFileAndRoundTrips) {
  // As another program wrote it: single bytes.
  Put(Ini(1) +
      "[Emissoras]\r\nR1=R\xE1"
      "dio S\xE3o Jo\xE3o\r\n");
  Load();
  EXPECT_EQ(frm->Station(0).Emissoras, "Rádio São João");
  EXPECT_EQ(view.shownName, "Rádio São João");
  EXPECT_EQ(view.stationList, std::vector<std::string>{"Rádio São João"});

  // Written by us: single bytes again, and read back the same.
  PrivateProfile ini(IniPath());
  ini.WriteString("Emissoras", "R2", "Estúdio Nº 1 – Çé");
  ini.WriteString("Local", "R2", "/srv/Gravações/Emissora Ü");
  // The search runs over the raw bytes, so a match shows that the UTF-8 multi-byte forms were not
  // written to the file.
  EXPECT_NE(Bytes().find("R2=Est\xFA"
                         "dio N\xBA 1 \x96 \xC7\xE9\r\n"),
            std::string::npos);
  EXPECT_NE(Bytes().find("R2=/srv/Grava\xE7\xF5"
                         "es/Emissora \xDC\r\n"),
            std::string::npos);
  EXPECT_EQ(ini.ReadString("Emissoras", "R2"), "Estúdio Nº 1 – Çé");
  EXPECT_EQ(ini.ReadString("Local", "R2"), "/srv/Gravações/Emissora Ü");
  EXPECT_EQ(ini.ReadString("Emissoras", "R1"), "Rádio São João");
}

TEST_F(SettingsTest, ChannelGivesPanningAndCardGivesDevice) {
  // One wave-in and one volume are shared by all cases. Setting panningBefore each time shows what
  // a value outside 0..2 leaves untouched.
  TMMWaveIn wave(nullptr, sim.get());
  TMMVolume volume(nullptr);
  struct Case {
    const char* canal;
    const char* placa;
    int panningBefore;
    int panning;
    int device;
  };
  // "5" and "-1" parse as numbers but are not channels, so panning keeps its previous value while
  // the card is still applied. "+1"/"+2" parse as 1 and 2.
  const Case cases[] = {
      {"0", "0", 0, -16384, 0},     {"1", "3", 0, 16384, 3},   {"2", "1", -16384, 0, 1},
      {"2", "7", 16384, 0, 7},      {"5", "2", 1234, 1234, 2},  // not a channel: left as it was
      {"-1", "2", -4321, -4321, 2},                             //
      {"+1", "+2", 0, 16384, 2},  // a sign is part of a decimal number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Canal ") + c.canal);
    volume.SetPanning(c.panningBefore);
    StationSettings s;
    s.WaveIn = &wave;
    s.Volume = &volume;
    s.Canal = c.canal;
    s.Placa = c.placa;
    ConfigureStationChain(s);
    EXPECT_EQ(volume.Panning(), c.panning);
    EXPECT_EQ(wave.GetDeviceID(), c.device);
  }
}

// Both values are converted before anything is applied. A bad card or channel therefore throws
// EConvertError, quoting the raw text, and leaves device 5 and panning 777 as set.
TEST_F(SettingsTest, UnreadableCardOrChannelChangesNothingAndRaises) {
  TMMWaveIn wave(nullptr, sim.get());
  TMMVolume volume(nullptr);
  struct Case {
    const char* placa;
    const char* canal;
    const char* message;
  };
  // A leading space and a decimal point are both rejected, as are empty and non-numeric texts.
  const Case cases[] = {
      {"x", "1", "'x' is not a valid integer value"},
      {"", "1", "'' is not a valid integer value"},
      {"1", "Direito", "'Direito' is not a valid integer value"},
      {"1", "", "'' is not a valid integer value"},
      {" 1", "1", "' 1' is not a valid integer value"},
      {"1", "1.0", "'1.0' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.placa) + "/" + c.canal);
    wave.SetDeviceID(5);
    volume.SetPanning(777);
    StationSettings s;
    s.WaveIn = &wave;
    s.Volume = &volume;
    s.Placa = c.placa;
    s.Canal = c.canal;
    try {
      ConfigureStationChain(s);
      // Reached only when ConfigureStationChain returns without throwing.
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(wave.GetDeviceID(), 5);
    EXPECT_EQ(volume.Panning(), 777);
  }
}

TEST_F(SettingsTest, EmptyNamesAreListedByNumberButShownBlank) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {{"Rádio Um", "Dois", ""}, {"Rádio Um", "Dois", "Emissora 3"}},
      {{"", "", "Três"}, {"Emissora 1", "Emissora 2", "Três"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed[0]);
    // Names are converted with Utf8ToCp1252 so the file holds them as cfg.ini stores them.
    std::string ini = Ini(3) + "[Emissoras]\r\n";
    for (size_t i = 0; i < c.names.size(); ++i)
      ini += "R" + std::to_string(i + 1) + "=" + Utf8ToCp1252(c.names[i]) + "\r\n";
    Put(ini);
    // The view is reset per case, so stationListCalls == 1 counts this load alone.
    view = SettingsView();
    Load();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.stationList, c.listed);
    EXPECT_EQ(view.stationListCalls, 1);
    EXPECT_EQ(view.shownIndex, 0);
    EXPECT_EQ(view.shownName, c.names[0]);  // as stored, blank included
    EXPECT_EQ(view.shownLast, 2);
    // StationListName(name, n) must agree with the list sent to the view. For example, ("", 3)
    // gives "Emissora 3" and ("Dois", 2) gives "Dois".
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(StationListName(frm->Station(n - 1).Emissoras, n),
                c.listed[static_cast<size_t>(n - 1)]);
  }
}

// Only the accented letters in this table are mapped, and º/ª become o/a, so "Nº 1" becomes "No
// 1". Every occurrence is replaced. Grave accents, ñ and diaereses other than ü pass through
// unchanged.
TEST(NormalizeStationName, ReplacesEveryListedLetterAndNothingElse) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"Rádio São João", "Radio Sao Joao"},
      {"Nº 1", "No 1"},
      {"1ª Rádio", "1a Radio"},
      {"àâáã ÃÁÂÀ", "aaaa AAAA"},
      {"éê ÊÉ", "ee EE"},
      {"í Í", "i I"},
      {"õôó ÕÓÔ", "ooo OOO"},
      {"úü ÚÜ", "uu UU"},
      {"ç Ç", "c C"},
      {"º ª", "o a"},
      {"ããã ççç", "aaa ccc"},  // every occurrence
      // Letters outside the list pass unchanged.
      {"è ì ò ù È Ì Ò Ù", "è ì ò ù È Ì Ò Ù"},
      {"ñ Ñ ö ë ï", "ñ Ñ ö ë ï"},
      {"Rádio è São", "Radio è Sao"},
      {"", ""},
      {"Plain FM 99.1", "Plain FM 99.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeStationName(c.typed), c.stored) << c.typed;
}

// Values the recorder cannot use: each is reported, and the recorder goes on with what it can.
TEST_F(SettingsTest, UnusableGeneralValuesAreReportedAndReplaced) {
  // stations is the count the session ends up with; intervalMs is SegmentMinutes × 60000.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;  // of a file for 8 stations
    int stations;
    int intervalMs;
    std::vector<std::string> messages;  // exact texts; "*" for any text
  };
  // Traced cases: Emissoras=x or empty falls back to 1 station, 9 in an eight-station file leaves
  // 8, and 0 or -2 gives 1. TempoRec outside 1..1440 gives 10 minutes (600000 ms), 1 gives 60000
  // ms and 1440 gives 86400000 ms.
  const std::vector<Case> cases = {
      {"count not a number",
       {{"Emissoras=8", "Emissoras=x"}},
       1,
       600000,
       {"'x' is not a valid integer value (cfg.ini [Geral] Emissoras)"}},
      {"count empty",
       {{"Emissoras=8", "Emissoras="}},
       1,
       600000,
       {"'' is not a valid integer value (cfg.ini [Geral] Emissoras)"}},
      {"count too high", {{"Emissoras=8", "Emissoras=9"}}, 8, 600000, {"*"}},
      {"count zero", {{"Emissoras=8", "Emissoras=0"}}, 1, 600000, {"*"}},
      {"count negative", {{"Emissoras=8", "Emissoras=-2"}}, 1, 600000, {"*"}},
      {"TempoRec not a number",
       {{"Emissoras=8", "Emissoras=3"}, {"TempoRec=10", "TempoRec=dez"}},
       3,
       600000,
       {"'dez' is not a valid integer value (cfg.ini [Geral] TempoRec)"}},
      {"TempoRec empty",
       {{"TempoRec=10", "TempoRec="}},
       8,
       600000,
       {"'' is not a valid integer value (cfg.ini [Geral] TempoRec)"}},
      // Out of 1..1440 minutes: told, and the segments are of 10 minutes.
      {"TempoRec zero",
       {{"TempoRec=10", "TempoRec=0"}},
       8,
       600000,
       {"'0' não serve como minutos por arquivo, de 1 a 1440 (cfg.ini [Geral] TempoRec): as "
        "emissoras gravam arquivos de 10 minutos"}},
      {"TempoRec negative",
       {{"TempoRec=10", "TempoRec=-5"}},
       8,
       600000,
       {"'-5' não serve como minutos por arquivo, de 1 a 1440 (cfg.ini [Geral] TempoRec): as "
        "emissoras gravam arquivos de 10 minutos"}},
      {"TempoRec past a day",
       {{"TempoRec=10", "TempoRec=2000000"}},
       8,
       600000,
       {"'2000000' não serve como minutos por arquivo, de 1 a 1440 (cfg.ini [Geral] TempoRec): as "
        "emissoras gravam arquivos de 10 minutos"}},
      {"TempoRec one", {{"TempoRec=10", "TempoRec=1"}}, 8, 60000, {}},
      {"TempoRec a day", {{"TempoRec=10", "TempoRec=1440"}}, 8, 1440 * 60000, {}},
      {"Formato not a number",
       {{"Formato=4", "Formato=x"}},
       8,
       600000,
       {"'x' is not a valid integer value (cfg.ini [Gravacao] Formato)"}},
      {"MB Livres not a number",
       {{"MB Livres=200", "MB Livres=muito"}},
       8,
       600000,
       {"'muito' is not a valid integer value (cfg.ini [Geral] MB Livres): sem limite de espaço "
        "livre"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ini = Ini(8);
    // Edits apply to a fresh eight-station file each time. The TempoRec-not-a-number case also
    // lowers the count to 3.
    for (const auto& [from, to] : c.edits) ini = With(ini, from, to);
    Put(ini);
    view = SettingsView();
    Load();
    EXPECT_EQ(frm->StationCount(), c.stations);
    // The list length and the last index shown both follow the count actually used, not the text
    // in the file.
    EXPECT_EQ(static_cast<int>(view.stationList.size()), c.stations);
    EXPECT_EQ(view.shownLast, c.stations - 1);
    EXPECT_EQ(frm->SegmentMinutes() * 60000, c.intervalMs);
    ASSERT_EQ(view.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      // "*" accepts any non-empty text, for cases whose wording is not pinned.
      if (c.messages[i] == "*")
        EXPECT_FALSE(view.messages[i].empty());
      else
        EXPECT_EQ(view.messages[i], c.messages[i]);
    }
    for (int i = 0; i < c.stations; ++i) EXPECT_TRUE(frm->Station(i).Configured) << i;
    // Slots from the count up to kMaxStations stay unconfigured.
    for (int i = c.stations; i < kMaxStations; ++i) EXPECT_FALSE(frm->Station(i).Configured) << i;
  }
}

// Formato outside 0..13 leaves the rate blank in the label ("MP3:  Kbps"), binds the counted
// stations' encoders at br128, and reports one message.
TEST_F(SettingsTest, FormatOutsideTheListNeverReachesAnEncoder) {
  struct Case {
    const char* formato;
    const char* label;  // after the twenty blanks
    TMMBitrates bitrate;
  };
  const Case cases[] = {
      {"0", "MP3: 32 Kbps, Stereo", br32},   {"4", "MP3: 64 Kbps, Stereo", br64},
      {"8", "MP3: 128 Kbps, Stereo", br128}, {"13", "MP3: 320 Kbps, Stereo", br320},
      {"14", "MP3:  Kbps, Stereo", br128},   {"-1", "MP3:  Kbps, Stereo", br128},
      {"99", "MP3:  Kbps, Stereo", br128},
  };
  // Runs in step with cases; k advances once per case.
  const bool inList[] = {true, true, true, true, false, false, false};
  size_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formato);
    // Three stations, so Station(3) exists but lies beyond the count.
    Put(With(Ini(3), "Formato=4", std::string("Formato=") + c.formato));
    view = SettingsView();
    Load();
    // A value outside the list is told, with the key and the rate the stations record at.
    if (inList[k++]) {
      EXPECT_TRUE(view.messages.empty());
    } else {
      EXPECT_EQ(view.messages,
                std::vector<std::string>{"'" + std::string(c.formato) +
                                         "' não é um formato da lista, de 0 a 13 (cfg.ini "
                                         "[Gravacao] Formato): as emissoras gravam a 128 Kbps"});
    }
    EXPECT_EQ(view.format, kBlanks + c.label);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frm->Station(i).Encoder->Bitrate(), c.bitrate) << i;
    // Stations beyond the count are not bound: their encoders keep their own setting.
    EXPECT_EQ(frm->Station(3).Encoder->Bitrate(), br128);
  }
}

TEST_F(SettingsTest, StationWithUnreadableCardOrChannelIsReportedAndNotConfigured) {
  // Station 2's card becomes "um" and station 3's channel becomes empty. Station 1 stays valid.
  Put(With(With(Ini(3), "[Placa]\r\nR2=1", "[Placa]\r\nR2=um"), "[Canal]\r\nR3=2",
           "[Canal]\r\nR3="));
  Load();
  // One message per faulty station, in station order, each naming the key. Both stations stay
  // listed but unconfigured.
  EXPECT_EQ(view.messages,
            (std::vector<std::string>{"'um' is not a valid integer value (cfg.ini [Placa] R2)",
                                      "'' is not a valid integer value (cfg.ini [Canal] R3)"}));
  EXPECT_EQ(frm->StationCount(), 3);
  EXPECT_TRUE(frm->Station(0).Configured);
  EXPECT_FALSE(frm->Station(1).Configured);
  EXPECT_FALSE(frm->Station(2).Configured);
  EXPECT_EQ(view.stationList.size(), 3u);  // still listed
}

// Only exactly "S" raises the priority; "s" and "" do not.
TEST_F(SettingsTest, PriorityIsRaisedOnlyForCapitalS) {
  const std::pair<const char*, int> cases[] = {{"S", 1}, {"N", 0}, {"s", 0}, {"", 0}};
  for (const auto& [value, raised] : cases) {
    SCOPED_TRACE(value);
    Put(With(Ini(1), "Prioridade=N", std::string("Prioridade=") + value));
    int calls = 0;
    frm = std::make_unique<TFrmGravar>(IniPath(), sim.get(), &view);
    // The hook is set before LoadConfiguration, since the load is what calls it.
    frm->RaiseOwnPriority = [&calls] { ++calls; };
    frm->LoadConfiguration();
    EXPECT_EQ(calls, raised);
  }
}

// The settings panel's save --------------------------------------------------------------------

class SaveTest : public SettingsTest {
 protected:
  // The form as the panel shows station `station` (0-based) of a loaded two-station file.
  TFrmGravar::SettingsForm Form(int station = 1) {
    TFrmGravar::SettingsForm f;
    // Formato 8 is the 128 Kbps entry.
    f.Formato = 8;
    f.AutoGravar = true;
    f.Prioridade = false;
    f.DiasRec = "45";
    f.TempoRec = "15";
    f.Emissoras = "2";
    f.Station = station;
    f.Name = "Radio Nova";
    f.Local = (root / "novo").string();
    f.Placa = 1;
    f.Controle = 1;
    f.Canal = 0;
    f.Copia = true;
    f.LocalCopia = (root / "copia").string();
    // Both folders are created, because a save that names a missing folder is refused; see the
    // refusal cases.
    fs::create_directories(f.Local);
    fs::create_directories(f.LocalCopia);
    return f;
  }
  void LoadTwo() {
    Put(Ini(2));
    fs::create_directories(root / "R1");
    fs::create_directories(root / "R2");
    Load();
    // Messages left by the load are cleared, so each save starts from an empty list.
    view.messages.clear();
  }
};

TEST_F(SaveTest, OneWriteOfTheGeneralKeysAndTheStationsOwn) {
  LoadTwo();
  // Station index 1, so the form's station keys land under R2.
  frm->SetCurrentStation(1);
  const TFrmGravar::SettingsForm f = Form();
  ASSERT_TRUE(frm->SaveAndApply(f));
  EXPECT_TRUE(view.messages.empty()) << view.messages[0];
  PrivateProfile ini(IniPath());
  struct Key {
    const char *section, *key, *value;
  };
  const std::string local = f.Local, copy = f.LocalCopia, r1 = (root / "R1").string();
  // MB Livres is not in the form and keeps 200. R1's keys keep their loaded values.
  const Key keys[] = {
      {"Gravacao", "Formato", "8"},  {"Geral", "AutoGravar", "S"},
      {"Geral", "Prioridade", "N"},  {"Geral", "DiasRec", "45"},
      {"Geral", "TempoRec", "15"},   {"Geral", "Emissoras", "2"},
      {"Geral", "MB Livres", "200"}, {"Local", "R2", local.c_str()},
      {"Placa", "R2", "1"},          {"Controle", "R2", "1"},
      {"Canal", "R2", "0"},          {"Emissoras", "R2", "Radio Nova"},
      {"Copia", "R2", "S"},          {"LocalCopia", "R2", copy.c_str()},
      {"Local", "R1", r1.c_str()},   {"Placa", "R1", "0"},
  };
  for (const Key& k : keys)
    EXPECT_EQ(ini.ReadString(k.section, k.key), k.value) << k.section << " " << k.key;
  // Applied to the idle station at once; general settings wait for the next start.
  EXPECT_FALSE(frm->RestartPending());
  EXPECT_EQ(frm->Station(1).Local, local);
  EXPECT_EQ(frm->Station(1).Placa, "1");
  EXPECT_EQ(frm->Station(1).Copia, "S");
  EXPECT_EQ(frm->Station(1).LocalCopia, copy);
  EXPECT_EQ(view.card, "1");
  EXPECT_EQ(view.recordingSource, "1");
  EXPECT_EQ(frm->SegmentMinutes(), 10);

  // The backup box unticked: "N", and the old backup folder stays in the file.
  TFrmGravar::SettingsForm g = f;
  // With Copia unticked, the file gets "N" and LocalCopia is not overwritten, even though the form
  // carries a new path.
  g.Copia = false;
  g.LocalCopia = "/somewhere/else";
  ASSERT_TRUE(frm->SaveAndApply(g));
  EXPECT_EQ(ini.ReadString("Copia", "R2"), "N");
  EXPECT_EQ(ini.ReadString("LocalCopia", "R2"), copy);
}

// A changed count is written to the file and shows the restart message. Nothing is applied: the
// station count and the folders stay as loaded.
TEST_F(SaveTest, ANewStationCountWaitsForARestart) {
  LoadTwo();
  TFrmGravar::SettingsForm f = Form(0);
  f.Emissoras = "3";
  ASSERT_TRUE(frm->SaveAndApply(f));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], "Reinicie o Aplicativo para que as alterações tenham efeito");
  EXPECT_TRUE(frm->RestartPending());
  EXPECT_EQ(frm->StationCount(), 2);
  EXPECT_EQ(frm->Station(0).Local, (root / "R1").string());  // nothing applied
  EXPECT_EQ(PrivateProfile(IniPath()).ReadString("Geral", "Emissoras"), "3");
  // Pending for the rest of the run, even when the count is set back.
  f.Emissoras = "2";
  // Once pending, every later save repeats the message, even one that restores the original count.
  ASSERT_TRUE(frm->SaveAndApply(f));
  EXPECT_EQ(view.messages.size(), 2u);
}

TEST_F(SaveTest, InputThatWouldStopAStationIsRefusedAndNothingWritten) {
  LoadTwo();
  const std::string before = Bytes();
  fs::create_directories(root / "locked");
  // Read and execute only, with no write: a folder that cannot be recorded into.
  fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores these permissions, so the locked case is skipped under root.
  const bool rootUser = geteuid() == 0;  // root writes anywhere
  struct Case {
    const char* what;
    std::function<void(TFrmGravar::SettingsForm&)> change;
    const char* message;  // its start
  };
  // Ranges as traced: DiasRec 1..100, TempoRec 5 and 61 refused, Emissoras 9 or empty refused,
  // Canal -1 and Controle 2 refused. Also refused: a name with a letter outside Windows-1252, and
  // a backup folder equal to the recording folder even when spelled with "/.".
  const Case cases[] = {
      {"days", [](auto& f) { f.DiasRec = "abc"; }, "Tempo de gravação"},
      {"days out of range", [](auto& f) { f.DiasRec = "101"; }, "Tempo de gravação"},
      {"no days", [](auto& f) { f.DiasRec = "0"; }, "Tempo de gravação: informe de 1 a 100"},
      {"minutes", [](auto& f) { f.TempoRec = "5"; }, "Gerar arquivos de"},
      {"minutes", [](auto& f) { f.TempoRec = "61"; }, "Gerar arquivos de"},
      {"stations", [](auto& f) { f.Emissoras = "9"; }, "Nº de Emissoras"},
      {"stations", [](auto& f) { f.Emissoras = ""; }, "Nº de Emissoras"},
      {"channel", [](auto& f) { f.Canal = -1; }, "Canal"},
      {"source line", [](auto& f) { f.Controle = 2; }, "Controle"},
      {"name", [](auto& f) { f.Name = "Rádio \u20ac\u4e2d"; }, "O nome da emissora"},
      {"no folder", [this](auto& f) { f.Local = (root / "missing").string(); },
       "Local de gravação inexistente"},
      {"backup missing", [this](auto& f) { f.LocalCopia = (root / "gone").string(); },
       "Local da cópia de segurança inexistente"},
      {"backup is the folder", [](auto& f) { f.LocalCopia = f.Local + "/."; },
       "O local da cópia de segurança deve ser diferente"},
      {"locked folder", [this](auto& f) { f.Local = (root / "locked").string(); },
       "Local de gravação inexistente"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (rootUser && std::string(c.what) == "locked folder") continue;
    TFrmGravar::SettingsForm f = Form();
    c.change(f);
    view.messages.clear();
    EXPECT_FALSE(frm->SaveAndApply(f));
    ASSERT_EQ(view.messages.size(), 1u);
    // rfind(prefix, 0) == 0 means the message starts with the prefix.
    EXPECT_EQ(view.messages[0].rfind(c.message, 0), 0u) << view.messages[0];
    EXPECT_EQ(Bytes(), before);
    EXPECT_FALSE(frm->RestartPending());
  }
  // The euro sign is a Windows-1252 letter: accepted.
  TFrmGravar::SettingsForm f = Form();
  // The euro sign has a Windows-1252 code, so this name is saved and read back unchanged.
  f.Name = "Rádio \u20ac";
  EXPECT_TRUE(frm->SaveAndApply(f));
  EXPECT_EQ(PrivateProfile(IniPath()).ReadString("Emissoras", "R2"), "Rádio \u20ac");
  // Write access is restored so TearDown's remove_all can delete the folder.
  fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST_F(SaveTest, WhileRecordingOnlyTheBackupReachesTheRunningStation) {
  LoadTwo();
  // Starting is asynchronous, so events are pumped, at most 200 times, until the session reports
  // recording.
  frm->BGravarClick();
  for (int i = 0; i < 200 && !frm->IsRecording(); ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(frm->IsRecording());
  frm->SetCurrentStation(1);
  const std::string local = frm->Station(1).Local;
  const TFrmGravar::SettingsForm f = Form();
  ASSERT_TRUE(frm->SaveAndApply(f));
  // The running station keeps its folder, card and Controle and takes only the backup settings.
  // The file still receives the new folder.
  EXPECT_EQ(frm->Station(1).Local, local);
  EXPECT_EQ(frm->Station(1).Placa, "1");  // as loaded: station 2 has card 1
  EXPECT_EQ(frm->Station(1).Controle, "0");
  EXPECT_EQ(frm->Station(1).Copia, "S");
  EXPECT_EQ(frm->Station(1).LocalCopia, f.LocalCopia);
  EXPECT_EQ(PrivateProfile(IniPath()).ReadString("Local", "R2"), f.Local);
  // Stopping is asynchronous as well. The test waits for it so TearDown does not destroy a
  // recording session.
  frm->BStopClick();
  for (int i = 0; i < 200 && frm->IsRecording(); ++i) QCoreApplication::processEvents();
}

}  // namespace
