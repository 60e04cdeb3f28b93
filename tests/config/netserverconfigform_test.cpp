// The main window driven as the administrator would, against real lab
// databases made by gravix-labdb and read back with SQLite.
#include <sys/stat.h>

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/aboutform.h"
#include "config/gravixcfgapplication.h"
#include "config/helpwindow.h"
#include "config/netserverconfigform.h"
#include "config/toolfiles.h"
#include "config/validportform.h"
#include "platform/posix/programfolder.h"
#include "tests/config/configtest.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/unprivilegeduser.h"

using gravix::BoxResult;
using gravix::test::BoxRecorder;
using gravix::test::LabFolder;

namespace {

// The same lookup as in the dialog tests: by object name, with qFatal ending the run when a form
// lacks the widget.
template <typename T>
T* Child(QWidget& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// LabFolder takes standard strings, while the _data rows hold its arguments as a QStringList.
std::vector<std::string> Args(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

std::string LanValue(const LabFolder& lab, const char* column) {
  const auto rows = lab.Rows(std::string("select ") + column + " from lan_tbl where lanid = '1'");
  if (rows.size() != 1 || !rows[0][0]) return "<none>";
  return *rows[0][0];
}

// Box summaries in the recorder's "caption|text|icon" form.
const QString kDatabaseMissing =
    QStringLiteral("Database Error|Can't find the database file!|exclamation");
// Only SQLite's code is in the box text; its message follows in the detail.
const QString kPrepareFailed = QStringLiteral("Database Error|SQLITE_ERROR[1]: |exclamation");
// The save's own failure box, with a stop icon.
const QString kSaveFailed = QStringLiteral("Error|Error during database operation!|stop");
// Informative texts, with "<database>" and "<registry>" for the lab's paths:
// the path looked at and how it was found; SQLite's message and the path.
const QString kDatabaseMissingDetail = QStringLiteral(
    "<database>\nthe \"Path\" value of the App Paths key of Sterova.exe in <registry>");
const QString kNoSuchTableDetail = QStringLiteral("no such table: lan_tbl\n<database>");

// Puts the lab's real database and registry paths into an expected detail, replacing each
// placeholder wherever it occurs.
QString WithLabPaths(QString detail, const LabFolder& lab) {
  return detail.replace(QLatin1String("<database>"), QString::fromStdString(lab.database()))
      .replace(QLatin1String("<registry>"), QString::fromStdString(lab.registry()));
}

// Every byte of the file at `path`.
QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A file that cannot be opened reads as the marker text instead of as empty bytes.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The tool's one help window, or null.
THelpWindow* OpenHelpWindow() {
  // Only visible help windows count. A second visible one ends the run, since the tool keeps a
  // single help window.
  THelpWindow* found = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* help = qobject_cast<THelpWindow*>(window); help != nullptr && help->isVisible()) {
      if (found != nullptr) qFatal("more than one help window");
      found = help;
    }
  }
  return found;
}

// Whether a click that the window system delivers to `target`'s window at
// `target`'s centre reaches `target`: false while a modal dialog blocks it.
bool TakesClicks(QWidget* target) {
  // Counts the presses that reach the widget and returns false, so each press is still delivered
  // and the widget behaves as on a real click.
  struct Counter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonPress) ++presses;
      return false;
    }
  } counter;
  target->installEventFilter(&counter);
  // The click is sent to the top-level QWindow at the widget's centre in window coordinates, so
  // Qt's modal blocking decides whether it arrives, as for a press from the window system.
  QWindow* window = target->window()->windowHandle();
  const QPoint at = target->mapTo(target->window(), target->rect().center());
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
  // The filter is a local object, so it is removed before the function returns.
  target->removeEventFilter(&counter);
  return counter.presses > 0;
}

// Types `text` into `widget` one character at a time, as a keyboard whose
// keys produce those characters would (QTest's own typing is Latin-1 only).
void TypeText(QWidget* widget, const QString& text) {
  // Works on code points, so a character beyond the 16-bit range, such as U+1F600, is sent as one
  // event whose text has two units.
  for (const char32_t c : text.toStdU32String()) {
    const QString one = QString::fromUcs4(&c, 1);
    // Key_unknown with the character as the event's text: the field sees only the text, as from an
    // input method.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

// Stored (Windows code page) password bytes put into the settings row apart
// from the tool.
void StorePassword(const LabFolder& lab, const std::string& plain) {
  // Writes the encrypted form of the given bytes straight into the row with lanid 1, so the window
  // loads bytes that typing could never produce.
  lab.Rows("update lan_tbl set lan2 = '" + gravix::test::EncryptForStore(plain) +
           "' where lanid = '1'");
}

// Runs `command` with /bin/sh in the calling thread's namespaces; fails the
// test when it does not succeed.
bool Shell(const std::string& command) {
  // A non-zero status, from the command or from the shell failing to start, is logged and reported
  // as false.
  const int status = std::system(command.c_str());
  if (status != 0) qWarning("'%s' failed with %d", command.c_str(), status);
  return status == 0;
}

}  // namespace

// Most tests build a LabFolder with a database and registry for the tool to find, then a
// BoxRecorder, then the main window, whose constructor loads the settings. The recorder is made
// before the window so that boxes shown while loading are recorded.
class NetServerConfigFormTest : public QObject {
  Q_OBJECT

 private slots:
  void showsStoredSettings_data();
  void showsStoredSettings();
  void loadFailures_data();
  void loadFailures();
  void savesAndReadsBack();
  void savesEmptyPasswordAsNull();
  void savesClampedPortAndIntoEmptyTable();
  void saveFailures_data();
  void saveFailures();
  void readOnlyDatabaseShowsOneBox();
  void saveAfterAnUnreadPasswordAsksFirst_data();
  void saveAfterAnUnreadPasswordAsksFirst();
  void longStoredPasswordIsKeptWhole_data();
  void longStoredPasswordIsKeptWhole();
  void longStoredPasswordStillOpensTheServer();
  void storedTextBytesSurviveLoadAndSave_data();
  void storedTextBytesSurviveLoadAndSave();
  void passwordFieldRefusesWhatCannotBeStored();
  void portFieldKeepsItsRange();
  void countLabelCountsTypedCharacters();
  void shownPasswordIsMaskedByTheTimer();
  void prerequisites_data();
  void prerequisites();
  void labProgramIsLookedForBesideTheDatabase();
  void helpOpensTheActivePagesTopic_data();
  void helpOpensTheActivePagesTopic();
  void closingTheWindowClosesHelp();
  void helpStaysUsableOverModalDialogs();
  void serverPageShowsTheNetworkAddress();
  void aboutCommandShowsAboutDialog();
  void windowShowsItsTitlePagesButtonsAndComputer();
  void windowFitsTheScreen();
  void enterPressesButtonsAndEndsPortEntry();
  void unhandledExceptionIsLoggedShownAndSurvived();
  void closeEndsTheApplication();
};

// The rows show the loading rules. Ports are held to 49152-65535: text that is no number goes to
// the minimum, an over-long number to the maximum. Only a debug value of 1 checks the box. An
// empty table gives the defaults and reports that defaults were used.
void NetServerConfigFormTest::showsStoredSettings_data() {
  QTest::addColumn<QStringList>("labArgs");
  QTest::addColumn<QString>("sql");  // run on the new database before the window loads it
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("debug");
  QTest::addColumn<bool>("defaultsUsed");

  QTest::newRow("stored row") << QStringList{"--port", "50123", "--password", "Tiger 7"}
                              << QString() << "50123"
                              << "Tiger 7" << false << false;
  QTest::newRow("empty table gives the defaults, plain")
      << QStringList{"--empty-lan"} << QString() << "51007"
      << "ravenbox" << false << true;
  QTest::newRow("(NULL) password is no password")
      << QStringList{"--no-lan-password"} << QString() << "51007"
      << "" << false << false;
  QTest::newRow("port above the range") << QStringList{"--port", "70000"} << QString() << "65535"
                                        << "ravenbox" << false << false;
  QTest::newRow("port below the range") << QStringList{"--port", "80"} << QString() << "49152"
                                        << "ravenbox" << false << false;
  QTest::newRow("port that is no number") << QStringList{"--port", "abc"} << QString() << "49152"
                                          << "ravenbox" << false << false;
  // 24 digits do not wrap into a small or negative number; the port is read as above the range and
  // becomes 65535.
  QTest::newRow("port with many digits")
      << QStringList{"--port", "123456789012345678901234"} << QString() << "65535"
      << "ravenbox" << false << false;
  QTest::newRow("debug flag 1") << QStringList{"--debug"} << QString() << "51007"
                                << "ravenbox" << true << false;
  // 'true' is not 1, so the debug box stays unchecked.
  QTest::newRow("debug flag other than 1") << QStringList{} << "update lan_tbl set lan3 = 'true'"
                                           << "51007"
                                           << "ravenbox" << false << false;
  QTest::newRow("password of 20 characters")
      << QStringList{"--password", "abcdefghij0123456789"} << QString() << "51007"
      << "abcdefghij0123456789" << false << false;
  QTest::newRow("quote in the password")
      << QStringList{"--password", "it's"} << QString() << "51007"
      << "it's" << false << false;
  // Moving the only row to lanid 2 leaves none for lanid 1. The texts read empty, and the empty
  // port is raised to 49152.
  QTest::newRow("rows but none with lanid 1 reads empty texts")
      << QStringList{} << "update lan_tbl set lanid = 2"
      << "49152"
      << "" << false << false;
}

void NetServerConfigFormTest::showsStoredSettings() {
  QFETCH(QStringList, labArgs);
  QFETCH(QString, sql);
  QFETCH(QString, port);
  QFETCH(QString, password);
  QFETCH(bool, debug);
  QFETCH(bool, defaultsUsed);

  LabFolder lab(Args(labArgs));
  QVERIFY(lab.created());
  // The row is changed before the window exists, because its constructor reads the settings.
  if (!sql.isEmpty()) lab.Rows(sql.toStdString());
  BoxRecorder boxes;
  TNetServerConfigForm form;

  QCOMPARE(boxes.Summary(), QStringList());
  // DatabasePath is the global the window sets while loading; it must match the lab's database
  // file.
  QCOMPARE(DatabasePath, lab.database());
  QVERIFY(!form.HasSettingsLoadFailed());
  QCOMPARE(form.AreDefaultsUsed(), defaultsUsed);
  QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), port);
  QCOMPARE(Child<QLineEdit>(form, "PWEdit1")->text(), password);
  // The count label shows the password's length. Every password in these rows is plain ASCII,
  // where characters and bytes agree.
  QCOMPARE(Child<QLabel>(form, "CountLabel1")->text(), QString::number(password.size()));
  QCOMPARE(Child<QCheckBox>(form, "DebugBox1")->isChecked(), debug);
  QCOMPARE(Child<QLineEdit>(form, "PWEdit1")->echoMode(), QLineEdit::Password);
  // While the window lives, it is registered in the global NetServerConfigForm.
  QCOMPARE(NetServerConfigForm, &form);
}

