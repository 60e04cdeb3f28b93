#include "config/gravixcfgapplication.h"

#include <QIcon>

#include "common/sqlitedb.h"
#include "config/messagebox.h"
#include "config/netserverconfigform.h"

namespace gravix {

QString ExceptionMessage(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (const SqliteError& e) {
    return QString::fromUtf8(e.ErrorMessage());
  } catch (...) {
  }
  // Not one of ours: shown as an empty message, as the framework wraps it.
  return QString();
}

void ReportUnhandledException(std::exception_ptr error) noexcept {
  try {
    if (NetServerConfigForm != nullptr) NetServerConfigForm->NetConfigExceptionLog1.Record(error);
    ShowMessageBox(NetServerConfigForm, ExceptionMessage(error),
                   QString::fromLatin1(kApplicationTitle), BoxIcon::Stop);
  } catch (...) {
    // Nothing is left to tell the user with; the record, if any, is written.
  }
}

}  // namespace gravix

TGravixcfgApplication::TGravixcfgApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Desktops match the windows to the entry by this name (the application id
  // on Wayland) and take its icon from there; the icon set here serves the
  // title bar and task switcher where they do not.
  setDesktopFileName(QString::fromLatin1(gravix::kDesktopFileName));
  QIcon icon;
  for (const char* size : {"48x48", "256x256"})
    icon.addFile(QStringLiteral(":/icons/%1/gravixcfg.png").arg(QString::fromLatin1(size)));
  setWindowIcon(icon);
}

bool TGravixcfgApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    gravix::ReportUnhandledException(std::current_exception());
    return false;
  }
}
