// The one way the configuration tool asks or tells the user something in a
// modal box. Every box goes through ShowMessageBox, so that tests install a
// hook that records the box and answers it instead of a person.
// User-interface thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace gravix {

enum class BoxIcon { None, Information, Exclamation, Stop, Question };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxResult { Ok, Cancel, Yes, No };

struct BoxRequest {
  QString text;
  QString caption;
  BoxIcon icon = BoxIcon::None;
  BoxButtons buttons = BoxButtons::Ok;
  BoxResult defaultButton = BoxResult::Ok;
  // Shown beneath the text as the box's informative text (what was looked
  // at, what the system said); empty for none.
  QString detail;
};

// Shows a modal box over `parent` (may be null) and returns the button the
// user pressed; closing the box with Escape or the title bar counts as
// Cancel or No when there is one, else as Ok. The box is at least as wide as
// its caption needs in a title bar with its buttons, so that the caption is
// never cut. With a hook installed, the hook gets the request and its answer
// is returned instead; nothing is shown.
BoxResult ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::Ok,
                         BoxResult defaultButton = BoxResult::Ok);

// The same for a box described by `request`.
BoxResult ShowMessageBox(QWidget* parent, const BoxRequest& request);

// The least width of a box whose caption is `caption`: the caption in the
// title bar's font beside the title bar's icon and buttons.
int MessageBoxMinimumWidth(const QString& caption);

using MessageBoxHook = std::function<BoxResult(const BoxRequest&)>;

// Installs `hook` (an empty function restores the real boxes) and returns the
// hook it replaces.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

}  // namespace gravix