void NetServerConfigFormTest::loadFailures_data() {
  QTest::addColumn<QString>("damage");    // "delete" or SQL
  QTest::addColumn<QString>("firstBox");  // "caption|text|icon"
  QTest::addColumn<QString>("detail");    // its informative text
  QTest::addColumn<bool>("loadFailed");

  // A missing database or settings table fails the load. A password that cannot be decrypted only
  // shows the startup error, with no detail, and the load does not count as failed.
  QTest::newRow("database missing")
      << "delete" << kDatabaseMissing << kDatabaseMissingDetail << true;
  // The layer reports a statement that does not compile by its code alone;
  // SQLite's own message goes beneath it.
  QTest::newRow("settings table missing")
      << "drop table lan_tbl" << kPrepareFailed << kNoSuchTableDetail << true;
  QTest::newRow("stored password is not cipher text")
      << "update lan_tbl set lan2 = 'not cipher text!'"
      << "Error|Error during startup...|none" << QString() << false;
  QTest::newRow("stored password of a broken block")
      << "update lan_tbl set lan2 = 'AAAAAAAAAAA='"
      << "Error|Error during startup...|none" << QString() << false;
}

void NetServerConfigFormTest::loadFailures() {
  QFETCH(QString, damage);
  QFETCH(QString, firstBox);
  QFETCH(QString, detail);
  QFETCH(bool, loadFailed);

  // A port and debug flag that differ from the defaults, so the checks below can tell whether
  // anything of the row reached the window.
  LabFolder lab({"--port", "50001", "--debug"});
  QVERIFY(lab.created());
  if (damage == "delete") {
    QVERIFY(std::filesystem::remove(lab.database()));
  } else {
    lab.Rows(damage.toStdString());
  }
  BoxRecorder boxes;
  TNetServerConfigForm form;
  // Exactly one box appears for each kind of damage.
  QCOMPARE(boxes.boxes.size(), size_t{1});
  QCOMPARE(boxes.Summary().front(), firstBox);
  // The expected detail is compared with the lab's real paths put in.
  QCOMPARE(boxes.boxes.front().detail, WithLabPaths(detail, lab));
  QCOMPARE(form.HasSettingsLoadFailed(), loadFailed);
  // Loading a missing database did not create one.
  if (damage == "delete") QVERIFY(!std::filesystem::exists(lab.database()));

  if (!loadFailed) {
    // The steps after the failed decryption are skipped: nothing of the row
    // reached the window.
    QCOMPARE(Child<QLineEdit>(form, "PWEdit1")->text(), QString());
    QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), QStringLiteral("51007"));
    QVERIFY(!Child<QCheckBox>(form, "DebugBox1")->isChecked());
  }

  // Showing the window ends the tool after a failed load, with no further box.
  form.show();
  // Only a failed load asks to terminate; a failed decryption keeps the tool open.
  QCOMPARE(form.TerminateRequested(), loadFailed);
  QCOMPARE(boxes.boxes.size(), size_t{1});
}

void NetServerConfigFormTest::savesAndReadsBack() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  std::string firstStored;
  {
    TNetServerConfigForm form;
    // The values are set on the widgets directly and saved with one click.
    Child<QLineEdit>(form, "edtPort")->setText(QStringLiteral("50000"));
    Child<QLineEdit>(form, "PWEdit1")->setText(QStringLiteral("s3cret pw"));
    Child<QCheckBox>(form, "DebugBox1")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);

    QCOMPARE(boxes.Summary(),
             QStringList{
                 "Information|You need to restart the Network Server for the new settings to take "
                 "effect!|information"});
    // The port is stored as text, and a checked debug box as "1".
    QCOMPARE(LanValue(lab, "lan1"), std::string("50000"));
    QCOMPARE(LanValue(lab, "lan3"), std::string("1"));
    firstStored = LanValue(lab, "lan2");
    // The stored value is cipher text that the helper decrypts back to the typed password. The
    // window's current settings hold that same cipher text, not the plain password.
    QCOMPARE(gravix::test::DecryptStored(firstStored), std::string("s3cret pw"));
    QCOMPARE(form.CurrentSettings().Password, firstStored);

    // A second save encrypts the text on screen again, to the same text.
    Child<QCheckBox>(form, "DebugBox1")->setChecked(false);
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
    // Encrypting the same password again gives the same stored text, so a save that leaves the
    // password alone leaves lan2 unchanged.
    QCOMPARE(LanValue(lab, "lan2"), firstStored);
    QCOMPARE(LanValue(lab, "lan3"), std::string("0"));
    // Both saves updated the one row instead of adding another.
    QCOMPARE(lab.Rows("select count(*) from lan_tbl")[0][0].value(), std::string("1"));
  }
  // A new window, made after the first is gone, reads back what was saved.
  TNetServerConfigForm again;
  QCOMPARE(Child<QLineEdit>(again, "edtPort")->text(), QStringLiteral("50000"));
  QCOMPARE(Child<QLineEdit>(again, "PWEdit1")->text(), QStringLiteral("s3cret pw"));
  QVERIFY(!Child<QCheckBox>(again, "DebugBox1")->isChecked());
}

