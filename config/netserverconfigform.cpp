#include "config/netserverconfigform.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <filesystem>
#include <stdexcept>

#include "config/aboutform.h"
#include "config/htmlhelp.h"
#include "config/lantext.h"
#include "config/lantextvalidator.h"
#include "config/messagebox.h"
#include "config/toolfiles.h"
#include "platform/programfolder.h"
#include "ui_netserverconfigform.h"

TNetServerConfigForm* NetServerConfigForm = nullptr;
std::string DatabasePath;

namespace gravix {

QPoint CentredOnScreen(QSize size, const QScreen* screen) {
  if (screen == nullptr) return {};
  return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry())
      .topLeft();
}

void TerminateApplication() {
  // Queued, so that a request made while the window is still being shown,
  // before the event loop runs, is honoured once it does.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

}  // namespace gravix

namespace {

using gravix::BoxIcon;
using gravix::ShowMessageBox;

// Shows the tool's boxes for a failed load or save of the settings of the
// database at `path`, with what was looked at or what SQLite said beneath
// the message.
class BoxSettingsReporter : public SettingsReporter {
 public:
  BoxSettingsReporter(QWidget* parent, const std::string& path) : parent_(parent), path_(path) {}
  void DatabaseMissing(std::string_view) override {
    ShowMessageBox(parent_,
                   gravix::BoxRequest{QStringLiteral("Can't find the database file!"),
                                      QStringLiteral("Database Error"), BoxIcon::Exclamation,
                                      gravix::BoxButtons::Ok, gravix::BoxResult::Ok,
                                      QString::fromStdString(path_)});
  }
  void SqliteError(std::string_view, const CppSQLite3Exception& e) override {
    // A failure the layer found itself has no SQLite message; its text says all.
    const char* own = !e.SqliteMessage().empty()        ? e.SqliteMessage().c_str()
                      : e.ErrorCode() < CPPSQLITE_ERROR ? sqlite3_errstr(e.ErrorCode())
                                                        : "";
    ShowMessageBox(parent_, gravix::BoxRequest{QString::fromUtf8(e.ErrorMessage()),
                                               QStringLiteral("Database Error"),
                                               BoxIcon::Exclamation, gravix::BoxButtons::Ok,
                                               gravix::BoxResult::Ok, QString::fromUtf8(own)});
  }

 private:
  QWidget* const parent_;
  const std::string path_;
};

// Masks passwords with '*' whatever the style's own mask character is.
class AsteriskPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

TNetServerConfigForm::TNetServerConfigForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TNetServerConfigForm>()) {
  NetServerConfigForm = this;
  ui->setupUi(this);
  setFixedSize(454, 447);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  move(gravix::CentredOnScreen(size(), screen()));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(20000);

  passwordValidator_ = new TLanTextValidator(gravix::kPasswordTypingLimit, ui->PWEdit1);
  auto* asterisk = new AsteriskPasswordStyle;
  asterisk->setParent(ui->PWEdit1);
  ui->PWEdit1->setStyle(asterisk);

  connect(ui->btnSave, &QPushButton::clicked, this, &TNetServerConfigForm::btnSaveClick);
  connect(ui->Button1, &QPushButton::clicked, this, &TNetServerConfigForm::Button1Click);
  connect(ui->ShowPPBox1, &QCheckBox::toggled, this, &TNetServerConfigForm::ShowPPBox1Click);
  connect(Timer1, &QTimer::timeout, this, &TNetServerConfigForm::Timer1Timer);
  connect(ui->PWEdit1, &QLineEdit::textChanged, this, &TNetServerConfigForm::PWEdit1Change);
  connect(ui->btnClose, &QPushButton::clicked, this, &TNetServerConfigForm::btnCloseClick);
  connect(ui->btnAbout, &QPushButton::clicked, this, &TNetServerConfigForm::btnAboutClick);
  connect(ui->btnHelp, &QPushButton::clicked, this, &TNetServerConfigForm::btnHelpClick);
  connect(ui->btnStartSingle, &QPushButton::clicked, this,
          &TNetServerConfigForm::btnStartSingleClick);
  connect(ui->btnStopSingle, &QPushButton::clicked, this,
          &TNetServerConfigForm::btnStopSingleClick);
  connect(ui->btnRefresh, &QPushButton::clicked, this, &TNetServerConfigForm::btnRefreshClick);
  connect(ui->btnVerify, &QPushButton::clicked, this, &TNetServerConfigForm::btnVerifyClick);
  connect(ui->btnPorts, &QPushButton::clicked, this, &TNetServerConfigForm::btnPortsClick);

  Settings = ServerSettings{};
  Construct();
}

