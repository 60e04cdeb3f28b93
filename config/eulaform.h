// The licence agreement viewer: shows the rich-text document "EULA.DOC"
// (beside the tool, else in the shared data folder) and prints it through the system's print
// dialog. User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

class QPrinter;
namespace Ui {
class TEULAForm;
}

class TEULAForm : public QDialog {
  Q_OBJECT

 public:
  // Loads the document; a failure is shown in a box and leaves Loaded()
  // false, and the dialog should then not be shown.
  explicit TEULAForm(QWidget* owner);
  ~TEULAForm() override;

  bool Loaded() const { return loaded_; }

 public slots:
  // Asks for a printer in the print dialog and prints the document on it.
  void PrintDlg1Execute();
  void btnCloseClick();

 private:
  void LoadDocument();

  std::unique_ptr<Ui::TEULAForm> ui;
  bool loaded_ = false;
};
