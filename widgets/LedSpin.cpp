/*
 * Builds the field from an LED label and two auto-repeating buttons. Every change goes through
 * setValue, which clamps it, redraws the digits and calls onChange. Buttons, wheel and arrow keys
 * use Step, which wraps around the range. Typed digits use Type, where firstDigit_ pairs two keys
 * into one number, and a step, Escape, a refused key or a focus change resets it to -1.
 */
#include "widgets/LedSpin.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>

#include "widgets/LedLabel.h"

TLedSpin::TLedSpin(QWidget* parent, int minimum, int maximum)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), value_(minimum) {
  led_ = new TLedLabel(this, 2, QColor(255, 215, 0), 3);
  led_->move(1, 1);  // inside the frame that shows the keyboard's focus
  const QSize led = led_->sizeHint();
  const QString style =
      "QPushButton{background:#3a3d44;color:#ddd;border:1px solid #666;border-radius:2px;"
      "font:bold 8px;} QPushButton:hover{background:#4b4f58;}";
  up_ = new QPushButton("▲", this);
  down_ = new QPushButton("▼", this);
  for (QPushButton* b : {up_, down_}) {
    b->setStyleSheet(style);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
  }
  // With an odd total height the lower button gets the extra pixel: a total of 25 gives up 12 and
  // down 13.
  const int h = (led.height() + 2) / 2;
  up_->setGeometry(led.width() + 4, 0, 14, h);
  down_->setGeometry(led.width() + 4, h, 14, led.height() + 2 - h);
  setFixedSize(led.width() + 18, led.height() + 2);
  setFocusPolicy(Qt::StrongFocus);
  QObject::connect(up_, &QPushButton::clicked, this, [this] { Step(1); });
  QObject::connect(down_, &QPushButton::clicked, this, [this] { Step(-1); });
  // value_ already equals minimum, so this only writes the digits to the LED and calls no
  // onChange.
  setValue(minimum);
}

void TLedSpin::setValue(int value) {
  const int v = value < minimum_ ? minimum_ : value > maximum_ ? maximum_ : value;
  const bool changed = v != value_;
  value_ = v;
  // Zero-padded to two places, so 7 shows as 07.
  led_->setText(QString("%1").arg(value_, 2, 10, QChar('0')));
  if (changed && onChange) onChange(value_);
}

void TLedSpin::Step(int by) {
  firstDigit_ = -1;
  const int span = maximum_ - minimum_ + 1;
  // Adding span before the second modulo keeps a negative remainder in range: for 0..59 at 0, a
  // step of -1 gives (-1 % 60 + 60) % 60 = 59.
  setValue(minimum_ + ((value_ - minimum_ + by) % span + span) % span);
}

bool TLedSpin::Type(int digit) {
  const bool first = firstDigit_ < 0;
  const int v = first ? digit : firstDigit_ * 10 + digit;
  // For 0..23, a 2 then a 5 makes 25 and is refused, so the 2 stays shown.
  if (v < minimum_ || v > maximum_) return false;
  setValue(v);
  // The first digit shows at once, so that a number of one digit needs one key.
  firstDigit_ = first ? digit : -1;
  return true;
}

void TLedSpin::wheelEvent(QWheelEvent* e) {
  Step(e->angleDelta().y() > 0 ? 1 : -1);
  e->accept();
}

void TLedSpin::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Up:
      Step(1);
      return;
    case Qt::Key_Down:
      Step(-1);
      return;
    case Qt::Key_Backspace: {
      // Integer division drops the last digit, so 23 becomes 2, and a result under minimum is
      // raised to it.
      const int v = std::max(value_ / 10, minimum_);
      setValue(v);
      firstDigit_ = v < 10 ? v : -1;  // a next digit comes after it
      return;
    }
    case Qt::Key_Escape:
      firstDigit_ = -1;
      return;
    default:
      break;
  }
  const QString text = e->text();
  if (text.isEmpty() || !text.at(0).isPrint()) {
    QWidget::keyPressEvent(e);  // Tab, Enter and the like are the window's
    return;
  }
  for (const QChar c : text) {
    const bool digit = c >= QChar('0') && c <= QChar('9');
    if (!digit || !Type(c.unicode() - '0')) {
      firstDigit_ = -1;  // the next digit begins a number again
      QApplication::beep();
      break;
    }
  }
  e->accept();
}

void TLedSpin::mousePressEvent(QMouseEvent* e) {
  e->accept();  // a click is for the field, not the start of dragging the window
}

void TLedSpin::focusInEvent(QFocusEvent* e) {
  firstDigit_ = -1;
  update();
  QWidget::focusInEvent(e);
}

void TLedSpin::focusOutEvent(QFocusEvent* e) {
  firstDigit_ = -1;
  update();
  QWidget::focusOutEvent(e);
}

void TLedSpin::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QSize led = led_->sizeHint();
  p.setPen(hasFocus() ? QColor(255, 215, 0) : QColor(0x55, 0x55, 0x55));
  // Drawn one pixel around the LED at (1, 1), in gold only while focused.
  p.drawRect(0, 0, led.width() + 1, led.height() + 1);
}