TNetServerConfigForm::~TNetServerConfigForm() {
  if (NetServerConfigForm == this) NetServerConfigForm = nullptr;
}

void TNetServerConfigForm::Construct() {
  try {
    NetConfigExceptionLog1.SetFileName(gravix::ToolLogFolder(gravix::ProgramFolder()) +
                                       gravix::kConfigExceptionLogName);
    NetConfigExceptionLog1.SetActive(true);

    SettingsLoadFailed = false;

    // The window menu belongs to the window manager here; "&About..." is
    // offered in the window's context menu instead (contextMenuEvent).

    DatabasePath = LocateDatabase(gravix::ProgramFolder());

    DefaultsUsed = false;
    BoxSettingsReporter reporter(this, DatabasePath);
    if (!LoadSrvConfigFromDB(DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey, Settings,
                             DefaultsUsed, reporter)) {
      SettingsLoadFailed = true;
    }

    if (!DefaultsUsed) Settings.Password = gravix::DecryptServerPassword(Settings.Password);

    // A stored password longer than the typing limit is shown whole, so that
    // a save that leaves it alone keeps it.
    passwordValidator_->SetFieldText(gravix::FromLanText(Settings.Password));
    ui->edtPort->setText(gravix::FromLanText(Settings.Port));
    ui->DebugBox1->setChecked(Settings.DebugFlag == "1");

    ui->ServerName->setText(Info1.ComputerName());

    IPWatch1.ForceCheck();
    ui->IP->setText(IPWatch1.LocalIP());
    ui->Status->setText(IPWatch1.IsOnline() ? QStringLiteral("online") : QStringLiteral("offline"));
  } catch (...) {
    ShowMessageBox(this, QStringLiteral("Error during startup..."), QStringLiteral("Error"),
                   BoxIcon::None);
  }
}

void TNetServerConfigForm::Terminate() {
  terminateRequested_ = true;
  gravix::TerminateApplication();
}

void TNetServerConfigForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window restored from the task bar is shown spontaneously; only the
  // application's own showing runs the checks.
  if (!event->spontaneous()) FormShow();
}

void TNetServerConfigForm::FormShow() {
  try {
    if (SettingsLoadFailed) {
      Terminate();
      return;
    }

    const std::string labProgram = gravix::LabApplicationPath(DatabasePath);
    if (!std::filesystem::exists(labProgram)) {
      ShowMessageBox(this, QStringLiteral("Can't find Quenda Lab Professional file!"),
                     QStringLiteral("Error"), BoxIcon::Exclamation);
      Terminate();
      return;
    }

    btnRefreshClick();
    ui->PageControl1->setCurrentWidget(ui->TabGeneral);

    VerInfo1.SetFileName(labProgram);
    if (gravix::IsRejectedLabVersion(VerInfo1.FileVersion())) {
      ShowMessageBox(
          this,
          QStringLiteral("Please install Quenda Lab Professional 1.0 Service Pack 2 or higher!"),
          QStringLiteral("Alert"), BoxIcon::Exclamation);
      Terminate();
    }
  } catch (...) {
    ShowMessageBox(this, QStringLiteral("Error during loading operation!"), QStringLiteral("Error"),
                   BoxIcon::Exclamation);
    Terminate();
  }
}

