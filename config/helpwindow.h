// Context help: the help document "Gravixcfg.html" holds one topic per
// context number, each starting at an anchor named "context-N". RunHelpCommand
// shows a topic in the tool's one help window (made on first use and reused
// for every document) or closes it. The help window is a top-level window of
// its own, owned by no other: it outlives the dialog it was opened from and
// takes input while any of the tool's dialogs is open (they are modal to
// their own owners only). User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

inline constexpr int HH_HELP_CONTEXT = 15;
inline constexpr int HH_CLOSE_ALL = 18;

// HH_HELP_CONTEXT: shows topic `data` of `file` in the help window and
// returns it; a new window opens over `owner`'s window (`owner` may be null)
// but does not belong to it. A missing document or topic shows a page saying
// so. HH_CLOSE_ALL: closes and destroys the help window and returns null;
// `owner` and `file` are ignored. Other commands do nothing and return
// null.
QWidget* RunHelpCommand(QWidget* owner, const QString& file, int command, int data);

// Pure: the anchor name of help context `context`.
QString HelpAnchor(int context);

// The help window: a browser over the help document.
class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  THelpWindow();

  const QString& File() const { return file_; }
  // The context last shown, or 0 when the topic was not found.
  int CurrentContext() const { return context_; }
  // The title of the topic shown (its heading's text), or empty.
  QString CurrentTopicTitle() const;
  QTextBrowser* Browser() const { return browser_; }

  // Shows topic `context` of the document `file`.
  void ShowContext(const QString& file, int context);

 private:
  QString file_;
  int context_ = 0;
  QTextBrowser* browser_;
};
