// TForm1's settings pages as designed: "A/D" (resolution, potentiometer
// calibration, the PCM groups), "D/A" (resolution, voltage range, trims, the
// DAC8734 control bits), "TTL" (port directions), "CT" (counter mode) and
// "Benchmark".

#include <QPalette>

#include "testprog/form_building.h"
#include "testprog/main_window.h"

namespace testprog {

namespace {

// The page is made without a parent; addTab puts it into the tab widget, which then owns it. Tabs
// appear in the order of the calls. The caption is read as UTF-8, the object name as Latin-1.
QWidget* NewPage(QTabWidget* pages, const char* name, const char* caption) {
  auto* page = new QWidget();
  page->setObjectName(QString::fromLatin1(name));
  pages->addTab(page, QString::fromUtf8(caption));
  return page;
}

// A calibration value's edit: its value changes by the step buttons,
// "Default" and "Reset" only, so that what it shows is what "Save" writes.
QLineEdit* NewCalibrationEdit(QWidget* parent, const QString& name, TBounds bounds) {
  // Read-only stops typing but not setText, so code can still change the text and thereby raise
  // textChanged. The "0" set here runs no handler, because BindEvents comes later.
  QLineEdit* edit = NewEdit(parent, name, QStringLiteral("0"), bounds);
  edit->setReadOnly(true);
  return edit;
}

// A group of six check boxes, two columns of three.
void FillPCMGroup(QGroupBox* group, const char* prefix, const char* gainName, QCheckBox** boxes[6]) {
  // Object names and captions are separate lists because the gain box is spelled "Gain" in one
  // group and "GAIN" in the others, while its caption is "Gain" in all four.
  const char* const names[] = {gainName, "SE", "DC", "ICP", "HP", "DF"};
  const char* const captions[] = {"Gain", "SE", "DC", "ICP", "HP", "DF"};
  for (int i = 0; i < 6; ++i) {
    // Columns are filled from top to bottom: "Gain", "SE" and "DC" on the left, "ICP", "HP" and
    // "DF" on the right. Box 4, "HP", falls into column 1, row 1, at left 52 and top 38.
    const int column = i / 3;
    const int row = i % 3;
    *boxes[i] = NewCheckBox(group, QString::fromLatin1(prefix) + QString::fromLatin1(names[i]),
                            QString::fromLatin1(captions[i]), {6 + column * 46, 16 + row * 22, 44, 17});
  }
}

}  // namespace

// The five pages must exist before they are filled, since the three calls that follow use them as
// parents. BindEvents later connects controls from each of these pages, so none may be left out.
void TForm1::CreateSettingsPages() {
  pgcSettings = Placed(new QTabWidget(this), QStringLiteral("pgcSettings"), {136, 408, 424, 279});
  tsADCSettings = NewPage(pgcSettings, "tsADCSettings", "A/D");
  tsDACSettings = NewPage(pgcSettings, "tsDACSettings", "D/A");
  tsTTLSettings = NewPage(pgcSettings, "tsTTLSettings", "TTL");
  tsCTSettings = NewPage(pgcSettings, "tsCTSettings", "CT");
  tsBenchMark = NewPage(pgcSettings, "tsBenchMark", "Benchmark");
  CreateADCPage();
  CreateDACPage();
  CreateSmallPages();
  // Chosen by name, so that the window opens on "A/D" even if the tabs are put into another order.
  pgcSettings->setCurrentWidget(tsADCSettings);
}

void TForm1::CreateADCPage() {
  QWidget* page = tsADCSettings;
  GroupBox3 = NewGroupBox(page, QStringLiteral("GroupBox3"), QStringLiteral("Auflösung"), {4, 4, 80, 82});
  // The three buttons exclude each other through their shared parent GroupBox3. None is checked
  // here, so no resolution is chosen until code or the user does so.
  rbtnADC12Bit = NewRadioButton(GroupBox3, QStringLiteral("rbtnADC12Bit"), QStringLiteral("12 Bit"), {8, 18, 66, 17});
  rbtnADC16Bit = NewRadioButton(GroupBox3, QStringLiteral("rbtnADC16Bit"), QStringLiteral("16 Bit"), {8, 38, 66, 17});
  rbtnADC24Bit = NewRadioButton(GroupBox3, QStringLiteral("rbtnADC24Bit"), QStringLiteral("24 Bit"), {8, 58, 66, 17});

  // The potentiometer rows with "Save", "Default" and "Reset" beside them,
  // and below them "Set Correction Value" and the converter unit box.
  GroupBox10 = NewGroupBox(page, QStringLiteral("GroupBox10"), QStringLiteral("Abgleich"), {88, 4, 238, 152});
  // The four tables run in parallel: entry k of each belongs to potentiometer k, the same number
  // that the step handlers pass to StepADPoti. They hold addresses of the members, which the loop
  // fills.
  QLabel** labels[] = {&PotiLabel0, &PotiLabel1, &PotiLabel2, &PotiLabel3};
  QPushButton** downs[] = {&ADPoti0Down, &ADPoti1Down, &ADPoti2Down, &ADPoti3Down};
  QLineEdit** values[] = {&ADPoti0Value, &ADPoti1Value, &ADPoti2Value, &ADPoti3Value};
  QPushButton** ups[] = {&ADPoti0Up, &ADPoti1Up, &ADPoti2Up, &ADPoti3Up};
  for (int k = 0; k < 4; ++k) {
    // Row 2, for example, starts at 68 with its label three lower at 71. The last row ends at 114,
    // above the controls at 122. The step buttons of each row start disabled.
    const int top = 18 + k * 25;
    const QString n = QString::number(k);
    *labels[k] = NewLabel(GroupBox10, QStringLiteral("PotiLabel") + n, QStringLiteral("Poti ") + n, {8, top + 3, 64, 15});
    *downs[k] = NewButton(GroupBox10, QStringLiteral("ADPoti%1Down").arg(k), QStringLiteral("-"), {74, top, 21, 21});
    *values[k] = NewCalibrationEdit(GroupBox10, QStringLiteral("ADPoti%1Value").arg(k), {97, top, 44, 21});
    *ups[k] = NewButton(GroupBox10, QStringLiteral("ADPoti%1Up").arg(k), QStringLiteral("+"), {143, top, 21, 21});
    (*downs[k])->setEnabled(false);
    (*ups[k])->setEnabled(false);
  }
  // Together with the eight step buttons these three make up PotiButtons, which SaveADPotiClick
  // disables while it writes to the flash.
  SaveADPoti = NewButton(GroupBox10, QStringLiteral("SaveADPoti"), QStringLiteral("Save"), {172, 18, 58, 23});
  Button39 = NewButton(GroupBox10, QStringLiteral("Button39"), QStringLiteral("Default"), {172, 44, 58, 23});
  ResetADPoti = NewButton(GroupBox10, QStringLiteral("ResetADPoti"), QStringLiteral("Reset"), {172, 70, 58, 23});

  btnADCorrectionValue =
      NewButton(GroupBox10, QStringLiteral("btnADCorrectionValue"), QStringLiteral("Set Correction Value"), {8, 122, 124, 23});
  btnADCorrectionValue->setEnabled(false);
  // The unit box takes typed text too; a text that is not the chosen item's names no unit.
  cbbADCConverter = NewComboBox(GroupBox10, QStringLiteral("cbbADCConverter"),
                                {QStringLiteral("ADC Unit A"), QStringLiteral("ADC Unit B")}, {138, 123, 92, 21});
  cbbADCConverter->setEditable(true);
  // By default, Enter would add the typed text to the list as a new item. NoInsert keeps the list
  // at its two units, so that an index stays a unit number.
  cbbADCConverter->setInsertPolicy(QComboBox::NoInsert);
  // ShownADUnit returns the index itself as the unit, so the order of the items must follow the
  // units in FADPoti: index 0 is unit A.
  cbbADCConverter->setCurrentIndex(0);
  cbbADCConverter->setEnabled(false);
  CreatePCMGroups();
}

// Four hidden groups, left to right "0L", "0R", "1L", "1R".
void TForm1::CreatePCMGroups() {
  QWidget* page = tsADCSettings;
  grpPCM_ADC0_L = NewGroupBox(page, QStringLiteral("grpPCM_ADC0_L"), QStringLiteral("0L"), {4, 162, 99, 88});
  grpPCM_ADC0_R = NewGroupBox(page, QStringLiteral("grpPCM_ADC0_R"), QStringLiteral("0R"), {107, 162, 99, 88});
  grpPCM_ADC1_R = NewGroupBox(page, QStringLiteral("grpPCM_ADC1_R"), QStringLiteral("1L"), {210, 162, 99, 88});
  grpPCM_ADC1_L = NewGroupBox(page, QStringLiteral("grpPCM_ADC1_L"), QStringLiteral("1R"), {313, 162, 99, 88});
  // The order must be that of the names in FillPCMGroup: gain, SE, DC, ICP, HP, DF. A swapped pair
  // would give a member the wrong box. The function receives a plain pointer, so the compiler does
  // not check that a table has six entries.
  QCheckBox** adc0L[] = {&chkADC0_L_Gain, &chkADC0_L_SE, &chkADC0_L_DC, &chkADC0_L_ICP, &chkADC0_L_HP, &chkADC0_L_DF};
  QCheckBox** adc0R[] = {&chkADC0_R_GAIN, &chkADC0_R_SE, &chkADC0_R_DC, &chkADC0_R_ICP, &chkADC0_R_HP, &chkADC0_R_DF};
  QCheckBox** adc1R[] = {&chkADC1_R_GAIN, &chkADC1_R_SE, &chkADC1_R_DC, &chkADC1_R_ICP, &chkADC1_R_HP, &chkADC1_R_DF};
  QCheckBox** adc1L[] = {&chkADC1_L_GAIN, &chkADC1_L_SE, &chkADC1_L_DC, &chkADC1_L_ICP, &chkADC1_L_HP, &chkADC1_L_DF};
  FillPCMGroup(grpPCM_ADC0_L, "chkADC0_L_", "Gain", adc0L);
  FillPCMGroup(grpPCM_ADC0_R, "chkADC0_R_", "GAIN", adc0R);
  FillPCMGroup(grpPCM_ADC1_R, "chkADC1_R_", "GAIN", adc1R);
  FillPCMGroup(grpPCM_ADC1_L, "chkADC1_L_", "GAIN", adc1L);
  // Hiding a group hides the boxes in it. They were not hidden themselves, so showing the group
  // brings all six back.
  for (QGroupBox* group : {grpPCM_ADC0_L, grpPCM_ADC0_R, grpPCM_ADC1_R, grpPCM_ADC1_L}) group->hide();
}

void TForm1::CreateDACPage() {
  QWidget* page = tsDACSettings;
  GroupBox8 = NewGroupBox(page, QStringLiteral("GroupBox8"), QStringLiteral("Auflösung"), {4, 4, 80, 62});
  RadioButton7 = NewRadioButton(GroupBox8, QStringLiteral("RadioButton7"), QStringLiteral("12 Bit"), {8, 18, 66, 17});
  RadioButton8 = NewRadioButton(GroupBox8, QStringLiteral("RadioButton8"), QStringLiteral("16 Bit"), {8, 38, 66, 17});
  DARangeGroup =
      Placed(new TRadioGroup(QStringLiteral("Spannungsbereich"), page), QStringLiteral("DARangeGroup"), {4, 70, 140, 96});

  GroupBox5 = NewGroupBox(page, QStringLiteral("GroupBox5"), QStringLiteral("Abgleich"), {150, 4, 262, 112});
  ComboBox3 = NewComboBox(GroupBox5, QStringLiteral("ComboBox3"),
                          {QStringLiteral("DAC A"), QStringLiteral("DAC B"), QStringLiteral("DAC C"),
                           QStringLiteral("DAC D"), QStringLiteral("All DACs")},
                          {8, 18, 90, 21});
  ComboBox3->setCurrentIndex(0);
  lblDACType = NewLabel(GroupBox5, QStringLiteral("lblDACType"), QString(), {104, 21, 80, 15});
  Label60 = NewLabel(GroupBox5, QStringLiteral("Label60"), QStringLiteral("Gain"), {8, 47, 40, 15});
  FineGainDAC_Down = NewButton(GroupBox5, QStringLiteral("FineGainDAC_Down"), QStringLiteral("-"), {50, 44, 21, 21});
  // This edit and OffsetDAC share the textChanged handler of the potentiometer edits, because the
  // words it builds carry trims in their high halves.
  FineGainDAC = NewCalibrationEdit(GroupBox5, QStringLiteral("FineGainDAC"), {73, 44, 44, 21});
  FineGainDAC_Up = NewButton(GroupBox5, QStringLiteral("FineGainDAC_Up"), QStringLiteral("+"), {119, 44, 21, 21});
  Label61 = NewLabel(GroupBox5, QStringLiteral("Label61"), QStringLiteral("Offset"), {8, 74, 40, 15});
  OffsetDAC_Down = NewButton(GroupBox5, QStringLiteral("OffsetDAC_Down"), QStringLiteral("-"), {50, 71, 21, 21});
  OffsetDAC = NewCalibrationEdit(GroupBox5, QStringLiteral("OffsetDAC"), {73, 71, 44, 21});
  OffsetDAC_Up = NewButton(GroupBox5, QStringLiteral("OffsetDAC_Up"), QStringLiteral("+"), {119, 71, 21, 21});
  SaveDAAbgleich = NewButton(GroupBox5, QStringLiteral("SaveDAAbgleich"), QStringLiteral("Save"), {190, 18, 64, 23});
  btnDAAbgleichDefault =
      NewButton(GroupBox5, QStringLiteral("btnDAAbgleichDefault"), QStringLiteral("Default"), {190, 44, 64, 23});
  btnDAAbgleichReset = NewButton(GroupBox5, QStringLiteral("btnDAAbgleichReset"), QStringLiteral("Reset"), {190, 70, 64, 23});

  // The bits of a DAC8734 control word, hidden with their panel.
  pnlDAC8734_Control = NewPanel(page, QStringLiteral("pnlDAC8734_Control"), {150, 120, 262, 70});
  // One row of the table below: the address of the form's member that receives the box, its object
  // name and its caption.
  struct Bit {
    QCheckBox** box;
    const char* name;
    const char* caption;
  };
  // The table leaves out DB10, DB6, DB1 and DB0, so a row's position is not its bit number: entry
  // 5 is DB9. Code that builds a control word must go by the member, not by the position.
  const Bit bits[] = {{&chkDAC8734_DB15, "chkDAC8734_DB15", "A/B"},    {&chkDAC8734_DB14, "chkDAC8734_DB14", "LD"},
                      {&chkDAC8734_DB13, "chkDAC8734_DB13", "RST"},    {&chkDAC8734_DB12, "chkDAC8734_DB12", "PD-A"},
                      {&chkDAC8734_DB11, "chkDAC8734_DB11", "PD-B"},   {&chkDAC8734_DB9, "chkDAC8734_DB9", "GPIO-1"},
                      {&chkDAC8734_DB8, "chkDAC8734_DB8", "GPIO-0"},   {&chkDAC8734_DB7, "chkDAC8734_DB7", "DSDO"},
                      {&chkDAC8734_DB5, "chkDAC8734_DB5", "GAIN-3"},   {&chkDAC8734_DB4, "chkDAC8734_DB4", "GAIN-2"},
                      {&chkDAC8734_DB3, "chkDAC8734_DB3", "GAIN-1"},   {&chkDAC8734_DB2, "chkDAC8734_DB2", "GAIN-0"}};
  // Four boxes a row: entry 5 falls into column 1, row 1, at left 69 and top 25. The 12 must match
  // the length of the table.
  for (int i = 0; i < 12; ++i) {
    QCheckBox* box = NewCheckBox(pnlDAC8734_Control, QString::fromLatin1(bits[i].name), QString::fromLatin1(bits[i].caption),
                                 {6 + (i % 4) * 63, 4 + (i / 4) * 21, 62, 17});
    // A box hidden by its own call stays hidden when the panel is shown, unlike the boxes of the
    // PCM groups. Whoever shows the panel must also show the boxes wanted.
    box->hide();
    *bits[i].box = box;
  }
  pnlDAC8734_Control->hide();
}

void TForm1::CreateSmallPages() {
  // The port direction boxes: ticked is an output.
  GroupBox7 = NewGroupBox(tsTTLSettings, QStringLiteral("GroupBox7"), QStringLiteral("TTL Ausgänge"), {4, 4, 200, 48});
  const char* const ports[] = {"PA", "PB", "PC", "PD"};
  for (int i = 0; i < 4; ++i) {
    // The numbers 33 to 36 fill the gap between the TTL inputs, up to 32, and the outputs, from
    // 37. BindEvents connects these four to CheckBox33Click, so "PA" is CheckBox 33 and "PD" is
    // 36.
    const int n = 33 + i;
    CheckBox[static_cast<size_t>(n)] = NewCheckBox(GroupBox7, QStringLiteral("CheckBox%1").arg(n),
                                                   QString::fromLatin1(ports[i]), {8 + i * 46, 20, 44, 17});
  }

  RadioGroup3 =
      Placed(new TRadioGroup(QStringLiteral("Zählermodus"), tsCTSettings), QStringLiteral("RadioGroup3"), {4, 4, 140, 64});
  RadioGroup3->AddItem(QStringLiteral("Impuls"));
  RadioGroup3->AddItem(QStringLiteral("Frequenz"));
  // Chosen so that a counter mode is in force from the start: index 0 is "Impuls", index 1 is
  // "Frequenz".
  RadioGroup3->SetItemIndex(0);

  btnBenchmarkADSingle =
      NewButton(tsBenchMark, QStringLiteral("btnBenchmarkADSingle"), QStringLiteral("AD Single"), {8, 8, 80, 25});
  edtAvgSingleADSpeed = NewEdit(tsBenchMark, QStringLiteral("edtAvgSingleADSpeed"), QString(), {96, 10, 90, 21});
  // The field shows a result, so it takes no typing. It is aligned to the right to put the number
  // next to its "Hz" label.
  edtAvgSingleADSpeed->setReadOnly(true);
  edtAvgSingleADSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblAvgADSingleSpeed = NewLabel(tsBenchMark, QStringLiteral("lblAvgADSingleSpeed"), QStringLiteral("Hz"), {190, 13, 20, 15});
  lblBenchMarkState = NewLabel(tsBenchMark, QStringLiteral("lblBenchMarkState"), QString(), {8, 40, 200, 15});
  // A changed copy of the label's palette is set back, so that only the text colour becomes red
  // and the other colours stay.
  QPalette red = lblBenchMarkState->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  lblBenchMarkState->setPalette(red);
  // The label starts empty and hidden, so code that reports a state must set the text and show the
  // label as well.
  lblBenchMarkState->hide();
}

}  // namespace testprog
