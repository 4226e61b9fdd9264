#pragma once
// TChannelSettings, the dialog that sets one A/D channel's gain, voltage range
// and oversampling: three lists with their labels and "OK".

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace testprog {

class TChannelSettings final : public QDialog {
 public:
  explicit TChannelSettings(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QComboBox* ComboBox1 = nullptr;  // gain
  QLabel* Label2 = nullptr;
  QComboBox* ComboBox2 = nullptr;  // range
  QLabel* Label3 = nullptr;
  QComboBox* ComboBox3 = nullptr;  // oversampling
  QPushButton* Button1 = nullptr;  // "OK"
};

}  // namespace testprog
