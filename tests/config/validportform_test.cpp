// The port scan dialog, driven like a user would, against real listeners on
// 127.0.0.1. Cases that need a loopback where nothing else listens run in a
// private network namespace and are skipped where none can be made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "admin/portcheck.h"
#include "config/helpwindow.h"
#include "config/netserverconfigform.h"
#include "config/toolfiles.h"
#include "config/validportform.h"
#include "tests/support/heldport.h"
#include "tests/support/privatenetwork.h"

namespace {

using gravix::test::HeldPort;

// A report is this header, then one Allocated line per listening port in ascending order, then
// kFooter once the scan completes.
const QStringList kHeader = {
    "Ports: 00001-01023:    Reserved",
    "Ports: 01024-49151:    Reserved",
    "",
    "Scanning Range:  049152-65535",
    "",
};
const QStringList kFooter = {"", "Scanning completed"};

QString Allocated(int port) { return QStringLiteral("Port:  %1  is already allocated").arg(port); }

// The first port at which the progress bar shows `percent`.
int FirstPortAt(int percent) {
  // Progress is (port - 49152) * 100 / 16383. So FirstPortAt(30) is 49152 + 4915 = 54067, because
  // 4915 * 100 / 16383 is 30 and 4914 * 100 / 16383 is 29.
  int port = gravix::kFirstPrivatePort;
  while (gravix::ScanProgress(port) < percent) ++port;
  return port;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // Returning false passes the paint on to the widget, so counting does not change what is
    // drawn.
    return false;
  }
};

}  // namespace

// init gives each test function a new dialog and cleanup destroys it. Child finds widgets by
// object name and stops the whole run through qFatal if one is absent.
class ValidPortFormTest : public QObject {
  Q_OBJECT

 private:
  // The dialog is shown the way the main window shows it: modal, so that
  // the scan runs inside a modal dialog as it does for the user.
  std::unique_ptr<TValidPortForm> form_;

