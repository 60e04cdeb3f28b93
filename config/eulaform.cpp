/*
 * Builds the licence dialog, wires one print action to both its shortcut and its button, and loads
 * the licence file into the rich-text view during construction. LoadDocument sets loaded_ only
 * after the text is in the view, so a missing file, an unreadable one or any exception leaves it
 * false after a message box, and the caller checks Loaded before showing the dialog.
 */
#include "config/eulaform.h"

#include <QAction>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <filesystem>

#include "config/messagebox.h"
#include "config/toolfiles.h"
#include "ui_eulaform.h"

TEULAForm::TEULAForm(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TEULAForm>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::Tool);
  // Modal to its owner only, so that the help window stays usable.
  setWindowModality(Qt::WindowModal);
  setFixedSize(760, 342);

  auto* print = new QAction(QStringLiteral("Print..."), this);
  print->setObjectName(QStringLiteral("PrintDlg1"));
  print->setShortcut(QKeySequence::Print);
  addAction(print);
  connect(print, &QAction::triggered, this, &TEULAForm::PrintDlg1Execute);
  // The button triggers the action rather than the slot, so the button and the Print shortcut take
  // one path.
  connect(ui->btnPrint, &QPushButton::clicked, print, &QAction::trigger);
  connect(ui->btnClose, &QPushButton::clicked, this, &TEULAForm::btnCloseClick);

  LoadDocument();
}

TEULAForm::~TEULAForm() = default;

void TEULAForm::LoadDocument() {
  try {
    const std::string path = gravix::LicenceFilePath();
    // A missing file gets its own message and returns without throwing; the failures below throw
    // into the catch, which shows a generic message.
    if (!std::filesystem::exists(path)) {
      gravix::ShowMessageBox(this,
                             QStringLiteral("Can't find EULA.DOC End User License Agreement "
                                            "Document!  Please contact your vendor!"),
                             QStringLiteral("Error"), gravix::BoxIcon::Exclamation);
      return;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
      throw std::runtime_error("cannot read the licence agreement");
    const QString text = QString::fromUtf8(file.readAll());
    if (file.error() != QFileDevice::NoError)
      throw std::runtime_error("cannot read the licence agreement");
    // mightBeRichText is a guess; text it does not flag is shown as plain text, with its line
    // breaks kept.
    if (Qt::mightBeRichText(text)) {
      ui->RichEdit1->setHtml(text);
    } else {
      ui->RichEdit1->setPlainText(text);
    }
    loaded_ = true;
  } catch (...) {
    gravix::ShowMessageBox(this, QStringLiteral("Error during loading..."), QStringLiteral("Error"),
                           gravix::BoxIcon::None);
  }
}

void TEULAForm::PrintDlg1Execute() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName(QStringLiteral("PrintDialog"));
  if (dialog.exec() == QDialog::Accepted) ui->RichEdit1->document()->print(&printer);
}

void TEULAForm::btnCloseClick() { accept(); }
