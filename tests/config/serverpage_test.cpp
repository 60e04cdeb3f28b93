// The main window's Server page and port checks, end to end: the real
// gravixsrv installed with "gravixsrv --install" into a service database of
// the test's own, started and stopped from the page, and real sockets.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "admin/portcheck.h"
#include "admin/servicesite.h"
#include "config/gravixcfgapplication.h"
#include "config/netserverconfigform.h"
#include "config/validportform.h"
#include "platform/service/servicemanager.h"
#include "tests/config/configtest.h"
#include "tests/support/heldport.h"
#include "tests/support/installedservice.h"
#include "tests/support/unprivilegeduser.h"

using gravix::BoxButtons;
using gravix::BoxIcon;
using gravix::BoxResult;
using gravix::test::BoxRecorder;
using gravix::test::InstalledService;
using gravix::test::ProcessGone;
using gravix::test::WaitFor;

namespace {

// The confirmation box's entry in BoxRecorder::Summary(), which both the Verify and the Scan
// buttons show before doing anything; tests compare it as one whole string.
const QString kConfirm = QStringLiteral(
    "Information|Please make sure the Vexalin C Network Server is not active!  You can control "
    "the server by going to the Server tab.|information");
const QString kPrivileges = QStringLiteral(
    "Error|You don't have enough privilidges to execute this command. You need to have local "
    "Admin rights.|stop");

// Finds a widget by its object name; qFatal ends the whole run when it is missing, so a renamed
// widget fails loudly instead of yielding a null pointer.
template <typename T>
T* Child(QWidget& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// The address workstations use: the first IPv4 address (not a loopback one)
// of an interface that is up and running and no loopback, as the kernel
// lists them, looked up apart from the tool; "127.0.0.1" when there is none.
QString FirstIPv4OfUpInterface() {
  ifaddrs* list = nullptr;
  // When the interface list can't be read the result is an empty string, not the loopback
  // fallback, so the IP comparison in the test fails.
  if (::getifaddrs(&list) != 0) return {};
  QString found = QStringLiteral("127.0.0.1");
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    // Only interfaces flagged both up and running, and not flagged loopback, count.
    if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING) || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    found = QString::fromLatin1(text);
    // Only the first match in the kernel's order is taken.
    break;
  }
  ::freeifaddrs(list);
  return found;
}

// A port the tool's port field accepts (49152-65535) that nothing uses now.
// Above the kernel's usual range of temporary client ports, so that no
// client connection takes it in the meantime.
int FindFreePrivatePort() {
  // The start depends on the process id, so test runs in parallel begin at different ports: pid
  // 12345 gives 12345 % 4000 = 345, so the scan starts at 61345 and goes up to 65535.
  for (int port = 61000 + static_cast<int>(::getpid() % 4000); port <= 65535; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A bind to every address that succeeds means no socket holds the port; the socket is closed
    // at once so the service can bind it later.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  // qFatal does not return, so the loop's end needs no return value.
  qFatal("no free port in 61000-65535");
}

}  // namespace

class ServerPageTest : public QObject {
  Q_OBJECT

 private:
  // Each test slot gets new ones from init() and drops them in cleanup().
  std::unique_ptr<InstalledService> service_;
  std::unique_ptr<BoxRecorder> boxes_;
  std::unique_ptr<TNetServerConfigForm> form_;

  QString StatusWord() { return Child<QLabel>(*form_, "lblStatus")->text(); }
  void Click(const char* button) {
    QTest::mouseClick(Child<QPushButton>(*form_, button), Qt::LeftButton);
  }
  // The port the service was installed with, which the page should show and check.
  int Port() { return service_->port(); }

 private slots:
  void init() {
    // Every test starts with a freshly installed service on its own free port, and the box
    // recorder exists before the form is built.
    service_ = std::make_unique<InstalledService>(FindFreePrivatePort());
    boxes_ = std::make_unique<BoxRecorder>();
    form_ = std::make_unique<TNetServerConfigForm>();
    // Before the window is shown the status line still holds its placeholder; showing it is what
    // refreshes the page.
    QCOMPARE(StatusWord(), QString("-"));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(!form_->TerminateRequested());
  }
  // Reverse order of creation: the form goes first, and the service is uninstalled last.
  void cleanup() {
    form_.reset();
    boxes_.reset();
    service_.reset();
  }

  void showingTheWindowRefreshesThePage() {
    QCOMPARE(StatusWord(), QString("stopped"));
    // Label6 shows the service's name; the IP is compared against an independent interface lookup.
    QCOMPARE(Child<QLabel>(*form_, "Label6")->text(), QString("Gravix"));
    QCOMPARE(Child<QLabel>(*form_, "ServerName")->text(), QHostInfo::localHostName());
    QCOMPARE(Child<QLabel>(*form_, "IP")->text(), FirstIPv4OfUpInterface());
    QCOMPARE(Child<QLineEdit>(*form_, "edtPort")->text(), QString::number(Port()));
    QCOMPARE(boxes_->Summary(), QStringList());
  }

