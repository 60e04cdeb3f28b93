// The About, Versions and Legal dialogs. Cases that depend on what lies in
// the tool's folder run a copy of this program from a prepared temporary
// folder ("--child MODE"), which reports what it saw on standard output.
#include <sqlite3.h>

#include <QAction>
#include <QBitmap>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/aboutform.h"
#include "config/eulaform.h"
#include "config/gravixcfgapplication.h"
#include "config/helpwindow.h"
#include "config/moreform.h"
#include "config/netserverconfigform.h"
#include "platform/host/versioninfo.h"
#include "platform/posix/programfolder.h"
#include "tests/config/configtest.h"

namespace fs = std::filesystem;
using gravix::test::BoxRecorder;
using gravix::test::LabFolder;
using gravix::test::TempDir;

namespace {

// Looks a widget up by object name among all descendants. A missing one ends the whole run with
// qFatal, so a renamed widget stops the test at once instead of being dereferenced as null.
template <typename T>
T* Child(QWidget& w, const char* name) {
  T* child = w.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// One string per table row, "name|version", from columns 0 and 1. Every row must have items in
// both columns, because item() is dereferenced unchecked.
QStringList Rows(TMoreForm& more) {
  auto* view = Child<QTableWidget>(more, "VersionView1");
  QStringList rows;
  for (int r = 0; r < view->rowCount(); ++r)
    rows << view->item(r, 0)->text() + u'|' + view->item(r, 1)->text();
  return rows;
}

// Joins by plain concatenation, so the folder must already end in a separator. A name such as
// "gravixcfg|" also yields the expected start of a row.
QString Program(const std::string& folder, const char* name) {
  return QString::fromStdString(folder + name);
}

// The expected last row: the path of the SQLite library this process loaded, then the given
// version, such as sqlite3_libversion() or "-" when the database could not be opened.
QString SqliteRow(const QString& version) {
  return QString::fromStdString(gravix::LoadedSqlitePath()) + u'|' + version;
}

// What a child run reports: one line per box, then one per row or state.
int RunChild(const QString& mode) {
  // The recorder is made before any form so that boxes raised while the forms are built are
  // caught. The versions mode builds the main window first, since Versions without one stops
  // filling at the first program. An unknown mode returns 2, which the parent counts as a failed
  // child.
  BoxRecorder boxes;
  QStringList report;
  if (mode == QLatin1String("versions")) {
    TNetServerConfigForm form;
    TMoreForm more(&form);
    report = Rows(more);
  } else if (mode == QLatin1String("eula")) {
    TEULAForm eula(nullptr);
    report << (eula.Loaded() ? QStringLiteral("loaded") : QStringLiteral("not loaded"))
           << Child<QTextEdit>(eula, "RichEdit1")->toPlainText().left(40);
  } else {
    return 2;
  }
  // Boxes come before the report lines and carry a "box " prefix; that is how the expected lists
  // in the _data functions tell the two apart.
  for (const QString& box : boxes.Summary()) std::printf("box %s\n", qPrintable(box));
  for (const QString& line : report) std::printf("%s\n", qPrintable(line));
  return 0;
}

// Copies this program into `folder` and runs it there in `mode`; returns its
// report lines.
QStringList RunCopyIn(const std::string& folder, const QString& mode) {
  // /proc/self/exe is Linux's link to the running binary, so the copy's own program folder is the
  // temporary folder. An existing copy is overwritten.
  const fs::path copy = fs::path(folder) / "dialogs_test_copy";
  fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
  QProcess child;
  child.start(QString::fromStdString(copy.string()), {QStringLiteral("--child"), mode});
  // Two minutes at most. A timeout, a crash or a non-zero exit all become the single line "child
  // failed", so the caller's QCOMPARE fails with a readable difference and standard error goes to
  // the log.
  if (!child.waitForFinished(120000) || child.exitCode() != 0) {
    qWarning("child failed: %s", child.readAllStandardError().constData());
    return {QStringLiteral("child failed")};
  }
  QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
  // The output ends with a newline, so split leaves an empty last element: "a\nb\n" gives "a",
  // "b", "", and the empty one is dropped.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Binary mode writes the bytes unchanged. The temporary stream is flushed and closed at the end of
// the statement, before any child runs.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// QTest::qExec runs each private slot as one test, in declaration order. A slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void aboutShowsTheReleaseAndClosesOnCloseOrEscape();
  void shapeCutsAwayTheFuchsiaPixels();
  void aboutOpensItsDialogs();
  void versionsInTheToolsFolder();
  void versionsWithoutTheDatabase();
  void versionsWithoutTheMainWindow();
  void versionsOfAnotherFolder_data();
  void versionsOfAnotherFolder();
  void versionsHelp();
  void legalShowsTheAgreementAndPrints();
  void legalDocumentFailures_data();
  void legalDocumentFailures();
  void realMessageBoxes_data();
  void realMessageBoxes();
  void realMessageBoxesShowTheirTextsWhole_data();
  void realMessageBoxesShowTheirTextsWhole();
  void windowsCarryTheToolsIconAndDesktopEntry();
};

void DialogsTest::windowsCarryTheToolsIconAndDesktopEntry() {
  QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("gravixcfg"));
  TAboutForm about(nullptr);
  const QIcon icon = about.windowIcon();
  QVERIFY(!icon.isNull());
  for (int size : {48, 256}) {
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    // Drawn, not blank: the picture has opaque pixels.
    const QImage picture = icon.pixmap(QSize(size, size)).toImage();
    QCOMPARE(picture.size(), QSize(size, size));
    // Only the centre pixel is sampled; an alpha above zero there is taken as a drawn picture.
    QVERIFY(picture.pixelColor(size / 2, size / 2).alpha() > 0);
  }
}

void DialogsTest::aboutShowsTheReleaseAndClosesOnCloseOrEscape() {
  TAboutForm about(nullptr);
  QCOMPARE(about.size(), QSize(461, 401));
  QVERIFY(about.windowFlags() & Qt::FramelessWindowHint);
  QVERIFY(about.windowFlags() & Qt::WindowStaysOnTopHint);
  // The window is 461 x 401, an odd size, so its centre can sit half a pixel from the screen's. A
  // Manhattan distance of up to 2 allows for that rounding.
  const QPoint offCentre = about.geometry().center() - about.screen()->availableGeometry().center();
  QVERIFY2(offCentre.manhattanLength() <= 2, "centred on the screen");
  QStringList texts;
  for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
  for (const char* expected :
       {"Quenda Lab", "Network", "Vexalin C Edition", "Release 1.00  Build 0.05"}) {
    QVERIFY2(texts.contains(QString::fromLatin1(expected)), expected);
  }
  QCOMPARE(Child<QLabel>(about, "Label1")->font().bold(), true);
  QCOMPARE(Child<QLabel>(about, "Label1")->font().family(), QStringLiteral("Arial"));
  auto* link = Child<QLabel>(about, "OvcURL1");
  QVERIFY(link->openExternalLinks());
  // The link label must open links itself and hold an https anchor; the address itself is not
  // compared.
  QVERIFY(link->text().contains(QStringLiteral("href=\"https://")));
  const std::pair<const char*, const char*> buttons[] = {
      {"btnLegal", "Legal..."}, {"btnMore", "Versions..."}, {"btnOk", "Close"}};
  for (const auto& [name, caption] : buttons)
    QCOMPARE(Child<QPushButton>(about, name)->text(), QString(caption));
  QVERIFY(Child<QPushButton>(about, "btnOk")->isDefault());

  // Both Close and Escape close it.
  about.show();
  // Close accepts the dialog. The Escape press afterwards only has to hide it; its result is not
  // checked.
  QTest::mouseClick(Child<QPushButton>(about, "btnOk"), Qt::LeftButton);
  QVERIFY(!about.isVisible());
  QCOMPARE(about.result(), int(QDialog::Accepted));
  about.show();
  QTest::keyClick(&about, Qt::Key_Escape);
  QVERIFY(!about.isVisible());
}

void DialogsTest::shapeCutsAwayTheFuchsiaPixels() {
  // An 8 x 4 white picture with two exactly fuchsia corners and one pixel that is one step off in
  // blue, to show that only exact matches are cut away.
  QImage mask(8, 4, QImage::Format_RGB32);
  mask.fill(Qt::white);
  mask.setPixel(0, 0, QColor(Qt::magenta).rgb());
  mask.setPixel(7, 3, QColor(Qt::magenta).rgb());
  mask.setPixel(4, 2, QColor(255, 0, 254).rgb());  // close to fuchsia is still inside
  const QRegion region = gravix::RegionFromMask(mask, QColor(Qt::magenta));
  const struct {
    QPoint point;
    bool inside;
  } cases[] = {{{0, 0}, false}, {{7, 3}, false}, {{1, 0}, true}, {{4, 2}, true}, {{3, 3}, true}};
  // (0,0) and (7,3) are the cut corners; (1,0), (4,2) and (3,3) stay inside the region.
  for (const auto& c : cases) QCOMPARE(region.contains(c.point), c.inside);

  TAboutForm about(nullptr);
  // The About window's own shape. Its corners and the top edge at x 400 are cut away, while the
  // centre, the title tab at the top left and the join of tab and card remain.
  const QRegion shape = about.mask();
  QVERIFY(!shape.isEmpty());
  QVERIFY(!shape.contains(QPoint(0, 0)));
  QVERIFY(!shape.contains(QPoint(460, 400)));
  QVERIFY(!shape.contains(QPoint(400, 2)));
  QVERIFY(shape.contains(QPoint(230, 200)));
  QVERIFY(shape.contains(QPoint(60, 4)));    // the title's tab
  QVERIFY(shape.contains(QPoint(100, 40)));  // where the tab meets the card
}

void DialogsTest::aboutOpensItsDialogs() {
  // The lab folder gives the main window a database to load. About is owned by that window, and
  // each dialog opened from About must be owned by About.
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  TAboutForm about(&form);
  about.show();
  const std::pair<const char*, const char*> cases[] = {{"btnMore", "TMoreForm"},
                                                       {"btnLegal", "TEULAForm"}};
  for (const auto& [button, dialog] : cases) {
    QString seen;
    QObject* owner = nullptr;
    // The callback runs once the next modal dialog is showing. It records the dialog's class and
    // parent, then closes it so that mouseClick can return; the value behind the returned pointer
    // turns true once it has run.
    auto ran = gravix::test::WhenModal([&seen, &owner](QWidget* modal) {
      seen = QString::fromLatin1(modal->metaObject()->className());
      owner = modal->parent();
      modal->close();
    });
    QTest::mouseClick(Child<QPushButton>(about, button), Qt::LeftButton);
    QVERIFY(*ran);
    QCOMPARE(seen, QString::fromLatin1(dialog));
    QCOMPARE(owner, &about);
  }
  // Opening both dialogs raised no message box.
  QCOMPARE(boxes.boxes.size(), size_t{0});
}

void DialogsTest::versionsInTheToolsFolder() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  TMoreForm more(&form);
  const std::string bin = gravix::ProgramFolder();
  // The server row shows the build's file version only when a gravixsrv lies in the test's program
  // folder; otherwise its version column is "-".
  const QString server = fs::exists(bin + "gravixsrv")
                             ? QString::fromLatin1(gravix::kGravixFileVersion)
                             : QStringLiteral("-");
  QCOMPARE(Rows(more), (QStringList{Program(bin, "gravixsrv") + u'|' + server,
                                    Program(bin, "gravixcfg|") +
                                        QString::fromLatin1(gravix::kGravixFileVersion),
                                    SqliteRow(QString::fromLatin1(sqlite3_libversion()))}));
  QCOMPARE(boxes.boxes.size(), size_t{0});