void TNetServerConfigForm::btnSaveClick() {
  Settings.Port = gravix::ToLanText(ui->edtPort->text());
  Settings.Password = gravix::EncryptServerPassword(gravix::ToLanText(ui->PWEdit1->text()));
  Settings.DebugFlag = std::string(ui->DebugBox1->isChecked() ? "1" : "0");

  BoxSettingsReporter reporter(this, DatabasePath);
  if (SaveSrvConfigToDB(DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey, Settings,
                        reporter)) {
    ShowMessageBox(
        this,
        QStringLiteral(
            "You need to restart the Network Server for the new settings to take effect!"),
        QStringLiteral("Information"), BoxIcon::Information);
  } else {
    ShowMessageBox(this, QStringLiteral("Error during database operation!"),
                   QStringLiteral("Error"), BoxIcon::Stop);
  }
}

void TNetServerConfigForm::Button1Click() {
  ui->edtPort->setText(QString::fromLatin1(gravix::kDefaultPort));
}

void TNetServerConfigForm::ShowPPBox1Click() {
  if (ui->ShowPPBox1->isChecked()) {
    Timer1->start();
    ui->PWEdit1->setEchoMode(QLineEdit::Normal);
  } else {
    Timer1->stop();
    ui->PWEdit1->setEchoMode(QLineEdit::Password);
  }
}

void TNetServerConfigForm::Timer1Timer() {
  if (ui->ShowPPBox1->isChecked()) ui->ShowPPBox1->setChecked(false);
  ui->PWEdit1->setEchoMode(QLineEdit::Password);
  Timer1->stop();
}

void TNetServerConfigForm::PWEdit1Change() {
  // The bytes the password is stored as: one per character the field takes.
  const QString text = ui->PWEdit1->text();
  const qsizetype bytes = gravix::IsLanText(text)
                              ? static_cast<qsizetype>(gravix::ToLanText(text).size())
                              : static_cast<qsizetype>(text.toStdU32String().size());
  ui->CountLabel1->setText(QString::number(bytes));
}

void TNetServerConfigForm::btnCloseClick() {
  Terminate();
  close();
}

void TNetServerConfigForm::btnAboutClick() {
  TAboutForm about(this);
  about.exec();
}

void TNetServerConfigForm::btnHelpClick() {
  const QString file = QString::fromStdString(gravix::HelpFilePath());
  const std::pair<QWidget*, int> pages[] = {
      {ui->TabGeneral, gravix::kHelpContextPort},
      {ui->TabSecurity, gravix::kHelpContextSecurity},
      {ui->TabControl, gravix::kHelpContextServer},
      {ui->TabDev, gravix::kHelpContextDevelopment},
  };
  for (const auto& [page, context] : pages) {
    if (ui->PageControl1->currentWidget() == page) HtmlHelpA(this, file, HH_HELP_CONTEXT, context);
  }
}

bool TNetServerConfigForm::SystemCommand(int command) {
  if (command != gravix::kAboutCommand) return false;
  btnAboutClick();
  return true;
}

void TNetServerConfigForm::closeEvent(QCloseEvent* event) {
  HtmlHelpA(nullptr, QString(), HH_CLOSE_ALL, 0);
  QWidget::closeEvent(event);
}

void TNetServerConfigForm::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(QStringLiteral("&About..."));
  about->setData(gravix::kAboutCommand);
  if (QAction* chosen = menu.exec(event->globalPos()); chosen == about)
    SystemCommand(about->data().toInt());
}

void TNetServerConfigForm::paintEvent(QPaintEvent*) {
  // The background below the header: a soft wash from white to pale blue.
  QPainter painter(this);
  QLinearGradient wash(0, 60, 0, height());
  wash.setColorAt(0, QColor(0xF4, 0xF8, 0xFE));
  wash.setColorAt(1, QColor(0xDC, 0xE8, 0xF6));
  painter.fillRect(QRect(0, 60, width(), height() - 60), wash);
}
