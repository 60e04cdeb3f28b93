// One tool per user: the lock and the restore request, with the real
// gravixcfg program as the second (or first) instance.
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <optional>
#include <string>

#include "config/gravixcfgapplication.h"
#include "config/netserverconfigform.h"
#include "config/singleinstance.h"
#include "tests/config/configtest.h"

using gravix::SingleInstance;
using gravix::test::BoxRecorder;
using gravix::test::LabFolder;
using gravix::test::ScopedEnv;
using gravix::test::TempDir;

namespace {

// GRAVIX_BIN_DIR is set at build time, so the tests run the gravixcfg program that was just built.
QString Gravixcfg() { return QStringLiteral(GRAVIX_BIN_DIR "/gravixcfg"); }

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void lockLivesInTheUsersRuntimeFolder();
  void secondHolderIsRefusedUntilTheFirstGoes();
  void secondStartRestoresTheRunningWindow();
  void secondStartEndsEvenWhenTheFirstDoesNotAnswer();
  void lockOfAKilledInstanceIsFree();
  void strayClientsDoNotRestore();
};

// Both names come from XDG_RUNTIME_DIR; the lock file exists once acquired.
void SingleInstanceTest::lockLivesInTheUsersRuntimeFolder() {
  TempDir runtime;
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    QCOMPARE(gravix::InstanceLockPath(), runtime.path() + "/QUENDANETSRVCFG.MUTEX");
    QCOMPARE(gravix::InstanceSocketName(),
             QString::fromStdString(runtime.path() + "/Quenda Lab Network Config"));
    SingleInstance instance;
    QVERIFY(instance.Acquire());
    QVERIFY(std::filesystem::exists(runtime.path() + "/QUENDANETSRVCFG.MUTEX"));
  }
  // An unset and an empty XDG_RUNTIME_DIR are treated alike: TMPDIR is used and the user id is
  // appended to both names.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("XDG_RUNTIME_DIR", unset);
    ScopedEnv tmp("TMPDIR", runtime.path());
    const std::string uid = std::to_string(getuid());
    QCOMPARE(gravix::InstanceLockPath(), runtime.path() + "/QUENDANETSRVCFG.MUTEX." + uid);
    QCOMPARE(gravix::InstanceSocketName(),
             QString::fromStdString(runtime.path() + "/Quenda Lab Network Config." + uid));
  }
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path() + "/missing-folder");
  SingleInstance instance;
  // A runtime folder that doesn't exist makes Acquire throw instead of returning false.
  QVERIFY_THROWS_EXCEPTION(std::system_error, instance.Acquire());
}

void SingleInstanceTest::secondHolderIsRefusedUntilTheFirstGoes() {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  auto first = std::make_unique<SingleInstance>();
  QVERIFY(first->Acquire());
  // Acquiring again on the same holder still succeeds.
  QVERIFY(first->Acquire());
  SingleInstance second;
  QVERIFY(!second.Acquire());
  // Destroying the holder releases the lock, so the second one can take it.
  first.reset();
  QVERIFY(second.Acquire());
}

void SingleInstanceTest::secondStartRestoresTheRunningWindow() {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  LabFolder lab;
  QVERIFY(lab.created());
  BoxRecorder boxes;

  SingleInstance instance;
  QVERIFY(instance.Acquire());
  TNetServerConfigForm form;
  int restores = 0;
  // Each restore request counts and brings the form back from minimized.
  QVERIFY(instance.Listen([&form, &restores] {
    ++restores;
    gravix::RestoreWindow(&form);
  }));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.showMinimized();
  QTRY_VERIFY(form.isMinimized());

  QProcess second;
  second.start(Gravixcfg(), {});
  QVERIFY(second.waitForStarted(30000));
  // The event loop must run while the second instance talks to us.
  QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // The second instance ends quietly with exit code 0 and writes nothing.
  QCOMPARE(second.readAllStandardOutput(), QByteArray());
  QTRY_COMPARE(restores, 1);
  QVERIFY(!form.isMinimized());
  QVERIFY(form.isVisible());
  QCOMPARE(boxes.boxes.size(), size_t{0});
}

void SingleInstanceTest::secondStartEndsEvenWhenTheFirstDoesNotAnswer() {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  SingleInstance instance;
  // The lock is held but Listen is never called, so no socket exists.
  QVERIFY(instance.Acquire());  // held, but nobody listens

  QProcess second;
  second.start(Gravixcfg(), {});
  QVERIFY(second.waitForStarted(30000));
  QVERIFY(second.waitForFinished(60000));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // With no listener a restore request fails within its 200 ms limit.
  QVERIFY(!gravix::RequestRestore(200));
}

void SingleInstanceTest::lockOfAKilledInstanceIsFree() {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  LabFolder lab;
  QVERIFY(lab.created());

  // The real tool as the first instance; it listens once its window is up.
  QProcess first;
  first.start(Gravixcfg(), {});
  QVERIFY(first.waitForStarted(30000));
  QElapsedTimer clock;
  clock.start();
  bool listening = false;
  // Polls until the tool's socket accepts a connection, 60 s pass, or the tool exits.
  while (!listening && clock.elapsed() < 60000 && first.state() == QProcess::Running) {
    QLocalSocket probe;
    probe.connectToServer(gravix::InstanceSocketName());
    listening = probe.waitForConnected(200);
    if (!listening) QTest::qWait(50);
  }
  // On failure the tool's error output becomes the message.
  QVERIFY2(listening, first.readAllStandardError().constData());
  {
    // Scoped so this probe holds nothing once the check is done.
    SingleInstance probe;
    QVERIFY(!probe.Acquire());
  }

  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  QVERIFY(first.waitForFinished(30000));
  // The kernel released the lock with the process; the socket file it left
  // behind is replaced by the next holder.
  SingleInstance next;
  QVERIFY(next.Acquire());
  int restores = 0;
  QVERIFY(next.Listen([&restores] { ++restores; }));
  QProcess second;
  second.start(Gravixcfg(), {});
  QVERIFY(second.waitForStarted(30000));
  QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
  QCOMPARE(second.exitCode(), 0);
  QTRY_COMPARE(restores, 1);
}

void SingleInstanceTest::strayClientsDoNotRestore() {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  SingleInstance instance;
  QVERIFY(instance.Acquire());
  int restores = 0;
  QVERIFY(instance.Listen([&restores] { ++restores; }));

  // None of these is the exact restore request: wrong text, missing newline, wrong case, or 500
  // bytes of filler.
  const QByteArray messages[] = {"hello\n", "restore", "RESTORE\n", QByteArray(500, 'x')};
  for (const QByteArray& message : messages) {
    QLocalSocket socket;
    socket.connectToServer(gravix::InstanceSocketName());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(message);
    QVERIFY(socket.waitForBytesWritten(5000));
    QTest::qWait(100);
    socket.disconnectFromServer();
  }
  QTest::qWait(200);
  QCOMPARE(restores, 0);
  // The real request still works after the stray clients, and causes exactly one restore.
  QVERIFY(gravix::RequestRestore(5000));
  QTRY_COMPARE(restores, 1);
}

int main(int argc, char** argv) {
  TGravixcfgApplication app(argc, argv);
  SingleInstanceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "singleinstance_test.moc"
