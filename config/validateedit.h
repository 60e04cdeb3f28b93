// An integer edit that keeps its value inside a range: it accepts digits and
// one leading sign only, and whenever its text is set, it loses focus or
// Enter is pressed in it the text is replaced by the nearest value inside
// the range. User-interface
// thread only.
#pragma once

#include <QLineEdit>
#include <QString>

namespace gravix {

// Pure: what an integer edit with the range [minimum, maximum] makes of
// `text`. Characters other than digits and one leading sign are dropped (the
// edit never accepts them); an empty text or a lone sign counts as 0; the
// value is clamped to the range and written back in plain decimal. Never
// overflows, however many digits `text` has.
QString ClampIntegerText(const QString& text, int minimum, int maximum);

}  // namespace gravix

class TValidateEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
  Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)

 public:
  explicit TValidateEdit(QWidget* parent = nullptr);

  int minValue() const { return minValue_; }
  int maxValue() const { return maxValue_; }
  void setMinValue(int value);
  void setMaxValue(int value);

  // Sets the text clamped to the range. Hides QLineEdit::setText so that
  // every programmatic change, the form's initial text included, is clamped.
  void setText(const QString& text);

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void EnforceRange();

  int minValue_ = 0;
  int maxValue_ = 99999;
};