  // The library row names the library this process really loaded.
  QVERIFY(fs::exists(gravix::LoadedSqlitePath()));
  QVERIFY(QString::fromStdString(gravix::LoadedSqlitePath()).contains(QStringLiteral("sqlite")));

  QCOMPARE(more.windowTitle(), QStringLiteral("Version"));
  QCOMPARE(more.size(), QSize(499, 297));
  QVERIFY(more.windowFlags() & Qt::Tool);
  auto* view = Child<QTableWidget>(more, "VersionView1");
  QCOMPARE(view->horizontalHeaderItem(0)->text(), QStringLiteral("File Name"));
  QCOMPARE(view->horizontalHeaderItem(1)->text(), QStringLiteral("Version Information"));
  QCOMPARE(view->horizontalHeader()->sectionSize(0), 300);
  QVERIFY(view->showGrid());
  QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
  QCOMPARE(Child<QPushButton>(more, "btnOk")->text(), QStringLiteral("Close"));
  QCOMPARE(Child<QPushButton>(more, "btnHelp")->text(), QStringLiteral("Help"));
  QTest::mouseClick(Child<QPushButton>(more, "btnOk"), Qt::LeftButton);
  QCOMPARE(more.result(), int(QDialog::Accepted));
}

void DialogsTest::versionsWithoutTheDatabase() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  // The database is removed after the main window has loaded but before Versions opens, so only
  // the Versions dialog meets the missing file.
  QVERIFY(fs::remove(lab.database()));
  TMoreForm more(&form);
  QCOMPARE(boxes.Summary(),
           QStringList{"Database Error|Can't find the database file!|exclamation"});
  QCOMPARE(Rows(more).size(), 3);
  // The library row stays, with "-" for its version, and the table still has its three rows.
  QCOMPARE(Rows(more).last(), SqliteRow(QStringLiteral("-")));
  // Opening Versions did not create an empty database in the file's place.
  QVERIFY(!fs::exists(lab.database()));
}

