/*
 * Creates a fixed-size help dialog and, separately, splits a text file into lines. The dialog
 * publishes itself through FormHelp on construction and clears that pointer on destruction, but
 * only if it still refers to the same dialog. The reader never touches the dialog, so its caller
 * must put the lines into the text box.
 */
#include "testprog/form_help.h"

#include <QFile>
#include <QStringDecoder>

#include "testprog/form_building.h"
#include "testprog/vcl_controls.h"

namespace testprog {

TFormHelp* FormHelp = nullptr;

TFormHelp::TFormHelp(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormHelp"));
  setWindowTitle(QStringLiteral("Hilfe"));
  setFont(DesignFont());
  setFixedSize(532, 372);
  Memo1 = Placed(new QPlainTextEdit(QStringLiteral("Memo1"), this), QStringLiteral("Memo1"), {0, 0, 529, 337});
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Button1 = NewButton(this, QStringLiteral("Button1"), QStringLiteral("OK"), {452, 343, 75, 25});
  OnClick(Button1, [this] { Button1Click(); });
  FormHelp = this;
}

TFormHelp::~TFormHelp() {
  if (FormHelp == this) FormHelp = nullptr;
}

void TFormHelp::Button1Click() { accept(); }

std::optional<QStringList> ReadTextFileLines(const QString& Path) {
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;

  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  // One invalid sequence rejects the whole UTF-8 result. Latin-1 has a character for every byte
  // value, so this second decoding cannot fail.
  if (utf8.hasError()) text = QString::fromLatin1(bytes);

  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines << line;
      line.clear();
      // Skips the LF of a CR LF pair, so that "a", CR LF, "b" gives two lines and not an empty one
      // between them.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

}  // namespace testprog
