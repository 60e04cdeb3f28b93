// The integer edit's clamping, as a pure function and in the widget.
#include <QtTest>

#include "config/validateedit.h"

// QtTest runs each private slot as a test function; a slot named with _data fills a table of rows,
// and the slot of the same name without _data then runs once per row.
class ValidateEditTest : public QObject {
  Q_OBJECT

 private slots:
  void clampsToTheRange_data();
  void clampsToTheRange();
  void widgetClampsWhenSetAndOnLeaving();
};

void ValidateEditTest::clampsToTheRange_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("clamped");
  // The text is clamped to 49152..65535. Letters are dropped, so "5a1b0c0d7" keeps 51007, and
  // surrounding spaces go. A sign counts only in front, so "1-2" and "--50000" give the minimum.
  // Text with no usable digits also gives the minimum, and so does any negative number. Overlong
  // input still clamps by its sign.
  const std::pair<const char*, const char*> cases[] = {
      {"51007", "51007"},
      {"49152", "49152"},
      {"65535", "65535"},
      {"49151", "49152"},
      {"65536", "65535"},
      {"", "49152"},
      {"-", "49152"},
      {"+", "49152"},
      {"-70000", "49152"},
      {"+50000", "50000"},
      {"00051007", "51007"},
      {"5a1b0c0d7", "51007"},
      {"1-2", "49152"},
      {"--50000", "49152"},
      {" 50000 ", "50000"},
      {"99999999999999999999999999", "65535"},
      {"-99999999999999999999999999", "49152"},
      {"٥١٠٠٧", "49152"},  // digits of other scripts are not accepted
  };
  for (const auto& [text, clamped] : cases) {
    // The raw input names the row, so a failing row is easy to identify. fromUtf8 keeps the
    // other-script digits intact.
    QTest::newRow(text) << QString::fromUtf8(text) << QString::fromLatin1(clamped);
  }
}

void ValidateEditTest::clampsToTheRange() {
  QFETCH(QString, text);
  QFETCH(QString, clamped);
  QCOMPARE(gravix::ClampIntegerText(text, 49152, 65535), clamped);
}

void ValidateEditTest::widgetClampsWhenSetAndOnLeaving() {
  QWidget window;
  auto* edit = new TValidateEdit(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  edit->setMinValue(10);
  edit->setMaxValue(20);
  // setText clamps at once: "5" is below 10 and shows "10", and empty text shows the minimum.
  const std::pair<const char*, const char*> set[] = {
      {"5", "10"}, {"25", "20"}, {"15", "15"}, {"", "10"}};
  for (const auto& [text, shown] : set) {
    edit->setText(QString::fromLatin1(text));
    QCOMPARE(edit->text(), QString::fromLatin1(shown));
  }
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  edit->setFocus();
  QTRY_VERIFY(edit->hasFocus());
  edit->selectAll();
  // The typed keys replace the selection. 'x' is refused, and so is '-' once a digit is present,
  // which leaves "99".
  QTest::keyClicks(edit, QStringLiteral("x9-9"));
  QCOMPARE(edit->text(),
           QStringLiteral("99"));  // the sign is refused after a digit, letters always
  other->setFocus();
  QTRY_VERIFY(other->hasFocus());
  // Focus leaving the edit clamps 99 down to the maximum of 20.
  QCOMPARE(edit->text(), QStringLiteral("20"));
  // Narrowing the range clamps what is shown.
  edit->setMaxValue(12);
  QCOMPARE(edit->text(), QStringLiteral("12"));
}

QTEST_MAIN(ValidateEditTest)
#include "validateedit_test.moc"