void DialogsTest::versionsWithoutTheMainWindow() {
  // Reading a program's version needs the main window's component; without
  // one the first program found ends the filling.
  BoxRecorder boxes;
  // A main window left over from an earlier test would be found through this global, so the test
  // stops if one is still registered.
  QVERIFY(NetServerConfigForm == nullptr);
  TMoreForm more(nullptr);
  QCOMPARE(boxes.Summary(), QStringList{"Error|Error during loading...|none"});
  const std::string bin = gravix::ProgramFolder();
  const QStringList rows = Rows(more);
  // Which row ends the filling depends on the build folder. With gravixsrv present, its version
  // cannot be read and that one row has an empty version. Without it, the server shows "-" and the
  // filling ends at gravixcfg.
  if (fs::exists(bin + "gravixsrv")) {
    QCOMPARE(rows, QStringList{Program(bin, "gravixsrv|")});
  } else {
    QCOMPARE(rows, (QStringList{Program(bin, "gravixsrv|-"), Program(bin, "gravixcfg|")}));
  }
}

void DialogsTest::versionsOfAnotherFolder_data() {
  QTest::addColumn<QString>(
      "gravixsrv");  // "" none, "text" a file without version, "elf" one of ours
  QTest::addColumn<QStringList>("expected");  // with @ for the folder

  const QString sqlite = SqliteRow(QString::fromLatin1(sqlite3_libversion()));
  const QString ours = QString::fromLatin1(gravix::kGravixFileVersion);
  // The child's folder holds only its copy of the test program, so without a server both program
  // rows are "-". The library row names the loaded library, which does not depend on the folder.
  QTest::newRow("programs missing") << "" << QStringList{"@gravixsrv|-", "@gravixcfg|-", sqlite};
  QTest::newRow("a program of ours")
      << "elf" << QStringList{"@gravixsrv|" + ours, "@gravixcfg|-", sqlite};
  // A shell script has no version information: the error box comes first in the child's report,
  // then the single row with an empty version.
  QTest::newRow("a program without version information")
      << "text" << QStringList{"box Error|Error during loading...|none", "@gravixsrv|"};
}