void NetServerConfigFormTest::savesEmptyPasswordAsNull() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  {
    TNetServerConfigForm form;
    Child<QLineEdit>(form, "PWEdit1")->clear();
    QCOMPARE(Child<QLabel>(form, "CountLabel1")->text(), QStringLiteral("0"));
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
  }
  // An empty password is stored as the text "(NULL)", not as an SQL NULL, and a new window shows
  // it as empty again.
  QCOMPARE(LanValue(lab, "lan2"), std::string("(NULL)"));
  TNetServerConfigForm again;
  QCOMPARE(Child<QLineEdit>(again, "PWEdit1")->text(), QString());
  QCOMPARE(Child<QLabel>(again, "CountLabel1")->text(), QStringLiteral("0"));
  // The one box is the save's Information; clearing the field and reloading raised none.
  QCOMPARE(boxes.boxes.size(), size_t{1});
  QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Information"));
}

void NetServerConfigFormTest::savesClampedPortAndIntoEmptyTable() {
  struct Case {
    std::vector<std::string> labArgs;
    std::string storedPort;
  };
  // Out-of-range ports are saved as the clamped values 65535 and 49152. An empty table gets one
  // new row with the default port, the default password encrypted and debug off.
  for (const Case& c : {Case{{"--port", "99999"}, "65535"}, Case{{"--port", "1"}, "49152"},
                        Case{{"--empty-lan"}, "51007"}}) {
    const std::string name = c.labArgs.front();
    LabFolder lab(c.labArgs);
    QVERIFY2(lab.created(), name.c_str());
    BoxRecorder boxes;
    TNetServerConfigForm form;
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), size_t{1});
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Information"));
    // Exactly one row after each save; lan1, lan2 and lan3 hold the port, the encrypted password
    // and the debug flag.
    const auto rows = lab.Rows("select lan1, lan2, lan3 from lan_tbl");
    QVERIFY2(rows.size() == 1, name.c_str());
    QCOMPARE(rows[0][0].value(), c.storedPort);
    QCOMPARE(gravix::test::DecryptStored(rows[0][1].value()), std::string("ravenbox"));
    QCOMPARE(rows[0][2].value(), std::string("0"));
  }
}

void NetServerConfigFormTest::saveFailures_data() {
  QTest::addColumn<QString>("damage");
  QTest::addColumn<QStringList>("boxes");    // "caption|text|icon"
  QTest::addColumn<QStringList>("details");  // their informative texts

  // A removed database first gives the missing-file box from the open, then the save's failure box
  // with no detail.
  QTest::newRow("database removed after loading")
      << "delete" << QStringList{kDatabaseMissing, kSaveFailed}
      << QStringList{kDatabaseMissingDetail, QString()};
  // SQLite's failure is told once, beneath the save's own message.
  QTest::newRow("settings table dropped after loading")
      << "drop table lan_tbl" << QStringList{kSaveFailed}
      << QStringList{QStringLiteral("SQLITE_ERROR[1]: no such table: lan_tbl\n<database>")};
}

void NetServerConfigFormTest::saveFailures() {
  QFETCH(QString, damage);
  QFETCH(QStringList, boxes);
  QFETCH(QStringList, details);

  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder recorder;
  TNetServerConfigForm form;
  // Loading went well; the damage is done only after the window holds the settings.
  QCOMPARE(recorder.boxes.size(), size_t{0});
  if (damage == "delete") {
    QVERIFY(std::filesystem::remove(lab.database()));
  } else {
    lab.Rows(damage.toStdString());
  }
  Child<QLineEdit>(form, "PWEdit1")->setText(QStringLiteral("kept"));
  QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);

  QCOMPARE(recorder.Summary(), boxes);
  // Details are compared pairwise with the row's boxes, by index.
  for (int i = 0; i < details.size(); ++i)
    QCOMPARE(recorder.boxes[i].detail, WithLabPaths(details[i], lab));
  // The values stay on screen; the settings hold the encrypted text.
  QCOMPARE(Child<QLineEdit>(form, "PWEdit1")->text(), QStringLiteral("kept"));
  QCOMPARE(gravix::test::DecryptStored(form.CurrentSettings().Password), std::string("kept"));
  if (damage == "delete") QVERIFY(!std::filesystem::exists(lab.database()));
}

void NetServerConfigFormTest::readOnlyDatabaseShowsOneBox() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  // Readable by everyone, writable only by its owner (root).
  for (const std::string& path : {lab.root(), lab.lab()}) QCOMPARE(::chmod(path.c_str(), 0755), 0);
  QCOMPARE(::chmod(lab.database().c_str(), 0644), 0);
  const QByteArray before = FileBytes(lab.database());
  Child<QCheckBox>(form, "DebugBox1")->setChecked(true);
  {
    // The save runs while this process acts as an unprivileged user. Leaving the block restores
    // the previous identity, so the file can be read again afterwards.
    gravix::test::UnprivilegedUser nobody;
    QVERIFY2(nobody.ok(), nobody.error().c_str());
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
  }
  QCOMPARE(boxes.Summary(), QStringList{kSaveFailed});
  const QString detail = boxes.boxes[0].detail;
  // SQLite's read-only message appears once in the detail, not once per failed step.
  QCOMPARE(detail.count(QStringLiteral("attempt to write a readonly database")), 1);
  // The detail ends with the database path.
  QVERIFY2(detail.endsWith(QString::fromStdString(lab.database())), qPrintable(detail));
  // The file's bytes are the same as before the save.
  QCOMPARE(FileBytes(lab.database()), before);
}

void NetServerConfigFormTest::saveAfterAnUnreadPasswordAsksFirst_data() {
  QTest::addColumn<int>("answer");
  QTest::newRow("No stores nothing") << int(BoxResult::No);
  QTest::newRow("Yes stores what is shown") << int(BoxResult::Yes);
}

void NetServerConfigFormTest::saveAfterAnUnreadPasswordAsksFirst() {
  QFETCH(int, answer);
  LabFolder lab({"--port", "50001"});
  QVERIFY(lab.created());
  // Not cipher text: decrypting it ends the window's construction early.
  lab.Rows("update lan_tbl set lan2 = 'not cipher text!' where lanid = 1");
  // The file's bytes before any save, to show that a refused save writes nothing.
  const QByteArray before = FileBytes(lab.database());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  QCOMPARE(boxes.Summary(), QStringList{"Error|Error during startup...|none"});
  // The window lists what it could not show, namely everything read after the failed decryption.
  QCOMPARE(form.SettingsNotShown(), (QStringList{"the password", "the port", "the debug flag"}));
  // The administrator changes only the debug flag and saves.
  Child<QCheckBox>(form, "DebugBox1")->setChecked(true);
  // Cleared so that the question is the first recorded box; the recorder gives it the queued
  // answer.
  boxes.boxes.clear();
  boxes.answers = {BoxResult(answer)};
  QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);

  QVERIFY(!boxes.boxes.empty());
  const gravix::BoxRequest& question = boxes.boxes[0];
  QCOMPARE(question.caption, QStringLiteral("Alert"));
  QCOMPARE(question.icon, gravix::BoxIcon::Exclamation);
  QCOMPARE(question.buttons, gravix::BoxButtons::YesNo);
  // No is the default, so Return keeps the stored settings.
  QCOMPARE(question.defaultButton, BoxResult::No);
  QVERIFY2(question.detail.contains(QStringLiteral("the password, the port and the debug flag")),
           qPrintable(question.detail));

  // quote() shows each value with its SQL type: 1 without quotes is an integer, '51007' is text
  // and NULL is an SQL NULL.
  const std::string rowSql =
      "select quote(lanid), quote(lan1), quote(lan2), quote(lan3), quote(lan4) from lan_tbl";
  if (BoxResult(answer) == BoxResult::No) {
    QCOMPARE(boxes.boxes.size(), size_t{1});
    QCOMPARE(FileBytes(lab.database()), before);
    // Asked again on the next save.
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
    // The question comes again on the second save, and the file still holds the old bytes.
    QCOMPARE(boxes.boxes.size(), size_t{2});
    QCOMPARE(boxes.boxes[1].caption, QStringLiteral("Alert"));
    QCOMPARE(FileBytes(lab.database()), before);
  } else {
    QCOMPARE(boxes.Summary().value(1),
             QStringLiteral("Information|You need to restart the Network Server for the new "
                            "settings to take effect!|information"));
    const auto rows = lab.Rows(rowSql);
    QCOMPARE(rows.size(), size_t{1});
    // What was shown is stored: the default port, the empty password as the text "(NULL)", the
    // checked debug flag, and lan4 left NULL.
    const std::vector<std::string> expected = {"1", "'51007'", "'(NULL)'", "'1'", "NULL"};
    for (std::size_t i = 0; i < expected.size(); ++i) QCOMPARE(rows[0][i].value(), expected[i]);
    // The stored settings are now the ones shown: the next save asks nothing.
    QVERIFY(form.SettingsNotShown().isEmpty());
    boxes.boxes.clear();
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), size_t{1});
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Information"));
  }
}

