// TForm1 as designed: the A/D values, the D/A outputs, the right column with
// counters, encoder options, TTL ports and card identity, the left column with
// the card list and run options, the buttons, the load panel, the status bar
// and the timers. The settings pages are built in main_window_pages.cpp.

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

#include "testprog/extension_tooltip.h"
#include "testprog/form_building.h"
#include "testprog/main_window.h"
#include "testprog/qt_window_services.h"

namespace testprog {

namespace {

// The window as designed, before FormCreate sizes it by the "Beenden" button.
constexpr int DESIGN_CLIENT_WIDTH = 733;
// The status bar's first place is derived from this height, with its top at 718 less
// STATUS_BAR_HEIGHT. Once the window has another size, resizeEvent places the bar by the real
// height instead.
constexpr int DESIGN_CLIENT_HEIGHT = 718;
constexpr int TIMER_DESIGN_INTERVAL_MS = 1000;
constexpr int TIMER5_INTERVAL_MS = 10;

// The prefix is read as Latin-1, so it must not hold UTF-8 text. Numbered("Edit", 7) gives
// "Edit7". The number is not padded, unlike that of ChannelCaption.
QString Numbered(const char* prefix, int n) { return QString::fromLatin1(prefix) + QString::number(n); }

// "Kanal 00" .. "Kanal 31"
QString ChannelCaption(int channel) { return QStringLiteral("Kanal %1").arg(channel, 2, 10, QLatin1Char('0')); }

// The bold font is made from a copy of the label's own font, so family and size stay those of the
// form. The label is always 120 by 15, so a longer caption needs a wider one.
QLabel* Heading(QWidget* parent, const QString& name, const QString& caption, int left, int top) {
  QLabel* label = NewLabel(parent, name, caption, {left, top, 120, 15});
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

}  // namespace

// The order of the steps matters. BindEvents connects through the control pointers, so
// CreateControls must have filled them first. FormCreate runs with the handlers already connected,
// so a control it changes can call one. The window is centred last, because FormCreate may still
// change its size.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  // A fixed single border with the system menu and the minimise button.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Set before a child exists: child widgets take over the form's font unless they are given one
  // of their own, as the value edits are.
  setFont(DesignFont());
  setWindowTitle(QStringLiteral("Testprogramm"));
  resize(DESIGN_CLIENT_WIDTH, DESIGN_CLIENT_HEIGHT);
  CreateControls();
  BindEvents();
  FormCreate();
  // Centred on the screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available geometry leaves out a task bar. Half the window is subtracted from the middle
    // of that area: on a screen 1920 wide, a window 733 wide gets its left edge at 959 - 366 =
    // 593. Without a primary screen the window is not moved.
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - rect().center());
  }
}

// Qt deletes child widgets and timers together with their parent, so the pointer members need no
// delete here.
TForm1::~TForm1() = default;

// Every control pointer that BindEvents uses has to be set when this returns. The order also
// decides what lies on top: a sibling made later is drawn over an earlier one, which is why Panel3
// comes after the panels it covers.
void TForm1::CreateControls() {
  CreateADValues();
  CreateDAOutputs();
  CreateRightColumn();
  CreateLeftColumn();
  CreateSettingsPages();
  CreateButtons();
  CreateTimers();

  Panel3 = NewPanel(this, QStringLiteral("Panel3"), {180, 300, 320, 41});
  // Panel3 covers y 300 to 341, in the middle of Panel2 (208 to 404). Without a filled background
  // the track bars would show through it.
  Panel3->setAutoFillBackground(true);
  Panel3->hide();

  // Made last, so until this line resizeEvent has no bar to place and relies on its null test.
  StatusBar1 = Placed(new TStatusBar({250, 100, 100, 100, 50}, this), QStringLiteral("StatusBar1"),
                      {0, DESIGN_CLIENT_HEIGHT - STATUS_BAR_HEIGHT, DESIGN_CLIENT_WIDTH, STATUS_BAR_HEIGHT});
}

