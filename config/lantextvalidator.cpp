/*
 * Validates a QLineEdit whose text it mirrors in current_ through textChanged. Texts within the
 * typing limit pass if encodable; a longer one passes only when it equals current_ or is current_
 * with one contiguous run removed. SetFieldText updates current_ before setText, so the program's
 * own long text passes.
 */
#include "config/lantextvalidator.h"

#include <QLineEdit>

#include "config/lantext.h"

namespace {

// Whether `shorter` is `longer` with one contiguous run of characters taken
// out, as Backspace, Delete or a cut leave it.
bool IsDeletionFrom(const QString& longer, const QString& shorter) {
  if (shorter.size() >= longer.size()) return false;
  qsizetype head = 0;
  while (head < shorter.size() && shorter[head] == longer[head]) ++head;
  const qsizetype tail = shorter.size() - head;
  // Example: longer "abcdef", shorter "abef": head stops at 2, tail is 2, and both end in "ef", so
  // true.
  return QStringView(shorter).right(tail) == QStringView(longer).right(tail);
}

}  // namespace

TLanTextValidator::TLanTextValidator(int typingLimit, QLineEdit* edit)
    : QValidator(edit), edit_(edit), typingLimit_(typingLimit), current_(edit->text()) {
  edit->setValidator(this);
  connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { current_ = text; });
}

void TLanTextValidator::SetFieldText(const QString& text) {
  current_ = text;
  edit_->setText(text);
}

QValidator::State TLanTextValidator::validate(QString& input, int&) const {
  // Unencodable characters are refused at any length.
  if (!gravix::IsLanText(input)) return Invalid;
  if (input.size() <= typingLimit_ || input == current_ || IsDeletionFrom(current_, input))
    return Acceptable;
  return Invalid;
}