void NetServerConfigFormTest::longStoredPasswordIsKeptWhole_data() {
  QTest::addColumn<QString>("stored");
  // One character more than the 20 the field lets one type.
  QTest::newRow("21 characters") << QStringLiteral("abcdefghij0123456789X");
  QTest::newRow("64 characters") << QStringLiteral(
                                        "Lab-Server password 2026, longer than any field: ") +
                                        QStringLiteral("0123456789ABCDE");
}

void NetServerConfigFormTest::longStoredPasswordIsKeptWhole() {
  QFETCH(QString, stored);
  LabFolder lab({"--password", stored.toStdString()});
  QVERIFY(lab.created());
  BoxRecorder boxes;
  {
    TNetServerConfigForm form;
    auto* password = Child<QLineEdit>(form, "PWEdit1");
    QCOMPARE(password->text(), stored);
    // The count shows every stored character, even beyond what may be typed.
    QCOMPARE(Child<QLabel>(form, "CountLabel1")->text(), QString::number(stored.size()));

    // A save that changes only the debug flag keeps the password as it was.
    Child<QCheckBox>(form, "DebugBox1")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), size_t{1});
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Information"));
    QCOMPARE(LanValue(lab, "lan3"), std::string("1"));
    QCOMPARE(gravix::test::DecryptStored(LanValue(lab, "lan2")), stored.toStdString());

    // The typing limit still holds for what is typed: nothing can be added,
    // but characters can be taken away.
    password->setFocus();
    // Moves the cursor to the end with no selection.
    password->end(false);
    // The text is already over the limit, so "zz" is refused.
    QTest::keyClicks(password, QStringLiteral("zz"));
    QCOMPARE(password->text(), stored);
    QTest::keyClick(password, Qt::Key_Backspace);
    QCOMPARE(password->text(), stored.chopped(1));
    password->home(false);
    QTest::keyClick(password, Qt::Key_Delete);
    QCOMPARE(password->text(), stored.mid(1).chopped(1));
    const QString shorter = stored.mid(1).chopped(1);
    QTest::keyClicks(password, QStringLiteral("q"));
    // Two characters are gone by now. For the 21-character row, 19 is below the limit, so "q" goes
    // in at the front. For the 64-character row, 62 is not, and "q" is refused.
    QCOMPARE(password->text(),
             shorter.size() < gravix::kPasswordTypingLimit ? u'q' + shorter : shorter);
    // Typing over a selection is typing too; cutting a selection out is not.
    const QString before = password->text();
    // Only for texts at least four over the limit. Replacing three characters by one still leaves
    // such a text above it, so the x is refused, while deleting the three is allowed.
    if (before.size() > gravix::kPasswordTypingLimit + 3) {
      password->setSelection(2, 3);
      QTest::keyClicks(password, QStringLiteral("x"));
      QCOMPARE(password->text(), before);
      password->setSelection(2, 3);
      QTest::keyClick(password, Qt::Key_Delete);
      QCOMPARE(password->text(), before.left(2) + before.mid(5));
    }
    // Replacing a selection of everything by five characters ends below the limit, so the text is
    // taken.
    password->selectAll();
    QTest::keyClicks(password, QStringLiteral("short"));
    QCOMPARE(password->text(), QStringLiteral("short"));
  }
  // None of the edits was saved, so a new window shows the full stored password.
  TNetServerConfigForm again;
  QCOMPARE(Child<QLineEdit>(again, "PWEdit1")->text(), stored);
}

void NetServerConfigFormTest::longStoredPasswordStillOpensTheServer() {
  const std::string stored(64, 'k');
  // 64 characters: 30 k's, "-Lab-", then the 29 k's from position 35 onwards.
  const std::string full = stored.substr(0, 30) + "-Lab-" + stored.substr(35);
  // A free port inside the range the port field keeps to.
  int port = 0;
  // FindFreePort may give a port below the field's range, which a save would clamp. Up to 500
  // tries look for one at or above 49152.
  for (int i = 0; i < 500 && port < 49152; ++i) port = gravix::test::FindFreePort();
  QVERIFY(port >= 49152);
  LabFolder lab({"--password", full, "--port", std::to_string(port)});
  QVERIFY(lab.created());
  BoxRecorder boxes;
  {
    TNetServerConfigForm form;
    Child<QCheckBox>(form, "DebugBox1")->setChecked(true);
    QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
    QCOMPARE(boxes.Summary(),
             QStringList{
                 "Information|You need to restart the Network Server for the new settings to take "
                 "effect!|information"});
  }

  // The service reads the saved settings when it starts.
  const std::string programFolder = lab.root() + "/server";
  std::filesystem::create_directory(programFolder);
  gravix::test::ServerOptions options = gravix::test::DefaultOptions(programFolder, port);
  options.labPath = lab.lab();
  // Start values that fail the checks if the handshakes never run: -1 is not 0, and 0 does not
  // pass the cut check.
  std::int32_t fullReply = -1, cutReply = 0;
  try {
    gravix::test::ServerProcess server(options);
    // All 64 characters open the server with reply 0. The typing-limit prefix alone does not,
    // which shows the save kept the whole password.
    fullReply = gravix::test::RawClient(port).Handshake(full);
    cutReply =
        gravix::test::RawClient(port).Handshake(full.substr(0, gravix::kPasswordTypingLimit));
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
  QCOMPARE(fullReply, 0);
  QVERIFY(cutReply != 0);
}

void NetServerConfigFormTest::storedTextBytesSurviveLoadAndSave_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("shown");  // empty: not compared

  QByteArray high;
  // All 128 bytes with the high bit set. Their display is not compared, only that they survive.
  for (int b = 0x80; b <= 0xFF; ++b) high.append(char(b));
  QTest::newRow("every byte 0x80-0xFF") << high << QString();
  // Bytes the code page leaves undefined are shown as the control characters of the same value.
  QTest::newRow("the five undefined bytes")
      << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
  QTest::newRow("code page letters")
      << QByteArray("caf\xE9 \x80\x99") << QStringLiteral("caf\u00E9 \u20AC\u2122");
  // Invalid or incomplete UTF-8 is not decoded as UTF-8. Each byte is one code page character, so
  // "pw\xC3(" shows as four characters.
  QTest::newRow("lead byte without continuation")
      << QByteArray("pw\xC3(") << QStringLiteral("pw\u00C3(");
  QTest::newRow("cut-off sequence at the end")
      << QByteArray("pw\xE2\x82") << QStringLiteral("pw\u00E2\u201A");
  QTest::newRow("encoded surrogate")
      << QByteArray("\xED\xA0\x80") << QStringLiteral("\u00ED\u00A0\u20AC");
  // Even valid UTF-8 is read byte by byte: the two bytes show as two characters, not one.
  QTest::newRow("valid UTF-8 is code page bytes too")
      << QByteArray("\xC3\xA4") << QStringLiteral("\u00C3\u00A4");
}

