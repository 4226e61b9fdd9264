/*
 * Builds a fixed-size modal dialog in code and publishes it through the global ChannelSettings
 * pointer for as long as it lives. The lists start with nothing selected, so the caller has to set
 * their indices before showing it. The code here neither checks nor stores a choice.
 */
#include "testprog/channel_settings.h"

#include <QGuiApplication>
#include <QScreen>

#include "testprog/form_building.h"
#include "testprog/vcl_controls.h"

namespace testprog {

TChannelSettings* ChannelSettings = nullptr;

TChannelSettings::TChannelSettings(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ChannelSettings"));
  setWindowTitle(QStringLiteral("ChannelSettings"));
  setFont(DesignFont());
  setFixedSize(277, 165);
  Label1 = NewLabel(this, QStringLiteral("Label1"), QStringLiteral("Verstärkung"), {8, 15, 100, 15});
  // Item order is part of the contract, because the index is the gain: index 2, "4x/100x", is the
  // gain for which ChannelScale gives 1/4.
  ComboBox1 = NewComboBox(this, QStringLiteral("ComboBox1"),
                          {QStringLiteral("keine Verstärkung "), QStringLiteral("2x/10x Verstärkung"),
                           QStringLiteral("4x/100x Verstärkung"), QStringLiteral("8x/1000x Verstärkung")},
                          {112, 12, 157, 21});
  Label2 = NewLabel(this, QStringLiteral("Label2"), QStringLiteral("Spannungsbereich"), {8, 47, 100, 15});
  // Index 0 must stay unipolar, since ChannelScale treats range 0 as such.
  ComboBox2 = NewComboBox(this, QStringLiteral("ComboBox2"),
                          {QStringLiteral("unipolar (0..10V)"), QStringLiteral("bipolar (-10..10V)")}, {112, 44, 157, 21});
  Label3 = NewLabel(this, QStringLiteral("Label3"), QStringLiteral("Oversampling"), {8, 79, 100, 15});
  ComboBox3 = NewComboBox(this, QStringLiteral("ComboBox3"),
                          {QStringLiteral("kein Oversampling"), QStringLiteral("2x Oversampling"),
                           QStringLiteral("4x Oversampling"), QStringLiteral("8x Oversampling"),
                           QStringLiteral("16x Oversampling")},
                          {112, 76, 157, 21});
  Button1 = NewButton(this, QStringLiteral("Button1"), QStringLiteral("OK"), {194, 132, 75, 25});
  OnClick(Button1, [this] { Button1Click(); });
  // Needs the fixed size set above, because rect() supplies half the dialog's extent. Without a
  // primary screen the position is left to the window system.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  ChannelSettings = this;
}

TChannelSettings::~TChannelSettings() {
  // Clears the pointer only if it still refers to this dialog, so destroying an older instance
  // does not drop a newer one.
  if (ChannelSettings == this) ChannelSettings = nullptr;
}

void TChannelSettings::Button1Click() { accept(); }

}  // namespace testprog