// 32 channel rows in four columns of eight; column k holds channels 8k .. 8k + 7.
void TForm1::CreateADValues() {
  // The panel is sized to the grid. The last column starts at 8 + 3 * 137 = 419 and its "..."
  // button ends at 551 of 556; the last row starts at 176 and ends at 197 of 200. Another row or
  // column needs a larger panel.
  Panel1 = NewPanel(this, QStringLiteral("Panel1"), {4, 4, 556, 200});
  Heading(Panel1, QStringLiteral("lblADHeading"), QStringLiteral("A/D-Wandlung"), 8, 3);
  // The controls count from 1 and the channels from 0. Box 10, for example, falls into column 1,
  // row 1, at left 145 and top 44, and is captioned "Kanal 09".
  for (int n = 1; n <= AD_VALUE_BOXES; ++n) {
    const int column = (n - 1) / 8;
    const int row = (n - 1) % 8;
    const int left = 8 + column * 137;
    const int top = 22 + row * 22;
    Label[static_cast<size_t>(n)] = NewLabel(Panel1, Numbered("Label", n), ChannelCaption(n - 1), {left, top + 3, 47, 15});
    QLineEdit* edit = NewEdit(Panel1, Numbered("Edit", n), QStringLiteral("n/a"), {left + 48, top, 65, 21});
    edit->setFont(ValueFont());
    Edit[static_cast<size_t>(n)] = edit;
    // The "..." buttons follow Button1 to Button4, which are members of their own: channel 0 has
    // Button[5] and channel 31 has Button[36]. BindEvents walks exactly 5 to 36, so a change to
    // the number of boxes has to be made there too.
    Button[static_cast<size_t>(n + 4)] =
        NewButton(Panel1, Numbered("Button", n + 4), QStringLiteral("..."), {left + 114, top, 18, 21});
  }
}

// Eight columns: the label "DA k", a vertical track bar and its value label.
void TForm1::CreateDAOutputs() {
  Panel2 = NewPanel(this, QStringLiteral("Panel2"), {136, 208, 424, 196});
  // The labels continue the numbering after the 32 channel labels while the captions count from 0,
  // so the first track bar has Label[33] with the caption "DA 0".
  for (int i = 1; i <= DA_TRACK_BARS; ++i) {
    const int left = 6 + (i - 1) * 52;
    Label[static_cast<size_t>(32 + i)] =
        NewLabel(Panel2, Numbered("Label", 32 + i), Numbered("DA ", i - 1), {left + 8, 4, 40, 15});
    QSlider* bar = Placed(new QSlider(Panel2), Numbered("TrackBar", i), {left + 8, 20, 30, 150});
    // The range is set while no handler is connected to valueChanged yet, so setting up the bars
    // runs none of the TrackBar handlers.
    MakeVerticalTrackBar(bar, -1000, 1000);
    TrackBar[static_cast<size_t>(i)] = bar;
    DAText[static_cast<size_t>(i)] = NewLabel(Panel2, Numbered("DAText", i), QStringLiteral("n/a"), {left + 4, 174, 46, 15});
  }
}

