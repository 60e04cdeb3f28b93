#include "config/validportform.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>

#include "admin/portcheck.h"
#include "config/helpwindow.h"
#include "config/netserverconfigform.h"
#include "config/toolfiles.h"
#include "ui_validportform.h"

namespace {

// Puts the dialog back into its idle look, also when the scan ends by an
// exception.
class ScanRestore {
 public:
  explicit ScanRestore(Ui::TValidPortForm& ui) : ui_(ui) {}
  ~ScanRestore() {
    ui_.GroupBox1->unsetCursor();
    ui_.lbPorts->unsetCursor();
    ui_.Image1->unsetCursor();
    ui_.btnPorts->setEnabled(true);
    ui_.btnClose->setText(QStringLiteral("Close"));
  }
  ScanRestore(const ScanRestore&) = delete;
  ScanRestore& operator=(const ScanRestore&) = delete;

 private:
  Ui::TValidPortForm& ui_;
};

// The scan shows every port it tries, but painting the report for each of
// 16,384 ports would take longer than trying them: the widget is painted at
// most once per interval and whenever the scan ends.
class PaintThrottle {
 public:
  explicit PaintThrottle(QWidget* widget) : widget_(widget) { clock_.start(); }
  ~PaintThrottle() { widget_->setUpdatesEnabled(true); }
  PaintThrottle(const PaintThrottle&) = delete;
  PaintThrottle& operator=(const PaintThrottle&) = delete;

  // Called once per port: lets one paint through when the interval is over.
  void Tick() {
    if (clock_.elapsed() >= kIntervalMs) {
      widget_->setUpdatesEnabled(true);
      clock_.restart();
    } else if (widget_->updatesEnabled()) {
      widget_->setUpdatesEnabled(false);
    }
  }

 private:
  static constexpr qint64 kIntervalMs = 25;
  QWidget* widget_;
  QElapsedTimer clock_;
};

}  // namespace

TValidPortForm::TValidPortForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TValidPortForm>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Modal to the main window only, so that the help window stays usable.
  setWindowModality(Qt::WindowModal);
  setFixedSize(330, 410);
  ui->Image1->lower();
  connect(ui->btnPorts, &QPushButton::clicked, this, &TValidPortForm::btnPortsClick);
  connect(ui->btnClose, &QPushButton::clicked, this, &TValidPortForm::btnCloseClick);
  connect(ui->btnHelp, &QPushButton::clicked, this, &TValidPortForm::btnHelpClick);
}

TValidPortForm::~TValidPortForm() = default;

void TValidPortForm::btnPortsClick() {
  ui->lbPorts->addItem(QStringLiteral("Ports: 00001-01023:    Reserved"));
  ui->lbPorts->addItem(QStringLiteral("Ports: 01024-49151:    Reserved"));
  ui->lbPorts->addItem(QString());
  ui->lbPorts->addItem(QStringLiteral("Scanning Range:  049152-65535"));
  ui->lbPorts->addItem(QString());

  ui->btnPorts->setEnabled(false);
  ui->btnClose->setText(QStringLiteral("Cancel"));
  ui->GroupBox1->setCursor(Qt::WaitCursor);
  ui->lbPorts->setCursor(Qt::WaitCursor);
  ui->Image1->setCursor(Qt::WaitCursor);
  ScanCancelled = false;
  const ScanRestore restore(*ui);

  PaintThrottle throttle(ui->GroupBox1);
  gravix::PortScanner scanner(gravix::kLoopbackHost, gravix::kFirstPrivatePort,
                              gravix::kLastPrivatePort, gravix::kScanConnectLimit);
  for (int port = gravix::kFirstPrivatePort; port <= gravix::kLastPrivatePort; ++port) {
    // The only chance for paint events and the "Cancel" click to arrive.
    QCoreApplication::processEvents();
    if (ScanCancelled) break;
    ui->lblPort->setText(QString::number(port));
    ui->ProgressBar1->setValue(gravix::ScanProgress(port));
    if (scanner.Next() == gravix::PortVerdict::kAllocated) {
      ui->lbPorts->addItem(QStringLiteral("Port:  %1  is already allocated").arg(port));
    }
    throttle.Tick();
  }

  ui->lbPorts->addItem(QString());
  ui->lbPorts->addItem(QStringLiteral("Scanning completed"));
  ui->lblPort->setText(QStringLiteral("-"));
  ui->ProgressBar1->setValue(0);
}

void TValidPortForm::btnCloseClick() {
  ScanCancelled = true;
  close();
}

void TValidPortForm::btnHelpClick() {
  RunHelpCommand(this, QString::fromStdString(gravix::HelpFilePath()), HH_HELP_CONTEXT,
                 gravix::kHelpContextPortScan);
}

void TValidPortForm::reject() {
  ScanCancelled = true;
  QDialog::reject();
}