  // The whole round: start, verify, start again, stop, verify, stop again.
  void startVerifyStopVerify() {
    Click("btnStartSingle");
    QCOMPARE(StatusWord(), QString("running"));
    // The wait cursor set during the start must be gone once the click returns.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    const pid_t pid = service_->RecordedPid();
    QVERIFY(pid > 0);
    // Checked outside the tool: a connection to the port over loopback finds it taken.
    QCOMPARE(gravix::CheckPort(gravix::kLoopbackHost, Port(), gravix::kVerifyConnectLimit),
             gravix::PortVerdict::kAllocated);

    Click("btnVerify");
    QCOMPARE(boxes_->Summary(),
             (QStringList{kConfirm, QStringLiteral("Information|Port:  %1  is already allocated.  "
                                                   "Please select another port!|information")
                                        .arg(Port())}));
    // The confirmation offers OK and Cancel with Cancel preselected; the recorder's answer let the
    // check go on to the port message.
    QCOMPARE(boxes_->boxes[0].buttons, BoxButtons::OkCancel);
    QCOMPARE(boxes_->boxes[0].defaultButton, BoxResult::Cancel);
    // Cleared so later checks only see boxes from later clicks.
    boxes_->boxes.clear();

    // Start while running sends nothing: the same process goes on.
    Click("btnStartSingle");
    QCOMPARE(StatusWord(), QString("running"));
    QCOMPARE(service_->RecordedPid(), pid);
    QVERIFY(boxes_->boxes.empty());

    Click("btnStopSingle");
    QVERIFY(boxes_->boxes.empty());
    // Stopping doesn't wait for the service to end, so the page is refreshed repeatedly until it
    // reads stopped.
    QVERIFY(WaitFor([&] {
      Click("btnRefresh");
      return StatusWord() == "stopped";
    }));
    // The recorded process must actually exit, not just be reported as stopped.
    QVERIFY(WaitFor([&] { return ProcessGone(pid); }));

    Click("btnVerify");
    QCOMPARE(
        boxes_->Summary(),
        (QStringList{kConfirm,
                     QStringLiteral("Information|Port:  %1  is free.|information").arg(Port())}));
    boxes_->boxes.clear();

    // Stop while stopped sends nothing and still refreshes, after the
    // pause it always makes.
    QElapsedTimer took;
    took.start();
    Click("btnStopSingle");
    // The pause is at least 500 ms even though there was nothing to stop.
    QVERIFY(took.elapsed() >= 500);
    QCOMPARE(StatusWord(), QString("stopped"));
    QVERIFY(boxes_->boxes.empty());
  }

  void killedServiceReadsStopped() {
    Click("btnStartSingle");
    QCOMPARE(StatusWord(), QString("running"));
    // SIGKILL ends the service without any shutdown of its own; only a refresh can notice it.
    QCOMPARE(::kill(service_->RecordedPid(), SIGKILL), 0);
    QVERIFY(WaitFor([&] {
      Click("btnRefresh");
      return StatusWord() == "stopped";
    }));
    QVERIFY(boxes_->boxes.empty());
  }

  void notInstalledReadsUnknownWithoutBoxes() {
    // The service's registration is removed from the test's own service database, so every button
    // then finds no service.
    auto manager = gravix::ServiceManager::Open(gravix::GravixServiceSite(),
                                                gravix::GENERIC_READ | gravix::GENERIC_WRITE);
    QVERIFY(manager != nullptr);
    auto installed = manager->OpenService("Gravix", gravix::DELETE);
    QVERIFY(installed != nullptr);
    QVERIFY(installed->Delete());
    for (const char* button : {"btnRefresh", "btnStartSingle", "btnStopSingle"}) {
      Click(button);
      QCOMPARE(StatusWord(), QString("unknown"));
    }
    // An unknown service gives no box on any of the three buttons.
    QVERIFY(boxes_->boxes.empty());
  }

