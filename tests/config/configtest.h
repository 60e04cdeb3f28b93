// Shared pieces of the configuration tool's Qt tests: a lab folder made by the
// real gravix-labdb and found through a registry file, a recorder that
// answers the tool's message boxes, and a way to act on a modal dialog while
// its exec() runs. User-interface thread only.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/blowfish.h"
#include "common/passphrases.h"
#include "config/messagebox.h"
#include "tests/support/dbpeek.h"
#include "tests/support/labdb.h"
#include "tests/support/scopedenv.h"
#include "tests/support/tempdir.h"

namespace gravix::test {

// A folder with a lab database (gravix-labdb create ... extraArgs) in its
// subfolder "lab/", and GRAVIX_REGISTRY pointing this process at it for the
// object's lifetime.
class LabFolder {
 public:
  explicit LabFolder(const std::vector<std::string>& extraArgs = {}) {
    labPath_ = dir_.path() + "/lab/";
    std::vector<std::string> args = {"create", dir_.path() + "/lab"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const LabDbResult result = RunLabDb(args);
    created_ = result.exitCode == 0;
    if (!created_) qWarning("gravix-labdb failed: %s", result.err.c_str());
    PointRegistryAt(labPath_);
    registryEnv_.emplace("GRAVIX_REGISTRY", registry());
  }
  LabFolder(const LabFolder&) = delete;
  LabFolder& operator=(const LabFolder&) = delete;

  bool created() const { return created_; }
  const std::string& root() const { return dir_.path(); }
  // The lab folder with its trailing "/".
  const std::string& lab() const { return labPath_; }
  std::string database() const { return labPath_ + "Vennor.sqb"; }
  std::string labProgram() const { return labPath_ + "Sterova.exe"; }
  std::string registry() const { return dir_.path() + "/registry.reg"; }

  // Rewrites the registry file so that the App Paths value is `path`.
  void PointRegistryAt(const std::string& path) const {
    std::ofstream out(registry(), std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\Sterova.exe]\n"
        << "\"Path\"=\"" << path << "\"\n";
  }

  // Runs SQL on the database apart from the code under test.
  std::vector<PeekRow> Rows(const std::string& sql) const { return PeekRows(database(), sql); }

 private:
  TempDir dir_;
  std::string labPath_;
  bool created_ = false;
  std::optional<ScopedEnv> registryEnv_;  // set once the registry file exists
};

// Records every box the tool shows and answers it with the next of the
// queued answers (Ok once they run out). Restores the real boxes when it
// goes.
class BoxRecorder {
 public:
  BoxRecorder() {
    previous_ = SetMessageBoxHook([this](const BoxRequest& box) {
      boxes.push_back(box);
      if (answers.empty()) return BoxResult::Ok;
      const BoxResult answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    });
  }
  ~BoxRecorder() { SetMessageBoxHook(std::move(previous_)); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  // "caption|text|icon" of every box, in order, for compact comparisons.
  QStringList Summary() const {
    QStringList out;
    for (const BoxRequest& b : boxes) {
      out << QStringLiteral("%1|%2|%3").arg(b.caption, b.text, IconName(b.icon));
    }
    return out;
  }

  static QString IconName(BoxIcon icon) {
    switch (icon) {
      case BoxIcon::Information:
        return QStringLiteral("information");
      case BoxIcon::Exclamation:
        return QStringLiteral("exclamation");
      case BoxIcon::Stop:
        return QStringLiteral("stop");
      case BoxIcon::Question:
        return QStringLiteral("question");
      case BoxIcon::None:
        break;
    }
    return QStringLiteral("none");
  }

  std::vector<BoxRequest> boxes;
  std::vector<BoxResult> answers;

 private:
  MessageBoxHook previous_;
};

// Runs `act` on the first modal dialog that appears once the event loop
// runs (the one a handler opens with exec()); `act` must close it. Gives up
// after `timeoutMs`. Returns a flag that tells whether `act` ran.
inline std::shared_ptr<bool> WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 20000) {
  auto ran = std::make_shared<bool>(false);
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ran, clock, timeoutMs] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      *ran = true;
      act(modal);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return ran;
}

// The plain password of a stored lan2 text, decrypted apart from the tool.
inline std::string DecryptStored(const std::string& stored) {
  Blowfish cipher;
  cipher.GenerateKey(kSettingsPassphrase);
  return cipher.DecryptString(stored);
}

inline std::string EncryptForStore(const std::string& plain) {
  Blowfish cipher;
  cipher.GenerateKey(kSettingsPassphrase);
  return cipher.EncryptString(plain);
}

}  // namespace gravix::test
