#pragma once
// TFormHelp, the help window: a text box for the program's README.TXT and an
// "OK" button below it that closes the window. "Hilfe" in the main window
// fills the text box and shows the window modally.

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <optional>

namespace testprog {

class TFormHelp final : public QDialog {
 public:
  explicit TFormHelp(QWidget* parent = nullptr);
  ~TFormHelp() override;

  // "OK": closes the window.
  void Button1Click();

  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;  // "OK"
};

// The program's help window while it exists (the program block creates it once).
extern TFormHelp* FormHelp;

// The lines of a text file as a text box loads them: a line ends at CR LF, LF
// or CR, the last line end adds no empty line. UTF-8 (with or without its byte
// order mark) is read as such, any other text as Latin-1. nullopt when the file
// cannot be opened or read.
std::optional<QStringList> ReadTextFileLines(const QString& Path);

}  // namespace testprog