void NetServerConfigFormTest::storedTextBytesSurviveLoadAndSave() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, shown);
  const std::string plain = bytes.toStdString();
  LabFolder lab;
  QVERIFY(lab.created());
  StorePassword(lab, plain);
  BoxRecorder boxes;
  TNetServerConfigForm form;
  QCOMPARE(boxes.Summary(), QStringList());
  auto* password = Child<QLineEdit>(form, "PWEdit1");
  if (!shown.isEmpty()) QCOMPARE(password->text(), shown);
  // No byte is turned into U+FFFD on the way in.
  QVERIFY(!password->text().contains(QChar::ReplacementCharacter));
  // The count is of bytes: the 128-byte row shows 128.
  QCOMPARE(Child<QLabel>(form, "CountLabel1")->text(), QString::number(bytes.size()));

  Child<QCheckBox>(form, "DebugBox1")->setChecked(true);
  QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
  QCOMPARE(boxes.boxes.size(), size_t{1});
  QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Information"));
  // After a save that changes only the debug flag, the decrypted stored bytes equal the ones put
  // in.
  QCOMPARE(QByteArray::fromStdString(gravix::test::DecryptStored(LanValue(lab, "lan2"))), bytes);
}

void NetServerConfigFormTest::passwordFieldRefusesWhatCannotBeStored() {
  LabFolder lab({"--no-lan-password"});
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  // Shown and exposed, so that the field can take focus for the typed characters.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* password = Child<QLineEdit>(form, "PWEdit1");
  auto* count = Child<QLabel>(form, "CountLabel1");
  password->setFocus();
  QTRY_VERIFY(password->hasFocus());

  // Typed: a character of the code page goes in, one outside it does not
  // (and is not replaced by anything).
  TypeText(password, QStringLiteral("a\u20ACb\u0100c\u4E2D\U0001F600"));
  // U+0100, U+4E2D and U+1F600 are outside the code page and vanish. The euro sign is one byte in
  // it, so the count is 4.
  QCOMPARE(password->text(), QStringLiteral("a\u20ACbc"));
  QCOMPARE(count->text(), QStringLiteral("4"));

  // Pasted: a text with such a character is refused as a whole.
  struct Paste {
    QString clip;
    QString after;
  };
  // The pastes are a text with a character outside the code page, U+0080 alone (byte 0x80 is the
  // euro sign, so U+0080 has no byte), two code page characters that are taken, and 16 digits that
  // would make 22 characters.
  const Paste pastes[] = {
      {QStringLiteral("x\U0001F600"), QStringLiteral("a\u20ACbc")},
      {QStringLiteral("\u0080"), QStringLiteral("a\u20ACbc")},
      {QStringLiteral("\u00E9\u2122"), QStringLiteral("a\u20ACbc\u00E9\u2122")},
      {QStringLiteral("0123456789012345"),
       QStringLiteral("a\u20ACbc\u00E9\u2122")},  // past the typing limit
  };
  for (const Paste& p : pastes) {
    QGuiApplication::clipboard()->setText(p.clip);
    // Each paste goes at the end of the current text.
    password->end(false);
    password->paste();
    QCOMPARE(password->text(), p.after);
  }
  QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
  // The stored bytes are the code page's: a, 0x80 for the euro sign, b, c, 0xE9 for é and 0x99 for
  // the trade mark sign.
  QCOMPARE(gravix::test::DecryptStored(LanValue(lab, "lan2")), std::string("a\x80"
                                                                           "bc\xE9\x99"));
}

void NetServerConfigFormTest::portFieldKeepsItsRange() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* port = Child<QLineEdit>(form, "edtPort");
  auto* password = Child<QLineEdit>(form, "PWEdit1");
  QCOMPARE(port->maxLength(), 5);
  QCOMPARE(port->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  QCOMPARE(port->toolTip(), QStringLiteral("Default:  51007"));

  // What the field holds while typing, then after focus moves to the password field, where
  // out-of-range values are clamped.
  struct Case {
    const char* typed;
    const char* whileEditing;
    const char* afterLeaving;
  };
  // While typing, letters are dropped, a minus is kept only at the start, and a sixth digit is cut
  // by the five-character limit. On leaving, an empty text and anything below 49152, such as -12
  // or +6000, becomes 49152; 65536 becomes 65535.
  const Case cases[] = {
      {"", "", "49152"},
      {"50", "50", "49152"},
      {"65536", "65536", "65535"},
      {"5a2b0c0d0", "52000", "52000"},
      {"-12", "-12", "49152"},
      {"1-2", "12", "49152"},
      {"123456", "12345", "49152"},
      {"60000", "60000", "60000"},
      {"+6000", "+6000", "49152"},
  };
  for (const Case& c : cases) {
    port->setFocus();
    QTRY_VERIFY(port->hasFocus());
    // Select all, then Backspace, empties the field through the keyboard, as a user would.
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    QTest::keyClicks(port, QString::fromLatin1(c.typed));
    QVERIFY2(port->text() == QLatin1String(c.whileEditing), c.typed);
    password->setFocus();
    QTRY_VERIFY(password->hasFocus());
    QVERIFY2(port->text() == QLatin1String(c.afterLeaving), c.typed);
  }

  port->setText(QStringLiteral("50000"));
  // The Default button puts back 51007.
  QTest::mouseClick(Child<QPushButton>(form, "Button1"), Qt::LeftButton);
  QCOMPARE(port->text(), QStringLiteral("51007"));
}

void NetServerConfigFormTest::countLabelCountsTypedCharacters() {
  LabFolder lab({"--no-lan-password"});
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  auto* password = Child<QLineEdit>(form, "PWEdit1");
  auto* count = Child<QLabel>(form, "CountLabel1");
  QCOMPARE(count->text(), QStringLiteral("0"));
  QTest::keyClicks(password, QStringLiteral("abc"));
  QCOMPARE(count->text(), QStringLiteral("3"));
  QTest::keyClick(password, Qt::Key_Backspace);
  QCOMPARE(count->text(), QStringLiteral("2"));
  QTest::keyClicks(password, QStringLiteral("0123456789012345678901234"));
  // Typing stops at 20 characters: of the 25 digits after "ab", only 18 go in.
  QCOMPARE(password->text().size(), 20);
  QCOMPARE(count->text(), QStringLiteral("20"));
  // Set directly, not typed: the count follows any change of the text.
  password->setText(QStringLiteral("äöü"));
  QCOMPARE(count->text(), QStringLiteral("3"));
  // The count is of stored bytes: each of these is one byte of the code page.
  password->setText(QStringLiteral("\u20AC\u2122\u0178"));
  QCOMPARE(count->text(), QStringLiteral("3"));
}

void NetServerConfigFormTest::shownPasswordIsMaskedByTheTimer() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  auto* box = Child<QCheckBox>(form, "ShowPPBox1");
  auto* password = Child<QLineEdit>(form, "PWEdit1");
  QTimer* timer = form.findChild<QTimer*>(QStringLiteral("Timer1"));
  QVERIFY(timer != nullptr);
  // A 20-second timer, idle while the password is masked.
  QCOMPARE(timer->interval(), 20000);
  QVERIFY(!timer->isActive());

  // Checked and unchecked by hand: shown with the timer running, masked
  // with it stopped.
  QTest::mouseClick(box, Qt::LeftButton);
  QVERIFY(box->isChecked());
  QCOMPARE(password->echoMode(), QLineEdit::Normal);
  QVERIFY(timer->isActive());
  QTest::mouseClick(box, Qt::LeftButton);
  QCOMPARE(password->echoMode(), QLineEdit::Password);
  QVERIFY(!timer->isActive());

  // Checking again restarts the full interval.
  timer->setInterval(60000);
  box->setChecked(true);
  QTest::qWait(50);
  box->setChecked(false);
  box->setChecked(true);
  QVERIFY(timer->remainingTime() > 59000);

  // When the (shortened) interval passes, the password is masked again.
  box->setChecked(false);
  // With 100 ms the timer ends the showing by itself: it unchecks the box and stops.
  timer->setInterval(100);
  box->setChecked(true);
  // Up to 10 seconds, for a slow machine.
  QTRY_VERIFY_WITH_TIMEOUT(!box->isChecked(), 10000);
  QCOMPARE(password->echoMode(), QLineEdit::Password);
  QVERIFY(!timer->isActive());
  QCOMPARE(boxes.boxes.size(), size_t{0});
}

