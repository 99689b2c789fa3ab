// The player's window: its look offscreen (idle and playing), its size, and its controls
// wired to the logic: the station spin shows the station's name and folder (the recorder's
// when the player has none of its own), the folder field saves LocalPlay, the hour and minute
// are typed or stepped, "Play" looks up the calendar's day at the hour and minute fields. It
// needs a widget application, hence a main of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QEventLoop>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "TestRecordings.h"
#include "common/PrivateProfile.h"
#include "common/RecordingNames.h"
#include "platform/AudioOutput.h"
#include "player/FrmPlayWindow.h"
#include "widgets/Notifier.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void Pump(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

// Keys typed to whatever has the keyboard, as the keyboard gives them: characters as typed,
// and '<' Backspace, '^' and '_' the up and down arrows.
void Type(const std::string& keys) {
  for (const char c : keys) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the keyboard";
    if (c == '<')
      QTest::keyClick(target, Qt::Key_Backspace);
    else if (c == '^')
      QTest::keyClick(target, Qt::Key_Up);
    else if (c == '_')
      QTest::keyClick(target, Qt::Key_Down);
    else
      QTest::keyClick(target, c);
  }
}

// Share of the pixels of a picture that are not the panel's background.
double Drawn(const QImage& image) {
  int drawn = 0;
  const QRgb corner = image.pixel(image.width() / 2, 3);
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) drawn += image.pixel(x, y) != corner;
  return 4.0 * drawn / (image.width() * image.height());
}

class PlayerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(TEST_DATA_DIR) / ("playerwin_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "um");
    fs::create_directories(root / "dois");
    PrivateProfile ini((root / "cfg.ini").string());
    ini.WriteString("Geral", "Emissoras", "2");
    ini.WriteString("Emissoras", "R1", "Rádio Um");
    ini.WriteString("LocalPlay", "R1", (root / "um").string());
    ini.WriteString("LocalPlay", "R2", (root / "dois").string());
    Notifier::Hook() = [this](const std::string& t) { messages.push_back(t); };
    win = std::make_unique<TFrmPlayWindow>((root / "cfg.ini").string(),
                                           std::make_unique<SilentOutput>(1.0));
    win->FormCreate();
    win->show();
    win->activateWindow();
    QCoreApplication::processEvents();
  }
  // Today's recording of 15:30 to 15:40 in a folder.
  static void RecordTodayAt1530(const fs::path& folder) {
    const QDate today = QDate::currentDate();
    LocalTime d;
    d.year = today.year();
    d.month = today.month();
    d.day = today.day();
    const std::string day = DayStamp(d);
    WriteRecording(folder / (day + "1530a" + day + "1540.mp3"), 10);
  }
  void TearDown() override {
    win.reset();
    Notifier::Hook() = nullptr;
    fs::remove_all(root);
  }

  fs::path root;
  std::unique_ptr<TFrmPlayWindow> win;
  std::vector<std::string> messages;
};