void TForm1::CreateRightColumn() {
  Panel4 = NewPanel(this, QStringLiteral("Panel4"), {564, 4, 168, 132});
  Heading(Panel4, QStringLiteral("lblCounterHeading"), QStringLiteral("Zähler"), 6, 3);
  // The rows are 22 apart and the panel is 132 high, so there is room for five: the fifth starts
  // at 110 and ends at 131. A larger COUNTER_BOXES needs a higher panel and a matching Counter
  // array.
  for (int i = 1; i <= COUNTER_BOXES; ++i) {
    const int top = 22 + (i - 1) * 22;
    CTLabel[static_cast<size_t>(i)] = NewLabel(Panel4, Numbered("CTLabel", i), ChannelCaption(i - 1), {6, top + 3, 48, 15});
    QLineEdit* counter = NewEdit(Panel4, Numbered("Counter", i), QStringLiteral("n/a"), {56, top, 106, 21});
    counter->setFont(ValueFont());
    Counter[static_cast<size_t>(i)] = counter;
  }

  Panel8 = NewPanel(this, QStringLiteral("Panel8"), {564, 140, 168, 70});
  cbbRotaryInterpolation = NewComboBox(Panel8, QStringLiteral("cbbRotaryInterpolation"),
                                       {QStringLiteral("1x Inter."), QStringLiteral("2x Inter."), QStringLiteral("4x Inter.")},
                                       {4, 4, 72, 21});
  cbbRotaryCounterEdge = NewComboBox(Panel8, QStringLiteral("cbbRotaryCounterEdge"),
                                     {QStringLiteral("rising edge"), QStringLiteral("falling edge")}, {80, 4, 84, 21});
  chkRotaryCounterClear = NewCheckBox(Panel8, QStringLiteral("chkRotaryCounterClear"), QStringLiteral("SW Reset"), {6, 28, 76, 17});
  chkRotaryCounterHWReset =
      NewCheckBox(Panel8, QStringLiteral("chkRotaryCounterHWReset"), QStringLiteral("HW Reset"), {88, 28, 76, 17});
  ComboBox4 = NewComboBox(Panel8, QStringLiteral("ComboBox4"), {QStringLiteral("timestamp"), QStringLiteral("volume")},
                          {4, 46, 90, 21});

  // TTL inputs 1..32 and outputs 37..68, eight a row, rows "PA" to "PD".
  const char* const ports[] = {"PA", "PB", "PC", "PD"};
  Panel5 = NewPanel(this, QStringLiteral("Panel5"), {564, 214, 168, 92});
  Heading(Panel5, QStringLiteral("lblTTLInHeading"), QStringLiteral("TTL-Eingang"), 6, 2);
  Panel6 = NewPanel(this, QStringLiteral("Panel6"), {564, 310, 168, 92}, QStringLiteral("Panel6"));
  Heading(Panel6, QStringLiteral("lblTTLOutHeading"), QStringLiteral("TTL-Ausgang"), 6, 2);
  for (int row = 0; row < 4; ++row) {
    const int top = 18 + row * 18;
    const QString port = QString::fromLatin1(ports[row]);
    NewLabel(Panel5, QStringLiteral("lblTTLIn") + port, port, {6, top + 1, 18, 15});
    NewLabel(Panel6, QStringLiteral("lblTTLOut") + port, port, {6, top + 1, 18, 15});
    for (int bit = 0; bit < 8; ++bit) {
      // Inputs and outputs share the one CheckBox array. Row 2, bit 3 is input 20 and output 56.
      // The numbers 33 to 36 between the two ranges belong to the port direction boxes that
      // CreateSmallPages makes.
      const int input = 8 * row + bit + 1;
      const int output = 8 * row + bit + 37;
      // The same bounds serve both boxes because each is placed relative to its own panel. Bit 7
      // starts at 145 and ends at 161, inside the width of 168.
      const TBounds bounds{26 + bit * 17, top, 16, 16};
      CheckBox[static_cast<size_t>(input)] = NewCheckBox(Panel5, Numbered("CheckBox", input), QString(), bounds);
      QCheckBox* out = NewCheckBox(Panel6, Numbered("CheckBox", output), QString(), bounds);
      // This leaves boxes 45 to 52 and 61 to 68 disabled from the start; "PA" and "PC" keep the
      // state they were made with.
      if (row == 1 || row == 3) out->setEnabled(false);  // the "PB" and "PD" output rows
      CheckBox[static_cast<size_t>(output)] = out;
    }
  }

  Panel7 = NewPanel(this, QStringLiteral("Panel7"), {564, 406, 168, 92});
  // These are the addresses of the form's label members, so that the loop can store each new label
  // in its member. The names below must stay in the same order and number, and the loop's 5 must
  // match both.
  QLabel** identity[] = {&lblCardName, &lblCardSerial, &lblHardwareRevision, &lblHWExtensions, &lblSWExtensions};
  const char* const identityNames[] = {"lblCardName", "lblCardSerial", "lblHardwareRevision", "lblHWExtensions",
                                       "lblSWExtensions"};
  for (int i = 0; i < 5; ++i) {
    *identity[i] = NewLabel(Panel7, QString::fromLatin1(identityNames[i]), QStringLiteral("---"), {6, 4 + i * 17, 156, 15});
  }
  chkShowBinary = NewCheckBox(this, QStringLiteral("chkShowBinary"), QStringLiteral("Show Binary"), {568, 502, 120, 17});
}

