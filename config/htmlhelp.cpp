/*
 * Shows topics of an HTML help document in help windows, one per document, held in a process-wide
 * map keyed by absolute path. HtmlHelpA with HH_HELP_CONTEXT finds or builds the window for that
 * path, has ShowContext reload the whole file into its browser and scroll to the topic's anchor,
 * then brings the window to the front. HH_CLOSE_ALL closes every window and empties the map.
 */
#include "config/htmlhelp.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Open help windows by document. QPointer forgets a window destroyed with
// its owner.
QMap<QString, QPointer<THelpWindow>>& Windows() {
  // Built on first call; an entry whose window has been deleted reads null and is replaced on the
  // next request.
  static QMap<QString, QPointer<THelpWindow>> windows;
  return windows;
}

// The block that holds anchor `name`, or an invalid block.
QTextBlock FindAnchor(const QTextDocument* document, const QString& name) {
  // Walks every fragment of every block, so one lookup is linear in the document's size.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorNames().contains(name)) return block;
    }
  }
  return {};
}

}  // namespace

QString HelpAnchor(int context) { return QStringLiteral("context-%1").arg(context); }

THelpWindow::THelpWindow(QWidget* owner, const QString& file)
    : QWidget(owner, Qt::Window), file_(file), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Gravix Configuration Help"));
  // Closing deletes the window, and its map entry turns null through QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(620, 480);
}

void THelpWindow::ShowContext(int context) {
  // Cleared first so that each failure return leaves CurrentContext 0 and CurrentTopicTitle empty.
  context_ = 0;
  QFile document(file_);
  if (!document.open(QIODevice::ReadOnly)) {
    browser_->setHtml(QStringLiteral("<h2>Cannot open the help file</h2><p>%1</p>").arg(file_.toHtmlEscaped()));
    return;
  }
  // Set before setHtml so that relative links and images resolve against the help file's folder.
  browser_->document()->setBaseUrl(QUrl::fromLocalFile(file_));
  browser_->setHtml(QString::fromUtf8(document.readAll()));
  // Example: context 7 needs an anchor named context-7 in the loaded page, or that page is
  // replaced by the not-found page.
  if (!FindAnchor(browser_->document(), HelpAnchor(context)).isValid()) {
    browser_->setHtml(QStringLiteral("<h2>Topic not found</h2><p>The help file has no topic %1.</p>").arg(context));
    return;
  }
  context_ = context;
  browser_->scrollToAnchor(HelpAnchor(context));
}

QString THelpWindow::CurrentTopicTitle() const {
  if (context_ == 0) return {};
  return FindAnchor(browser_->document(), HelpAnchor(context_)).text().trimmed();
}

QWidget* HtmlHelpA(QWidget* owner, const QString& file, int command, int data) {
  if (command == HH_CLOSE_ALL) {
    for (const QPointer<THelpWindow>& window : Windows()) {
      if (window) window->close();
    }
    Windows().clear();
    return nullptr;
  }
  if (command != HH_HELP_CONTEXT) return nullptr;
  // A relative and an absolute spelling of one file map to one window.
  const QString key = QFileInfo(file).absoluteFilePath();
  QPointer<THelpWindow>& window = Windows()[key];
  // owner counts only when the window is built; later calls from other dialogs reuse it as it is.
  if (!window) window = new THelpWindow(owner, key);
  window->ShowContext(data);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}
