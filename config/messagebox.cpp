#include "config/messagebox.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace gravix {
namespace {

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

QMessageBox::Icon ToQtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Exclamation:
      return QMessageBox::Warning;
    case BoxIcon::Stop:
      return QMessageBox::Critical;
    case BoxIcon::Question:
      return QMessageBox::Question;
    case BoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

BoxResult ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                         BoxButtons buttons, BoxResult defaultButton) {
  return ShowMessageBox(parent, BoxRequest{text, caption, icon, buttons, defaultButton, QString()});
}

BoxResult ShowMessageBox(QWidget* parent, const BoxRequest& request) {
  if (Hook()) return Hook()(request);

  QMessageBox box(ToQtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                  parent);
  if (!request.detail.isEmpty()) box.setInformativeText(request.detail);
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  QPushButton* cancel = nullptr;
  if (request.buttons == BoxButtons::OkCancel) {
    cancel = box.addButton(QMessageBox::Cancel);
    box.setEscapeButton(cancel);
  } else {
    box.setEscapeButton(ok);
  }
  box.setDefaultButton(request.defaultButton == BoxResult::Cancel && cancel ? cancel : ok);
  box.exec();
  return box.clickedButton() == ok ? BoxResult::Ok : (cancel ? BoxResult::Cancel : BoxResult::Ok);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace gravix
