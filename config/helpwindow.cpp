/*
 * Keeps one help window for the process and shows a numbered topic of an HTML help file in it.
 * RunHelpCommand creates the window on first use through the static QPointer, which becomes null
 * once the window closes and deletes itself, and reuses it otherwise. ShowContext reloads the
 * whole file each time and scrolls to the anchor that HelpAnchor names, and CurrentTopicTitle
 * reads that anchor's block back as text.
 */
#include "config/helpwindow.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The help window while it exists; QPointer forgets it when it is closed
// (it deletes itself then).
QPointer<THelpWindow>& Window() {
  static QPointer<THelpWindow> window;
  return window;
}

// The block that holds anchor `name`, or an invalid block.
QTextBlock FindAnchor(const QTextDocument* document, const QString& name) {
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      // Every fragment of every block is tested in document order, so the first block holding the
      // name is the one returned.
      if (it.fragment().charFormat().anchorNames().contains(name)) return block;
    }
  }
  return {};
}

}  // namespace

QString HelpAnchor(int context) { return QStringLiteral("context-%1").arg(context); }

THelpWindow::THelpWindow() : QWidget(nullptr, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Gravix Configuration Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(620, 480);
}

void THelpWindow::ShowContext(const QString& file, int context) {
  file_ = file;
  // Reset before loading, so a failed load leaves CurrentTopicTitle empty instead of naming the
  // previous topic.
  context_ = 0;
  QFile document(file_);
  if (!document.open(QIODevice::ReadOnly)) {
    browser_->setHtml(
        QStringLiteral("<h2>Cannot open the help file</h2><p>%1</p>").arg(file_.toHtmlEscaped()));
    return;
  }
  // The base URL makes relative links and images in the file resolve against its folder.
  browser_->document()->setBaseUrl(QUrl::fromLocalFile(file_));
  browser_->setHtml(QString::fromUtf8(document.readAll()));
  // Example: context 12 needs an anchor named "context-12"; without it, the loaded text is
  // replaced by the not-found page.
  if (!FindAnchor(browser_->document(), HelpAnchor(context)).isValid()) {
    browser_->setHtml(
        QStringLiteral("<h2>Topic not found</h2><p>The help file has no topic %1.</p>")
            .arg(context));
    return;
  }
  context_ = context;
  browser_->scrollToAnchor(HelpAnchor(context));
}

QString THelpWindow::CurrentTopicTitle() const {
  if (context_ == 0) return {};
  return FindAnchor(browser_->document(), HelpAnchor(context_)).text().trimmed();
}

QWidget* RunHelpCommand(QWidget* owner, const QString& file, int command, int data) {
  QPointer<THelpWindow>& window = Window();
  if (command == HH_CLOSE_ALL) {
    if (window) window->close();
    // close() only schedules the deletion, so the pointer is cleared here at once and a following
    // help request builds a fresh window.
    window.clear();
    return nullptr;
  }
  // Every other command is ignored and returns null.
  if (command != HH_HELP_CONTEXT) return nullptr;
  if (!window) {
    window = new THelpWindow;
    if (owner != nullptr) {
      window->move(owner->window()->frameGeometry().topLeft() + QPoint(40, 40));
    }
  }
  // The path is made absolute, so the base URL and the not-found message do not depend on the
  // working folder.
  window->ShowContext(QFileInfo(file).absoluteFilePath(), data);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}
