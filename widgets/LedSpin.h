#pragma once
// A two-digit number on an LED display with small up and down buttons beside it, as the hour
// and minute fields of a hardware front panel: it counts within its range and wraps around.
// Clicked or tabbed into, it takes digits from the keyboard (two make a number; a key that
// would leave the range, or is no digit, is refused), the arrow keys step it and Backspace
// drops its last digit.

#include <QWidget>
#include <functional>

class TLedLabel;
class QPushButton;

class TLedSpin : public QWidget {
 public:
  TLedSpin(QWidget* parent, int minimum, int maximum);
  int value() const { return value_; }
  void setValue(int value);
  // Called with the new value whenever it changes.
  std::function<void(int)> onChange;

 protected:
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Step(int by);
  // False, with the field kept, when the digit would make a number out of range.
  bool Type(int digit);

  TLedLabel* led_;
  QPushButton* up_;
  QPushButton* down_;
  int minimum_, maximum_;
  int value_;
  int firstDigit_ = -1;  // typed, waiting for the second
};
