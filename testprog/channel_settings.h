#pragma once
// TChannelSettings, the dialog that sets one A/D channel's gain, voltage range
// and oversampling: three lists with their labels and "OK". The item index of
// each list is the value it sets. The main window fills the lists, shows the
// dialog modally and takes the lists' values back however it was closed.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace testprog {

class TChannelSettings final : public QDialog {
 public:
  explicit TChannelSettings(QWidget* parent = nullptr);
  ~TChannelSettings() override;

  // "OK": closes the dialog.
  void Button1Click();

  QLabel* Label1 = nullptr;
  QComboBox* ComboBox1 = nullptr;  // gain
  QLabel* Label2 = nullptr;
  QComboBox* ComboBox2 = nullptr;  // range
  QLabel* Label3 = nullptr;
  QComboBox* ComboBox3 = nullptr;  // oversampling
  QPushButton* Button1 = nullptr;  // "OK"
};

// The program's channel settings dialog while it exists (the program block creates it once).
extern TChannelSettings* ChannelSettings;

}  // namespace testprog
