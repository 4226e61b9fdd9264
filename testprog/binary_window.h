#pragma once
// TBinary, the bit-pattern window: four framed quarters of eight channel lines
// each, which the display timers fill.

#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <array>

namespace testprog {

class TBinary final : public QWidget {
 public:
  explicit TBinary(QWidget* parent = nullptr);
  ~TBinary() override;

  std::array<QFrame*, 5> Bevel{};   // 1..4
  std::array<QLabel*, 37> Label{};  // 1..32 channels 0..31, 33..36 the headings
};

// The program's bit-pattern window while it exists (the program block creates it once).
extern TBinary* Binary;

}  // namespace testprog
