// The main window's "  Server  " page (start, stop and state of the Gravix
// service through the service manager, the computer's name and address) and
// the port checks of the "  Port    " page. Part of TNetServerConfigForm;
// kept apart from the settings handlers because it talks to other processes.
// The service control itself lives in admin/netservice.h.
#include <QApplication>
#include <QCursor>
#include <chrono>
#include <cstdint>
#include <thread>

#include "admin/netservice.h"
#include "admin/portcheck.h"
#include "admin/servicefailure.h"
#include "common/servicename.h"
#include "config/messagebox.h"
#include "config/netserverconfigform.h"
#include "config/validportform.h"
#include "platform/service/servicemanager.h"
#include "ui_netserverconfigform.h"

namespace {

using gravix::BoxButtons;
using gravix::BoxIcon;
using gravix::BoxResult;
using gravix::GetServiceState;
using gravix::kServiceName;
using gravix::ShowMessageBox;
using gravix::StartNetService;
using gravix::StopNetService;

// The hourglass for the length of a service request; the cursor shown
// before comes back also when an exception passes.
class HourglassCursor {
 public:
  HourglassCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~HourglassCursor() { QApplication::restoreOverrideCursor(); }
  HourglassCursor(const HourglassCursor&) = delete;
  HourglassCursor& operator=(const HourglassCursor&) = delete;
};

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Asks whether the service is out of the way of a port test; true for OK.
bool ConfirmServiceInactive(QWidget* parent) {
  return ShowMessageBox(
             parent,
             QStringLiteral("Please make sure the Vexalin C Network Server is not active!  "
                            "You can control the server by going to the Server tab."),
             QStringLiteral("Information"), BoxIcon::Information, BoxButtons::OkCancel,
             BoxResult::Cancel) == BoxResult::Ok;
}

// The box for a failed start or stop (`verb` "start" or "stop"): the
// privileges message with what this system asks for, or `otherwise` and the
// service's name with the reason the service manager and the service give.
void ShowServiceError(QWidget* parent, const QString& otherwise, const char* verb) {
  const std::uint32_t error = gravix::LastServiceError();
  gravix::BoxRequest box;
  box.caption = QStringLiteral("Error");
  box.icon = BoxIcon::Stop;
  if (error == gravix::ERROR_ACCESS_DENIED) {
    box.text = QStringLiteral(
        "You don't have enough privilidges to execute this command. "
        "You need to have local Admin rights.");
    QString hint = QString::fromStdString(gravix::AccessDeniedHint());
    if (!hint.isEmpty()) hint[0] = hint[0].toUpper();
    box.detail = QStringLiteral("%1.\nFrom a shell, \"sudo gravixctl %2\" does it.")
                     .arg(hint, QLatin1String(verb));
  } else {
    box.text = otherwise + QLatin1String(kServiceName);
    box.detail = QString::fromStdString(gravix::ServiceFailureReason(kServiceName, error));
  }
  ShowMessageBox(parent, box);
}

}  // namespace

void TNetServerConfigForm::btnStartSingleClick() {
  {
    const HourglassCursor hourglass;
    if (GetServiceState(kServiceName) == static_cast<int>(gravix::SERVICE_STOPPED) &&
        !StartNetService(kServiceName)) {
      ShowServiceError(this, QStringLiteral("Error starting service: "), "start");
    }
  }
  btnRefreshClick();
}

void TNetServerConfigForm::btnStopSingleClick() {
  {
    const HourglassCursor hourglass;
    if (GetServiceState(kServiceName) == static_cast<int>(gravix::SERVICE_RUNNING) &&
        !StopNetService(kServiceName)) {
      ShowServiceError(this, QStringLiteral("Error stopping service: "), "stop");
    }
  }
  // The stop control returns at once; give the service a moment to go.
  SleepMs(500);
  btnRefreshClick();
}

void TNetServerConfigForm::btnRefreshClick() {
  const int state = GetServiceState(kServiceName);
  ui->lblStatus->setText(
      state == static_cast<int>(gravix::SERVICE_RUNNING)   ? QStringLiteral("running")
      : state == static_cast<int>(gravix::SERVICE_STOPPED) ? QStringLiteral("stopped")
                                                           : QStringLiteral("unknown"));
  ui->ServerName->setText(Info1.ComputerName());
  ui->IP->setText(Info1.IPAddress());
}

void TNetServerConfigForm::btnVerifyClick() {
  if (!ConfirmServiceInactive(this)) return;
  const QString port = ui->edtPort->text();
  const gravix::PortVerdict verdict =
      gravix::CheckServerPort(port.toInt(), gravix::kVerifyConnectLimit);
  const QString text =
      verdict == gravix::PortVerdict::kAllocated
          ? QStringLiteral("Port:  %1  is already allocated.  Please select another port!")
                .arg(port)
          : QStringLiteral("Port:  %1  is free.").arg(port);
  ShowMessageBox(this, text, QStringLiteral("Information"), BoxIcon::Information);
}

void TNetServerConfigForm::btnPortsClick() {
  if (!ConfirmServiceInactive(this)) return;
  TValidPortForm scan(this);
  scan.exec();
}
