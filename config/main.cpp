// gravixcfg: the administrator's window onto the Gravix service's settings.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "config/commandline.h"
#include "config/desktopsession.h"
#include "config/gravixcfgapplication.h"
#include "config/messagebox.h"
#include "config/netserverconfigform.h"
#include "config/singleinstance.h"

int main(int argc, char** argv) {
  if (const auto status =
          gravix::AnswerInformationOptions(argc, argv,
                                           "Edits the Gravix network server's settings (port, "
                                           "password, debug flag), starts and stops "
                                           "the service and checks ports.")) {
    return *status;
  }
  // Without a display the window system would abort with its own message;
  // say what is missing and where else the work can be done.
  if (!gravix::DesktopSessionAvailable(std::vector<std::string>(argv + 1, argv + argc),
                                       gravix::ReadDisplayEnvironment())) {
    std::fputs(
        "gravixcfg: needs a desktop session (or ssh -X); gravixctl does the same from a shell\n",
        stderr);
    return 1;
  }

  gravix::SingleInstance instance;
  bool first = true;
  try {
    first = instance.Acquire();
  } catch (const std::exception&) {
    // Without a lock file the tool still runs; it only cannot keep a second
    // copy out.
  }
  if (!first) {
    QCoreApplication app(argc, argv);
    gravix::RequestRestore(2000);
    return 0;
  }

  // The X11 window class of every window is the application name.
  QCoreApplication::setApplicationName(QString::fromLatin1(gravix::kWindowClassName));
  TGravixcfgApplication app(argc, argv);
  try {
    TNetServerConfigForm form;
    instance.Listen([&form] { gravix::RestoreWindow(&form); });
    form.show();
    app.exec();
  } catch (...) {
    gravix::ShowMessageBox(nullptr, gravix::ExceptionMessage(std::current_exception()),
                           QString::fromLatin1(gravix::kApplicationTitle), gravix::BoxIcon::Stop);
  }
  return 0;
}
