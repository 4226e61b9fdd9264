#include "testprog/form_help.h"

#include "testprog/form_building.h"
#include "testprog/vcl_controls.h"

namespace testprog {

TFormHelp::TFormHelp(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("FormHelp"));
  setWindowTitle(QStringLiteral("Hilfe"));
  setFont(DesignFont());
  setFixedSize(532, 372);
  Memo1 = Placed(new QPlainTextEdit(QStringLiteral("Memo1"), this), QStringLiteral("Memo1"), {0, 0, 529, 337});
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Button1 = NewButton(this, QStringLiteral("Button1"), QStringLiteral("OK"), {452, 343, 75, 25});
}

}  // namespace testprog
