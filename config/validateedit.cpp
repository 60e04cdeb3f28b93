/*
 * Keeps an integer line edit's text inside [minValue_, maxValue_]. ClampIntegerText turns any text
 * into the nearest in-range decimal, and the edit applies it whenever a bound changes, text is set
 * in code, focus leaves or Enter is pressed. The validator limits typing to one optional sign
 * followed by digits.
 */
#include "config/validateedit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace gravix {

// Example: with range [0, 99999], "-12" gives "0", while "" or a lone "+" gives "0".
QString ClampIntegerText(const QString& text, int minimum, int maximum) {
  bool negative = false;
  bool seenDigitOrSign = false;
  long long value = 0;
  bool huge = false;
  for (QChar c : text) {
    // A sign counts only before any digit or sign; later signs are skipped.
    if ((c == u'-' || c == u'+') && !seenDigitOrSign) {
      negative = c == u'-';
      seenDigitOrSign = true;
    } else if (c >= u'0' && c <= u'9') {
      seenDigitOrSign = true;
      if (!huge) {
        value = value * 10 + (c.unicode() - u'0');
        // Anything beyond this is outside every int range alike.
        if (value > 10'000'000'000LL) huge = true;
      }
    }
  }
  if (negative) value = -value;
  if (value > maximum) value = maximum;
  // The minimum is checked last, so when minimum exceeds maximum the result is the minimum: with
  // range [10, 5], "7" gives "10".
  if (value < minimum) value = minimum;
  return QString::number(value);
}

}  // namespace gravix

TValidateEdit::TValidateEdit(QWidget* parent) : QLineEdit(parent) {
  setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*")), this));
}

void TValidateEdit::setMinValue(int value) {
  minValue_ = value;
  EnforceRange();
}

void TValidateEdit::setMaxValue(int value) {
  maxValue_ = value;
  EnforceRange();
}

void TValidateEdit::setText(const QString& text) {
  QLineEdit::setText(gravix::ClampIntegerText(text, minValue_, maxValue_));
}

void TValidateEdit::focusOutEvent(QFocusEvent* event) {
  EnforceRange();
  QLineEdit::focusOutEvent(event);
}

void TValidateEdit::keyPressEvent(QKeyEvent* event) {
  // Enter ends the entry as leaving the field does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) EnforceRange();
  QLineEdit::keyPressEvent(event);
}

void TValidateEdit::EnforceRange() {
  const QString clamped = gravix::ClampIntegerText(text(), minValue_, maxValue_);
  // Comparing first leaves an already valid text, and its cursor, untouched.
  if (clamped != text()) QLineEdit::setText(clamped);
}
