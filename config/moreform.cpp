/*
 * Fills the Versions dialog's table while it is built: a row per tool program and one for the
 * SQLite library the process actually loaded. Each row is added first and its version cell filled
 * after. Program versions are read through the main window's VerInfo1, and the SQLite version
 * shows only once the database at DatabasePath opens. Any exception stops the filling and shows
 * one generic box.
 */
#include "config/moreform.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <QHeaderView>
#include <filesystem>
#include <stdexcept>

#include "common/sqlitedb.h"
#include "config/helpwindow.h"
#include "config/messagebox.h"
#include "config/netserverconfigform.h"
#include "config/toolfiles.h"
#include "platform/posix/programfolder.h"
#include "ui_moreform.h"

namespace gravix {

std::string LoadedSqlitePath() {
  Dl_info info{};
  // dladdr on one of the library's functions names the loaded object that holds it; zero or a null
  // name means it cannot be told.
  if (dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 ||
      info.dli_fname == nullptr) {
    throw std::runtime_error("cannot tell where the SQLite library was loaded from");
  }
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(info.dli_fname, error);
  // If the path cannot be resolved, the name dladdr gave is returned as it is.
  return error ? std::string(info.dli_fname) : canonical.string();
}

std::string LoadedSqliteVersion() { return sqlite3_libversion(); }

}  // namespace gravix

TMoreForm::TMoreForm(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TMoreForm>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::Tool);
  // Modal to its owner only, so that the help window stays usable.
  setWindowModality(Qt::WindowModal);
  setFixedSize(499, 297);
  ui->VersionView1->horizontalHeader()->resizeSection(0, 300);
  ui->VersionView1->horizontalHeader()->resizeSection(1, 125);
  ui->VersionView1->verticalHeader()->setDefaultSectionSize(20);
  connect(ui->btnOk, &QPushButton::clicked, this, &TMoreForm::btnOkClick);
  connect(ui->btnHelp, &QPushButton::clicked, this, &TMoreForm::btnHelpClick);
  // Runs inside the constructor, so its boxes appear before the dialog is shown.
  FillVersions();
}

TMoreForm::~TMoreForm() = default;

void TMoreForm::FillVersions() {
  try {
    const std::string folder = gravix::ProgramFolder();
    for (const std::string& path : {gravix::ServerProgramPath(folder), folder + "gravixcfg"}) {
      const int row = AddRow(path);
      // A missing program keeps its row, with "-" as its version.
      if (!std::filesystem::exists(path)) {
        SetVersion(row, "-");
        continue;
      }
      // Versions are read through the main window's version-info object, so that window must
      // exist.
      if (NetServerConfigForm == nullptr) throw std::logic_error("no main window");
      // Repoints the main window's shared VerInfo1 at this file.
      NetServerConfigForm->VerInfo1.SetFileName(path);
      SetVersion(row, NetServerConfigForm->VerInfo1.FileVersion());
    }

    // The library actually loaded, not the one the tool was built against.
    const int row = AddRow(gravix::LoadedSqlitePath());
    if (std::filesystem::exists(DatabasePath)) {
      // Opening and then closing checks that the database opens with this library before its
      // version is shown; should Open throw, the cell stays empty and the catch below reports.
      gravix::SqliteDb db;
      db.Open(DatabasePath.c_str());
      db.Close();
      SetVersion(row, gravix::LoadedSqliteVersion());
    } else {
      gravix::ShowMessageBox(this, QStringLiteral("Can't find the database file!"),
                             QStringLiteral("Database Error"), gravix::BoxIcon::Exclamation);
      SetVersion(row, "-");
    }
  } catch (...) {
    gravix::ShowMessageBox(this, QStringLiteral("Error during loading..."), QStringLiteral("Error"),
                           gravix::BoxIcon::None);
  }
}

int TMoreForm::AddRow(const std::string& fileName) {
  // Appended, so the rows keep call order: server program, tool, SQLite.
  const int row = ui->VersionView1->rowCount();
  ui->VersionView1->insertRow(row);
  ui->VersionView1->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(fileName)));
  ui->VersionView1->setItem(row, 1, new QTableWidgetItem(QString()));
  return row;
}

void TMoreForm::SetVersion(int row, const std::string& version) {
  ui->VersionView1->item(row, 1)->setText(QString::fromStdString(version));
}

void TMoreForm::btnOkClick() { accept(); }

void TMoreForm::btnHelpClick() {
  RunHelpCommand(this, QString::fromStdString(gravix::HelpFilePath()), HH_HELP_CONTEXT,
                 gravix::kHelpContextVersions);
}