void DialogsTest::versionsOfAnotherFolder() {
  QFETCH(QString, gravixsrv);
  QFETCH(QStringList, expected);
  LabFolder lab;
  QVERIFY(lab.created());
  TempDir folder;
  // GRAVIX_BIN_DIR is the build's output folder. The built gravixcfg carries the tool's own
  // version and is copied under the server's name.
  if (gravixsrv == "elf") fs::copy_file(GRAVIX_BIN_DIR "/gravixcfg", folder.path() + "/gravixsrv");
  if (gravixsrv == "text") WriteFile(folder.path() + "/gravixsrv", "#!/bin/sh\n");
  // Each "@" becomes the folder followed by a slash, matching how the child names its programs.
  expected.replaceInStrings(QStringLiteral("@"), QString::fromStdString(folder.path() + "/"));
  QCOMPARE(RunCopyIn(folder.path(), QStringLiteral("versions")), expected);
}

void DialogsTest::versionsHelp() {
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;
  TNetServerConfigForm form;
  // QPointer clears itself when the help window is deleted, which is how its closing is observed.
  QPointer<THelpWindow> help;
  {
    TMoreForm more(&form);
    QTest::mouseClick(Child<QPushButton>(more, "btnHelp"), Qt::LeftButton);
    // The help window has no parent, so it is searched for among the top-level widgets.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* candidate = qobject_cast<THelpWindow*>(window)) help = candidate;
    }
    QVERIFY(help);
    QCOMPARE(help->CurrentContext(), 11);
    QVERIFY(help->parentWidget() == nullptr);
  }
  // It belongs to no dialog, so it stays when Versions goes.
  QVERIFY(help && help->isVisible());
  // HH_CLOSE_ALL with no owner or file closes every help window. Deletion may come later, so
  // QTRY_VERIFY waits for the pointer to clear.
  RunHelpCommand(nullptr, QString(), HH_CLOSE_ALL, 0);
  QTRY_VERIFY(help.isNull());
}

