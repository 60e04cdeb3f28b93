// The configuration tool's application object. It names the tool's desktop
// entry and gives every window the tool's icon. An exception that escapes an
// event handler is recorded by the main window's exception log and shown to
// the user, and the tool goes on running. User-interface thread only.
#pragma once

#include <QApplication>
#include <exception>

namespace gravix {

// The desktop entry's name without ".desktop"; also the icon's name.
inline constexpr char kDesktopFileName[] = "gravixcfg";

// Records `error` in the main window's exception log (when there is a main
// window) and shows its message with the application title as caption and
// the stop icon. Never throws.
void ReportUnhandledException(std::exception_ptr error) noexcept;

// The message a user sees for `error`: the exception's own text, empty for
// an exception that carries none.
QString ExceptionMessage(std::exception_ptr error);

}  // namespace gravix

class TGravixcfgApplication : public QApplication {
  Q_OBJECT

 public:
  TGravixcfgApplication(int& argc, char** argv);

  // Delivers the event; an exception from its handler is reported and the
  // event counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;
};
