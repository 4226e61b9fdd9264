/*
 * Puts a layer over Qt widgets in which selection, panel layout and handler errors follow fixed
 * rules. TRadioGroup holds the selected index itself and pushes it onto its buttons; clicks and
 * program changes both pass through SetItemIndex, whose Click signal informs the window. The
 * OnChange and OnClick bindings lead a Qt signal into RunHandler, which turns an exception into a
 * message box. The font functions register their substitutes before they build a font.
 */
#include "testprog/vcl_controls.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <exception>

#include "platform/window_services.h"

namespace testprog {

// ---- TRadioGroup ----------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QString TRadioGroup::Item(int index) const {
  const QRadioButton* button = ItemButton(index);
  return button != nullptr ? button->text() : QString();
}

// An index outside the list gives nullptr, which Item turns into an empty text.
QRadioButton* TRadioGroup::ItemButton(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FButtons[static_cast<size_t>(index)];
}

void TRadioGroup::AddItem(const QString& text) {
  auto* button = new QRadioButton(text, this);
  // The group keeps the selection itself, so that "none" is possible.
  button->setAutoExclusive(false);
  const int index = Count();
  FButtons.push_back(button);
  // The index is fixed when the item is added; that holds because items are appended or cleared
  // together, never removed singly. Qt sends clicked for the user's action and not for setChecked,
  // so ShowSelection cannot lead back here.
  connect(button, &QRadioButton::clicked, this, [this, index] {
    SetItemIndex(index);
    ShowSelection();  // a click on the selected item leaves it selected
  });
  ArrangeButtons();
  ShowSelection();
  button->show();
}

void TRadioGroup::ClearItems() {
  // A handler of one of the items may be what clears them: the buttons go once it is done.
  for (QRadioButton* button : FButtons) {
    button->hide();
    button->deleteLater();
  }
  FButtons.clear();
  // The list is already empty here, so Count() - 1 is -1 and the selection becomes none; computed
  // before clear(), the old index would survive.
  FItemIndex = std::min(FItemIndex, Count() - 1);
}

void TRadioGroup::SetItemIndex(int index) {
  const int clamped = std::clamp(index, -1, Count() - 1);
  // An unchanged index emits nothing, so a Click handler may set the same index again without
  // recursion. With two items, 5 is cut to 1 before this comparison.
  if (clamped == FItemIndex) return;
  FItemIndex = clamped;
  // The buttons are brought in line before Click, so a handler finds them matching ItemIndex.
  ShowSelection();
  emit Click();
}

void TRadioGroup::ShowSelection() {
  for (int i = 0; i < Count(); ++i) FButtons[static_cast<size_t>(i)]->setChecked(i == FItemIndex);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  ArrangeButtons();
}

// The items share the height below the caption evenly, the rest split above and below.
void TRadioGroup::ArrangeButtons() {
  if (FButtons.empty()) return;
  const int captionHeight = QFontMetrics(font()).height();
  const int n = Count();
  // At least one pixel for each item, however low the group is. Height 100, a caption of 15 and 3
  // items give room 80, items of 26 and the first at 15 + 1 + 1 = 17.
  const int room = std::max(height() - captionHeight - 5, n);
  const int itemHeight = room / n;
  const int top = captionHeight + 1 + (room % n) / 2;
  for (int i = 0; i < n; ++i) {
    FButtons[static_cast<size_t>(i)]->setGeometry(8, top + i * itemHeight, std::max(width() - 12, 1), itemHeight);
  }
}

// ---- TStatusBar -----------------------------------------------------------

TStatusBar::TStatusBar(const std::vector<int>& panelWidths, QWidget* parent) : QWidget(parent), FWidths(panelWidths) {
  for (size_t i = 0; i < FWidths.size(); ++i) {
    auto* panel = new QLabel(this);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(2, 0, 2, 0);
    FPanels.push_back(panel);
  }
}

QString TStatusBar::PanelText(int index) const {
  if (index < 0 || index >= PanelCount()) return QString();
  return FPanels[static_cast<size_t>(index)]->text();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
  if (index < 0 || index >= PanelCount()) return;
  FPanels[static_cast<size_t>(index)]->setText(text);
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  int x = 0;
  for (size_t i = 0; i < FPanels.size(); ++i) {
    const bool last = i + 1 == FPanels.size();
    // Widths 100 and 50 in a bar of 400 give the last panel 300; in a bar of 120 it keeps its 50
    // and runs past the edge.
    const int w = last ? std::max(width() - x, FWidths[i]) : FWidths[i];
    FPanels[i]->setGeometry(x, 1, w - 1, height() - 1);
    x += w;
  }
}

// ---- Handler bindings -----------------------------------------------------

void OnChange(QLineEdit* edit, const std::function<void()>& handler) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [handler](const QString&) { RunHandler(handler); });
}

void OnClick(QCheckBox* box, const std::function<void()>& handler) {
  QObject::connect(box, &QCheckBox::toggled, box, [handler](bool) { RunHandler(handler); });
}

void OnClick(QRadioButton* button, const std::function<void()>& handler) {
  QObject::connect(button, &QRadioButton::toggled, button, [handler](bool on) {
    // toggled also comes when the button loses its selection; dropping that case keeps a switch
    // between two buttons from running both handlers.
    if (on) RunHandler(handler);
  });
}

void OnClick(QPushButton* button, const std::function<void()>& handler) {
  QObject::connect(button, &QPushButton::clicked, button, [handler](bool) { RunHandler(handler); });
}

void OnChange(QComboBox* box, const std::function<void()>& handler) {
  QObject::connect(box, &QComboBox::activated, box, [handler](int) { RunHandler(handler); });
}

bool Enabled(const QWidget* control) { return control->isEnabledTo(control->parentWidget()); }

bool Visible(const QWidget* control) {
  const QWidget* parent = control->parentWidget();
  return parent != nullptr ? control->isVisibleTo(parent) : control->isVisible();
}

void MakeVerticalTrackBar(QSlider* bar, int minimum, int maximum) {
  bar->setOrientation(Qt::Vertical);
  bar->setRange(minimum, maximum);
  bar->setInvertedAppearance(true);  // minimum at the top
  bar->setInvertedControls(true);
  bar->setTickPosition(QSlider::TicksBothSides);
  // An interval as long as the range leaves ticks at the minimum and the maximum alone.
  bar->setTickInterval(maximum - minimum);
}

// Qt does not support exceptions that pass through its event loop, so both catch branches are
// needed.
void RunHandler(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    platform::ShowMessageBox(e.what());
  } catch (...) {
    platform::ShowMessageBox("Unbekannter Fehler");
  }
}

void Beep() { QApplication::beep(); }

QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString CardText(const std::string& bytes) {
  const size_t end = bytes.find('\0');
  const size_t length = end == std::string::npos ? bytes.size() : end;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(length));
}

namespace {
void SubstituteDesignFonts() {
  // The initializer of a static runs once, so later calls do not add the substitutes again.
  static const bool done = [] {
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "DejaVu Sans", "Sans Serif"});
    QFont::insertSubstitutions("Courier New", {"DejaVu Sans Mono", "Monospace"});
    return true;
  }();
  (void)done;
}
}  // namespace

QFont DesignFont() {
  SubstituteDesignFonts();
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  // A differing family means that a substitute was picked; the stretch is a percentage of the
  // normal width.
  if (QFontInfo(font).family() != QStringLiteral("MS Sans Serif")) font.setStretch(92);
  return font;
}

QFont ValueFont() {
  SubstituteDesignFonts();
  return QFont(QStringLiteral("Courier New"), 8);
}

}  // namespace testprog
