#pragma once
// TFormHelp, the help window: a text box for the program's README.TXT and an
// "OK" button below it. What fills and closes it comes with its handlers.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace testprog {

class TFormHelp final : public QWidget {
 public:
  explicit TFormHelp(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;  // "OK"
};

}  // namespace testprog
