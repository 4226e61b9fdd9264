#pragma once
// Building a window the way its designer description reads: each control with
// its name, its place and size in its parent, and its caption.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace testprog {

struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

template <class Control>
Control* Placed(Control* control, const QString& name, TBounds bounds) {
  control->setObjectName(name);
  control->setGeometry(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
  return control;
}

inline QLabel* NewLabel(QWidget* parent, const QString& name, const QString& caption, TBounds bounds) {
  return Placed(new QLabel(caption, parent), name, bounds);
}

inline QPushButton* NewButton(QWidget* parent, const QString& name, const QString& caption, TBounds bounds) {
  auto* button = Placed(new QPushButton(caption, parent), name, bounds);
  button->setAutoDefault(false);
  return button;
}

inline QLineEdit* NewEdit(QWidget* parent, const QString& name, const QString& text, TBounds bounds) {
  return Placed(new QLineEdit(text, parent), name, bounds);
}

inline QCheckBox* NewCheckBox(QWidget* parent, const QString& name, const QString& caption, TBounds bounds) {
  return Placed(new QCheckBox(caption, parent), name, bounds);
}

inline QRadioButton* NewRadioButton(QWidget* parent, const QString& name, const QString& caption, TBounds bounds) {
  return Placed(new QRadioButton(caption, parent), name, bounds);
}

inline QGroupBox* NewGroupBox(QWidget* parent, const QString& name, const QString& caption, TBounds bounds) {
  return Placed(new QGroupBox(caption, parent), name, bounds);
}

// A raised panel; a caption, when it has one, sits in its middle behind its controls.
inline QLabel* NewPanel(QWidget* parent, const QString& name, TBounds bounds, const QString& caption = QString()) {
  auto* panel = Placed(new QLabel(caption, parent), name, bounds);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setAlignment(Qt::AlignCenter);
  return panel;
}

// A drop-down list (no free text) with no item selected.
inline QComboBox* NewComboBox(QWidget* parent, const QString& name, const QStringList& items, TBounds bounds) {
  auto* box = Placed(new QComboBox(parent), name, bounds);
  box->addItems(items);
  box->setCurrentIndex(-1);
  return box;
}

}  // namespace testprog