void DialogsTest::legalShowsTheAgreementAndPrints() {
  BoxRecorder boxes;
  TEULAForm eula(nullptr);
  // Loaded() reports that the document was read, and no box may appear on the way.
  QVERIFY(eula.Loaded());
  QCOMPARE(boxes.boxes.size(), size_t{0});
  QCOMPARE(eula.windowTitle(), QStringLiteral("End User License Agreement"));
  QCOMPARE(eula.size(), QSize(760, 342));
  auto* text = Child<QTextEdit>(eula, "RichEdit1");
  QVERIFY(text->isReadOnly());
  QVERIFY(text->toPlainText().contains(QStringLiteral("End User License Agreement")));
  // Rich text, not its markup.
  QVERIFY(!text->toPlainText().contains(QStringLiteral("<h2>")));

  auto* print = eula.findChild<QAction*>(QStringLiteral("PrintDlg1"));
  QVERIFY(print != nullptr);
  // The Print action answers the platform's standard print shortcut.
  QCOMPARE(print->shortcut(), QKeySequence(QKeySequence::Print));
  QCOMPARE(Child<QPushButton>(eula, "btnPrint")->text(), QStringLiteral("Print..."));
  QString seen;
  // The print dialog is rejected, so nothing is sent to a printer, and a cancelled print must not
  // raise a box.
  auto ran = gravix::test::WhenModal([&seen](QWidget* modal) {
    seen = QString::fromLatin1(modal->metaObject()->className());
    static_cast<QDialog*>(modal)->reject();
  });
  QTest::mouseClick(Child<QPushButton>(eula, "btnPrint"), Qt::LeftButton);
  QVERIFY(*ran);
  QCOMPARE(seen, QStringLiteral("QPrintDialog"));
  QCOMPARE(boxes.boxes.size(), size_t{0});
}

void DialogsTest::legalDocumentFailures_data() {
  QTest::addColumn<QString>("document");  // "" none, "folder" a folder in its place, else the text
  QTest::addColumn<QStringList>("expected");
  // A missing document names the file in its box; the child then reports "not loaded" and an empty
  // text.
  QTest::newRow("missing")
      << ""
      << QStringList{
             "box Error|Can't find EULA.DOC End User License Agreement Document!  "
             "Please contact your vendor!|exclamation",
             "not loaded", ""};
  // A folder at the document's path is not a readable document and gives the general loading error
  // instead.
  QTest::newRow("not a file") << "folder"
                              << QStringList{"box Error|Error during loading...|none", "not loaded",
                                             ""};
  // Plain text is loaded as written, angle brackets included. The child shows only the first 40
  // characters, which here is the whole text.
  QTest::newRow("plain text") << "Terms: use with care <not markup>"
                              << QStringList{"loaded", "Terms: use with care <not markup>"};
}

void DialogsTest::legalDocumentFailures() {
  QFETCH(QString, document);
  QFETCH(QStringList, expected);
  TempDir folder;
  const std::string path = folder.path() + "/EULA.DOC";
  if (document == "folder") {
    // A folder, not a file, with the document's name.
    fs::create_directory(path);
  } else if (!document.isEmpty()) {
    WriteFile(path, document.toStdString());
  }
  QCOMPARE(RunCopyIn(folder.path(), QStringLiteral("eula")), expected);
}