  template <typename T>
  T* Child(const char* name) {
    T* child = form_->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) qFatal("no child %s", name);
    return child;
  }
  QStringList Lines() {
    QStringList lines;
    auto* list = Child<QListWidget>("lbPorts");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }
  // A scan sets the wait cursor on three widgets. When idle, WA_SetCursor must be cleared rather
  // than a different cursor being set.
  void VerifyIdle() {
    QCOMPARE(Child<QPushButton>("btnClose")->text(), QString("Close"));
    QVERIFY(Child<QPushButton>("btnPorts")->isEnabled());
    for (const char* name : {"GroupBox1", "lbPorts", "Image1"}) {
      QVERIFY2(!Child<QWidget>(name)->testAttribute(Qt::WA_SetCursor), name);
    }
  }

 private slots:
  void init() {
    form_ = std::make_unique<TValidPortForm>();
    // open() shows the dialog modal without blocking, unlike exec(), so the test function goes on
    // to drive it.
    form_->open();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void showsItsTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("group") << "GroupBox1"
                           << "Localhost 127.0.0.1";
    QTest::newRow("label") << "Label1"
                           << "Scanning Ports:";
    QTest::newRow("port") << "lblPort"
                          << "-";
    QTest::newRow("scan") << "btnPorts"
                          << "Scan Ports";
    QTest::newRow("close") << "btnClose"
                           << "Close";
    QTest::newRow("help") << "btnHelp"
                          << "Help";
  }
  void showsItsTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    // The rows mix a group box, labels and buttons, so the object is found untyped and cast to
    // pick the property that holds its text.
    QObject* child = form_->findChild<QObject*>(name);
    QVERIFY(child != nullptr);
    if (auto* box = qobject_cast<QGroupBox*>(child)) {
      QCOMPARE(box->title(), text);
    } else if (auto* label = qobject_cast<QLabel*>(child)) {
      QCOMPARE(label->text(), text);
    } else {
      QCOMPARE(qobject_cast<QPushButton*>(child)->text(), text);
    }
  }

  void hasItsFrame() {
    QCOMPARE(form_->windowTitle(), QString("IP Port Scan"));
    QCOMPARE(form_->size(), QSize(330, 410));
    QVERIFY(form_->isModal());
    auto* bar = Child<QProgressBar>("ProgressBar1");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(Lines().isEmpty());
  }

  void reportsExactlyTheListeners_data() {
    QTest::addColumn<QList<int>>("ports");
    QTest::newRow("nothing listening") << QList<int>{};
    // The rows check both ends of the range and adjacent listeners, so each listening port must be
    // reported exactly once.
    QTest::newRow("both ends of the range") << QList<int>{49152, 65535};
    QTest::newRow("middle and neighbours") << QList<int>{57343, 57344, 57345};
  }
  void reportsExactlyTheListeners() {
    QFETCH(QList<int>, ports);
    // The private namespace keeps other processes' listeners out of the loopback, so the report
    // can hold only the HeldPort ports.
    gravix::test::PrivateNetwork net;
    if (!net.ok()) QSKIP(qPrintable("no private network: " + QString::fromStdString(net.error())));
    std::vector<std::unique_ptr<HeldPort>> listeners;
    QStringList expected = kHeader;
    for (int port : ports) {
      // Each HeldPort listens until it is destroyed, and the vector keeps every one alive through
      // both scans.
      listeners.push_back(std::make_unique<HeldPort>(port));
      QVERIFY(listeners.back()->ok());
      expected << Allocated(port);
    }
    expected << kFooter;

    QElapsedTimer took;
    took.start();
    // btnPortsClick runs the whole scan and processes events itself before it returns, so the list
    // and the timing are final afterwards.
    form_->btnPortsClick();
    qInfo("[ figure ] full range scan in the dialog: %lld ms", took.elapsed());

    QCOMPARE(Lines(), expected);
    // After a scan the port label goes back to "-" and the bar goes back to 0.
    QCOMPARE(Child<QLabel>("lblPort")->text(), QString("-"));
    QCOMPARE(Child<QProgressBar>("ProgressBar1")->value(), 0);
    VerifyIdle();
    QVERIFY(form_->isVisible());

    // A second scan in the same showing appends below the first report.
    form_->btnPortsClick();
    // The list is not cleared: the second scan adds a full header-to-footer block.
    QCOMPARE(Lines(), expected + expected);
  }

  void progressFollowsThePortTried() {
    gravix::test::PrivateNetwork net;
    if (!net.ok()) QSKIP(qPrintable("no private network: " + QString::fromStdString(net.error())));
    auto* bar = Child<QProgressBar>("ProgressBar1");
    auto* port_label = Child<QLabel>("lblPort");
    // If the scan never set 0 at the first port, the stale 37 would be seen first and seen.first()
    // would fail.
    bar->setValue(37);            // left over: the scan must set the first value itself
    QList<QPair<int, int>> seen;  // (port shown, progress) at every change
    bool busy_look = true;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
      if (port_label->text() == "-") return;  // the reset after the scan
      seen.append({port_label->text().toInt(), value});
      // busy_look is ANDed at every change, so it stays true only if the dialog looked busy at all
      // of them.
      busy_look = busy_look && Child<QPushButton>("btnClose")->text() == "Cancel" &&
                  !Child<QPushButton>("btnPorts")->isEnabled() &&
                  Child<QWidget>("GroupBox1")->cursor().shape() == Qt::WaitCursor &&
                  Child<QWidget>("lbPorts")->cursor().shape() == Qt::WaitCursor &&
                  Child<QWidget>("Image1")->cursor().shape() == Qt::WaitCursor;
    });
    PaintCounter paints(port_label);
    QElapsedTimer took;
    took.start();
    form_->btnPortsClick();

    // The dialog stays painted while it scans (several times a second).
    QVERIFY2(paints.count > took.elapsed() / 1000, qPrintable(QString::number(paints.count)));
    QVERIFY(busy_look);
    // valueChanged fires only when the percentage changes, so there is one entry per value from 0
    // to 100, 101 in all.
    QCOMPARE(seen.size(), 101);
    QCOMPARE(seen.first(), qMakePair(49152, 0));
    QVERIFY(seen.contains(qMakePair(57344, 50)));
    QCOMPARE(seen.last(), qMakePair(65535, 100));
    for (const auto& [port, value] : seen) {
      // For example, 57344 gives 8192 * 100 / 16383 = 50, and 65535 gives exactly 100.
      QCOMPARE(value, (port - 49152) * 100 / 16383);
      QCOMPARE(value, gravix::ScanProgress(port));
      // Each change is reported at the first port of its percentage, whose predecessor had a lower
      // value.
      QVERIFY(port == 49152 || gravix::ScanProgress(port - 1) < value);
    }
    QCOMPARE(bar->value(), 0);
    VerifyIdle();
  }

  // Cancel arrives while the dialog processes its messages between two
  // ports, as a click does: the port being tried is finished, the next one
  // is not tried and the dialog closes.
  void cancelStopsBeforeTheNextPort_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
  }
  void cancelStopsBeforeTheNextPort() {
    QFETCH(bool, escape);
    gravix::test::PrivateNetwork net;
    if (!net.ok()) QSKIP(qPrintable("no private network: " + QString::fromStdString(net.error())));
    // A listener sits at stop_port and at the port after it. The cancel is triggered when the bar
    // reaches 30, which happens at stop_port.
    const int stop_port = FirstPortAt(30);
    HeldPort at(stop_port);
    HeldPort after(stop_port + 1);
    QVERIFY(at.ok());
    QVERIFY(after.ok());
    auto* bar = Child<QProgressBar>("ProgressBar1");
    auto* port_label = Child<QLabel>("lblPort");
    int last_port = 0;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
      if (port_label->text() != "-") last_port = port_label->text().toInt();
      if (value != 30) return;
      if (escape) {
        // A zero-delay timer queues the cancel until the dialog next processes events between
        // ports, as a real click would, rather than running it inside the signal.
        QTimer::singleShot(0, form_.get(),
                           [this] { QTest::keyClick(form_.get(), Qt::Key_Escape); });
      } else {
        QTimer::singleShot(0, Child<QPushButton>("btnClose"), &QPushButton::click);
      }
    });
    form_->btnPortsClick();

    QVERIFY(!form_->isVisible());
    // No later port was shown, so the port after stop_port was never tried.
    QCOMPARE(last_port, stop_port);
    // stop_port is reported and its neighbour is not, and a cancelled scan still writes the
    // closing lines.
    QCOMPARE(Lines(), kHeader + QStringList{Allocated(stop_port)} + kFooter);
    VerifyIdle();
  }

  void helpShowsThePortScanTopic() {
    QTest::mouseClick(Child<QPushButton>("btnHelp"), Qt::LeftButton);
    THelpWindow* help = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      // The help window is a separate top-level widget, so it is found by type among all of them.
      if (auto* candidate = qobject_cast<THelpWindow*>(window)) help = candidate;
    }
    QVERIFY(help != nullptr);
    QVERIFY(help->isVisible());
    QCOMPARE(help->File(),
             QFileInfo(QString::fromStdString(gravix::HelpFilePath())).absoluteFilePath());
    QCOMPARE(help->CurrentContext(), gravix::kHelpContextPortScan);
    // Closing every help window keeps this one from carrying over into the next test function.
    RunHelpCommand(nullptr, QString(), HH_CLOSE_ALL, 0);
  }

  // A socket error that is not in the outcome table ends the scan: no
  // closing lines, the error leaves the handler, the dialog is idle again.
  void socketErrorEndsTheScan() {
    // dup returns the lowest free descriptor. Setting the soft limit to that number leaves every
    // descriptor below it in use, so the scan's first socket fails with EMFILE. For example, with
    // 0 to 5 open, dup gives 6 and the limit of 6 admits no new descriptor.
    const int lowest_free = ::dup(0);
    QVERIFY(lowest_free >= 0);
    ::close(lowest_free);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    int error = 0;
    int port = 0;
    try {
      // The PortCheckError leaves btnPortsClick and is caught here, which records the errno and
      // the port being tried.
      form_->btnPortsClick();
    } catch (const gravix::PortCheckError& e) {
      error = e.Error();
      port = e.Port();
    }
    // The limit is restored before any QCOMPARE, since a failing compare returns early and would
    // otherwise leave the process unable to open files.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(error, EMFILE);
    QCOMPARE(port, 49152);
    // Only the header was written, and the port label still shows the first port.
    QCOMPARE(Lines(), kHeader);
    QCOMPARE(Child<QLabel>("lblPort")->text(), QString("49152"));
    VerifyIdle();
  }
};

QTEST_MAIN(ValidPortFormTest)
#include "validportform_test.moc"
