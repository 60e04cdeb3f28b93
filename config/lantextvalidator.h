// The validator of the fields that edit lan_tbl texts (the password). It
// refuses, as they are typed or pasted, characters that Windows-1252 cannot
// hold (never replacing them) and texts longer than the typing limit. A
// longer text that the program itself puts into the field (a stored
// password) is kept whole: it stays acceptable, and so does the field after
// characters are deleted from it. User-interface thread only.
#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

class TLanTextValidator : public QValidator {
  Q_OBJECT

 public:
  // Validates `edit` (installs itself there; `edit` owns it). `typingLimit`
  // is the most characters a typed or pasted text may have.
  TLanTextValidator(int typingLimit, QLineEdit* edit);

  int TypingLimit() const { return typingLimit_; }

  // Puts `text` into the field whatever its length, as the program's own
  // text. (The field asks the validator about a text set from outside too,
  // and a refusal there would leave its next edit unchecked; so a text of
  // the program goes in through here, not through setText.)
  void SetFieldText(const QString& text);

  State validate(QString& input, int& pos) const override;

 private:
  QLineEdit* const edit_;
  const int typingLimit_;
  // The field's text as of its last change: a text beyond the limit is
  // acceptable when it is this text or this text with one run deleted.
  QString current_;
};