void DialogsTest::realMessageBoxes_data() {
  QTest::addColumn<int>("buttons");
  QTest::addColumn<int>("defaultButton");
  QTest::addColumn<int>("icon");
  QTest::addColumn<QString>("press");  // "default", "escape" or "ok"
  QTest::addColumn<int>("result");
  QTest::addColumn<QString>("detail");  // the informative text, empty for none
  using gravix::BoxButtons;
  using gravix::BoxIcon;
  using gravix::BoxResult;
  // Return takes the default button. Escape takes the cancelling answer: Ok for a one-button box,
  // Cancel or No for two. "yes" as the press clicks the Yes button.
  QTest::newRow("OK box, Return") << int(BoxButtons::Ok) << int(BoxResult::Ok) << int(BoxIcon::Stop)
                                  << "default" << int(BoxResult::Ok) << QString();
  QTest::newRow("OK box, Escape") << int(BoxButtons::Ok) << int(BoxResult::Ok) << int(BoxIcon::None)
                                  << "escape" << int(BoxResult::Ok) << QString();
  QTest::newRow("question, Return takes Cancel")
      << int(BoxButtons::OkCancel) << int(BoxResult::Cancel) << int(BoxIcon::Information)
      << "default" << int(BoxResult::Cancel) << QString();
  QTest::newRow("question, Escape")
      << int(BoxButtons::OkCancel) << int(BoxResult::Cancel) << int(BoxIcon::Information)
      << "escape" << int(BoxResult::Cancel) << QString();
  QTest::newRow("question, OK") << int(BoxButtons::OkCancel) << int(BoxResult::Cancel)
                                << int(BoxIcon::Exclamation) << "ok" << int(BoxResult::Ok)
                                << QString();
  QTest::newRow("yes or no, Return takes No")
      << int(BoxButtons::YesNo) << int(BoxResult::No) << int(BoxIcon::Exclamation) << "default"
      << int(BoxResult::No) << QString();
  QTest::newRow("yes or no, Escape")
      << int(BoxButtons::YesNo) << int(BoxResult::No) << int(BoxIcon::Exclamation) << "escape"
      << int(BoxResult::No) << QString();
  QTest::newRow("yes or no, Yes") << int(BoxButtons::YesNo) << int(BoxResult::No)
                                  << int(BoxIcon::Exclamation) << "yes" << int(BoxResult::Yes)
                                  << "what was not read";
  // The detail becomes the box's informative text, here a database path.
  QTest::newRow("error with its detail")
      << int(BoxButtons::Ok) << int(BoxResult::Ok) << int(BoxIcon::Exclamation) << "default"
      << int(BoxResult::Ok) << "/srv/lab/Vennor.sqb";
}

void DialogsTest::realMessageBoxes() {
  QFETCH(int, buttons);
  QFETCH(int, defaultButton);
  QFETCH(int, icon);
  QFETCH(QString, press);
  QFETCH(int, result);
  QFETCH(QString, detail);
  QString title, text, informative;
  QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
  int buttonCount = 0;
  // The callback reads the real QMessageBox, then answers it as the row says; any press other than
  // "escape", "ok" or "yes" is a Return.
  auto ran = gravix::test::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box != nullptr);
    title = box->windowTitle();
    text = box->text();
    informative = box->informativeText();
    shownIcon = box->icon();
    buttonCount = box->buttons().size();
    if (press == "escape") {
      QTest::keyClick(box, Qt::Key_Escape);
    } else if (press == "ok") {
      box->button(QMessageBox::Ok)->click();
    } else if (press == "yes") {
      box->button(QMessageBox::Yes)->click();
    } else {
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  // An empty detail uses the argument-list overload and any other detail the BoxRequest form, so
  // both paths are exercised.
  const gravix::BoxResult answer =
      detail.isEmpty()
          ? gravix::ShowMessageBox(nullptr, QStringLiteral("Text"), QStringLiteral("Caption"),
                                   gravix::BoxIcon(icon), gravix::BoxButtons(buttons),
                                   gravix::BoxResult(defaultButton))
          : gravix::ShowMessageBox(
                nullptr, gravix::BoxRequest{QStringLiteral("Text"), QStringLiteral("Caption"),
                                            gravix::BoxIcon(icon), gravix::BoxButtons(buttons),
                                            gravix::BoxResult(defaultButton), detail});
  QVERIFY(*ran);
  QCOMPARE(int(answer), result);
  QCOMPARE(title, QStringLiteral("Caption"));
  QCOMPARE(text, QStringLiteral("Text"));
  QCOMPARE(informative, detail);
  // An OK box has one button; OK-Cancel and Yes-No boxes have two.
  QCOMPARE(buttonCount, buttons == int(gravix::BoxButtons::Ok) ? 1 : 2);
  // Indexed by the BoxIcon value as an int, so the table assumes None at 0, Information at 1,
  // Exclamation at 2 shown as a warning and Stop at 3 shown as critical.
  const QMessageBox::Icon expected[] = {QMessageBox::NoIcon, QMessageBox::Information,
                                        QMessageBox::Warning, QMessageBox::Critical,
                                        QMessageBox::Question};
  QCOMPARE(shownIcon, expected[icon]);
}

