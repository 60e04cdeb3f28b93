// Context help: the help document "Gravixcfg.html" beside the tool holds one
// topic per context number, each starting at an anchor named "context-N".
// HtmlHelpA shows a topic in the tool's help window (one per document, made
// on first use and reused) or closes every help window. User-interface
// thread only.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

inline constexpr int HH_HELP_CONTEXT = 15;
inline constexpr int HH_CLOSE_ALL = 18;

// HH_HELP_CONTEXT: shows topic `data` of `file` in a help window owned by
// `owner` (may be null) and returns the window. A missing document or topic
// shows a page saying so. HH_CLOSE_ALL: closes and destroys every help window
// and returns null; `owner` and `file` are ignored. Other commands do nothing
// and return null.
QWidget* HtmlHelpA(QWidget* owner, const QString& file, int command, int data);

// Pure: the anchor name of help context `context`.
QString HelpAnchor(int context);

// The help window: a browser over the help document.
class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  THelpWindow(QWidget* owner, const QString& file);

  const QString& File() const { return file_; }
  // The context last shown, or 0 when the topic was not found.
  int CurrentContext() const { return context_; }
  // The title of the topic shown (its heading's text), or empty.
  QString CurrentTopicTitle() const;
  QTextBrowser* Browser() const { return browser_; }

  void ShowContext(int context);

 private:
  QString file_;
  int context_ = 0;
  QTextBrowser* browser_;
};
