// The "IP Port Scan" dialog: tries every port of the private range on
// 127.0.0.1 and lists those something listens on. It exists only while it
// is shown, modal to the main window only. User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TValidPortForm;
}

class TValidPortForm : public QDialog {
  Q_OBJECT

 public:
  explicit TValidPortForm(QWidget* owner = nullptr);
  ~TValidPortForm() override;

  TValidPortForm(const TValidPortForm&) = delete;
  TValidPortForm& operator=(const TValidPortForm&) = delete;

 public slots:
  // "Scan Ports": appends the report header, then one line per allocated
  // port and the closing lines, keeping the dialog responsive (and "Cancel"
  // pressable) between ports. A socket error that gives no verdict for a
  // port ends the scan and leaves the handler as gravix::PortCheckError;
  // the buttons and cursors are restored on every way out.
  void btnPortsClick();
  // "Close" / "Cancel": stops a running scan before its next port and
  // closes the dialog.
  void btnCloseClick();
  // "Help": the port scan topic of the help document, in the help window
  // of the main window (of this dialog when there is none), so that it
  // stays open after the dialog has closed.
  void btnHelpClick();

  // Escape and the title bar's close button end a running scan too, so a
  // hidden dialog never keeps scanning.
  void reject() override;

 private:
  std::unique_ptr<Ui::TValidPortForm> ui;
  bool ScanCancelled = false;
};