  // A caller who may not change the service database or signal the
  // service's process gets the privileges message, word for word, while
  // the hourglass shows; the status line is refreshed afterwards.
  void unprivilegedCallerGetsThePrivilegesMessage_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("status");
    // Each row says whether the service runs first, which button is clicked, and the status
    // expected after the refused action.
    QTest::newRow("start") << false << "btnStartSingle"
                           << "stopped";
    QTest::newRow("stop") << true << "btnStopSingle"
                          << "running";
  }
  void unprivilegedCallerGetsThePrivilegesMessage() {
    QFETCH(bool, running);
    QFETCH(QString, button);
    QFETCH(QString, status);
    if (running) {
      Click("btnStartSingle");
      QCOMPARE(StatusWord(), QString("running"));
    }
    // The folder stays reachable for the other user, while the service database folder becomes
    // read-only so any change to it fails.
    QCOMPARE(::chmod(service_->folder().c_str(), 0755), 0);
    QCOMPARE(::chmod(service_->scmFolder().c_str(), 0555), 0);
    Qt::CursorShape shape_during_box = Qt::ArrowCursor;
    // A hook of the test's own replaces the recorder's for this click, to capture the cursor shape
    // while the box is up; the previous hook it returns is put back afterwards.
    auto recorder = gravix::SetMessageBoxHook([&](const gravix::BoxRequest& box) {
      boxes_->boxes.push_back(box);
      if (const QCursor* cursor = QApplication::overrideCursor())
        shape_during_box = cursor->shape();
      return BoxResult::Ok;
    });
    {
      // Only the click runs as the unprivileged user; the scope ends before any check.
      gravix::test::UnprivilegedUser nobody;
      QVERIFY2(nobody.ok(), nobody.error().c_str());
      Click(button.toLatin1().constData());
    }
    gravix::SetMessageBoxHook(std::move(recorder));
    QCOMPARE(boxes_->Summary(), QStringList{kPrivileges});
    // Beneath it, what this system asks for and the command that does it.
    const QString detail = boxes_->boxes[0].detail;
    QVERIFY2(detail.contains(QStringLiteral("needs root")), qPrintable(detail));
    QVERIFY2(detail.contains(QString::fromStdString(service_->scmFolder())), qPrintable(detail));
    const QString command = button == "btnStartSingle" ? QStringLiteral("sudo gravixctl start")
                                                       : QStringLiteral("sudo gravixctl stop");
    QVERIFY2(detail.contains(command), qPrintable(detail));
    QCOMPARE(shape_during_box, Qt::WaitCursor);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(StatusWord(), status);
    // Write access comes back so cleanup can uninstall the service.
    QCOMPARE(::chmod(service_->scmFolder().c_str(), 0755), 0);
  }

  void startThatFailsNamesTheService() {
    // Without its program the service can't start, and the box carries the service manager's
    // reason and exit status.
    std::filesystem::remove(service_->binary());
    Click("btnStartSingle");
    QCOMPARE(boxes_->Summary(), QStringList{"Error|Error starting service: Gravix|stop"});
    const QString detail = boxes_->boxes[0].detail;
    QVERIFY2(detail.startsWith(
                 QStringLiteral("The service manager: the service's program was not found\n")),
             qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("Exit status: 1")), qPrintable(detail));
    QCOMPARE(StatusWord(), QString("stopped"));
  }

  // A service that ends during its start: the box says what it wrote last.
  void startThatEndsGivesTheServicesReason() {
    // A listening socket on the service's port on every address, so the service fails to bind and
    // ends during its start.
    gravix::test::HeldPort port(Port(), htonl(INADDR_ANY), /*listening=*/true, /*backlog=*/4);
    const bool held = port.ok();
    Click("btnStartSingle");
    // The port is released right after the click; whether holding it worked is checked only
    // afterwards.
    port.Close();
    QVERIFY(held);
    QCOMPARE(boxes_->Summary(), QStringList{"Error|Error starting service: Gravix|stop"});
    const QString detail = boxes_->boxes[0].detail;
    QVERIFY2(detail.contains(QStringLiteral("Exit status: 1\n")), qPrintable(detail));
    QVERIFY2(detail.contains(
                 QStringLiteral("Gravix: Could not bind to socket. Port may already be in use!")),
             qPrintable(detail));
    // section(-2, -2) takes the second-last newline-separated piece, i.e. the last line of a log
    // ending in a newline: "a\nb\n" gives "b".
    QVERIFY2(
        detail.contains(QString::fromStdString(service_->EventLogText()).section(u'\n', -2, -2)),
        qPrintable(detail));
    QCOMPARE(StatusWord(), QString("stopped"));
  }

  void verifyAndScanStopOnCancel_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("verify") << "btnVerify";
    QTest::newRow("scan") << "btnPorts";
  }
  void verifyAndScanStopOnCancel() {
    QFETCH(QString, button);
    // Cancel answers the confirmation; WhenModal closes any modal window that appears within 1000
    // ms.
    boxes_->answers = {BoxResult::Cancel};
    auto dialog = gravix::test::WhenModal([](QWidget* modal) { modal->close(); }, 1000);
    Click(button.toLatin1().constData());
    QCOMPARE(boxes_->Summary(), QStringList{kConfirm});
    QTest::qWait(1200);
    // After 1200 ms the watcher saw no modal, so Cancel stopped before any port work or dialog.
    QVERIFY(!*dialog);
  }

  void scanAllPortsOpensTheScanDialog() {
    QString seen;
    auto dialog = gravix::test::WhenModal([&](QWidget* modal) {
      seen = QString::fromLatin1(modal->metaObject()->className());
      // The scan dialog must be a modal child of the main form.
      QCOMPARE(modal->parentWidget(), form_.get());
      modal->close();
    });
    Click("btnPorts");
    QVERIFY(*dialog);
    QCOMPARE(seen, QString("TValidPortForm"));
    QCOMPARE(boxes_->Summary(), QStringList{kConfirm});
    // Destroyed when it closed.
    QVERIFY(form_->findChild<TValidPortForm*>() == nullptr);
  }
};

int main(int argc, char** argv) {
  // The tool's application object serves as the widget application the test needs.
  TGravixcfgApplication app(argc, argv);
  ServerPageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "serverpage_test.moc"