TEST_F(PlayerWindowTest, RendersIdleAndPlaying) {
  EXPECT_EQ(win->size(), QSize(384, 536));
  EXPECT_TRUE(win->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(win->windowTitle(), "Kravo Tralven Sorvantelique (Player)");
  EXPECT_EQ(win->Calendario()->selectedDate(), QDate::currentDate());
  EXPECT_EQ(win->LedHora()->value(), 0);
  EXPECT_EQ(win->LedMinuto()->value(), 0);
  EXPECT_EQ(win->MEMusica()->text(), "00:00:00");
  EXPECT_EQ(win->LedLabelRadios()->text(), "Rádio Um");
  const QImage idle = win->grab().toImage();
  EXPECT_EQ(idle.size(), QSize(384, 536));
  EXPECT_GT(Drawn(idle), 0.2);
  EXPECT_TRUE(idle.save(TEST_OUTPUT_DIR "/player_idle.png"));

  // A recording of today at 15:30: Play at 15:37, typed.
  RecordTodayAt1530(root / "um");
  QTest::mouseClick(win->LedHora(), Qt::LeftButton);
  Type("15");
  QTest::mouseClick(win->LedMinuto(), Qt::LeftButton);
  Type("37");
  EXPECT_EQ(win->LedHora()->value(), 15);
  EXPECT_EQ(win->LedMinuto()->value(), 37);
  win->BTocarClick();
  Pump(1300ms);
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_FALSE(win->BTocar()->isEnabled());
  EXPECT_EQ(win->MEMusica()->text().left(7), "15:37:0");
  EXPECT_GT(win->TBProgressMusica()->value(), 60);  // 7 minutes of 10
  const QImage playing = win->grab().toImage();
  EXPECT_TRUE(playing.save(TEST_OUTPUT_DIR "/player_playing.png"));
  EXPECT_GT(Drawn(playing), 0.2);
  EXPECT_NE(playing, idle);
}

// The station spin shows the station's name (blank when it has none) and its folder; leaving
// the folder field stores it as that station's LocalPlay; a missing folder is told.
TEST_F(PlayerWindowTest, StationSpinAndFolderField) {
  win->SpinRadio()->setValue(1);
  EXPECT_EQ(win->LedLabelRadios()->text(), "");
  EXPECT_EQ(win->Diretorio()->text().toStdString(), (root / "dois").string());
  win->Diretorio()->setText(QString::fromStdString((root / "outra").string()));
  emit win->Diretorio()->editingFinished();
  EXPECT_EQ(PrivateProfile((root / "cfg.ini").string()).ReadString("LocalPlay", "R2"),
            (root / "outra").string());
  win->BTocarClick();
  EXPECT_EQ(messages, std::vector<std::string>{"Local dos arquivos de áudio inexistente!"});
  win->SpinRadio()->setValue(0);
  EXPECT_EQ(win->LedLabelRadios()->text(), "Rádio Um");
  EXPECT_EQ(win->Diretorio()->text().toStdString(), (root / "um").string());
}

// The window goes while the folder field has the keyboard (the player closed there): the field
// loses it after the logic has gone, and nothing is left to tell.
TEST_F(PlayerWindowTest, ClosesWithTheKeyboardInTheFolderField) {
  win->Diretorio()->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), win->Diretorio());
  win.reset();
}

// The hour and minute take typed digits: one shows at once, two make the number, and a digit
// that would leave the field's range (or any other character) is refused with the field kept;
// the arrows step and wrap, Backspace drops the last digit. A click gives the field the
// keyboard.
TEST_F(PlayerWindowTest, HourAndMinuteAreTyped) {
  TLedSpin* const hour = win->LedHora();
  TLedSpin* const minute = win->LedMinuto();
  struct Case {
    const char* what;
    TLedSpin* field;
    int before;
    const char* keys;
    int after;
  };
  const Case cases[] = {
      {"two digits", hour, 0, "15", 15},
      {"one digit", hour, 12, "7", 7},
      {"a leading zero", hour, 12, "07", 7},
      {"past 23: the second digit refused", hour, 0, "25", 2},
      {"after a refusal a number begins again", hour, 0, "2523", 23},
      {"a third digit begins again", hour, 0, "1523", 23},
      {"letters, signs and spaces refused", hour, 4, "x-+ ", 4},
      {"a letter between two digits", hour, 4, "1x5", 5},
      {"Backspace", hour, 0, "23<", 2},
      {"a digit after Backspace", hour, 0, "23<1", 21},
      {"up past 23 wraps", hour, 23, "^", 0},
      {"down from 0 wraps", hour, 0, "_", 23},
      {"59", minute, 0, "59", 59},
      {"past 59: the second digit refused", minute, 0, "60", 6},
      {"then a number of one digit", minute, 0, "605", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.field->setValue(c.before);
    win->Diretorio()->setFocus();  // leaving the field forgets a digit waiting for another
    QTest::mouseClick(c.field, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), c.field);
    Type(c.keys);
    EXPECT_EQ(c.field->value(), c.after);
  }
}

// A station without a LocalPlay of its own plays from the recorder's folder of that station,
// read from the same cfg.ini: the first "Play" finds the recording there.
TEST_F(PlayerWindowTest, WithoutLocalPlayTheRecordersFolder) {
  win.reset();
  fs::create_directories(root / "recorder");
  PrivateProfile ini((root / "cfg.ini").string());
  ini.WriteString("LocalPlay", "R2", "");
  ini.WriteString("Local", "R2", (root / "recorder").string());
  RecordTodayAt1530(root / "recorder");
  win = std::make_unique<TFrmPlayWindow>((root / "cfg.ini").string(),
                                         std::make_unique<SilentOutput>(1.0));
  win->FormCreate();
  win->show();
  win->SpinRadio()->setValue(1);
  EXPECT_EQ(win->Diretorio()->text().toStdString(), (root / "recorder").string());
  win->LedHora()->setValue(15);
  win->LedMinuto()->setValue(37);
  win->BTocarClick();
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_TRUE(win->Logic().Media().FileName().starts_with((root / "recorder").string()));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