void NetServerConfigFormTest::prerequisites_data() {
  QTest::addColumn<QStringList>("labArgs");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<bool>("ends");

  const QString tooOld = QStringLiteral(
      "Alert|Please install Quenda Lab Professional 1.0 Service Pack 2 or higher!|exclamation");
  QTest::newRow("Sterova.exe missing")
      << QStringList{"--no-lab-exe"}
      << QStringList{"Error|Can't find Quenda Lab Professional file!|exclamation"} << true;
  for (const char* v : {"1.0.0.0", "1.0.0.1", "1.0.0.2"}) {
    QTest::newRow(v) << QStringList{"--lab-version", v} << QStringList{tooOld} << true;
  }
  for (const char* v :
       {"1.0.0.3", "2.0.0.0", "0.9.0.0", "1, 0, 0, 2", "1.0.0.2 ", "", "Version 1.0.0.2"}) {
    // The row name quotes the version string, so the empty and spaced rows keep distinct names.
    QTest::newRow(qPrintable(QStringLiteral("accepted '%1'").arg(QLatin1String(v))))
        << QStringList{"--lab-version", v} << QStringList{} << false;
  }
  QTest::newRow("no version resource")
      << QStringList{"--lab-version", "none"}
      << QStringList{"Error|Error during loading operation!|exclamation"} << true;
}

void NetServerConfigFormTest::prerequisites() {
  QFETCH(QStringList, labArgs);
  QFETCH(QStringList, boxes);
  QFETCH(bool, ends);

  LabFolder lab(Args(labArgs));
  QVERIFY(lab.created());
  BoxRecorder recorder;
  TNetServerConfigForm form;
  auto* pages = Child<QTabWidget>(form, "PageControl1");
  // The Security page is made current first, so the checks below can see the window switch pages.
  pages->setCurrentIndex(1);
  form.show();
  QCOMPARE(recorder.Summary(), boxes);
  QCOMPARE(form.TerminateRequested(), ends);
  // A missing program file is named with the folder that was looked at.
  if (labArgs.front() == "--no-lab-exe") {
    // The folder is named without its trailing slash, which lab() ends with.
    QCOMPARE(recorder.boxes[0].detail, QStringLiteral("Sterova.exe is not in the folder %1")
                                           .arg(QString::fromStdString(lab.lab()).chopped(1)));
  }
  // The Port page is made active once the program file was found.
  if (labArgs.front() != "--no-lab-exe")
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabGeneral"));
}

void NetServerConfigFormTest::labProgramIsLookedForBesideTheDatabase() {
  struct Case {
    const char* database;
    const char* program;
  };
  const Case cases[] = {
      {"/srv/quenda/Vennor.sqb", "/srv/quenda/Sterova.exe"},
      {"/srv/quendaVennor.sqb", "/srv/Sterova.exe"},
      {"Vennor.sqb", "Sterova.exe"},
      {"/Vennor.sqb", "/Sterova.exe"},
  };
  // The program's path is the database path up to and including its last slash, plus the program's
  // file name; with no slash it is the bare name.
  for (const Case& c : cases)
    QCOMPARE(gravix::LabApplicationPath(c.database), std::string(c.program));

  // A registry value without its trailing slash runs the folder's name into
  // the file name; the load then fails and the window ends the tool.
  LabFolder lab;
  QVERIFY(lab.created());
  // Without the slash, the folder name "lab" and the database's file name run together.
  lab.PointRegistryAt(lab.root() + "/lab");
  BoxRecorder boxes;
  TNetServerConfigForm form;
  QCOMPARE(DatabasePath, lab.root() + "/labVennor.sqb");
  QCOMPARE(boxes.Summary(), QStringList{kDatabaseMissing});
  QVERIFY(form.HasSettingsLoadFailed());
}

void NetServerConfigFormTest::helpOpensTheActivePagesTopic_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("context");
  // Each page has its own help context number.
  QTest::newRow("Port") << 0 << 5;
  QTest::newRow("Security") << 1 << 7;
  QTest::newRow("Server") << 2 << 8;
  QTest::newRow("Development") << 3 << 9;
}

void NetServerConfigFormTest::helpOpensTheActivePagesTopic() {
  QFETCH(int, page);
  QFETCH(int, context);
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  Child<QTabWidget>(form, "PageControl1")->setCurrentIndex(page);
  QTest::mouseClick(Child<QPushButton>(form, "btnHelp"), Qt::LeftButton);

  THelpWindow* help = OpenHelpWindow();
  QVERIFY(help != nullptr);
  // The help window has no parent, so the main window does not own it.
  QVERIFY(help->parentWidget() == nullptr);
  QCOMPARE(help->File().toStdString(), gravix::ProgramFolder() + "Gravixcfg.html");
  QCOMPARE(help->CurrentContext(), context);
  // A title longer than five characters shows that a real topic was found.
  QVERIFY2(help->CurrentTopicTitle().size() > 5, qPrintable(help->CurrentTopicTitle()));

  // Pressing Help again reuses the window.
  QTest::mouseClick(Child<QPushButton>(form, "btnHelp"), Qt::LeftButton);
  // The second press shows the same window again instead of opening another.
  QCOMPARE(OpenHelpWindow(), help);

  QPointer<THelpWindow> watched(help);
  // Closes every help window. Deletion can come later, so QTRY waits for the pointer to clear.
  RunHelpCommand(nullptr, QString(), HH_CLOSE_ALL, 0);
  QTRY_VERIFY(watched.isNull());
  QCOMPARE(boxes.boxes.size(), size_t{0});
}

void NetServerConfigFormTest::closingTheWindowClosesHelp() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  form.show();
  QTest::mouseClick(Child<QPushButton>(form, "btnHelp"), Qt::LeftButton);
  QPointer<THelpWindow> help(OpenHelpWindow());
  QVERIFY(help && help->isVisible());
  form.close();
  // Closing the main window also closes and deletes its help window.
  QTRY_VERIFY(help.isNull());

  // Topics the document lacks and a missing document say so in the window.
  QWidget* missing =
      RunHelpCommand(nullptr, QStringLiteral("/nonexistent/Gravixcfg.html"), HH_HELP_CONTEXT, 5);
  // A missing document and an unknown context id both leave the window at context 0.
  QCOMPARE(static_cast<THelpWindow*>(missing)->CurrentContext(), 0);
  QWidget* unknown = RunHelpCommand(nullptr, QString::fromStdString(gravix::HelpFilePath()),
                                    HH_HELP_CONTEXT, 4242);
  QCOMPARE(static_cast<THelpWindow*>(unknown)->CurrentContext(), 0);
  // Closes these windows so that no help window is open for the next test.
  RunHelpCommand(nullptr, QString(), HH_CLOSE_ALL, 0);
}