void DialogsTest::realMessageBoxesShowTheirTextsWhole_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("detail");
  // The rows are a text that ends in a space, a long caption over a one-letter text, and a
  // multi-line detail long enough to need wrapping.
  QTest::newRow("database box with a short text") << "Database Error"
                                                  << "SQLITE_ERROR[1]: "
                                                  << "no such table: lan_tbl";
  QTest::newRow("long caption, one letter") << "Quenda Lab Network Config"
                                            << "x" << QString();
  QTest::newRow("long text and detail")
      << "Error"
      << "Error starting service: Gravix"
      << QStringLiteral(
             "The service manager: the service ended or stopped making progress "
             "before it reported running\nExit status: 1\nLast event: 2026-01-02 "
             "03:04:05 ERROR Gravix: Could not bind to socket. Port may already be "
             "in use!");
}

void DialogsTest::realMessageBoxesShowTheirTextsWhole() {
  QFETCH(QString, caption);
  QFETCH(QString, text);
  QFETCH(QString, detail);
  QSize shown;
  QList<QLabel*> cut;
  auto ran = gravix::test::WhenModal([&](QWidget* modal) {
    shown = modal->size();
    for (QLabel* label : modal->findChildren<QLabel*>()) {
      // Hidden and empty labels, such as an unused informative label, are not measured.
      if (!label->isVisible() || label->text().isEmpty()) continue;
      // A wrapping label needs the height for its current width, a single-line one the height of
      // its size hint.
      const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                    : label->sizeHint().height();
      // A label counts as cut when it is shorter than it needs, or when it does not wrap and is
      // narrower than its text.
      if (label->height() < needed ||
          (!label->wordWrap() && label->width() < label->sizeHint().width()))
        cut << label;
    }
    modal->close();
  });
  gravix::ShowMessageBox(nullptr,
                         gravix::BoxRequest{text, caption, gravix::BoxIcon::Exclamation,
                                            gravix::BoxButtons::Ok, gravix::BoxResult::Ok, detail});
  QVERIFY(*ran);
  // The caption in the title bar's font, with room for the bar's icon and
  // its three buttons of at least 24 pixels each.
  const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
  // For example, a caption 180 pixels wide in the title font needs a box of at least 276 pixels: 4
  // times 24 for the icon and the three buttons.
  QVERIFY2(shown.width() >= title.horizontalAdvance(caption) + 4 * 24,
           qPrintable(QStringLiteral("%1 wide").arg(shown.width())));
  // However long the texts, the box stays within the primary screen's free width.
  QVERIFY(shown.width() <= QApplication::primaryScreen()->availableGeometry().width());
  QVERIFY2(cut.isEmpty(), qPrintable(cut.value(0) ? cut.value(0)->text() : QString()));
}

int main(int argc, char** argv) {
  TGravixcfgApplication app(argc, argv);
  // Exactly "--child MODE" makes this run produce one child report instead of running the tests.
  // The application object comes first because widgets need one.
  if (argc == 3 && QByteArray(argv[1]) == "--child")
    return RunChild(QString::fromLocal8Bit(argv[2]));
  DialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
