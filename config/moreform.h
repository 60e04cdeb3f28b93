// The Versions dialog: the tool's programs and the SQLite library with their
// versions, filled while the dialog is built; the service program is looked
// for beside the tool, then where the packages install it
// (ServerProgramPath). Modal to its owner only.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TMoreForm;
}

namespace gravix {

// The SQLite library this process runs on: the file it was loaded from (the
// program itself when linked in statically) and its version text.
std::string LoadedSqlitePath();
std::string LoadedSqliteVersion();

}  // namespace gravix

class TMoreForm : public QDialog {
  Q_OBJECT

 public:
  // Fills the rows; failures are shown in boxes and never escape.
  explicit TMoreForm(QWidget* owner);
  ~TMoreForm() override;

 public slots:
  void btnOkClick();
  void btnHelpClick();

 private:
  void FillVersions();
  int AddRow(const std::string& fileName);
  void SetVersion(int row, const std::string& version);

  std::unique_ptr<Ui::TMoreForm> ui;
};