void NetServerConfigFormTest::helpStaysUsableOverModalDialogs() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;  // answers the confirmation before the scan with OK
  TNetServerConfigForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* formButton = Child<QPushButton>(form, "Button1");
  // The main window takes clicks before any modal dialog is open.
  QVERIFY(TakesClicks(formButton));

  // Help from the modal scan dialog: the main window is blocked, the help
  // window is not, and it stays when the dialog closes.
  QPointer<THelpWindow> help;
  // Start values that fail the checks if the callback never gets to measure.
  bool helpTookClicks = false, formTookClicks = true;
  auto scanRan = gravix::test::WhenModal([&](QWidget* modal) {
    QVERIFY(qobject_cast<TValidPortForm*>(modal) != nullptr);
    QTest::mouseClick(Child<QPushButton>(*modal, "btnHelp"), Qt::LeftButton);
    help = OpenHelpWindow();
    if (help && QTest::qWaitForWindowExposed(help)) {
      // The browser's viewport receives mouse presses, so that is where the click goes.
      helpTookClicks = TakesClicks(help->Browser()->viewport());
      formTookClicks = TakesClicks(formButton);
    }
    modal->close();
  });
  // The click blocks while the modal scan dialog runs, and the callback does its checks meanwhile.
  QTest::mouseClick(Child<QPushButton>(form, "btnPorts"), Qt::LeftButton);
  QVERIFY(*scanRan);
  QVERIFY(help);
  QCOMPARE(help->CurrentContext(), gravix::kHelpContextPortScan);
  QVERIFY(helpTookClicks);
  QVERIFY(!formTookClicks);
  QVERIFY(help->isVisible());
  // With the scan dialog closed, the main window takes clicks again.
  QVERIFY(TakesClicks(formButton));

  // Help from Versions, two modal dialogs deep: the same one window shows the
  // versions topic, takes input while About and the main window do not, and
  // outlives Versions and About.
  QWidget* aboutButton = nullptr;
  bool aboutTookClicks = true;
  helpTookClicks = false;
  formTookClicks = true;
  THelpWindow* versionsHelp = nullptr;
  auto aboutRan = gravix::test::WhenModal([&](QWidget* about) {
    aboutButton = Child<QPushButton>(*about, "btnOk");
    // Armed inside the About callback, it runs when Versions opens from About.
    auto versionsRan = gravix::test::WhenModal([&](QWidget* more) {
      QTest::mouseClick(Child<QPushButton>(*more, "btnHelp"), Qt::LeftButton);
      versionsHelp = OpenHelpWindow();
      if (versionsHelp != nullptr) {
        helpTookClicks = TakesClicks(versionsHelp->Browser()->viewport());
        aboutTookClicks = TakesClicks(aboutButton);
        formTookClicks = TakesClicks(formButton);
      }
      more->close();
    });
    QTest::mouseClick(Child<QPushButton>(*about, "btnMore"), Qt::LeftButton);
    QVERIFY(*versionsRan);
    QVERIFY(help && help->isVisible());
    about->close();
  });
  QTest::mouseClick(Child<QPushButton>(form, "btnAbout"), Qt::LeftButton);
  QVERIFY(*aboutRan);
  // The versions help reuses the window first opened from the scan dialog.
  QCOMPARE(versionsHelp, help.data());
  QVERIFY(helpTookClicks);
  QVERIFY(!aboutTookClicks);
  QVERIFY(!formTookClicks);
  QVERIFY(help && help->isVisible());
  QCOMPARE(help->CurrentContext(), gravix::kHelpContextVersions);

  form.close();
  QTRY_VERIFY(help.isNull());
}

void NetServerConfigFormTest::serverPageShowsTheNetworkAddress() {
  LabFolder lab;
  QVERIFY(lab.created());
  // A network of this thread's own: only its loopback interface is up.
  gravix::test::PrivateNetwork network;
  // A private network needs privileges the run may lack; without them the test is skipped.
  if (!network.ok())
    QSKIP(qPrintable(QString::fromStdString("no private network: " + network.error())));

  struct Case {
    const char* name;
    std::string setup;  // run in the private network before the window opens
    QString address;
    QString status;
  };
  const Case cases[] = {
      {"loopback only", "true", "127.0.0.1", "offline"},
      // An interface that is down comes first and is passed over; so is the
      // up peer without an IPv4 address.
      {"first up interface with an address",
       "ip link add w0 type veth peer name w1 && ip addr add 10.66.0.1/24 dev w0 && "
       "ip link add v0 type veth peer name v1 && ip addr add 10.77.0.5/24 dev v0 && "
       "ip link set v1 up && ip link set v0 up && "
       // A veth end is running only once the kernel has seen its peer's
       // carrier, a moment after both are up; a loaded machine may be slow.
       "for i in $(seq 200); do ip link show v0 | grep -q 'state UP' && break; sleep 0.05; done",
       "10.77.0.5", "online"},
  };
  for (const Case& c : cases) {
    // The setup runs inside the private network, before the window reads the interfaces.
    QVERIFY2(Shell(c.setup), c.name);
    BoxRecorder boxes;
    TNetServerConfigForm form;
    // The window shows the first interface that is up and has an IPv4 address. It reports online
    // only for an address other than loopback.
    QVERIFY2(Child<QLabel>(form, "IP")->text() == c.address, c.name);
    QVERIFY2(Child<QLabel>(form, "Status")->text() == c.status, c.name);
    // The Server page's Refresh (run when the window is shown) shows the
    // same address, not what the host name resolves to.
    QTest::mouseClick(Child<QPushButton>(form, "btnRefresh"), Qt::LeftButton);
    QVERIFY2(Child<QLabel>(form, "IP")->text() == c.address, c.name);
    // The window's computer information gives the same address.
    QCOMPARE(form.Info1.IPAddress(), c.address);
  }
}

void NetServerConfigFormTest::aboutCommandShowsAboutDialog() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  QString seen;
  auto ran = gravix::test::WhenModal([&seen](QWidget* modal) {
    seen = QString::fromLatin1(modal->metaObject()->className());
    modal->close();
  });
  // The about command opens About modally and is reported as handled; another command value is not
  // handled.
  QVERIFY(form.SystemCommand(gravix::kAboutCommand));
  QVERIFY(*ran);
  QCOMPARE(seen, QStringLiteral("TAboutForm"));
  QVERIFY(!form.SystemCommand(0xF120));

  // The window's context menu offers the same command.
  QString item;
  auto menuRan = gravix::test::WhenModal([](QWidget* modal) { modal->close(); });
  // Armed before the menu opens. After 200 ms it reads the first item of the open popup and picks
  // it with Return, which opens About for the modal callback above to close.
  QTimer::singleShot(200, [&item] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      item = menu->actions().value(0)->text();
      menu->setActiveAction(menu->actions().value(0));
      QTest::keyClick(menu, Qt::Key_Return);
    }
  });
  // A mouse context menu request at a point inside the window.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 30),
                          form.mapToGlobal(QPoint(200, 30)));
  QApplication::sendEvent(&form, &event);
  QCOMPARE(item, QStringLiteral("&About..."));
  QTRY_VERIFY(*menuRan);
}

void NetServerConfigFormTest::windowShowsItsTitlePagesButtonsAndComputer() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  QCOMPARE(form.windowTitle(), QStringLiteral("Quenda Lab Network - Server Configuration"));
  QCOMPARE(form.size(), QSize(454, 447));
  // Equal minimum and maximum sizes make the size fixed.
  QCOMPARE(form.minimumSize(), form.maximumSize());
  const QPoint offCentre = form.geometry().center() - form.screen()->availableGeometry().center();
  QVERIFY2(offCentre.manhattanLength() <= 2, "centred on the screen");
  QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);

  auto* pages = Child<QTabWidget>(form, "PageControl1");
  // The tab titles carry their padding spaces exactly.
  const QStringList titles = {"  Port    ", "  Security  ", "  Server  ", "  Development  "};
  const QStringList names = {"TabGeneral", "TabSecurity", "TabControl", "TabDev"};
  QCOMPARE(pages->count(), 4);
  for (int i = 0; i < 4; ++i) {
    QCOMPARE(pages->tabText(i), titles[i]);
    QCOMPARE(pages->widget(i)->objectName(), names[i]);
  }
  const std::pair<const char*, const char*> buttons[] = {
      {"btnSave", "Save Configuration"},
      {"btnAbout", "About.."},
      {"btnClose", "Close"},
      {"btnHelp", "Help"},
      {"Button1", "Default"},
      {"btnVerify", "Verify Port"},
      {"btnPorts", "Scan All Ports"},
  };
  for (const auto& [name, caption] : buttons)
    QCOMPARE(Child<QPushButton>(form, name)->text(), QString(caption));
  QCOMPARE(Child<QCheckBox>(form, "ShowPPBox1")->text(), QStringLiteral("Show Password"));
  // A doubled ampersand shows as one; a single one would mark a shortcut.
  QCOMPARE(Child<QCheckBox>(form, "DebugBox1")->text(),
           QStringLiteral("Enable Debug && Log Messages"));
  QCOMPARE(Child<QLabel>(form, "Label2")->text(), QStringLiteral("Range: 49152-65535"));
  QCOMPARE(Child<QLabel>(form, "Label3")->text(), QStringLiteral("Count:"));

  // The computer information shown on the Server page.
  QCOMPARE(Child<QLabel>(form, "ServerName")->text(), form.Info1.ComputerName());
  const QString ip = Child<QLabel>(form, "IP")->text();
  QVERIFY(!ip.isEmpty());
  QCOMPARE(Child<QLabel>(form, "Status")->text(),
           gravix::IsOnlineAddress(ip) ? QStringLiteral("online") : QStringLiteral("offline"));
  // The exception log lies in the program folder.
  QCOMPARE(form.NetConfigExceptionLog1.FileName(),
           gravix::ProgramFolder() + "NetConfigException.txt");

  const struct {
    const char* address;
    bool online;
  } addresses[] = {{"", false}, {"127.0.0.1", false}, {"10.0.0.7", true}, {"127.0.1.1", true}};
  for (const auto& a : addresses)
    QCOMPARE(gravix::IsOnlineAddress(QString::fromLatin1(a.address)), a.online);
}

