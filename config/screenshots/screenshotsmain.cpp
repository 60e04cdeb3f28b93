// gravixcfg-screenshots: shows every window of the configuration tool on the
// running X server, as a user would see it, and writes a PNG picture of each
// into the folder named by its argument. The windows are the real ones,
// working on the database the registry points at.
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "config/aboutform.h"
#include "config/commandline.h"
#include "config/eulaform.h"
#include "config/gravixcfgapplication.h"
#include "config/helpwindow.h"
#include "config/moreform.h"
#include "config/netserverconfigform.h"
#include "config/toolfiles.h"

namespace {

// Waits until `window` is on screen and painted, then takes what the X
// server shows in its place (the shape of a shaped window included).
bool Shoot(QWidget* window, const QString& folder, const QString& name) {
  if (!QTest::qWaitForWindowExposed(window, 5000)) {
    std::fprintf(stderr, "%s: window not shown\n", qPrintable(name));
    return false;
  }
  QTest::qWait(300);
  const QRect area = window->frameGeometry();
  const QPixmap picture =
      window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
  if (!picture.save(file)) {
    std::fprintf(stderr, "%s: cannot write\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = gravix::AnswerInformationOptions(
          argc, argv,
          "Shows every window of the Gravix configuration tool and writes a PNG picture of each.",
          "FOLDER", "Where the pictures go (made when missing).")) {
    return *status;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: gravixcfg-screenshots FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QCoreApplication::setApplicationName(QString::fromLatin1(gravix::kWindowClassName));
  TGravixcfgApplication app(argc, argv);
  QDir().mkpath(folder);
  bool ok = true;

  TNetServerConfigForm form;
  form.move(40, 40);
  form.show();
  auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  const char* pageNames[] = {"main-port", "main-security", "main-server", "main-development"};
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    ok &= Shoot(&form, folder, QString::fromLatin1(pageNames[i]));
  }
  pages->setCurrentIndex(0);

  QMessageBox saved(
      QMessageBox::Information, QStringLiteral("Information"),
      QStringLiteral("You need to restart the Network Server for the new settings to take effect!"),
      QMessageBox::Ok, &form);
  saved.show();
  ok &= Shoot(&saved, folder, QStringLiteral("message-saved"));
  saved.hide();

  {
    TAboutForm about(&form);
    about.show();
    ok &= Shoot(&about, folder, QStringLiteral("about"));
    TMoreForm more(&about);
    more.show();
    ok &= Shoot(&more, folder, QStringLiteral("versions"));
    more.hide();
    TEULAForm eula(&about);
    eula.show();
    ok &= Shoot(&eula, folder, QStringLiteral("legal"));
  }

  QWidget* help = RunHelpCommand(&form, QString::fromStdString(gravix::HelpFilePath()),
                                 HH_HELP_CONTEXT, gravix::kHelpContextSecurity);
  help->move(520, 40);
  ok &= Shoot(help, folder, QStringLiteral("help-security"));
  RunHelpCommand(nullptr, QString(), HH_CLOSE_ALL, 0);
  return ok ? 0 : 1;
}