void TForm1::CreateLeftColumn() {
  // The group gets no entries here, unlike RadioGroup2 below. BindEvents connects its Click signal
  // to RadioGroup1Click.
  RadioGroup1 = Placed(new TRadioGroup(QStringLiteral("Messkarte"), this), QStringLiteral("RadioGroup1"), {4, 208, 128, 96});
  RadioGroup2 = Placed(new TRadioGroup(QStringLiteral("Messart"), this), QStringLiteral("RadioGroup2"), {4, 308, 128, 60});
  RadioGroup2->AddItem(QStringLiteral("Massebezogen"));
  RadioGroup2->AddItem(QStringLiteral("Differenz"));
  // The first entry is chosen so that a kind of measurement is in force from the start. BindEvents
  // connects no handler to this group.
  RadioGroup2->SetItemIndex(0);

  GroupBox1 = NewGroupBox(this, QStringLiteral("GroupBox1"), QStringLiteral("Messmodus"), {4, 372, 128, 60});
  RadioButton5 = NewRadioButton(GroupBox1, QStringLiteral("RadioButton5"), QStringLiteral("Einzelwerte"), {10, 18, 110, 17});
  RadioButton6 = NewRadioButton(GroupBox1, QStringLiteral("RadioButton6"), QStringLiteral("Automatik"), {10, 37, 110, 17});
  // The two buttons exclude each other because they share GroupBox1 as parent. This check comes
  // before BindEvents, so it does not run RadioButton5Click.
  RadioButton5->setChecked(true);

  GroupBox2 = NewGroupBox(this, QStringLiteral("GroupBox2"), QStringLiteral("Abtastrate"), {4, 436, 128, 66});
  Edit33 = NewEdit(GroupBox2, QStringLiteral("Edit33"), QStringLiteral("1000"), {10, 18, 64, 21});
  Label41 = NewLabel(GroupBox2, QStringLiteral("Label41"), QStringLiteral("Hz"), {80, 21, 20, 15});
  CheckBox70 = NewCheckBox(GroupBox2, QStringLiteral("CheckBox70"), QStringLiteral("externer Takt"), {10, 43, 110, 17});
  // The rate controls start disabled, in step with RadioButton5 being the checked mode.
  Edit33->setEnabled(false);
  Label41->setEnabled(false);
  CheckBox70->setEnabled(false);
}

// Bottom right: "Reset Settings" and "Laden" on the left, "Hilfe", "Start",
// "Stop" and "Beenden" from the top on the right; "Beenden" is the last control.
void TForm1::CreateButtons() {
  Button37 = NewButton(this, QStringLiteral("Button37"), QStringLiteral("Reset Settings"), {568, 578, 84, 25});
  Button38 = NewButton(this, QStringLiteral("Button38"), QStringLiteral("Laden"), {568, 606, 84, 25});
  Button4 = NewButton(this, QStringLiteral("Button4"), QStringLiteral("Hilfe"), {656, 578, 75, 25});
  Button1 = NewButton(this, QStringLiteral("Button1"), QStringLiteral("Start"), {656, 606, 75, 25});
  Button2 = NewButton(this, QStringLiteral("Button2"), QStringLiteral("Stop"), {656, 634, 75, 25});
  Button3 = NewButton(this, QStringLiteral("Button3"), QStringLiteral("Beenden"), {656, 662, 75, 25});
  // At the start no test run is going that "Stop" could end.
  Button2->setEnabled(false);
}

void TForm1::CreateTimers() {
  // Makes a timer that belongs to the form and is not yet running: setInterval alone does not
  // start a QTimer, so nothing times out until start() is called on it.
  auto timer = [this](const char* name, int interval) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    return t;
  };
  tmrAD = timer("tmrAD", TIMER_DESIGN_INTERVAL_MS);
  tmrAuto = timer("tmrAuto", TIMER_DESIGN_INTERVAL_MS);
  tmrCT = timer("tmrCT", TIMER_DESIGN_INTERVAL_MS);
  tmrTTL = timer("tmrTTL", TIMER_DESIGN_INTERVAL_MS);
  Timer5 = timer("Timer5", TIMER5_INTERVAL_MS);
}

