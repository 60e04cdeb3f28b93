#include "config/messagebox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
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

// Room a title bar takes besides its caption: the window icon on the left,
// minimise, maximise and close on the right, and the padding between them.
// Window managers differ; this holds for the common desktop themes.
constexpr int kTitleBarAllowance = 160;

}  // namespace

int MessageBoxMinimumWidth(const QString& caption) {
  const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
  return title.horizontalAdvance(caption) + kTitleBarAllowance;
}

BoxResult ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                         BoxButtons buttons, BoxResult defaultButton) {
  return ShowMessageBox(parent, BoxRequest{text, caption, icon, buttons, defaultButton, QString()});
}

BoxResult ShowMessageBox(QWidget* parent, const BoxRequest& request) {
  if (Hook()) return Hook()(request);

  QMessageBox box(ToQtIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                  parent);
  if (!request.detail.isEmpty()) box.setInformativeText(request.detail);
  // The box sizes itself to its texts when shown; a spacer across its whole
  // width makes that size leave room for the caption as well.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(MessageBoxMinimumWidth(request.caption), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  QPushButton* accept = nullptr;
  QPushButton* refuse = nullptr;
  switch (request.buttons) {
    case BoxButtons::Ok:
      accept = box.addButton(QMessageBox::Ok);
      break;
    case BoxButtons::OkCancel:
      accept = box.addButton(QMessageBox::Ok);
      refuse = box.addButton(QMessageBox::Cancel);
      break;
    case BoxButtons::YesNo:
      accept = box.addButton(QMessageBox::Yes);
      refuse = box.addButton(QMessageBox::No);
      break;
  }
  box.setEscapeButton(refuse != nullptr ? refuse : accept);
  const bool refuseByDefault =
      request.defaultButton == BoxResult::Cancel || request.defaultButton == BoxResult::No;
  box.setDefaultButton(refuseByDefault && refuse != nullptr ? refuse : accept);
  box.exec();
  const bool accepted = box.clickedButton() == accept || refuse == nullptr;
  if (request.buttons == BoxButtons::YesNo) return accepted ? BoxResult::Yes : BoxResult::No;
  return accepted ? BoxResult::Ok : BoxResult::Cancel;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

}  // namespace gravix