void NetServerConfigFormTest::windowFitsTheScreen() {
  struct Case {
    QSize available;
    QMargins frame;
    QSize fitted;
  };
  const QSize designed(454, 447);
  // The fitted size is at most the designed one and at most the free area less the frame. 470 x
  // 495 less 16 x 48 leaves exactly 454 x 447, and one pixel less gives a height of 446. 640 x 372
  // less 8 x 34 gives 632 x 338, so the width stays 454 and the height becomes 338.
  const Case cases[] = {
      {{1280, 800}, {8, 40, 8, 8}, designed},
      {{470, 495}, {8, 40, 8, 8}, designed},
      {{470, 494}, {8, 40, 8, 8}, {454, 446}},
      // 1280 x 800 at twice the scale, less a panel.
      {{640, 372}, {4, 30, 4, 4}, {454, 338}},
      {{400, 300}, {0, 0, 0, 0}, {400, 300}},
  };
  for (const Case& c : cases)
    QCOMPARE(gravix::FittedWindowSize(designed, c.available, c.frame), c.fitted);

  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* scroll = Child<QScrollArea>(form, "scrollArea");

  // A screen too small for the window: it fits the free area and every
  // button can be scrolled into view and clicked.
  const QRect small(100, 50, 400, 300);
  // Fits the window into a rectangle smaller than the window, as a small screen would offer.
  form.FitInto(small);
  // The frame may move or resize after the call, so QTRY waits until it lies inside the rectangle.
  QTRY_VERIFY2(small.contains(form.frameGeometry()),
               qPrintable(QStringLiteral("%1,%2 %3x%4")
                              .arg(form.frameGeometry().x())
                              .arg(form.frameGeometry().y())
                              .arg(form.frameGeometry().width())
                              .arg(form.frameGeometry().height())));
  // The maximum stays the designed size; only the current size shrinks.
  QVERIFY(form.maximumSize() == designed);
  QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
  auto* pages = Child<QTabWidget>(form, "PageControl1");
  int reached = 0;
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    for (QPushButton* button : form.findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      scroll->ensureWidgetVisible(button, 0, 0);
      // After scrolling, each visible button must be shown whole.
      QVERIFY2(button->visibleRegion().boundingRect() == button->rect(),
               qPrintable(button->objectName()));
      ++reached;
    }
  }
  // The four below the pages with each page, and the six on the Port and
  // Server pages.
  QCOMPARE(reached, 4 * 4 + 6);
  pages->setCurrentIndex(0);
  // The save still works after scrolling to its button.
  scroll->ensureWidgetVisible(Child<QPushButton>(form, "btnSave"), 0, 0);
  QTest::mouseClick(Child<QPushButton>(form, "btnSave"), Qt::LeftButton);
  QCOMPARE(boxes.boxes.size(), size_t{1});
  QCOMPARE(boxes.boxes[0].caption, QStringLiteral("Information"));

  // Room enough again: the designed, fixed size, nothing to scroll.
  const QRect large(0, 0, 1280, 800);
  form.FitInto(large);
  // Back at its designed, fixed size.
  QTRY_COMPARE(form.size(), designed);
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
  QVERIFY(!scroll->horizontalScrollBar()->isVisible());
}

void NetServerConfigFormTest::enterPressesButtonsAndEndsPortEntry() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* port = Child<QLineEdit>(form, "edtPort");

  // Return and the keypad's Enter must act the same.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    port->setText(QStringLiteral("50000"));
    auto* defaultButton = Child<QPushButton>(form, "Button1");
    defaultButton->setFocus();
    QTest::keyClick(defaultButton, key);
    QCOMPARE(port->text(), QStringLiteral("51007"));

    boxes.boxes.clear();
    QTest::keyClick(Child<QPushButton>(form, "btnSave"), key);
    QCOMPARE(boxes.Summary(),
             QStringList{
                 "Information|You need to restart the Network Server for the new settings to take "
                 "effect!|information"});

    auto about = gravix::test::WhenModal([](QWidget* modal) { modal->close(); });
    QTest::keyClick(Child<QPushButton>(form, "btnAbout"), key);
    QVERIFY(*about);

    // In the port field Enter does what leaving the field does.
    form.activateWindow();
    QTRY_VERIFY(form.isActiveWindow());
    // Enter clamps as leaving the field does, and the focus stays in the field.
    const std::pair<const char*, const char*> entries[] = {
        {"70000", "65535"}, {"123", "49152"}, {"", "49152"}, {"60001", "60001"}};
    for (const auto& [typed, kept] : entries) {
      port->setFocus();
      QTRY_VERIFY(port->hasFocus());
      port->selectAll();
      QTest::keyClick(port, Qt::Key_Backspace);
      QTest::keyClicks(port, QString::fromLatin1(typed));
      QTest::keyClick(port, key);
      QVERIFY2(port->text() == QLatin1String(kept), typed);
      QVERIFY2(port->hasFocus(), typed);
    }
  }
}

void NetServerConfigFormTest::unhandledExceptionIsLoggedShownAndSurvived() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  const std::string log = lab.root() + "/NetConfigException.txt";
  // The log goes to the lab folder instead of the program folder.
  form.NetConfigExceptionLog1.SetFileName(log);
  // A button owned by the window whose handler throws, with a numbered message per click.
  auto* button = new QPushButton(QStringLiteral("Fail"), &form);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, &form, [&clicks] {
    ++clicks;
    throw std::runtime_error("handler failed " + std::to_string(clicks));
  });
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);

  // The second click was handled too, so the first exception did not stop the event loop.
  QCOMPARE(clicks, 2);
  // Each exception gives a stop box with the tool's caption and the exception's message.
  QCOMPARE(boxes.Summary(), (QStringList{"Quenda Lab Network Config|handler failed 1|stop",
                                         "Quenda Lab Network Config|handler failed 2|stop"}));
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One log line per exception.
  QCOMPARE(lines.size(), size_t{2});
  QVERIFY2(lines[0].find("handler failed 1") != std::string::npos, lines[0].c_str());
  QVERIFY2(lines[1].find("handler failed 2") != std::string::npos, lines[1].c_str());
  // Still running: the window goes on answering.
  QTest::mouseClick(Child<QPushButton>(form, "Button1"), Qt::LeftButton);
  QCOMPARE(Child<QLineEdit>(form, "edtPort")->text(), QStringLiteral("51007"));
}

void NetServerConfigFormTest::closeEndsTheApplication() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QVERIFY(!form.TerminateRequested());
  QTest::mouseClick(Child<QPushButton>(form, "btnClose"), Qt::LeftButton);
  // Close asks to end the tool and hides the window, with no box.
  QVERIFY(form.TerminateRequested());
  QVERIFY(!form.isVisible());
  QCOMPARE(boxes.boxes.size(), size_t{0});
}

int main(int argc, char** argv) {
  // The tool's application object comes first; QTest then runs the test slots in declaration
  // order.
  TGravixcfgApplication app(argc, argv);
  NetServerConfigFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "netserverconfigform_test.moc"