// The event bindings of the form, by the part of the window that handles them.
void TForm1::BindEvents() {
  // Start-up, card selection and shutdown.
  connect(RadioGroup1, &TRadioGroup::Click, this, &TForm1::RadioGroup1Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button38, &QPushButton::clicked, this, &TForm1::Button38Click);

  // Extension tool tip.
  for (QLabel* label : {lblHWExtensions, lblSWExtensions}) BindMouseEnter(label, [this, label] { OnMouseEnter(label); });

  // Channel settings, help and bit-pattern windows.
  for (int n = 5; n <= 36; ++n) {
    // Button5Click serves all 32 "..." buttons and is told which one was clicked. The lambda
    // therefore keeps its own copy of the pointer, as the loop variable is gone by the time of the
    // click.
    QPushButton* button = Button[static_cast<size_t>(n)];
    connect(button, &QPushButton::clicked, this, [this, button] { Button5Click(button); });
  }
  connect(Button37, &QPushButton::clicked, this, &TForm1::Button37Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

  // Benchmark.
  connect(btnBenchmarkADSingle, &QPushButton::clicked, this, &TForm1::btnBenchmarkADSingleClick);

  // Test run: start and stop.
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  // Either button's selection: both share the one handler.
  for (QRadioButton* button : {RadioButton5, RadioButton6}) {
    // Choosing one button switches the other off, so a single click raises toggled twice. The test
    // of checked lets the handler run once, for the button that was switched on.
    connect(button, &QRadioButton::toggled, this, [this](bool checked) {
      if (checked) RadioButton5Click();
    });
  }

  // Analog input display.
  connect(tmrAD, &QTimer::timeout, this, &TForm1::tmrADTimer);
  connect(tmrAuto, &QTimer::timeout, this, &TForm1::tmrAutoTimer);
  connect(Timer5, &QTimer::timeout, this, &TForm1::Timer5Timer);

  // Counter and TTL pages.
  for (int n = 33; n <= 36; ++n) connect(CheckBoxOf(n), &QCheckBox::toggled, this, &TForm1::CheckBox33Click);
  connect(tmrCT, &QTimer::timeout, this, &TForm1::tmrCTTimer);
  connect(tmrTTL, &QTimer::timeout, this, &TForm1::tmrTTLTimer);

  // D/A track bars.
  void (TForm1::*const trackBarChanges[])() = {&TForm1::TrackBar1Change, &TForm1::TrackBar2Change,
                                                &TForm1::TrackBar3Change, &TForm1::TrackBar4Change,
                                                &TForm1::TrackBar5Change, &TForm1::TrackBar6Change,
                                                &TForm1::TrackBar7Change, &TForm1::TrackBar8Change};
  // The table has eight entries and counts from 0, so TrackBar3 is served by entry 2.
  // DA_TRACK_BARS must not exceed the table's length.
  for (int n = 1; n <= DA_TRACK_BARS; ++n) {
    // valueChanged is also raised when code moves a bar, so the handlers do not run for the user's
    // moves alone.
    connect(TrackBarOf(n), &QSlider::valueChanged, this, trackBarChanges[n - 1]);
  }

  // A/D potentiometer calibration.
  connect(ADPoti0Up, &QPushButton::clicked, this, &TForm1::SetADPoti0BalanceUpClick);
  connect(ADPoti0Down, &QPushButton::clicked, this, &TForm1::SetADPoti0BalanceDownClick);
  connect(ADPoti1Up, &QPushButton::clicked, this, &TForm1::SetADPoti1BalanceUpClick);
  connect(ADPoti1Down, &QPushButton::clicked, this, &TForm1::SetADPoti1BalanceDownClick);
  connect(ADPoti2Up, &QPushButton::clicked, this, &TForm1::SetADPoti2BalanceUpClick);
  connect(ADPoti2Down, &QPushButton::clicked, this, &TForm1::SetADPoti2BalanceDownClick);
  connect(ADPoti3Up, &QPushButton::clicked, this, &TForm1::SetADPoti3BalanceUpClick);
  connect(ADPoti3Down, &QPushButton::clicked, this, &TForm1::SetADPoti3BalanceDownClick);
  // These edits are read-only, so their texts change through setText, which raises textChanged but
  // not textEdited. One handler is enough, since it rebuilds the words from the held values. When
  // several texts change in a row it runs for each, but words equal to the last ones sent are
  // skipped.
  for (QLineEdit* edit : {ADPoti0Value, ADPoti1Value, ADPoti2Value, ADPoti3Value, FineGainDAC, OffsetDAC}) {
    connect(edit, &QLineEdit::textChanged, this, &TForm1::ADPoti0ValueChange);
  }
  connect(SaveADPoti, &QPushButton::clicked, this, &TForm1::SaveADPotiClick);
  connect(ResetADPoti, &QPushButton::clicked, this, &TForm1::ResetADPotiClick);
  connect(Button39, &QPushButton::clicked, this, &TForm1::Button39Click);
  // activated is raised by the user's choice, even of the same item, but not by setCurrentIndex.
  // Code that changes the unit has to show its values itself.
  connect(cbbADCConverter, &QComboBox::activated, this, &TForm1::cbbADCConverterChange);
  connect(btnADCorrectionValue, &QPushButton::clicked, this, &TForm1::btnADCorrectionValueClick);

  // D/A trim calibration.
  connect(FineGainDAC_Down, &QPushButton::clicked, this, &TForm1::FineGainDAC_DownClick);
  connect(FineGainDAC_Up, &QPushButton::clicked, this, &TForm1::FineGainDAC_UpClick);
  connect(OffsetDAC_Down, &QPushButton::clicked, this, &TForm1::OffsetDAC_DownClick);
  connect(OffsetDAC_Up, &QPushButton::clicked, this, &TForm1::OffsetDAC_UpClick);
  connect(ComboBox3, &QComboBox::activated, this, &TForm1::ComboBox3Change);
  connect(SaveDAAbgleich, &QPushButton::clicked, this, &TForm1::SaveDAAbgleichClick);
  connect(btnDAAbgleichDefault, &QPushButton::clicked, this, &TForm1::btnDAAbgleichDefaultClick);
  connect(btnDAAbgleichReset, &QPushButton::clicked, this, &TForm1::btnDAAbgleichResetClick);
  for (QCheckBox* box : {chkDAC8734_DB15, chkDAC8734_DB14, chkDAC8734_DB13, chkDAC8734_DB12, chkDAC8734_DB11,
                         chkDAC8734_DB9, chkDAC8734_DB8, chkDAC8734_DB7, chkDAC8734_DB5, chkDAC8734_DB4,
                         chkDAC8734_DB3, chkDAC8734_DB2}) {
    connect(box, &QCheckBox::toggled, this, &TForm1::chkDAC8734_BitChangeClick);
  }
  for (QCheckBox* box : {chkADC0_L_Gain, chkADC0_L_SE, chkADC0_L_DC, chkADC0_L_ICP, chkADC0_L_HP, chkADC0_L_DF,
                         chkADC0_R_GAIN, chkADC0_R_SE, chkADC0_R_DC, chkADC0_R_ICP, chkADC0_R_HP, chkADC0_R_DF}) {
    // The left and right group of a converter share one handler, which is not told which of the
    // twelve boxes changed.
    connect(box, &QCheckBox::toggled, this, &TForm1::grpPCM_ADC0_Click);
  }
  for (QCheckBox* box : {chkADC1_R_GAIN, chkADC1_R_SE, chkADC1_R_DC, chkADC1_R_ICP, chkADC1_R_HP, chkADC1_R_DF,
                         chkADC1_L_GAIN, chkADC1_L_SE, chkADC1_L_DC, chkADC1_L_ICP, chkADC1_L_HP, chkADC1_L_DF}) {
    connect(box, &QCheckBox::toggled, this, &TForm1::grpPCM_ADC1_Click);
  }
}

// Ends the test run, then runs FormClose, and only then accepts the event and raises Closed.
// Whoever listens to Closed is thus called after both steps. While user input is held the event is
// ignored: the window stays open and none of this happens.
void TForm1::closeEvent(QCloseEvent* event) {
  // Not while start-up loads the cards: that waits for no one.
  if (UserInputHeld()) {
    event->ignore();
    return;
  }
  RunHandler([this] {
    // The run has to end before FormClose, which would otherwise close the form under a run still
    // going.
    FTestRun.EndForExit();
    FormClose();
  });
  event->accept();
  emit Closed();
}

// The status bar stays at the bottom edge, over the full width.
void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar is in no layout, so it must be placed by hand on each resize. The null test covers a
  // resize before CreateControls has made the bar.
  if (StatusBar1 != nullptr) StatusBar1->setGeometry(0, height() - STATUS_BAR_HEIGHT, width(), STATUS_BAR_HEIGHT);
}

}  // namespace testprog
