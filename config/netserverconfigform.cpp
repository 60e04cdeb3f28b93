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

#include "common/passphrases.h"
#include "config/aboutform.h"
#include "config/htmlhelp.h"
#include "config/messagebox.h"
#include "platform/programfolder.h"
#include "ui_netserverconfigform.h"

TNetServerConfigForm* NetServerConfigForm = nullptr;
std::string DatabasePath;

namespace gravix {

std::string LabApplicationPath(const std::string& databasePath) {
  const auto slash = databasePath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : databasePath.substr(0, slash + 1);
  return folder + kLabProgramName;
}

bool IsRejectedLabVersion(std::string_view fileVersion) {
  return fileVersion == "1.0.0.0" || fileVersion == "1.0.0.1" || fileVersion == "1.0.0.2";
}

std::string HelpFilePath() { return ProgramFolder() + "Gravixcfg.html"; }

QPoint CentredOnScreen(QSize size, const QScreen* screen) {
  if (screen == nullptr) return {};
  return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry()).topLeft();
}

void TerminateApplication() {
  // Queued, so that a request made while the window is still being shown,
  // before the event loop runs, is honoured once it does.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace gravix

namespace {

using gravix::BoxIcon;
using gravix::ShowMessageBox;

// Shows the tool's boxes for a failed load or save of the settings.
class BoxSettingsReporter : public SettingsReporter {
 public:
  explicit BoxSettingsReporter(QWidget* parent) : parent_(parent) {}
  void DatabaseMissing(std::string_view) override {
    ShowMessageBox(parent_, QStringLiteral("Can't find the database file!"), QStringLiteral("Database Error"),
                   BoxIcon::Exclamation);
  }
  void SqliteError(std::string_view, const CppSQLite3Exception& e) override {
    ShowMessageBox(parent_, QString::fromUtf8(e.ErrorMessage()), QStringLiteral("Database Error"),
                   BoxIcon::Exclamation);
  }

 private:
  QWidget* parent_;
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

std::string ToText(const QString& s) { return s.toStdString(); }
QString FromText(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TNetServerConfigForm::TNetServerConfigForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TNetServerConfigForm>()) {
  NetServerConfigForm = this;
  ui->setupUi(this);
  setFixedSize(454, 447);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  move(gravix::CentredOnScreen(size(), screen()));

  Crypto1.CipherMode = cmECB;
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(20000);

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
  connect(ui->btnStartSingle, &QPushButton::clicked, this, &TNetServerConfigForm::btnStartSingleClick);
  connect(ui->btnStopSingle, &QPushButton::clicked, this, &TNetServerConfigForm::btnStopSingleClick);
  connect(ui->btnRefresh, &QPushButton::clicked, this, &TNetServerConfigForm::btnRefreshClick);
  connect(ui->btnVerify, &QPushButton::clicked, this, &TNetServerConfigForm::btnVerifyClick);
  connect(ui->btnPorts, &QPushButton::clicked, this, &TNetServerConfigForm::btnPortsClick);

  Settings = ServerSettings{};
  SettingsPassphrase.clear();
  Construct();
}

TNetServerConfigForm::~TNetServerConfigForm() {
  if (NetServerConfigForm == this) NetServerConfigForm = nullptr;
}

void TNetServerConfigForm::Construct() {
  try {
    NetConfigExceptionLog1.SetFileName(gravix::ProgramFolder() + gravix::kConfigExceptionLogName);
    NetConfigExceptionLog1.SetActive(true);

    SettingsLoadFailed = false;
    SettingsPassphrase = std::string(gravix::kSettingsPassphrase);

    // The window menu belongs to the window manager here; "&About..." is
    // offered in the window's context menu instead (contextMenuEvent).

    DatabasePath = LocateDatabase(gravix::ProgramFolder());

    DefaultsUsed = false;
    BoxSettingsReporter reporter(this);
    if (!LoadSrvConfigFromDB(DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey, Settings, DefaultsUsed,
                             reporter)) {
      SettingsLoadFailed = true;
    }

    if (!DefaultsUsed) {
      if (Settings.Password == gravix::kStoredNull) Settings.Password.clear();
      if (!Settings.Password.empty()) Settings.Password = DecryptWithPassphrase(SettingsPassphrase, Settings.Password);
    }

    ui->PWEdit1->setText(FromText(Settings.Password));
    ui->edtPort->setText(FromText(Settings.Port));
    ui->DebugBox1->setChecked(Settings.DebugFlag == "1");

    ui->ServerName->setText(Info1.ComputerName());

    IPWatch1.ForceCheck();
    ui->IP->setText(IPWatch1.LocalIP());
    ui->Status->setText(IPWatch1.IsOnline() ? QStringLiteral("online") : QStringLiteral("offline"));
  } catch (...) {
    ShowMessageBox(this, QStringLiteral("Error during startup..."), QStringLiteral("Error"), BoxIcon::None);
  }
}

std::string TNetServerConfigForm::EncryptWithPassphrase(std::string_view passphrase, std::string_view plain) {
  Crypto1.GenerateKey(passphrase);
  return Crypto1.EncryptString(plain);
}

std::string TNetServerConfigForm::DecryptWithPassphrase(std::string_view passphrase, std::string_view stored) {
  Crypto1.GenerateKey(passphrase);
  return Crypto1.DecryptString(stored);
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
      ShowMessageBox(this, QStringLiteral("Can't find Quenda Lab Professional file!"), QStringLiteral("Error"),
                     BoxIcon::Exclamation);
      Terminate();
      return;
    }

    btnRefreshClick();
    ui->PageControl1->setCurrentWidget(ui->TabGeneral);

    VerInfo1.SetFileName(labProgram);
    if (gravix::IsRejectedLabVersion(VerInfo1.FileVersion())) {
      ShowMessageBox(this, QStringLiteral("Please install Quenda Lab Professional 1.0 Service Pack 2 or higher!"),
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
  Settings.Port = ToText(ui->edtPort->text());
  Settings.Password = ToText(ui->PWEdit1->text());
  if (!Settings.Password.empty()) Settings.Password = EncryptWithPassphrase(SettingsPassphrase, Settings.Password);
  Settings.DebugFlag = std::string(ui->DebugBox1->isChecked() ? "1" : "0");

  BoxSettingsReporter reporter(this);
  if (SaveSrvConfigToDB(DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey, Settings, reporter)) {
    ShowMessageBox(this, QStringLiteral("You need to restart the Network Server for the new settings to take effect!"),
                   QStringLiteral("Information"), BoxIcon::Information);
  } else {
    ShowMessageBox(this, QStringLiteral("Error during database operation!"), QStringLiteral("Error"), BoxIcon::Stop);
  }
}

void TNetServerConfigForm::Button1Click() { ui->edtPort->setText(QString::fromLatin1(gravix::kDefaultPort)); }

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
  // Characters as the administrator sees them; a surrogate pair is one.
  ui->CountLabel1->setText(QString::number(ui->PWEdit1->text().toStdU32String().size()));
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
  if (QAction* chosen = menu.exec(event->globalPos()); chosen == about) SystemCommand(about->data().toInt());
}

void TNetServerConfigForm::paintEvent(QPaintEvent*) {
  // The background below the header: a soft wash from white to pale blue.
  QPainter painter(this);
  QLinearGradient wash(0, 60, 0, height());
  wash.setColorAt(0, QColor(0xF4, 0xF8, 0xFE));
  wash.setColorAt(1, QColor(0xDC, 0xE8, 0xF6));
  painter.fillRect(QRect(0, 60, width(), height() - 60), wash);
}
